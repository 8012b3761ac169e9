// The process's platform timer service: one thread that delivers due timers in order of their due times.
// A timer is re-armable (each enable starts its due time afresh) and fires once per enable. Destroying a timer
// never waits for its callback: a timer destroyed while its callback runs is freed when the callback returns.
#pragma once

#include "Lib/Client/Kpx/Kpx_Api.h"

// Points g_palTimerService at this service; the KPX layer does so when it loads the engine.
void KpxTimerService_Install();
