#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "QcoFixture.h"
#include "qco/QcoNotify.h"
#include "qco/SessionObjects.h"

namespace {

// Records what the owner's event callback sees, and can be told to fail or to clear the list.
struct Recorder {
    std::vector<std::uint32_t> codes;
    std::vector<DWORD> threads;
    std::vector<std::uint32_t> values;
    std::uint32_t reasonSeen = 0;
    int failuresLeft = 0;
    bool clearOnFirst = false;
    bool dispatchingSeen = false;
    // Runs inside the callback, after the event is recorded.
    std::function<void(QcoInstance, std::uint32_t)> then;
};

class NotifyQueue : public QcoInstanceTest {
protected:
    void SetUp() override {
        callbacks_.eventData = &NotifyQueue::OnEvent;
        QcoInstanceTest::SetUp();
        // The instance announces its creation on the queue; start from an empty list.
        QcoNotify_Clear(instance_);
    }

    static std::uint32_t OnEvent(QcoInstance instance, void* owner, std::uint32_t code, const void* data,
                                 std::uint32_t size) {
        Recorder& recorder = static_cast<NotifyQueue*>(owner)->recorder_;
        QcoGetNotificationReason(instance, &recorder.reasonSeen);
        recorder.dispatchingSeen = QcoNotify_IsDispatching(instance) != 0;
        if (recorder.failuresLeft > 0) {
            --recorder.failuresLeft;
            return 11;
        }
        recorder.codes.push_back(code);
        std::uint32_t value = 0;
        if (size == sizeof value) std::memcpy(&value, data, sizeof value);
        recorder.values.push_back(value);
        recorder.threads.push_back(::GetCurrentThreadId());
        if (recorder.clearOnFirst && recorder.codes.size() == 1) QcoNotify_Clear(instance);
        if (recorder.then) recorder.then(instance, code);
        return 0;
    }

    bool WaitFor(std::size_t count) {
        return PumpUntil([&] { return recorder_.codes.size() >= count; });
    }

    Recorder recorder_;
};

}  // namespace

TEST_F(NotifyQueue, EventsArriveInOrderOnePerTickOnTheCreatingThread) {
    for (std::uint32_t code : {1u, 5u, 3u}) ASSERT_EQ(QcoNotify_Push(instance_, code, nullptr, 0), QcoCode::kOk);
    ASSERT_TRUE(WaitFor(3));
    EXPECT_EQ(recorder_.codes, (std::vector<std::uint32_t>{1, 5, 3}));
    for (DWORD thread : recorder_.threads) EXPECT_EQ(thread, ::GetCurrentThreadId());
    EXPECT_EQ(recorder_.reasonSeen, 3u);
    EXPECT_TRUE(recorder_.dispatchingSeen);
    EXPECT_EQ(QcoNotify_GetCount(instance_), 0u);
}

TEST_F(NotifyQueue, EventsFromSeveralThreadsArriveOnceEachAndInEachThreadsOrder) {
    constexpr std::uint32_t kThreads = 4;
    constexpr std::uint32_t kPerThread = 25;
    std::vector<std::thread> producers;
    for (std::uint32_t t = 0; t < kThreads; ++t)
        producers.emplace_back([this, t] {
            for (std::uint32_t i = 0; i < kPerThread; ++i) {
                const std::uint32_t value = t * 1000 + i;
                QcoInst_FireEventData(instance_, 20 + t, &value, sizeof value);
            }
        });
    for (std::thread& producer : producers) producer.join();
    ASSERT_TRUE(WaitFor(kThreads * kPerThread));
    std::vector<std::uint32_t> next(kThreads, 0);
    for (std::size_t i = 0; i < recorder_.codes.size(); ++i) {
        const std::uint32_t t = recorder_.codes[i] - 20;
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(recorder_.values[i], t * 1000 + next[t]);
        ++next[t];
    }
    for (std::uint32_t count : next) EXPECT_EQ(count, kPerThread);
    for (DWORD thread : recorder_.threads) EXPECT_EQ(thread, ::GetCurrentThreadId());
}

