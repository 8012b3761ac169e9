/*
 * Forwards each call to the runtime's mutex wrappers with a null first argument; the functions
 * that take a handle answer kBadArgument for null without calling them.
 */
#include "qco/platform/QcoMutex.h"

#include "runtime/services/SyncWrappers.h"

HANDLE QcoMutexCreate() { return Mtx_Create(nullptr); }

QcoStatus QcoMutexClose(HANDLE mutex) { return mutex != nullptr ? Mtx_Close(nullptr, mutex) : QcoCode::kBadArgument; }

QcoStatus QcoMutexRelease(HANDLE mutex) {
    return mutex != nullptr ? Mtx_Release(nullptr, mutex) : QcoCode::kBadArgument;
}

QcoStatus QcoMutexWait(HANDLE mutex, DWORD timeoutMs) {
    // Zero is refused before the wait, so this call cannot poll the mutex.
    if (mutex == nullptr || timeoutMs == 0) return QcoCode::kBadArgument;
    return Mtx_Wait(nullptr, mutex, timeoutMs);
}
