// The engine's event sender on its own, against an owner's event pipe that the test serves itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "JCMSDK/Wire.h"
#include "engine/EventSender.h"
#include "runtime/Owners.h"

namespace {

constexpr DWORD kPatienceMs = 5000;
constexpr std::uint32_t kSession = 4242;
constexpr std::uint32_t kOwner = 0xFFFFFF01;  // no process has this id
constexpr UINT kEnded = WM_APP + 1;

jcm::Event StateReport(std::uint64_t state) { return {jcm::EventKind::kState, kSession, {state}, {}}; }

std::optional<jcm::Event> ReadReport(HANDLE pipe, HANDLE stop) {
    const auto message = jcm::ReadMessage(pipe, stop);
    return message ? jcm::DecodeEvent(*message) : std::nullopt;
}

bool MessageCame(HWND window, UINT message) {
    const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
    MSG got;
    while (!::PeekMessageA(&got, window, message, message, PM_REMOVE)) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_POSTMESSAGE);
    }
    return true;
}

// The sender says goodbye to an owner that its session leaves and waits for that owner to read it; meanwhile the
// engine's window thread goes on queueing reports.
TEST(EventSender, AnOwnerThatStopsReadingDoesNotHoldUpTheEnginesThread) {
    const UniqueHandle stop(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const UniqueFile pipe(jcm::CreatePrivatePipe(jcm::EventPipeName(kOwner), true));
    ASSERT_TRUE(pipe);
    const UniqueWindow window(
        ::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    ASSERT_TRUE(window);
    engine::EventSender sender(kSession, kOwner, window.Get(), kEnded);
    ASSERT_TRUE(sender.Start());

    sender.Push(StateReport(6));
    ASSERT_TRUE(jcm::AwaitClient(pipe.Get(), stop.Get()));
    const auto hello = ReadReport(pipe.Get(), stop.Get());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, jcm::EventKind::kHello);
    EXPECT_EQ(hello->session, kSession);
    const auto first = ReadReport(pipe.Get(), stop.Get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, jcm::EventKind::kState);
    EXPECT_EQ(first->arg[0], 6u);

    // Detached: the goodbye comes, and this owner reads no more for now.
    sender.Hold(true);
    const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
    DWORD waiting = 0;
    while (::PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0 &&
           ::GetTickCount64() < deadline)
        ::Sleep(1);
    ASSERT_NE(waiting, 0u);

    const UniqueHandle pusher(::CreateThread(
        nullptr, 0,
        [](void* self) -> DWORD {
            static_cast<engine::EventSender*>(self)->Push(StateReport(7));
            return 0;
        },
        &sender, 0, nullptr));
    ASSERT_TRUE(pusher);
    EXPECT_EQ(::WaitForSingleObject(pusher.Get(), kPatienceMs), WAIT_OBJECT_0) << "the report waited for the owner";

    const auto goodbye = ReadReport(pipe.Get(), stop.Get());
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(goodbye->kind, jcm::EventKind::kHello);
    EXPECT_EQ(goodbye->arg[0], 1u);
    ASSERT_EQ(::WaitForSingleObject(pusher.Get(), kPatienceMs), WAIT_OBJECT_0);

    // Ended while held: the held report stays with the engine, and the sender ends.
    sender.EndAfterDelivery();
    EXPECT_TRUE(MessageCame(window.Get(), kEnded));
}

}  // namespace