TEST_F(NotifyQueue, AFailingHandlerGetsTheSameEventAgainAndNothingOvertakesIt) {
    recorder_.failuresLeft = 3;
    QcoNotify_Push(instance_, 7, nullptr, 0);
    QcoNotify_Push(instance_, 9, nullptr, 0);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(recorder_.codes, (std::vector<std::uint32_t>{7, 9}));
}

TEST_F(NotifyQueue, AHandlerThatClearsTheListLosesNoOtherEvent) {
    recorder_.clearOnFirst = true;
    QcoNotify_Push(instance_, 1, "abc", 3);
    QcoNotify_Push(instance_, 2, nullptr, 0);
    ASSERT_TRUE(PumpUntil([&] { return QcoNotify_GetCount(instance_) == 0 && !recorder_.codes.empty(); }));
    QcoNotify_Push(instance_, 4, nullptr, 0);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(recorder_.codes, (std::vector<std::uint32_t>{1, 4}));
}

TEST_F(NotifyQueue, AHandlerThatClearsTheListAndPostsGetsTheNewEventOnce) {
    // The cleared event's record is freed while it is handed over; the one posted next may take its address.
    recorder_.then = [](QcoInstance instance, std::uint32_t code) {
        if (code != 1) return;
        QcoNotify_Clear(instance);
        QcoNotify_Push(instance, 6, nullptr, 0);
    };
    QcoNotify_Push(instance_, 1, nullptr, 0);
    ASSERT_TRUE(WaitFor(2));
    PumpUntil([] { return false; }, 60);
    EXPECT_EQ(recorder_.codes, (std::vector<std::uint32_t>{1, 6}));
}

TEST_F(NotifyQueue, AHandlerThatSwitchesSessionsHasItsEventDeliveredOnce) {
    const std::uint64_t first = QcoSess_NewSessionRecord(instance_, 71, 1);
    const std::uint64_t second = QcoSess_NewSessionRecord(instance_, 72, 1);
    ASSERT_EQ(QcoSwitchSession(instance_, first), QcoCode::kOk);
    ASSERT_TRUE(PumpUntil([&] { return QcoNotify_GetCount(instance_) == 0 && !recorder_.codes.empty(); }));
    recorder_.codes.clear();
    // The switch moves the first session's pending events to its queue; switching back delivers them.
    recorder_.then = [second](QcoInstance instance, std::uint32_t code) {
        if (code == 60) QcoSwitchSession(instance, second);
    };
    QcoNotify_Push(instance_, 60, nullptr, 0);
    QcoNotify_Push(instance_, 61, nullptr, 0);
    ASSERT_TRUE(PumpUntil([&] { return std::count(recorder_.codes.begin(), recorder_.codes.end(), 33u) == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return QcoNotify_GetCount(instance_) == 0; }));
    ASSERT_EQ(QcoSwitchSession(instance_, first), QcoCode::kOk);
    ASSERT_TRUE(PumpUntil([&] { return std::count(recorder_.codes.begin(), recorder_.codes.end(), 33u) == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return std::count(recorder_.codes.begin(), recorder_.codes.end(), 61u) == 1; }));
    PumpUntil([] { return false; }, 60);
    EXPECT_EQ(std::count(recorder_.codes.begin(), recorder_.codes.end(), 60u), 1);
    EXPECT_EQ(std::count(recorder_.codes.begin(), recorder_.codes.end(), 61u), 1);
}

