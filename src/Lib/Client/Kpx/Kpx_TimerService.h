// The process's platform timer service: one thread that delivers due timers in order of their due times.
// A timer is re-armable (each enable starts its due time afresh) and fires once per enable. Destroying a timer
// never waits for its callback: a timer destroyed while its callback runs is freed when the callback returns.
//
// The thread starts with the first armed timer and ends once the service holds no timer (or at a stop); the next
// armed timer starts it again. While it runs it holds a reference on the module that contains it, so that the
// module is never unloaded under it.
#pragma once

#include "Lib/Client/Kpx/Kpx_Api.h"

// Points g_palTimerService at this service; the KPX layer does so when it loads the engine.
void KpxTimerService_Install();

// Ends the delivery thread and waits for it (unless called on it); armed timers fire no more until a timer is
// armed again. Destroyed timers are freed; the others stay the caller's to destroy.
void KpxTimerService_Stop();

// Waits until no callback is being delivered (at once on the service's own thread): after the timers of an object
// were destroyed, none of their callbacks can still be running once this returns.
void KpxTimerService_AwaitDelivery();

// Whether the delivery thread is running.
bool KpxTimerService_Running();
