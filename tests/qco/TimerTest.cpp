#include <gtest/gtest.h>

#include "QcoFixture.h"
#include "com/Module.h"
#include "qco/QcoTimer.h"

namespace {

int g_calls = 0;
bool g_runningInside = true;

std::uint32_t Count(QcoInstance instance, std::uint64_t id) {
    ++g_calls;
    g_runningInside = QcoTimer_IsRunning(instance, id) != 0;
    return 0;
}

int g_handedOver = 0;
int g_foreignCalls = 0;
void HandedOver(QcoInstance) { ++g_handedOver; }
void Foreign(QcoInstance) { ++g_foreignCalls; }

class Timers : public QcoInstanceTest {
protected:
    void SetUp() override {
        QcoInstanceTest::SetUp();
        g_calls = 0;
        g_runningInside = true;
    }
};

}  // namespace

TEST_F(Timers, AOneShotTimerFiresOnceAndAgainAfterAStart) {
    std::uint64_t id = 0;
    ASSERT_EQ(QcoTimer_Add(instance_, 0, 10, Count, &id), QcoCode::kOk);
    EXPECT_FALSE(QcoTimer_IsRunning(instance_, id));
    ASSERT_EQ(QcoTimer_Start(instance_, id), QcoCode::kOk);
    ASSERT_TRUE(PumpUntil([] { return g_calls == 1; }));
    EXPECT_FALSE(g_runningInside);
    PumpUntil([] { return false; }, 60);
    EXPECT_EQ(g_calls, 1);
    ASSERT_EQ(QcoTimer_Start(instance_, id), QcoCode::kOk);
    ASSERT_TRUE(PumpUntil([] { return g_calls == 2; }));
    EXPECT_EQ(QcoTimer_Kill(instance_, id), QcoCode::kOk);
}

TEST_F(Timers, ARepeatingTimerFiresUntilKilled) {
    std::uint64_t id = 0;
    ASSERT_EQ(QcoTimer_Add(instance_, 1, 10, Count, &id), QcoCode::kOk);
    ASSERT_EQ(QcoTimer_Start(instance_, id), QcoCode::kOk);
    ASSERT_TRUE(PumpUntil([] { return g_calls >= 3; }));
    EXPECT_EQ(QcoTimer_Kill(instance_, id), QcoCode::kOk);
    const int calls = g_calls;
    PumpUntil([] { return false; }, 60);
    EXPECT_EQ(g_calls, calls);
    EXPECT_FALSE(QcoTimer_Exists(instance_, id));
}

TEST_F(Timers, IdsAreProcessWideAndCheckedPerList) {
    QcoInstance other = nullptr;
    ASSERT_EQ(QcoInst_Create(nullptr, nullptr, &other), QcoCode::kOk);
    std::uint64_t mine = 0;
    std::uint64_t theirs = 0;
    ASSERT_EQ(QcoTimer_Add(instance_, 1, 10, Count, &mine), QcoCode::kOk);
    ASSERT_EQ(QcoTimer_Add(other, 1, 10, Count, &theirs), QcoCode::kOk);
    EXPECT_EQ(theirs, mine + 1);
    EXPECT_EQ(QcoTimer_Kill(instance_, theirs), QcoCode::kTimerIdUnknown);
    EXPECT_TRUE(QcoTimer_Exists(other, theirs));
    EXPECT_EQ(QcoTimer_Kill(instance_, mine), QcoCode::kOk);
    EXPECT_EQ(QcoTimer_Kill(instance_, mine), QcoCode::kTimerListEmpty);

    std::uint64_t unused = 0;
    EXPECT_EQ(QcoTimer_Add(other, 0, 0, Count, &unused), QcoCode::kBadArgument);
    std::uint64_t next = 0;
    ASSERT_EQ(QcoTimer_Add(other, 0, 10, Count, &next), QcoCode::kOk);
    EXPECT_EQ(next, theirs + 1);  // the refused add took no id
    QcoInst_Destroy(other);
}

TEST_F(Timers, ATickOfAKilledTimerCallsNothing) {
    std::uint64_t id = 0;
    ASSERT_EQ(QcoTimer_Add(instance_, 1, 10, Count, &id), QcoCode::kOk);
    HWND window = QcoTimer_GetWindow(instance_);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(QcoTimer_Kill(instance_, id), QcoCode::kOk);
    QcoTimer_TimerProc(window, WM_TIMER, static_cast<UINT_PTR>(id), 0);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(Timers, TheTimerWindowRunsOnlyTheHandOversThatItsInstanceQueued) {
    g_handedOver = 0;
    g_foreignCalls = 0;
    HWND window = QcoTimer_GetWindow(instance_);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(QcoTimer_RunOnOwnThread(instance_, HandedOver), QcoCode::kOk);
    // The window is a top-level one: another program can post it the message, naming a code address of its choice.
    ::PostMessageA(window, kQcoTimerHandOverMessage, 0, reinterpret_cast<LPARAM>(&Foreign));
    ::SendMessageA(window, kQcoTimerHandOverMessage, 0, reinterpret_cast<LPARAM>(&Foreign));
    ASSERT_TRUE(PumpUntil([] { return g_handedOver == 1; }));
    PumpUntil([] { return false; }, 60);
    EXPECT_EQ(g_handedOver, 1);
    EXPECT_EQ(g_foreignCalls, 0);

    // A hand-over that is dropped as the instance begins to end runs nothing.
    ASSERT_EQ(QcoTimer_RunOnOwnThread(instance_, HandedOver), QcoCode::kOk);
    QcoTimer_DropHandOvers(instance_);
    PumpUntil([] { return false; }, 60);
    EXPECT_EQ(g_handedOver, 1);
}

namespace {

// The process's module of the COM layer, whose lock count keeps the DLL loaded; the timer window holds it.
com::Module g_comModule;

}  // namespace

TEST_F(Timers, AWindowOfAnInstanceReleasedOnAnotherThreadEndsOnItsOwnThreadAndHoldsTheModuleUntilThen) {
    HWND window = QcoTimer_GetWindow(instance_);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
    const LONG whileAlive = com::Module::Get()->LockCount();
    EXPECT_GE(whileAlive, 1);

    // A host that hands the instance to another thread lets go of it there.
    HANDLE other = ::CreateThread(
        nullptr, 0, [](void* instance) -> DWORD { return QcoInst_Destroy(static_cast<QcoInstance>(instance)), 0; },
        instance_, 0, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(::WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
    ::CloseHandle(other);
    instance_ = nullptr;

    // Its procedure is the module's: it runs until the window's own thread has ended it, and holds the module.
    EXPECT_EQ(com::Module::Get()->LockCount(), whileAlive);
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindow(window) == FALSE; }, 10000));
    EXPECT_EQ(com::Module::Get()->LockCount(), whileAlive - 1);
}
