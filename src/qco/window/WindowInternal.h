// Helpers shared by the window side's source files; not for callers outside this folder.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/window/EngineAccess.h"
#include "qco/window/QcoWnd.h"

namespace qco::window {

inline QcoWindowRecord* Record(QcoInstance instance) {
    return instance != nullptr ? QcoDisp_GetWindowState(instance) : nullptr;
}

inline std::uint32_t EngineHandle(QcoInstance instance) { return QcoWnd_Engine().engineHandle(instance); }

// The engine link is up and the current session has an engine handle.
inline bool EngineReachable(QcoInstance instance, std::uint32_t* handle) {
    if (!QcoInst_IsEngineLinkReady(instance)) return false;
    *handle = EngineHandle(instance);
    return *handle != kQcoNoEngineHandle;
}

inline std::uint32_t EngineWindowValue(HWND window) {
    return static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(window));
}

inline bool HasStyle(HWND window, DWORD bits) {
    return (static_cast<DWORD>(::GetWindowLongA(window, GWL_STYLE)) & bits) != 0;
}

// The outer size of a rectangle grown by the frame of a window's style.
inline SIZE FramedSize(HWND window, LONG width, LONG height) {
    RECT frame{0, 0, width, height};
    ::AdjustWindowRect(&frame, static_cast<DWORD>(::GetWindowLongA(window, GWL_STYLE)), FALSE);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// The title that the client-object window shows.
inline const char* TitleOf(QcoInstance instance) {
    const char* title = QcoDisp_GetTitle(instance);
    return title != nullptr && title[0] != 0 ? title : kDefaultTitle;
}

// Sets connect blocker 8 and takes the engine window out of a client-object window that is going away.
void ForgetControlWindow(QcoInstance instance, HWND window);

// Stops the posting thread; what is still queued is dropped.
void StopPostThread();

// Work of QcoWnd_OnEvent carried to the window's thread.
inline constexpr UINT kDeferredEventMessage = WM_APP + 0x51;
LRESULT RunDeferredEvent(QcoInstance instance, LPARAM lParam);
// The title (wParam kDeferTitle) or the whole display record (kDeferDisplay) set on another thread, applied by the
// window's own thread as the display record holds it by then.
inline constexpr UINT kDeferredDisplayMessage = WM_APP + 0x52;
inline constexpr WPARAM kDeferTitle = 0;
inline constexpr WPARAM kDeferDisplay = 1;
LRESULT RunDeferredDisplay(QcoInstance instance, HWND window, WPARAM what);
// Frees the instance's events still on their way to its windows; called when the instance lets its windows go.
void DropDeferredEvents(QcoInstance instance);

// Removes the keyboard hooks of an instance that installed them, also when its thread hook failed.
void RemoveKeyboardHooks(QcoInstance instance);

}  // namespace qco::window
