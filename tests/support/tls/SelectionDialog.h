// The certificate selection dialog of the tests: a CryptDlg.dll that shows nothing, notes what its caller asked for
// and answers as the test has scripted. The test program links it, so the copy the product loads by name is the one
// the test reads and scripts.
#pragma once

#include <windows.h>

#include <cstdint>

#ifdef SELECTION_DIALOG_BUILDING
#define SELECTION_DIALOG_API extern "C" __declspec(dllexport)
#else
#define SELECTION_DIALOG_API extern "C" __declspec(dllimport)
#endif

// The last request as the dialog received it. Texts are copied at the call; a null text reads "(null)".
struct SelectionDialogRequest {
    std::uint32_t calls;  // dialogs opened since the last reset
    std::uint32_t size;   // the record's size field
    HWND owner;
    HINSTANCE instance;
    std::uintptr_t templateName;
    std::uint32_t flags;
    char title[64];
    std::uint32_t storeCount;
    char purposeOid[64];
    std::uint32_t contextRoom;  // room for chosen certificates
    std::uintptr_t customData;
    std::uintptr_t hook;
    std::uintptr_t filter;
    char helpFile[64];
    std::uint32_t helpId;
    std::uintptr_t provider;
    // The simple display names of the certificates in the stores, each followed by a line feed, in store order.
    char offered[1024];
};

// The next dialogs pick the certificate of this simple display name from the stores they are given; null or a name
// that none carries closes them unchosen (FALSE), which is also the answer before anything is scripted.
SELECTION_DIALOG_API void SelectionDialog_Choose(const char* name);
// The next dialogs answer with a certificate of these encoded bytes, which need not be in their stores.
SELECTION_DIALOG_API void SelectionDialog_ChooseEncoded(const BYTE* encoded, DWORD size);
// Clears the request and the answer.
SELECTION_DIALOG_API void SelectionDialog_Reset();
SELECTION_DIALOG_API void SelectionDialog_LastRequest(SelectionDialogRequest* request);
