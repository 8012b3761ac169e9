#include <algorithm>
#include <cstring>

#include "WindowFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoRecords.h"

namespace {

class WindowEvents : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_EQ(QcoWnd_CreateWindow(instance_, 50, 50, 300, 200, 1), QcoCode::kOk);
        window_ = QcoWnd_GetControlWindow(instance_);
        // Start when the events of the creation have all been delivered.
        ASSERT_TRUE(PumpUntil([&] { return QcoInst_GetNotifyList(instance_)->count == 0; }));
        events_.clear();
    }
    HWND window_ = nullptr;
};

}  // namespace

TEST_F(WindowEvents, MovesAndSizesAreReportedWithTheirWindowType) {
    ::SendMessageA(window_, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(-5), 10));
    ASSERT_TRUE(WaitForEvent(qco::EventWindowMoved));
    const auto moved = LastRecord<QcoWindowMoveEvent>(qco::EventWindowMoved);
    EXPECT_EQ(moved.size, 20u);
    EXPECT_EQ(moved.windowType, 0u);
    EXPECT_EQ(moved.x, -5);
    EXPECT_EQ(moved.y, 10);

    ::SendMessageA(window_, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(160, 24));
    ASSERT_TRUE(WaitForEvent(qco::EventWindowSized));
    // In this order, whatever the window system adds around them.
    const std::vector<std::uint32_t> codes = Codes();
    const std::vector<std::uint32_t> wanted{qco::EventWindowMoved, qco::EventWindowMinimized, qco::EventWindowSized};
    auto next = codes.begin();
    for (std::uint32_t code : wanted) {
        next = std::find(next, codes.end(), code);
        ASSERT_NE(next, codes.end()) << code;
    }
    EXPECT_EQ(LastRecord<QcoWindowSizeEvent>(qco::EventWindowSized).width, 160u);

    // The host window's size is kept in the display record.
    HWND host = MakeHost(200, 100);
    QcoWnd_SetHostWindow(instance_, host);
    ASSERT_TRUE(PumpUntil([&] { return QcoInst_GetNotifyList(instance_)->count == 0; }));
    events_.clear();
    QcoWindowProc(host, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480));
    EXPECT_EQ(QcoDisp_GetWidth(instance_), 640u);
    EXPECT_EQ(QcoDisp_GetHeight(instance_), 480u);
    QcoWindowSizeEvent sized{};
    ASSERT_TRUE(PumpUntil([&] {
        for (const Event& event : events_)
            if (event.code == qco::EventWindowSized && event.data.size() == sizeof sized &&
                event.data[8] == qco::WindowTypeControl)
                std::memcpy(&sized, event.data.data(), sizeof sized);
        return sized.size != 0;
    }));
    EXPECT_EQ(sized.width, 640u);
    EXPECT_EQ(sized.height, 480u);
}

TEST_F(WindowEvents, ClicksReachTheHostOnlyWhileUIActiveAndOtherwiseConnect) {
    struct Case {
        UINT message;
        LPARAM at;
        std::uint32_t uiActive;
        int clicks;
        std::uint16_t button;
        int connects;
    };
    const Case cases[] = {
        {WM_LBUTTONUP, MAKELPARAM(10, 10), 1, 1, 1, 0},  {WM_RBUTTONUP, MAKELPARAM(10, 10), 1, 1, 2, 0},
        {WM_MBUTTONUP, MAKELPARAM(10, 10), 1, 1, 16, 0}, {WM_LBUTTONUP, MAKELPARAM(10, 10), 0, 0, 0, 1},
        {WM_LBUTTONUP, MAKELPARAM(301, 10), 1, 0, 0, 0},  // just outside the client width
        {WM_MBUTTONUP, MAKELPARAM(10, 10), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        clicks_.clear();
        TheEngine().connects = 0;
        QcoDisp_SetUIActive(instance_, c.uiActive);
        EXPECT_EQ(::SendMessageA(window_, c.message, 0, c.at), 0);
        ASSERT_EQ(static_cast<int>(clicks_.size()), c.clicks);
        if (c.clicks == 1) {
            EXPECT_EQ(clicks_[0].button, c.button);
            EXPECT_EQ(clicks_[0].x, 10);
        }
        EXPECT_EQ(TheEngine().connects, c.connects);
    }
}

TEST_F(WindowEvents, OnlyAMoveOrASizeOfOurWindowsReachesTheEngine) {
    EngineProcess process;
    ConnectEngine(process.window());
    WINDOWPOS still{window_, nullptr, 1, 2, 3, 4, SWP_NOSIZE | SWP_NOMOVE};
    QcoWindowProc(window_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&still));
    RECT engine{};
    ::GetWindowRect(process.window(), &engine);
    EXPECT_EQ(engine.right - engine.left, 800);
    WINDOWPOS moved{window_, nullptr, 0, 0, 320, 240, SWP_NOZORDER};
    QcoWindowProc(window_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&moved));
    ::GetWindowRect(process.window(), &engine);
    EXPECT_EQ(engine.right - engine.left, 320);
    EXPECT_EQ(engine.bottom - engine.top, 240);
}

