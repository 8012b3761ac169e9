#include "Pal/Win32/Pal_Win32_Thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/Owners.h"

namespace {

// Runs `body` on a fresh thread, so that it sees the per-thread values as they start.
void OnFreshThread(const std::function<void()>& body) {
    auto procedure = [](void* argument) -> DWORD {
        (*static_cast<const std::function<void()>*>(argument))();
        return 0;
    };
    const UniqueHandle thread(
        Pal_Thread_Create(nullptr, 0, procedure, const_cast<std::function<void()>*>(&body), 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(::WaitForSingleObject(thread.Get(), 30000), WAIT_OBJECT_0);
}

TEST(PalThreadValues, SlotsBeyondTheTenthReadZeroAndAreNotSet) {
    OnFreshThread([] {
        EXPECT_EQ(Pal_Thread_SetSlot(9, 77), 1u);
        EXPECT_EQ(Pal_Thread_GetSlot(9), 77u);
        EXPECT_EQ(Pal_Thread_SetSlot(10, 5), 0u);
        EXPECT_EQ(Pal_Thread_GetSlot(10), 0u);
        EXPECT_EQ(Pal_Thread_GetSlot(0), 0u);
    });
}

TEST(PalThreadValues, ToggleFlagReturnsTheOldValue) {
    OnFreshThread([] {
        EXPECT_EQ(Pal_Thread_ToggleFlag(), 0u);
        EXPECT_EQ(Pal_Thread_ToggleFlag(), 1u);
        Pal_Thread_SetFlag(9);
        EXPECT_EQ(Pal_Thread_ToggleFlag(), 9u);
        EXPECT_EQ(Pal_Thread_ToggleFlag(), 0u);
    });
}

TEST(PalThreadValues, ThreadKeepsTheDefaultContextItFirstSaw) {
    int first = 0;
    int second = 0;
    Pal_Thread_SetDefaultContext(&first);
    OnFreshThread([&] {
        EXPECT_EQ(Pal_Thread_GetContext(), &first);
        Pal_Thread_SetDefaultContext(&second);
        EXPECT_EQ(Pal_Thread_GetContext(), &first);
        EXPECT_EQ(Pal_Thread_GetCurrentId(), ::GetCurrentThreadId());
    });
    OnFreshThread([&] { EXPECT_EQ(Pal_Thread_GetContext(), &second); });
    Pal_Thread_SetDefaultContext(nullptr);
}

TEST(PalThreadName, WithoutADebuggerNothingHappens) {
    Pal_Thread_SetName(::GetCurrentThreadId(), "pal test");
    SUCCEED();  // the process is still running
}

void CALLBACK SetEventLater(ULONG_PTR event) { ::SetEvent(reinterpret_cast<HANDLE>(event)); }

// The completion routine runs inside the wait and signals what the wait is for: the wait must resume to see it.
TEST(PalWaits, ResumeAfterACompletionRoutine) {
    const UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    HANDLE handles[] = {event.Get()};

    ASSERT_NE(::QueueUserAPC(SetEventLater, ::GetCurrentThread(), reinterpret_cast<ULONG_PTR>(event.Get())), 0u);
    EXPECT_EQ(Pal_Wait_Single(event.Get(), 30000, TRUE), WAIT_OBJECT_0);

    ::ResetEvent(event.Get());
    ASSERT_NE(::QueueUserAPC(SetEventLater, ::GetCurrentThread(), reinterpret_cast<ULONG_PTR>(event.Get())), 0u);
    EXPECT_EQ(Pal_Wait_Multiple(1, handles, FALSE, 30000), WAIT_OBJECT_0);

    ::ResetEvent(event.Get());
    ASSERT_NE(::QueueUserAPC(SetEventLater, ::GetCurrentThread(), reinterpret_cast<ULONG_PTR>(event.Get())), 0u);
    EXPECT_EQ(Pal_Wait_MsgMultiple(1, handles, FALSE, 30000), WAIT_OBJECT_0);
}

TEST(PalWaits, TimeOutIsReturned) {
    const UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE handles[] = {event.Get()};
    EXPECT_EQ(Pal_Wait_Single(event.Get(), 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(Pal_Wait_Multiple(1, handles, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(Pal_Event_Set(event.Get()), TRUE);
    EXPECT_EQ(Pal_Wait_Multiple(1, handles, TRUE, 0), WAIT_OBJECT_0);
}

TEST(PalWaits, MessageWaitFlags) {
    EXPECT_EQ(Pal_MsgWaitFlags(FALSE), 6u);
    EXPECT_EQ(Pal_MsgWaitFlags(TRUE), 7u);
}

class PalPump : public ::testing::Test {
protected:
    static LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message >= WM_APP) dispatched_.push_back(message);
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
    static void OnStop(HWND, UINT message, WPARAM, PalPumpContext* context) {
        ++stops_;
        EXPECT_EQ(message, kPalStopMessage);
        EXPECT_NE(context, nullptr);
    }

    void SetUp() override {
        dispatched_.clear();
        stops_ = 0;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = Record;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "PalPumpTestWindow";
        ::RegisterClassA(&windowClass);
        window_.Reset(::CreateWindowExA(0, "PalPumpTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr));
        ASSERT_TRUE(window_);
        MSG drain;
        while (::PeekMessageA(&drain, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    UniqueWindow window_;
    static inline std::vector<UINT> dispatched_;
    static inline int stops_ = 0;
};

TEST_F(PalPump, StopMessageEndsTheStepAndLeavesLaterMessages) {
    ASSERT_TRUE(::PostMessageA(window_.Get(), WM_APP + 1, 0, 0));
    ASSERT_TRUE(::PostMessageA(window_.Get(), WM_APP + 2, 0, 0));
    ASSERT_TRUE(::PostMessageA(window_.Get(), kPalStopMessage, 0, 0));
    ASSERT_TRUE(::PostMessageA(window_.Get(), WM_APP + 3, 0, 0));
    PalPumpContext context{OnStop};

    EXPECT_EQ(Pal_DispatchMessages(&context), 1u);
    EXPECT_EQ(dispatched_, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
    EXPECT_EQ(stops_, 1);

    EXPECT_EQ(Pal_DispatchMessages(&context), 1u);
    EXPECT_EQ(dispatched_, (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3}));
    EXPECT_EQ(stops_, 1);
}

TEST_F(PalPump, StopMessageWithoutAHandlerIsDropped) {
    ASSERT_TRUE(::PostMessageA(window_.Get(), kPalStopMessage, 0, 0));
    ASSERT_TRUE(::PostMessageA(window_.Get(), WM_APP + 4, 0, 0));
    PalPumpContext context{nullptr};
    EXPECT_EQ(Pal_DispatchMessages(&context), 1u);
    EXPECT_TRUE(dispatched_.empty());
    EXPECT_EQ(Pal_DispatchMessages(nullptr), 1u);
    EXPECT_EQ(dispatched_, (std::vector<UINT>{WM_APP + 4}));
}

}  // namespace
