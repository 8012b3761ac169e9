#include "runtime/PtrQueue.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "support/FailingAllocations.h"

namespace {

void* Item(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

TEST(PtrQueue, FirstInFirstOut) {
    PtrQueue* queue = PtrQueue_Create();
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(PtrQueue_Push(queue, Item(1)));
    EXPECT_FALSE(PtrQueue_Push(queue, nullptr));
    EXPECT_TRUE(PtrQueue_Push(queue, Item(2)));
    EXPECT_TRUE(PtrQueue_Push(queue, Item(3)));
    EXPECT_EQ(PtrQueue_Count(queue), 3U);
    for (std::uintptr_t expected = 1; expected <= 3; ++expected) {
        EXPECT_EQ(PtrQueue_Front(queue), Item(expected));
        PtrQueue_Pop(queue);
    }
    EXPECT_EQ(PtrQueue_Front(queue), nullptr);
    EXPECT_EQ(PtrQueue_IsEmpty(queue), 1U);
    PtrQueue_Pop(queue);  // empty: nothing happens
    PtrQueue_Destroy(queue);
}

TEST(PtrQueue, NullQueueAnswersEmpty) {
    EXPECT_EQ(PtrQueue_IsEmpty(nullptr), 1U);
    EXPECT_EQ(PtrQueue_Count(nullptr), 0U);
    EXPECT_EQ(PtrQueue_Front(nullptr), nullptr);
    EXPECT_FALSE(PtrQueue_Push(nullptr, Item(1)));
    PtrQueue_Pop(nullptr);
    PtrQueue_Destroy(nullptr);
}

TEST(PtrQueue, APushThatFindsNoMemoryIsRefusedAndTheQueueStaysWhole) {
    PtrQueue* queue = PtrQueue_Create();
    ASSERT_NE(queue, nullptr);
    std::uintptr_t stored = 0;
    {
        // The sequence grows in blocks: pushes go in until one needs a new block.
        const FailingAllocations failing;
        while (stored < 100000 && PtrQueue_Push(queue, Item(stored + 1))) ++stored;
    }
    ASSERT_LT(stored, 100000U);
    EXPECT_EQ(PtrQueue_Count(queue), stored);
    EXPECT_TRUE(PtrQueue_Push(queue, Item(stored + 1)));
    for (std::uintptr_t expected = 1; expected <= stored + 1; ++expected) {
        ASSERT_EQ(PtrQueue_Front(queue), Item(expected));
        PtrQueue_Pop(queue);
    }
    EXPECT_EQ(PtrQueue_IsEmpty(queue), 1U);
    PtrQueue_Destroy(queue);
}

TEST(PtrQueue, DrainedQueueStillAcceptsPushes) {
    PtrQueue* queue = PtrQueue_Create();
    for (std::uintptr_t i = 1; i <= 1000; ++i) PtrQueue_Push(queue, Item(i));
    for (int i = 0; i < 1000; ++i) PtrQueue_Pop(queue);
    EXPECT_EQ(PtrQueue_IsEmpty(queue), 1U);
    PtrQueue_Push(queue, Item(7));
    EXPECT_EQ(PtrQueue_Front(queue), Item(7));
    PtrQueue_Destroy(queue);  // a stored pointer is dropped, not freed
}

TEST(PtrQueue, ProducersAndOneConsumerLoseNothing) {
    constexpr std::uintptr_t kPerProducer = 2000;
    constexpr int kProducers = 4;
    PtrQueue* queue = PtrQueue_Create();
    std::vector<std::thread> producers;
    producers.reserve(kProducers);
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([queue, p] {
            for (std::uintptr_t i = 1; i <= kPerProducer; ++i) PtrQueue_Push(queue, Item(p * kPerProducer + i));
        });
    }
    std::set<void*> seen;
    std::vector<std::uintptr_t> lastOfProducer(kProducers, 0);
    while (seen.size() < kProducers * kPerProducer) {
        void* item = PtrQueue_Front(queue);
        if (item == nullptr) {
            std::this_thread::yield();
            continue;
        }
        PtrQueue_Pop(queue);
        const auto value = reinterpret_cast<std::uintptr_t>(item) - 1;
        const auto producer = value / kPerProducer;
        EXPECT_GT(value + 1, lastOfProducer[producer]);  // each producer's items arrive in its order
        lastOfProducer[producer] = value + 1;
        EXPECT_TRUE(seen.insert(item).second);
    }
    for (std::thread& producer : producers) producer.join();
    EXPECT_EQ(PtrQueue_IsEmpty(queue), 1U);
    PtrQueue_Destroy(queue);
}

}  // namespace
