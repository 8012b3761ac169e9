// The gateway client's own locks: a slim reader/writer lock taken exclusively, with a condition to wait on. Neither
// ever holds a kernel handle, so that sessions cycling leave the process's handle count exactly as it was (the C++
// runtime's mutex makes an event the first time two threads contend for it, and keeps it).
// Any thread; not recursive.
#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>

class KpxLock {
public:
    KpxLock() = default;
    KpxLock(const KpxLock&) = delete;
    KpxLock& operator=(const KpxLock&) = delete;

    void lock() { ::AcquireSRWLockExclusive(&lock_); }
    void unlock() { ::ReleaseSRWLockExclusive(&lock_); }

private:
    friend class KpxCondition;
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class KpxCondition {
public:
    KpxCondition() = default;
    KpxCondition(const KpxCondition&) = delete;
    KpxCondition& operator=(const KpxCondition&) = delete;

    // Waits to be woken (or spuriously); the caller holds `hold` and looks at its condition again.
    void Wait(std::unique_lock<KpxLock>& hold) { WaitMs(hold, INFINITE); }

    // Waits until `deadline` at the latest.
    template <class Clock, class Duration>
    void WaitUntil(std::unique_lock<KpxLock>& hold, const std::chrono::time_point<Clock, Duration>& deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        WaitMs(hold, left <= 0 ? 0 : (left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left)));
    }

    template <class Predicate>
    void Wait(std::unique_lock<KpxLock>& hold, Predicate done) {
        while (!done()) Wait(hold);
    }

    void NotifyAll() { ::WakeAllConditionVariable(&condition_); }

private:
    void WaitMs(std::unique_lock<KpxLock>& hold, DWORD ms) {
        ::SleepConditionVariableSRW(&condition_, &hold.mutex()->lock_, ms, 0);
    }

    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
