#include "com/WindowClass.h"

#include "com/Module.h"

namespace com {

UINT DetachedWindowMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"ComDestroyDetachedWindow");
    return message;
}

void DestroyOnItsThread(HWND window, void (*detach)(HWND window)) {
    if (window == nullptr || !::IsWindow(window)) return;
    if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
        ::DestroyWindow(window);
        return;
    }
    detach(window);
    ::PostMessageW(window, DetachedWindowMessage(), 0, 0);
}

bool SharedWindowClass::Retain(WNDPROC procedure) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (windows_ == 0) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = style_;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = Module::Get()->Instance();
        if (cursor_ != nullptr) windowClass.hCursor = ::LoadCursorW(nullptr, cursor_);
        windowClass.lpszClassName = name_;
        if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    }
    ++windows_;
    return true;
}

void SharedWindowClass::Release() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (windows_ > 0 && --windows_ == 0) ::UnregisterClassW(name_, Module::Get()->Instance());
}

}  // namespace com
