// Two questions about the host: is the control hosted by the desktop viewer, and is the installed client's desktop
// lock in effect. The cached answers are written once without a lock; two racing first calls compute the same.
#pragma once

#include <windows.h>

#include <cstdint>

// The top-level window of `window` when its process runs the desktop viewer, else null.
HWND IsHostedByPanovex(HWND window);
std::uint32_t IsHostedByPanovexFlag(HWND window);

// Asks the installed client once and keeps the answer (1 or 0). The two getters keep separate answers and never
// share one.
std::uint32_t DesktopLock_IsInEffectCached();
std::uint32_t DesktopLock_IsInEffectCachedAlt();
