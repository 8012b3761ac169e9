#include <windows.h>

#include "Lib/Client/Kpx/Kpx_Power.h"

// In a file of its own, so that a test's replacement reaches every caller.
std::uint32_t Kpx_GetTickCount() { return ::GetTickCount(); }
