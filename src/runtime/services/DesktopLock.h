// Whether the installed client's desktop lock is in effect, asked once and kept. Any thread; the cached answers are
// written once without a lock, and two racing first calls compute the same.
#pragma once

#include <cstdint>

// Asks the installed client once and keeps the answer (1 or 0). The two getters keep separate answers and never
// share one.
std::uint32_t DesktopLock_IsInEffectCached();
std::uint32_t DesktopLock_IsInEffectCachedAlt();
