// The lease manager's calls up into the gateway protocol client, gathered here so that they stay few and visible:
// the lease callbacks of the outside lease engine send with `Kpx_Send`, wake a connection with
// `_Kpx_OrnVexWakeOnError`, read the MTU from `Kpx_GetConfig` and arm their timers on the timer service
// `g_palTimerService`. Nothing else in this folder includes a header from above it.
#pragma once

#include "Lib/Client/Kpx/Kpx_Api.h"
