#include "runtime/net/NetStub.h"

#include <gtest/gtest.h>

#include <atomic>

#include "runtime/Owners.h"

namespace {

TEST(NetStubHooks, AnswerWithTheResultsTheirCallersExpect) {
    EXPECT_EQ(NetStub_StartDummyTraffic(nullptr), 1u);
    EXPECT_EQ(NetStub_WaitDummyDataReader(nullptr), 1u);
    EXPECT_EQ(NetStub_TraceCheck("QEL_ENG", 1), 0u);
    EXPECT_EQ(NetStub_TraceRegister("VLMPROXY"), 0u);
    EXPECT_EQ(NetStub_HpcQueueAlloc(), nullptr);
    EXPECT_EQ(NetStub_HpcQueueFirst(nullptr), nullptr);
    std::uint32_t becameNotFull = 5;
    EXPECT_EQ(NetStub_HpcQueueRemove(nullptr, nullptr, &becameNotFull), 0u);
    EXPECT_EQ(becameNotFull, 5u);
    EXPECT_EQ(NetStub_IsSecureTransportForced(), 0u);
    void* list = &becameNotFull;
    EXPECT_EQ(NetStub_LookupReconnectAddress(0, nullptr, 443, &list), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_STREQ(Udt_GetCipherSuiteName(1), "Unknown");
    EXPECT_STREQ(Udt_GetProtocolVersionName(1), "Unknown");
    std::uint16_t on = 7;
    std::uint16_t seconds = 9;
    EXPECT_EQ(Udt_GetLingerOption(1, &on, &seconds), 0);
    EXPECT_EQ(on, 7);
    EXPECT_EQ(seconds, 9);
    EXPECT_EQ(Udt_GetDescriptor(1), 0u);
    EXPECT_EQ(NetStub_Nop1(nullptr), 0u);
    EXPECT_EQ(NetStub_Nop2(nullptr), 0u);
}

TEST(NetStubHooks, NetworkTraceStaysOff) { EXPECT_EQ(g_netTraceLevel, 0u); }

TEST(NetLockHooks, ZeroFilledLockIsRecursiveAndAnswersZero) {
    NetLock lock{};
    EXPECT_EQ(NetStub_LockAcquire(&lock, "outer"), 0u);
    EXPECT_EQ(NetStub_LockAcquire(&lock, "inner"), 0u);  // a callback takes it again on the same thread
    EXPECT_EQ(NetStub_LockRelease(&lock), 0u);
    EXPECT_EQ(NetStub_LockRelease(&lock), 0u);
    NetStub_LockDelete(&lock);
}

struct Contest {
    NetLock lock{};
    long shared = 0;
    std::atomic<bool> overlap{false};
    std::atomic<long> inside{0};
};

DWORD WINAPI Contend(void* argument) {
    auto* contest = static_cast<Contest*>(argument);
    for (int i = 0; i < 20000; ++i) {
        NetStub_LockAcquire(&contest->lock, "contend");
        if (contest->inside.fetch_add(1) != 0) contest->overlap = true;
        contest->shared = contest->shared + 1;
        contest->inside.fetch_sub(1);
        NetStub_LockRelease(&contest->lock);
    }
    return 0;
}

TEST(NetLockHooks, ExcludeOtherThreads) {
    Contest contest;
    NetStub_LockCreate(&contest.lock, "KPXSync0", 2);
    NetStub_LockCreate(&contest.lock, "KPXSync0", 2);  // creating twice keeps the one lock
    UniqueHandle threads[4];
    for (UniqueHandle& thread : threads) {
        thread.Reset(::CreateThread(nullptr, 0, Contend, &contest, 0, nullptr));
        ASSERT_TRUE(thread);
    }
    for (UniqueHandle& thread : threads) ASSERT_EQ(::WaitForSingleObject(thread.Get(), 60000), WAIT_OBJECT_0);
    EXPECT_FALSE(contest.overlap);
    EXPECT_EQ(contest.shared, 4 * 20000);
    NetStub_LockDelete(&contest.lock);
}

}  // namespace
