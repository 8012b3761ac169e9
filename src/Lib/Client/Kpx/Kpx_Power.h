// Power broadcasts for session reliability: a hidden window notes when the system suspends and, on resume, marks
// the process as suspended beyond the reliability time-out when the sleep lasted that long. Also the reconnect
// notice to the user-experience monitoring driver.
//
// The window procedure runs on the thread that made the window (the engine load), while that thread pumps. The
// suspend tick and the mark are plain 32-bit values read by the reconnect thread and the receive path.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

inline constexpr const char* kKpxPowerWindowClass = "KPXPowerNotifWndCls";
inline constexpr std::uint32_t kKpxPowerClassFailed = 1043;
inline constexpr std::uint32_t kKpxPowerWindowFailed = 1121;

// GetTickCount at the last suspend; 0 none. The reconnect thread takes it as the start of the outage and clears it.
extern std::atomic<std::uint32_t> g_kpxSuspendTick;
// The mark that a resume came at least the reliability time-out after the suspend is g_fKpxSuspendedBeyondTimeout
// of the engine link; it is never cleared.

// C names, so that a test can replace one at link time.
extern "C" {
// 0 made (also when it exists or the suspend-resume registration fails), 1043 no class, 1121 no window.
std::uint32_t CreatePBWindow();
// Undoes CreatePBWindow. Called on another thread than the window's, it detaches the window from this module.
void DestroyPBWindow();
LRESULT CALLBACK PBWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void QxpmNotifyReconnect();
}
