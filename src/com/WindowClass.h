// A window class of the module that is registered while a window of it lives, so that a module loaded again never
// finds the class of an unloaded one. Retain before making a window and Release after it has gone; both are safe
// from any thread. And the end of a window whose procedure is the module's: it is destroyed on its own thread, and
// holds the module until its WM_NCDESTROY.
#pragma once

#include <windows.h>

#include <mutex>

namespace com {

// A window whose owner goes away on a thread that is not the window's own cannot be destroyed there: its owner lets
// go of it, and it is told by this posted message to destroy itself on its thread. A procedure that finds no owner
// behind its window answers the message with DestroyWindow.
UINT DetachedWindowMessage();
// Destroys `window` when it is the calling thread's; else calls `detach(window)`, which must leave the window without
// its owner, and posts it DetachedWindowMessage.
void DestroyOnItsThread(HWND window, void (*detach)(HWND window));

class SharedWindowClass {
public:
    // `cursor` is a system cursor id (such as IDC_ARROW) or null for none.
    SharedWindowClass(const wchar_t* name, UINT style, LPCWSTR cursor) noexcept
        : name_(name), style_(style), cursor_(cursor) {}
    SharedWindowClass(const SharedWindowClass&) = delete;
    SharedWindowClass& operator=(const SharedWindowClass&) = delete;

    const wchar_t* Name() const noexcept { return name_; }
    // Registers the class for the first window, with `procedure`; false, with the last error set, when that fails.
    bool Retain(WNDPROC procedure);
    // Unregisters the class when the last window has gone.
    void Release();

private:
    const wchar_t* const name_;
    const UINT style_;
    const LPCWSTR cursor_;
    std::mutex lock_;
    LONG windows_ = 0;
};

}  // namespace com
