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

// A top-level session window, hidden, with its display child in *display; null on failure.
HWND CreateSessionWindow(std::uint32_t session, HWND* display);

// The message-only window of the engine's window thread.
HWND CreateDispatchWindow(WNDPROC procedure);

}  // namespace engine
