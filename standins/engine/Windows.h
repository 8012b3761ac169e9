// The engine's windows: the session window with its display child of class "VlmQELDisp", which says in words
// what this engine is, and the hidden window that carries requests and timers to the engine's window thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace engine {

inline constexpr UINT kRequestMessage = WM_APP + 1;  // wParam the request, lParam the reply
inline constexpr UINT kEndedMessage = WM_APP + 2;    // the session's last report is out
inline constexpr UINT_PTR kCacheTimer = 1;
inline constexpr UINT_PTR kLaunchTimer = 2;  // an engine whose launch never comes ends

// The session window with its display child in *display; null on failure. Without a parent it is a hidden
// top-level window whose windows tell no parent of their creation, so that making them waits for no other thread.
// With a parent it is made as that window's child, hidden, and its creation and its display child's are told to the
// parent (WM_PARENTNOTIFY), which for a parent of another process means waiting until that process takes them.
HWND CreateSessionWindow(std::uint32_t session, HWND parent, HWND* display);

// The message-only window of the engine's window thread.
HWND CreateDispatchWindow(WNDPROC procedure);

}  // namespace engine
