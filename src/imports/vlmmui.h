// The MUI resource library vlmmui.dll: finds the localised resource module that holds a module's strings and
// dialogs, and shows message boxes.
//
// The resource module of "<folder>\<name>" is "<folder>\<language>\<name>.mui", for the user's UI language
// (for example "en-US"), else for "en-US"; it is loaded as a data file, so it needs no code of its own.
// Threads: any thread.
#pragma once

#include <windows.h>

#ifdef VLMMUI_BUILDING
#define VLMMUI_API extern "C" __declspec(dllexport)
#else
#define VLMMUI_API extern "C" __declspec(dllimport)
#endif

// The resource module of `module`, loaded once and kept by the library (the caller never frees it); null when
// there is none. `language` 0 means the user's UI language; `flags` must be 0.
VLMMUI_API HINSTANCE VLMMUI_GetResourceHandleA(HMODULE module, LANGID language, DWORD flags);

// Loads the resource module of `module` for the caller, who frees it with FreeLibrary. Returns ERROR_SUCCESS,
// or a Win32 error code with *resourceModule left as it was.
VLMMUI_API DWORD VLMMUI_LoadResourceLibraryA(HINSTANCE module, LANGID language, DWORD flags, HINSTANCE* resourceModule);

// MessageBoxA, or the recorder's answer while one is set.
VLMMUI_API int VLMMUI_MessageBoxA(HWND owner, const char* text, const char* caption, UINT style);

// For tests: while a recorder is set, message boxes are handed to it instead of being shown, and its result is
// the box's answer. Null restores the real box.
using VlmMuiMessageBoxRecorder = int (*)(void* context, HWND owner, const char* text, const char* caption, UINT style);
VLMMUI_API void VLMMUI_RecordMessageBoxes(VlmMuiMessageBoxRecorder recorder, void* context);
