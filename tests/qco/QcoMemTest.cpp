#include "qco/QcoMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(QcoAllocator, CountsEveryAllocationAndRelease) {
    QcoMem_ResetCounters();
    char* copy = QcoMem_StrDup(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    void* block = QcoMem_Calloc(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, std::string(16, '\0').data(), 16), 0);
    QcoMem_Free(copy);
    QcoMem_Free(block);
    QcoMem_Free(nullptr);
    EXPECT_EQ(QcoMem_GetAllocCount(), 2u);
    EXPECT_EQ(QcoMem_GetFreeCount(), 3u);
}

// Controls on several threads and the SDK's threads allocate at once: no count is lost.
TEST(QcoAllocator, CountsAllocationsOfSeveralThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200000;
    QcoMem_ResetCounters();
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index)
        threads.emplace_back([] {
            for (int round = 0; round < kRounds; ++round) QcoMem_Free(QcoMem_Alloc(8));
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(QcoMem_GetAllocCount(), static_cast<std::uint32_t>(kThreads * kRounds));
    EXPECT_EQ(QcoMem_GetFreeCount(), static_cast<std::uint32_t>(kThreads * kRounds));
}
