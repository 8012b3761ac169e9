// The client object's mutex wrappers over the runtime's platform mutex functions. Results: 0, 11 when the handle
// operation fails, 4 when a wait does not acquire the mutex, 10 for a null handle (and for a wait of zero time).
#pragma once

#include <windows.h>

#include "runtime/Status.h"

HANDLE QcoMutexCreate();  // an unnamed mutex that nobody owns, or null
QcoStatus QcoMutexClose(HANDLE mutex);
QcoStatus QcoMutexRelease(HANDLE mutex);
QcoStatus QcoMutexWait(HANDLE mutex, DWORD timeoutMs);
