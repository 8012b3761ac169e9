// A scoped wait on a client-object mutex, for the property lists. The guard waits when it is made and releases at
// the end of its scope only when the wait succeeded; a caller whose wait failed goes on unguarded, by design of the
// lists that use it. The guard lives on the stack of the thread that made it.
#pragma once

#include <windows.h>

#include "runtime/Status.h"

class CMutexGuard {
public:
    // Waits through the client-object mutex wrapper: 10 for a null handle or a zero time-out, else 0 or 4.
    CMutexGuard(const void* owner, HANDLE mutex, DWORD timeoutMs);
    ~CMutexGuard();
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;

    QcoStatus WaitResult() const { return waitResult_; }
    bool Held() const { return waitResult_ == QcoCode::kOk; }
    const void* Owner() const { return owner_; }

private:
    const void* owner_;
    HANDLE mutex_;
    QcoStatus waitResult_;
};
