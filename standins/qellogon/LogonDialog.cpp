// The logon dialog: a modal dialog box built from an in-memory template, with the prompt, the user name and the
// password. The password is read into a page-locked block and leaves as a protected blob of this module's store.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imports/qellogon.h"
#include "runtime/SecMem.h"

namespace {

constexpr std::size_t kFieldMax = 256;
constexpr std::uint32_t kProtectFlags = kSecMemModeProtectMemory | kSecMemOptionSameProcess;
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kAtomFollows = 0xFFFF;  // in a dialog template: the next word is a predefined class's atom
constexpr WORD kNoControlId = 0xFFFF;  // a label that nothing addresses

// Writes a dialog template: the header, then each item on a DWORD boundary.
class DialogTemplate {
public:
    DialogTemplate(const char* title, short width, short height, WORD itemCount) {
        Align(sizeof(DWORD));
        DLGTEMPLATE head{};
        head.style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        head.cdit = itemCount;
        head.cx = width;
        head.cy = height;
        Put(&head, sizeof(head));
        PutWord(0);  // no menu
        PutWord(0);  // the standard dialog class
        PutText(title);
        PutWord(9);  // point size
        PutText("MS Shell Dlg");
    }

    void Item(WORD classAtom, const char* text, WORD id, DWORD style, short x, short y, short cx, short cy) {
        Align(sizeof(DWORD));
        DLGITEMTEMPLATE item{};
        item.style = style | WS_CHILD | WS_VISIBLE;
        item.x = x;
        item.y = y;
        item.cx = cx;
        item.cy = cy;
        item.id = id;
        Put(&item, sizeof(item));
        PutWord(kAtomFollows);
        PutWord(classAtom);
        PutText(text);
        PutWord(0);  // no creation data
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    void Align(std::size_t boundary) {
        while (bytes_.size() % boundary != 0) bytes_.push_back(0);
    }
    void Put(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
    }
    void PutWord(WORD value) { Put(&value, sizeof(value)); }
    void PutText(const char* text) {
        const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 1), L'\0');
        if (count > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), count);
        Put(wide.data(), wide.size() * sizeof(wchar_t));
    }

    std::vector<std::uint8_t> bytes_;
};

struct DialogState {
    const QELLOGONDLGREQUEST* request;
    std::string prompt;
    QELLOGONINFO* answer;
};

char* CopyOrNull(const char* text) { return text != nullptr ? _strdup(text) : nullptr; }

