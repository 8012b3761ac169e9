// The power-notification window: suspend and resume broadcasts and the mark of a sleep beyond the reliability time.
// The mark is one-way for the process, so each scenario runs in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Power.h"

namespace {

HWND PowerWindow() { return ::FindWindowA(kKpxPowerWindowClass, kKpxPowerWindowClass); }

void Broadcast(HWND window, WPARAM event) { ::SendMessageA(window, WM_POWERBROADCAST, event, 0); }

TEST(Power, ASleepOfTheReliabilityTimeOrMoreIsMarked) {
    *Kpx_GetConfig() = {};  // a time-out below 1 s means 180 s
    ASSERT_EQ(CreatePBWindow(), 0u);
    EXPECT_EQ(CreatePBWindow(), 0u);  // already there
    const HWND window = PowerWindow();
    ASSERT_NE(window, nullptr);

    Broadcast(window, PBT_APMRESUMEAUTOMATIC);  // no suspend seen
    EXPECT_EQ(g_fKpxSuspendedBeyondTimeout, 0);

    Broadcast(window, PBT_APMSUSPEND);
    Broadcast(window, PBT_APMSUSPEND);  // the later one counts
    EXPECT_NE(g_kpxSuspendTick.load(), 0u);
    EXPECT_LE(::GetTickCount() - g_kpxSuspendTick.load(), 1000u);

    g_kpxSuspendTick = ::GetTickCount() - 179'000;
    Broadcast(window, PBT_APMRESUMEAUTOMATIC);
    EXPECT_EQ(g_fKpxSuspendedBeyondTimeout, 0);
    EXPECT_NE(g_kpxSuspendTick.load(), 0u);  // left for the reconnect

    g_kpxSuspendTick = ::GetTickCount() - 180'000;
    Broadcast(window, PBT_APMRESUMEAUTOMATIC);
    EXPECT_EQ(g_fKpxSuspendedBeyondTimeout, 1);

    QxpmNotifyReconnect();  // without the monitoring driver: nothing happens, and it may be asked again
    QxpmNotifyReconnect();
    DestroyPBWindow();
    EXPECT_EQ(::IsWindow(window), FALSE);
}

// The window's procedure lives in this module: a window that cannot be destroyed from the calling thread is handed
// to the default procedure, so nothing of the module runs for it after an unload.
TEST(Power, TakingTheWindowDownFromAnotherThreadDetachesItsProcedure) {
    ASSERT_EQ(CreatePBWindow(), 0u);
    const HWND window = PowerWindow();
    ASSERT_NE(window, nullptr);

    std::thread([] { DestroyPBWindow(); }).join();
    g_kpxSuspendTick = 0;
    Broadcast(window, PBT_APMSUSPEND);
    EXPECT_EQ(g_kpxSuspendTick.load(), 0u);

    // The class outlives the module while that window is there: a window made of it later runs nothing of the
    // module either.
    WNDCLASSA info{};
    // A class registered without an instance belongs to the program; a window of it is still there.
    ASSERT_NE(::GetClassInfoA(::GetModuleHandleA(nullptr), kKpxPowerWindowClass, &info), FALSE);
    EXPECT_NE(info.lpfnWndProc, &PBWndProc);
    const HWND later =
        ::CreateWindowExA(0, kKpxPowerWindowClass, "later", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(later, nullptr);
    Broadcast(later, PBT_APMSUSPEND);
    EXPECT_EQ(g_kpxSuspendTick.load(), 0u);
    ::DestroyWindow(later);
    ::DestroyWindow(window);

    // Everything was undone: the class registers again and a new window works.
    ASSERT_EQ(CreatePBWindow(), 0u);
    Broadcast(PowerWindow(), PBT_APMSUSPEND);
    EXPECT_NE(g_kpxSuspendTick.load(), 0u);
    DestroyPBWindow();
}

}  // namespace
