// The client object's mutex wrappers over the runtime's platform mutex functions. Results: 0, 11 when the handle
// operation fails, 4 when a wait does not acquire the mutex, 10 for a null handle (and for a wait of zero time).
#pragma once

#include <windows.h>

#include "runtime/Status.h"

HANDLE QcoMutexCreate();  // an unnamed mutex that nobody owns, or null
QcoStatus QcoMutexClose(HANDLE mutex);
QcoStatus QcoMutexRelease(HANDLE mutex);
QcoStatus QcoMutexWait(HANDLE mutex, DWORD timeoutMs);

// Holds a client-object mutex for one scope. Result(): 0 when held, 4 when the wait ran out, 11 without a mutex.
class QcoMutexHold {
public:
    QcoMutexHold(HANDLE mutex, DWORD timeoutMs)
        : mutex_(mutex), result_(mutex != nullptr ? QcoMutexWait(mutex, timeoutMs) : QcoCode::kNoInstance) {}
    ~QcoMutexHold() {
        if (result_ == QcoCode::kOk) QcoMutexRelease(mutex_);
    }
    QcoMutexHold(const QcoMutexHold&) = delete;
    QcoMutexHold& operator=(const QcoMutexHold&) = delete;

    QcoStatus Result() const { return result_; }
    bool Held() const { return result_ == QcoCode::kOk; }

private:
    HANDLE mutex_;
    QcoStatus result_;
};