TEST_F(WindowEvents, WithoutASessionDraggingAnEdgeIsNotLimited) {
    RECT dragged{0, 0, 5000, 4000};
    EXPECT_EQ(QcoWindowProc(window_, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&dragged)), 1);
    EXPECT_EQ(dragged.right, 5000);
    EXPECT_EQ(dragged.bottom, 4000);
}

TEST_F(WindowEvents, DestroyingTheWindowReportsItAndBlocksConnecting) {
    ::DestroyWindow(window_);
    EXPECT_EQ(QcoWnd_GetControlWindow(instance_), nullptr);
    EXPECT_NE(QcoInst_GetConnectBlockers(instance_) & qco::kBlockNotDisplayed, 0u);
    ASSERT_TRUE(WaitForEvent(qco::EventWindowDestroyed));
    EXPECT_EQ(LastRecord<QcoWindowTypeEvent>(qco::EventWindowDestroyed).windowType, 0u);
}

TEST_F(WindowEvents, OnlyAChildWithoutAnIdentifierIsReportedAsTheEnginesWindow) {
    HWND numbered = ::CreateWindowExA(0, "STATIC", "", WS_CHILD, 1, 2, 30, 20, window_, reinterpret_cast<HMENU>(7),
                                      nullptr, nullptr);
    HWND plain = ::CreateWindowExA(0, "STATIC", "", WS_CHILD, 4, 6, 50, 40, window_, nullptr, nullptr, nullptr);
    ASSERT_NE(numbered, nullptr);
    ASSERT_NE(plain, nullptr);
    ::DestroyWindow(numbered);
    constexpr std::uint32_t kMarker = 40;
    QcoInst_FireEventData(instance_, kMarker, nullptr, 0);
    ASSERT_TRUE(WaitForEvent(kMarker));
    const std::vector<std::uint32_t> codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), qco::EventWindowCreated), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), qco::EventWindowDestroyed), 0);
    const auto created = LastRecord<QcoWindowCreateEvent>(qco::EventWindowCreated);
    EXPECT_EQ(created.windowType, qco::WindowTypeClient);
    EXPECT_EQ(created.x, 4);
    EXPECT_EQ(created.y, 6);
    EXPECT_EQ(created.width, 50u);
    EXPECT_EQ(created.height, 40u);

    ::DestroyWindow(plain);
    ASSERT_TRUE(WaitForEvent(qco::EventWindowDestroyed));
    EXPECT_EQ(LastRecord<QcoWindowTypeEvent>(qco::EventWindowDestroyed).windowType, qco::WindowTypeClient);
}

TEST_F(WindowEvents, ActivationLeavesTheFocusOnlyInsideAPseudoContainerChildOfTheTarget) {
    WNDCLASSA container{};
    container.lpfnWndProc = ::DefWindowProcA;
    container.hInstance = ::GetModuleHandleA(nullptr);
    container.lpszClassName = "CPseudoContainerWindowClass";
    ::RegisterClassA(&container);
    ASSERT_TRUE(PumpUntil([&] {
        ::SetForegroundWindow(window_);
        return ::GetForegroundWindow() == window_;
    }));
    // A window of that class as a child of the activated window, and another one level further down.
    const auto child = [](HWND parent, const char* className) {
        return ::CreateWindowExA(0, className, "", WS_CHILD | WS_VISIBLE, 0, 0, 40, 30, parent, nullptr, nullptr,
                                 nullptr);
    };
    HWND direct = child(window_, "CPseudoContainerWindowClass");
    HWND inDirect = child(direct, "EDIT");
    HWND plain = child(window_, "STATIC");
    HWND nested = child(plain, "CPseudoContainerWindowClass");
    HWND inNested = child(nested, "EDIT");

    ::SetFocus(inDirect);
    ASSERT_EQ(::GetFocus(), inDirect);
    EXPECT_EQ(QcoWnd_OnActivate(instance_, window_, WA_ACTIVE, 0, 0), 1u);
    EXPECT_EQ(::GetFocus(), inDirect);

    ::SetFocus(inNested);
    ASSERT_EQ(::GetFocus(), inNested);
    EXPECT_EQ(QcoWnd_OnActivate(instance_, window_, WA_CLICKACTIVE, 0, 0), 1u);
    EXPECT_EQ(::GetFocus(), window_);
}
