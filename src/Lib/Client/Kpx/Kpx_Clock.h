// The 32-bit tick count (GetTickCount) on which the power window's suspend tick and the reconnect's times are
// taken. Any thread; no state. A C name in an object file of its own, so that a test can replace it at link time
// (-Wl,--wrap=Kpx_GetTickCount) for every caller.
#pragma once

#include <cstdint>

extern "C" std::uint32_t Kpx_GetTickCount();
