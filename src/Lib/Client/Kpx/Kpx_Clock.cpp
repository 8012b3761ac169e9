// In a file of its own, so that a test's replacement reaches every caller.
#include "Lib/Client/Kpx/Kpx_Clock.h"

#include <windows.h>

std::uint32_t Kpx_GetTickCount() { return ::GetTickCount(); }
