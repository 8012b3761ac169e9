// The window side against the stand-in engine: a launched session's own window embedded, docked and undocked, and
// keys handed to it.
#include <string>

#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include "JCMSDK/JcmStandIn.h"
#include "WindowFixture.h"
#include "imports/JCMSDK.h"
#include "qco/QcoDisplay.h"
#include "qco/SessionObjects.h"
#include "runtime/Format.h"
#include "window/TypedKeys.h"

namespace {

constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\n";

class RealEngine : public StandInEngineTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(LaunchSession(kLaunchText, 0));
        ASSERT_EQ(QcoWnd_GetEngineWindow(instance_), engineWindow_);
    }
    // The engine's own account of its window's parent.
    bool EngineParentIs(HWND window) {
        const std::string parent =
            FormatString("%llx ", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
        return PumpUntil([&] { return Query("window").rfind(parent, 0) == 0; });
    }
};

}  // namespace

TEST_F(RealEngine, TheSessionWindowFollowsTheWindowThroughDockingAndReceivesKeys) {
    HWND host = MakeHost(400, 300);
    QcoDisp_SetBorderWidth(instance_, 1);
    ASSERT_EQ(QcoDisp_CreateControlWindow(instance_, host, 400, 300), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    EXPECT_EQ(::GetAncestor(engineWindow_, GA_PARENT), window);
    EXPECT_TRUE(EngineParentIs(window)) << Query("window");

    ASSERT_EQ(QcoDisp_UndockWindow(instance_), QcoCode::kOk);
    ASSERT_EQ(QcoDisp_FullScreenWindow(instance_), QcoCode::kOk);
    ASSERT_EQ(QcoDisp_RestoreWindow(instance_), QcoCode::kOk);
    ::SendMessageA(window, WM_SYSCOMMAND, qco::kDockMenuCommand, 0);
    EXPECT_EQ(::GetParent(window), host);
    EXPECT_EQ(::GetAncestor(engineWindow_, GA_PARENT), window);

    ::SendMessageA(window, WM_KEYDOWN, 'A', 0x1E0001);
    ::SendMessageA(window, WM_KEYUP, 'A', static_cast<LPARAM>(0xC01E0001u));
    EXPECT_TRUE(PumpUntil([&] { return Query("messages").find("101 41 c01e0001 1") != std::string::npos; }))
        << Query("messages");
    const std::string messages = Query("messages");
    EXPECT_LT(messages.find("100 41 1e0001 1"), messages.find("101 41 c01e0001 1")) << messages;
}

namespace {

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    ::CloseHandle(snapshot);
    return count;
}

}  // namespace

TEST_F(RealEngine, TheHooksHandTypedKeysToTheSessionAndNothingOfOursOutlivesTheDetach) {
    const std::size_t threadsBefore = ThreadsOfThisProcess();
    HWND host = MakeHost(300, 200);
    ASSERT_EQ(QcoDisp_CreateControlWindow(instance_, host, 300, 200), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    ASSERT_EQ(QcoSess_SetConnected(instance_, 0, 1), QcoCode::kOk);
    QcoWnd_OnEvent(instance_, qco::EventConnect, nullptr, 0);
    ASSERT_NE(QcoWnd_GetKeyboardHook(instance_), nullptr);

    ::SetForegroundWindow(host);
    ::SetFocus(window);
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == window; }));
    TypeKeys({'A'});
    TypeKeys({'B'});
    // The thread hook posts them itself (last value 0) and swallows them, so the window never posts them (1).
    ASSERT_TRUE(PumpUntil([&] { return Query("messages").find("101 42 ") != std::string::npos; })) << Query("messages");
    const std::string messages = Query("messages");
    const std::size_t a = messages.find("100 41 "), aUp = messages.find("101 41 "), b = messages.find("100 42 ");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, aUp);
    EXPECT_LT(aUp, b);
    // Every key message of A and B came from the hook: none was posted again by the window.
    for (std::size_t start = 0; start < messages.size();) {
        const std::size_t end = messages.find('\n', start);
        const std::string line = messages.substr(start, end - start);
        if (line.starts_with("100 41 ") || line.starts_with("101 41 ") || line.starts_with("100 42 ") ||
            line.starts_with("101 42 ")) {
            EXPECT_EQ(line.back(), '0') << line;
        }
        start = end == std::string::npos ? messages.size() : end + 1;
    }

    ASSERT_EQ(QcoWnd_DetachHostWindow(instance_), 1u);
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
    ::SetFocus(host);
    TypeKeys({'C'});
    Pump(200);
    EXPECT_EQ(Query("messages").find("100 43 "), std::string::npos);
}