TEST_F(NotifyQueue, AHandlerThatPumpsWhileTheTimerIsArmedIsNotCalledAgainInside) {
    int depth = 0;
    int deepest = 0;
    recorder_.then = [&](QcoInstance instance, std::uint32_t code) {
        if (code != 1) return;
        deepest = std::max(deepest, ++depth);
        // An event arrives and something arms the timer (an enable, a snapshot restore) while a script's alert()
        // pumps messages.
        if (depth == 1) {
            std::thread([instance] { QcoNotify_Push(instance, 2, nullptr, 0); }).join();
            QcoNotify_ArmTimer(instance);
            PumpUntil([] { return false; }, 100);
        }
        --depth;
    };
    QcoNotify_Push(instance_, 1, nullptr, 0);
    ASSERT_TRUE(WaitFor(2));
    PumpUntil([] { return false; }, 60);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(recorder_.codes, (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(NotifyQueue, AnOwnersHoldIsLetGoOnlyOnceTheDispatcherHasLeftTheInstance) {
    struct Hold {
        QcoInstance instance = nullptr;
        int released = 0;
        bool dispatchingAtRelease = true;
        std::uint32_t countAtRelease = 99;
    } hold;
    hold.instance = instance_;
    recorder_.then = [&hold](QcoInstance instance, std::uint32_t) {
        QcoNotify_ReleaseAfterDispatch(
            instance,
            [](void* owner) {
                Hold& h = *static_cast<Hold*>(owner);
                ++h.released;
                h.dispatchingAtRelease = QcoNotify_IsDispatching(h.instance) != 0;
                h.countAtRelease = QcoNotify_GetCount(h.instance);
                // The owner's last reference may go here: the instance ends with it.
                QcoInst_Destroy(h.instance);
            },
            &hold);
        EXPECT_EQ(hold.released, 0);
    };
    QcoNotify_Push(instance_, 3, "x", 1);
    ASSERT_TRUE(PumpUntil([&] { return hold.released == 1; }));
    instance_ = nullptr;
    EXPECT_FALSE(hold.dispatchingAtRelease);
    EXPECT_EQ(hold.countAtRelease, 0u);

    // Outside a dispatch the release runs at once.
    int direct = 0;
    QcoNotify_ReleaseAfterDispatch(
        nullptr, [](void* owner) { ++*static_cast<int*>(owner); }, &direct);
    EXPECT_EQ(direct, 1);
}

TEST_F(NotifyQueue, DisabledDispatchQueuesUntilEnabled) {
    ASSERT_EQ(QcoInst_SetState(instance_, qco::kStateNotifyEnabled, 0), QcoCode::kOk);
    QcoNotify_Push(instance_, 1, nullptr, 0);
    QcoNotify_Push(instance_, 2, nullptr, 0);
    PumpUntil([] { return false; }, 60);
    EXPECT_TRUE(recorder_.codes.empty());
    ASSERT_EQ(QcoInst_SetState(instance_, qco::kStateNotifyEnabled, 1), QcoCode::kOk);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(recorder_.codes, (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(NotifyQueue, ImageHoldsEntriesAndDataAndRefusesAShortBuffer) {
    QcoInst_SetState(instance_, qco::kStateNotifyEnabled, 0);
    QcoNotify_Push(instance_, 5, "12345", 5);
    QcoNotify_Push(instance_, 6, nullptr, 0);
    std::uint32_t size = 0;
    ASSERT_EQ(QcoNotify_GetSnapshotSize(instance_, &size), QcoCode::kOk);
    EXPECT_EQ(size, 109u);
    std::vector<std::uint8_t> image(size);
    std::uint32_t written = 0;
    EXPECT_EQ(QcoNotify_WriteSnapshot(instance_, image.data(), 108, &written), QcoCode::kBufferTooSmall);
    ASSERT_EQ(QcoNotify_WriteSnapshot(instance_, image.data(), size, &written), QcoCode::kOk);
    QcoNotifyEntryImage second{};
    std::memcpy(&second, image.data() + 56 + 24, sizeof second);
    EXPECT_EQ(second.code, 6u);
    EXPECT_EQ(second.dataOffset, 0u);
    EXPECT_EQ(std::memcmp(image.data() + 104, "12345", 5), 0);
}

TEST_F(NotifyQueue, PopAndPeekReportAnEmptyList) {
    std::uint32_t code = 99;
    void* data = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(QcoNotify_Pop(instance_, &code, &data, &size), QcoCode::kNotificationListEmpty);
    EXPECT_EQ(code, 99u);
    EXPECT_EQ(QcoNotify_Peek(nullptr, &code, &data, &size), QcoCode::kBadArgument);
    std::uint32_t reason = 0;
    EXPECT_EQ(QcoGetNotificationReason(instance_, nullptr), QcoCode::kBadArgument);
    EXPECT_EQ(QcoGetNotificationReason(nullptr, &reason), QcoCode::kNoInstance);
}
