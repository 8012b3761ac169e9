#include "runtime/MutexGuard.h"

#include "runtime/CallsUp.h"

CMutexGuard::CMutexGuard(const void* owner, HANDLE mutex, DWORD timeoutMs)
    : owner_(owner), mutex_(mutex), waitResult_(QcoMutexWait(mutex, timeoutMs)) {}

CMutexGuard::~CMutexGuard() {
    if (waitResult_ == QcoCode::kOk) QcoMutexRelease(mutex_);
}
