#include "runtime/MutexGuard.h"

#include <gtest/gtest.h>

#include <thread>

#include "qco/platform/QcoMutex.h"

namespace {

// Whether another thread can take the mutex within a short wait.
QcoStatus WaitFromAnotherThread(HANDLE mutex) {
    QcoStatus result = 0xFFFF;
    std::thread other([&] {
        result = QcoMutexWait(mutex, 50);
        if (result == QcoCode::kOk) QcoMutexRelease(mutex);
    });
    other.join();
    return result;
}

TEST(MutexGuard, HoldsTheMutexForItsScope) {
    const HANDLE mutex = QcoMutexCreate();
    ASSERT_NE(mutex, nullptr);
    {
        const CMutexGuard guard(nullptr, mutex, INFINITE);
        EXPECT_TRUE(guard.Held());
        EXPECT_EQ(WaitFromAnotherThread(mutex), 4U);
    }
    EXPECT_EQ(WaitFromAnotherThread(mutex), QcoCode::kOk);
    EXPECT_EQ(QcoMutexClose(mutex), QcoCode::kOk);
}

TEST(MutexGuard, FailedWaitReleasesNothing) {
    const HANDLE mutex = QcoMutexCreate();
    HANDLE taken = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        QcoMutexWait(mutex, INFINITE);
        ::SetEvent(taken);
        ::WaitForSingleObject(done, INFINITE);
        EXPECT_EQ(QcoMutexRelease(mutex), QcoCode::kOk);  // still its own
    });
    ::WaitForSingleObject(taken, INFINITE);
    {
        const int owner = 7;
        const CMutexGuard guard(&owner, mutex, 20);
        EXPECT_EQ(guard.WaitResult(), 4U);
        EXPECT_FALSE(guard.Held());
        EXPECT_EQ(guard.Owner(), &owner);
    }
    ::SetEvent(done);
    owner.join();
    ::CloseHandle(taken);
    ::CloseHandle(done);
    QcoMutexClose(mutex);
}

TEST(MutexGuard, NullHandleOrZeroWaitIsABadArgument) {
    const CMutexGuard none(nullptr, nullptr, INFINITE);
    EXPECT_EQ(none.WaitResult(), QcoCode::kBadArgument);
    const HANDLE mutex = QcoMutexCreate();
    {
        const CMutexGuard zero(nullptr, mutex, 0);
        EXPECT_EQ(zero.WaitResult(), QcoCode::kBadArgument);
    }
    EXPECT_EQ(QcoMutexRelease(nullptr), QcoCode::kBadArgument);
    EXPECT_EQ(QcoMutexClose(nullptr), QcoCode::kBadArgument);
    EXPECT_EQ(QcoMutexRelease(mutex), 11U);  // not owned by this thread
    EXPECT_EQ(QcoMutexClose(mutex), QcoCode::kOk);
}

}  // namespace
