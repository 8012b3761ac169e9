// What attaching the host's and the engine's input threads gives a connected session: the two threads share one
// keyboard focus, so the host's thread can put the focus into the engine's window in another process, and loses that
// reach again when the session disconnects. Embedding the engine's window joins the two inputs as well (the system
// does so for a child window of another thread), so the attachment shows while the window is not embedded.
#include "WindowFixture.h"
#include "qco/QcoInstance.h"
#include "qco/platform/EngineControl.h"

namespace {

class ThreadInput : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        table_ = FakeEngineTable();
        table_.attachThreadInput = AttachEngineThreadInput;
        QcoWnd_SetEngine(&table_);
    }

    // True when this thread could give the keyboard focus to `window`.
    static bool CanFocus(HWND window) {
        ::SetFocus(window);
        return ::GetFocus() == window;
    }

    static HWND FocusOfThread(DWORD thread) {
        GUITHREADINFO input{};
        input.cbSize = sizeof input;
        return ::GetGUIThreadInfo(thread, &input) ? input.hwndFocus : nullptr;
    }

    QcoWndEngine table_{};
};

}  // namespace

TEST_F(ThreadInput, TheHostThreadReachesTheEnginesFocusOnlyWhileTheSessionIsConnected) {
    HWND host = MakeHost(300, 200);
    ConnectEngine(nullptr);
    ASSERT_EQ(QcoWnd_AttachHostWindow(instance_, host, 300, 200), QcoCode::kOk);
    // The engine reports its window once the client object's window exists; it is not embedded yet.
    EngineProcess process;
    ASSERT_NE(process.window(), nullptr);
    TheEngine().window = process.window();
    HWND display = ::GetWindow(process.window(), GW_CHILD);
    ASSERT_NE(display, nullptr);
    const DWORD engineThread = ::GetWindowThreadProcessId(display, nullptr);
    // Other test programs share the desktop and may activate a window of their own meanwhile: ask again until the
    // host is in front.
    ASSERT_TRUE(PumpUntil([&] {
        ::SetForegroundWindow(host);
        return ::GetForegroundWindow() == host;
    }));

    EXPECT_FALSE(CanFocus(display));

    ASSERT_EQ(QcoWnd_OnEvent(instance_, qco::EventConnect, nullptr, 0), QcoCode::kOk);
    ASSERT_NE(QcoWnd_GetKeyboardHook(instance_), nullptr);
    EXPECT_TRUE(CanFocus(display));
    // One focus for both threads: the engine's thread sees it where the host's thread put it.
    EXPECT_EQ(FocusOfThread(engineThread), display);

    ASSERT_EQ(QcoWnd_OnEvent(instance_, qco::EventDisconnect, nullptr, 0), QcoCode::kOk);
    EXPECT_EQ(QcoWnd_GetKeyboardHook(instance_), nullptr);
    EXPECT_NE(::GetFocus(), display);
    ::SetFocus(host);
    EXPECT_FALSE(CanFocus(display));
    EXPECT_EQ(FocusOfThread(engineThread), display);  // the engine keeps its own
}