// The user's entries as a new answer record; null when memory runs out.
QELLOGONINFO* ReadAnswer(HWND dialog, const QELLOGONINFO& shown) {
    auto* answer = static_cast<QELLOGONINFO*>(std::calloc(1, sizeof(QELLOGONINFO)));
    if (answer == nullptr) return nullptr;
    answer->version = kQelLogonInfoVersion;
    char user[kFieldMax] = {};
    GetDlgItemTextA(dialog, kQelLogonUserNameControl, user, sizeof(user));
    answer->userName = _strdup(user);
    answer->realm = CopyOrNull(shown.realm);
    answer->hostPort = CopyOrNull(shown.hostPort);

    auto* clear = static_cast<char*>(SecMem_Alloc(kFieldMax, kProtectFlags));
    if (clear != nullptr) {
        const UINT length = GetDlgItemTextA(dialog, kQelLogonPasswordControl, clear, kFieldMax);
        answer->password = SecMem_ProtectCopy(clear, length, kProtectFlags);
        SecMem_Free(clear);
    }
    if (answer->userName == nullptr || answer->password == nullptr) {
        FreeQELLogonInfo(answer);
        return nullptr;
    }
    return answer;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            state = reinterpret_cast<DialogState*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            SetDlgItemTextA(dialog, kQelLogonPromptControl, state->prompt.c_str());
            const QELLOGONINFO& info = state->request->info;
            if (info.userName != nullptr) SetDlgItemTextA(dialog, kQelLogonUserNameControl, info.userName);
            SendDlgItemMessageA(dialog, kQelLogonUserNameControl, EM_LIMITTEXT, kFieldMax - 1, 0);
            SendDlgItemMessageA(dialog, kQelLogonPasswordControl, EM_LIMITTEXT, kFieldMax - 1, 0);
            SetForegroundWindow(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                state->answer = ReadAnswer(dialog, state->request->info);
                SetDlgItemTextA(dialog, kQelLogonPasswordControl, "");
                EndDialog(dialog, state->answer != nullptr ? IDOK : IDABORT);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

std::string PromptText(const QELLOGONINFO& info) {
    std::string prompt = "Enter your user name and password";
    if (info.hostPort != nullptr) prompt += std::string(" for ") + info.hostPort;
    if (info.realm != nullptr) prompt += std::string(" (") + info.realm + ")";
    return prompt + ".";
}

}  // namespace

QELLOGON_API std::uint32_t CreateQELLogonDlgA(const QELLOGONDLGREQUEST* request, QELLOGONINFO** answer,
                                              std::uint64_t /*reserved1*/, std::uint64_t /*reserved2*/) {
    if (answer != nullptr) *answer = nullptr;
    if (request == nullptr || answer == nullptr) return kQelLogonFailed;
    DialogState state{request, PromptText(request->info), nullptr};
    const char* title = request->title != nullptr ? request->title : "Logon";

    DialogTemplate dialog(title, 220, 96, 7);
    dialog.Item(kStaticClass, "", kQelLogonPromptControl, SS_LEFT, 8, 6, 204, 18);
    dialog.Item(kStaticClass, "&User name:", kNoControlId, SS_LEFT, 8, 28, 56, 10);
    dialog.Item(kEditClass, "", kQelLogonUserNameControl, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 68, 26, 144, 13);
    dialog.Item(kStaticClass, "&Password:", kNoControlId, SS_LEFT, 8, 46, 56, 10);
    dialog.Item(kEditClass, "", kQelLogonPasswordControl, ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_TABSTOP, 68, 44,
                144, 13);
    dialog.Item(kButtonClass, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 106, 72, 50, 14);
    dialog.Item(kButtonClass, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 162, 72, 50, 14);

    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const char*>(&CreateQELLogonDlgA), &self);
    // The owner is the caller's foreground window of a moment ago. One that is gone by now, or that belongs to
    // another program, would fail the dialog; it then goes unowned.
    HWND owner = request->owner;
    DWORD ownerProcess = 0;
    if (owner != nullptr && (!IsWindow(owner) || GetWindowThreadProcessId(owner, &ownerProcess) == 0 ||
                             ownerProcess != GetCurrentProcessId())) {
        owner = nullptr;
    }
    INT_PTR result = DialogBoxIndirectParamA(self, dialog.Get(), owner, DialogProc, reinterpret_cast<LPARAM>(&state));
    if (result == -1 && owner != nullptr) {
        result = DialogBoxIndirectParamA(self, dialog.Get(), nullptr, DialogProc, reinterpret_cast<LPARAM>(&state));
    }
    if (result == IDOK && state.answer != nullptr) {
        *answer = state.answer;
        return kQelLogonConfirmed;
    }
    if (state.answer != nullptr) FreeQELLogonInfo(state.answer);
    return result == IDCANCEL ? kQelLogonCancelled : kQelLogonFailed;
}

QELLOGON_API void FreeQELLogonInfo(QELLOGONINFO* info) {
    if (info == nullptr) return;
    std::free(info->userName);
    std::free(info->realm);
    std::free(info->hostPort);
    // A null block would wipe every secret of the store.
    if (info->password != nullptr) SecMem_Free(info->password);
    std::free(info);
}

QELLOGON_API ProtectedBlob* QELLOGONINFOSetPwSecret(QELLOGONINFO* info, ProtectedBlob* secret) {
    if (info == nullptr) return secret;
    ProtectedBlob* previous = info->password;
    info->password = secret;
    return previous;
}
