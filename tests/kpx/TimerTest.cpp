/*
 * Tests timers at two levels. The KpxTimers tests run the start and cancel functions on
 * ManualTimers, a service whose callbacks the test calls by hand, so a late delivery can be staged
 * exactly. The KpxTimerService tests install the real service, which calls back on its own thread,
 * and use events to keep in step with it. Both levels go through the global g_palTimerService,
 * which has to be set before a timer can start and is cleared when a test ends.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_TimerService.h"
#include "runtime/Owners.h"

namespace {

// A timer service that fires only when the test says so; it remembers every live timer.
struct ManualTimers {
    struct Timer {
        void* context;
        PalTimerCallback callback;
        bool armed = false;
    };
    // Static because the service's entries are plain function pointers without an object. It
    // carries over from test to test, so each must leave it empty for live[0] to be the next one's
    // own timer.
    static inline std::vector<Timer*> live;

    static int Create(std::uint32_t, std::uint32_t, void* context, PalTimerCallback callback, void** timer) {
        live.push_back(new Timer{context, callback});
        *timer = live.back();
        return 1;
    }
    static void Destroy(void** timer) {
        std::erase(live, static_cast<Timer*>(*timer));
        delete static_cast<Timer*>(*timer);
        *timer = nullptr;
    }
    static void Enable(void* timer, std::uint32_t on) { static_cast<Timer*>(timer)->armed = on != 0; }
};

class KpxTimers : public ::testing::Test {
protected:
    void SetUp() override { g_palTimerService = &m_service; }
    void TearDown() override { g_palTimerService = nullptr; }

    std::unique_ptr<KpxSock> m_record = std::make_unique<KpxSock>();
    KpxSock* m_session = m_record.get();
    PalTimerService m_service{ManualTimers::Create, ManualTimers::Destroy, ManualTimers::Enable};
};

int g_fired = 0;
// The callback in the self-cancel test is a lambda without captures, so it finds its session and
// context here.
KpxSock** g_selfSession = nullptr;
KpxTimerContext* g_selfContext = nullptr;

TEST_F(KpxTimers, AStartedTimerFiresOnceAndIsGone) {
    g_fired = 0;
    KpxTimerContext* context = nullptr;
    ASSERT_EQ(_Kpx_UPStartTimer(
                  &m_session, 10, [](void*) { ++g_fired; }, nullptr, &context),
              kKpxCallbackOk);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(ManualTimers::live.size(), 1u);
    ManualTimers::Timer* timer = ManualTimers::live[0];
    EXPECT_TRUE(timer->armed);
    EXPECT_EQ(KpxTimerRegistry_GetRecord(context), m_record.get());

    // The delivery destroys the timer, so the local pointer dangles once this returns.
    timer->callback(timer->context, timer);
    EXPECT_EQ(g_fired, 1);
    EXPECT_TRUE(ManualTimers::live.empty());
    EXPECT_EQ(KpxTimerRegistry_GetHandle(context), nullptr);
    EXPECT_EQ(_Kpx_UPCancelTimer(&m_session, context), kKpxCallbackOk);  // skipped: already delivered
    EXPECT_EQ(_Kpx_UPCancelTimer(&m_session, nullptr), kKpxCallbackOk);
}

TEST_F(KpxTimers, ACancelledTimerThatStillFiresIsSkipped) {
    g_fired = 0;
    KpxTimerContext* context = nullptr;
    ASSERT_EQ(_Kpx_UPStartTimer(
                  &m_session, 10, [](void*) { ++g_fired; }, nullptr, &context),
              kKpxCallbackOk);
    // The cancel deletes the timer, so its callback and context are copied out first for the late
    // call.
    ManualTimers::Timer copy = *ManualTimers::live[0];
    void* handle = ManualTimers::live[0];
    EXPECT_EQ(_Kpx_UPCancelTimer(&m_session, context), kKpxCallbackOk);
    EXPECT_TRUE(ManualTimers::live.empty());
    copy.callback(copy.context, handle);  // a late delivery of the freed context
    EXPECT_EQ(g_fired, 0);
}

TEST_F(KpxTimers, ACallbackThatCancelsItsOwnTimerFreesItOnce) {
    g_fired = 0;
    g_selfSession = &m_session;
    ASSERT_EQ(_Kpx_UPStartTimer(
                  &m_session, 10,
                  [](void*) {
                      ++g_fired;
                      // The delivery that is running ends this timer too, and a second destroy
                      // would delete it twice.
                      _Kpx_UPCancelTimer(g_selfSession, g_selfContext);
                  },
                  nullptr, &g_selfContext),
              kKpxCallbackOk);
    ManualTimers::Timer* timer = ManualTimers::live[0];
    timer->callback(timer->context, timer);
    EXPECT_EQ(g_fired, 1);
    EXPECT_TRUE(ManualTimers::live.empty());
}

TEST_F(KpxTimers, WithoutAServiceAStartFailsWithNoContext) {
    g_palTimerService = nullptr;
    // Starts as a non-null value, so that the null checked below must come from the failed start.
    KpxTimerContext* context = reinterpret_cast<KpxTimerContext*>(1);
    EXPECT_EQ(_Kpx_UPStartTimer(
                  &m_session, 10, [](void*) {}, nullptr, &context),
              kKpxError);
    EXPECT_EQ(context, nullptr);
}

// The process's own service delivers on its thread; waits are on an event, not on time.
TEST(KpxTimerService, DeliversReArmsAndNeverWaitsForACallbackOnDestroy) {
    KpxTimerService_Install();
    PalTimerService* service = g_palTimerService;
    ASSERT_NE(service, nullptr);
    struct Shared {
        // Auto-reset, so each wait uses up one delivery; release is manual-reset and stays set
        // once signalled.
        UniqueHandle fired{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
        UniqueHandle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        std::atomic<bool> block{false};
        // Needs no atomic: the callback counts before it signals, and the test reads after its
        // wait.
        int count = 0;
    } shared;
    void* timer = nullptr;
    ASSERT_EQ(service->PalTimer_Create(
                  1, 1, &shared,
                  [](void* context, void*) {
                      auto* s = static_cast<Shared*>(context);
                      ++s->count;
                      // Read before the signal: the test may set block for the next round as soon
                      // as it wakes, and this callback must not see that.
                      const bool block = s->block;
                      ::SetEvent(s->fired.Get());
                      if (block) ::WaitForSingleObject(s->release.Get(), INFINITE);
                  },
                  &timer),
              1);
    service->PalTimer_Enable(timer, 1);
    ASSERT_EQ(::WaitForSingleObject(shared.fired.Get(), 10000), WAIT_OBJECT_0);
    service->PalTimer_Enable(timer, 1);  // re-armed
    ASSERT_EQ(::WaitForSingleObject(shared.fired.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(shared.count, 2);

    shared.block = true;
    service->PalTimer_Enable(timer, 1);
    ASSERT_EQ(::WaitForSingleObject(shared.fired.Get(), 10000), WAIT_OBJECT_0);
    service->PalTimer_Destroy(&timer);  // the callback is still blocked: this must return at once
    EXPECT_EQ(timer, nullptr);
    EXPECT_TRUE(KpxTimerService_Running());
    ::SetEvent(shared.release.Get());
    // With its last timer gone the thread ends by itself; a wait for the delivery returns once the callback did.
    KpxTimerService_AwaitDelivery();
    // The callback is over by now, so it no longer uses the shared struct on this stack. The
    // thread itself may end a little later; the limit turns a thread that never ends into a
    // failure, not a hang.
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    while (KpxTimerService_Running() && ::GetTickCount64() < deadline) ::Sleep(1);
    EXPECT_FALSE(KpxTimerService_Running());
    g_palTimerService = nullptr;
}

// A stop ends the thread and joins it, though a timer is still armed; the next armed timer starts it again.
TEST(KpxTimerService, AStopJoinsTheThreadAndTheNextArmedTimerStartsItAgain) {
    KpxTimerService_Install();
    PalTimerService* service = g_palTimerService;
    UniqueHandle fired{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    const auto signal = [](void* event, void*) { ::SetEvent(static_cast<HANDLE>(event)); };
    void* late = nullptr;
    // An interval of 3600000, against 1 for the second timer, keeps this one from firing during
    // the test, so the event can only be set by the second.
    ASSERT_EQ(service->PalTimer_Create(1, 3600000, fired.Get(), signal, &late), 1);
    service->PalTimer_Enable(late, 1);
    EXPECT_TRUE(KpxTimerService_Running());
    KpxTimerService_Stop();
    EXPECT_FALSE(KpxTimerService_Running());

    void* soon = nullptr;
    ASSERT_EQ(service->PalTimer_Create(1, 1, fired.Get(), signal, &soon), 1);
    service->PalTimer_Enable(soon, 1);
    EXPECT_EQ(::WaitForSingleObject(fired.Get(), 10000), WAIT_OBJECT_0);
    service->PalTimer_Destroy(&soon);
    service->PalTimer_Destroy(&late);
    // Ends the thread before the event handle closes at the end of the scope.
    KpxTimerService_Stop();
    EXPECT_FALSE(KpxTimerService_Running());
    g_palTimerService = nullptr;
}

}  // namespace
