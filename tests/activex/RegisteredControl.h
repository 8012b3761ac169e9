// What a test program of the registered control needs first: the control beside the program, registered, and a
// message pump that runs until a condition holds.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "support/BesideProgram.h"

inline std::wstring ControlPath() { return ProgramFolder() + L"qdqel.ocx"; }

// Registers the control beside the program through its own entry point; false when it cannot be loaded.
inline bool RegisterControl() {
    HMODULE module = ::LoadLibraryW(ControlPath().c_str());
    if (module == nullptr) return false;
    auto* registerServer =
        reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(::GetProcAddress(module, "DllRegisterServer")));
    const bool registered = registerServer != nullptr && registerServer() == S_OK;
    ::FreeLibrary(module);
    return registered;
}

// Dispatches the thread's messages until `done` answers true, or for at most `timeout` milliseconds.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeout = 20000) {
    const ULONGLONG end = ::GetTickCount64() + timeout;
    while (!done()) {
        if (::GetTickCount64() > end) return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}
