#include <algorithm>

#include "WindowFixture.h"
#include "qco/QcoDisplay.h"

namespace {

using Docking = WindowTest;

RECT ClientOnScreen(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    return RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

int MenuPosition(HMENU menu, UINT command) {
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i)
        if (::GetMenuItemID(menu, i) == command) return i;
    return -1;
}

std::size_t CountOf(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

}  // namespace

TEST_F(Docking, TheEngineWindowIsDockedUndockedFullScreenRestoredAndDockedAgain) {
    EngineProcess process;
    ASSERT_NE(process.window(), nullptr);
    HWND engineWindow = process.window();
    ConnectEngine(engineWindow);
    HWND host = MakeHost(400, 300);
    QcoDisp_SetBorderWidth(instance_, 1);

    // Attaching makes the docked client-object window, which takes the engine window in.
    ASSERT_EQ(QcoDisp_CreateControlWindow(instance_, host, 400, 300), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(::GetParent(window), host);
    RECT outer{};
    ::GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, 398);
    EXPECT_EQ(outer.bottom - outer.top, 298);
    EXPECT_EQ(::GetAncestor(engineWindow, GA_PARENT), window);
    ASSERT_FALSE(TheEngine().plugIns.empty());
    EXPECT_EQ(TheEngine().plugIns.back(), static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(window)));
    ASSERT_TRUE(PumpUntil([&] { return CountOf(Codes(), qco::EventWindowCreated) >= 2; }));
    std::vector<std::uint32_t> createdTypes;
    for (const Event& event : events_)
        if (event.code == qco::EventWindowCreated) createdTypes.push_back(event.data[8]);
    EXPECT_EQ(createdTypes, (std::vector<std::uint32_t>{1, 0}));
    const auto hostCreated = LastRecord<QcoWindowCreateEvent>(qco::EventWindowCreated);
    EXPECT_EQ(hostCreated.windowType, 0u);

    // Docking what is docked changes nothing.
    events_.clear();
    EXPECT_EQ(QcoWnd_DockWindow(instance_), QcoCode::kOk);

    // Undocking keeps the client size and gives the frame its caption and the dock entry before Close.
    const RECT dockedClient = ClientOnScreen(window);
    ASSERT_EQ(QcoDisp_UndockWindow(instance_), QcoCode::kOk);
    EXPECT_EQ(::GetParent(window), nullptr);
    EXPECT_NE(::GetWindowLongA(window, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_EQ(::GetWindowLongA(window, GWL_STYLE) & WS_CHILD, 0);
    EXPECT_EQ(::GetWindowLongA(host, GWL_STYLE) & WS_CLIPCHILDREN, 0);
    const RECT floatingClient = ClientOnScreen(window);
    EXPECT_EQ(floatingClient.right - floatingClient.left, dockedClient.right - dockedClient.left);
    EXPECT_EQ(floatingClient.bottom - floatingClient.top, dockedClient.bottom - dockedClient.top);
    HMENU menu = ::GetSystemMenu(window, FALSE);
    const int dockEntry = MenuPosition(menu, qco::kDockMenuCommand);
    ASSERT_GE(dockEntry, 0);
    EXPECT_EQ(MenuPosition(menu, SC_CLOSE), dockEntry + 1);
    EXPECT_EQ(::GetAncestor(engineWindow, GA_PARENT), window);
    EXPECT_EQ(QcoDisp_IsDocked(instance_), 0u);
    EXPECT_STREQ(QcoDisp_GetControlWindowText(instance_), "The session runs in a window of its own.");
    EXPECT_EQ(QcoWnd_UndockWindow(instance_), QcoCode::kUndockWithoutParent);

    // Full screen: the client area covers the screen from its origin, without caption or sizing border.
    ASSERT_EQ(QcoDisp_FullScreenWindow(instance_), QcoCode::kOk);
    const RECT full = ClientOnScreen(window);
    EXPECT_EQ(full.left, 0);
    EXPECT_EQ(full.top, 0);
    EXPECT_EQ(full.right, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(full.bottom, ::GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(::GetWindowLongA(window, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
    EXPECT_EQ(QcoDisp_IsFullScreen(instance_), 1u);

    // Restoring brings the frame back; the dock command of the system menu docks it again.
    ASSERT_EQ(QcoDisp_RestoreWindow(instance_), QcoCode::kOk);
    EXPECT_EQ(QcoDisp_IsFullScreen(instance_), 0u);
    EXPECT_NE(::GetWindowLongA(window, GWL_STYLE) & WS_CAPTION, 0);
    const int itemsBeforeDock = ::GetMenuItemCount(menu);
    EXPECT_EQ(::SendMessageA(window, WM_SYSCOMMAND, qco::kDockMenuCommand, 0), 0);
    EXPECT_EQ(::GetParent(window), host);
    EXPECT_NE(::GetWindowLongA(window, GWL_STYLE) & WS_CHILD, 0);
    EXPECT_NE(::GetWindowLongA(host, GWL_STYLE) & WS_CLIPCHILDREN, 0);
    EXPECT_EQ(QcoDisp_IsDocked(instance_), 1u);
    EXPECT_EQ(MenuPosition(menu, qco::kDockMenuCommand), -1);
    EXPECT_EQ(::GetMenuItemCount(menu), itemsBeforeDock - 1);  // only our entry went
    RECT docked{};
    ::GetWindowRect(window, &docked);
    POINT origin{docked.left, docked.top};
    ::ScreenToClient(host, &origin);
    EXPECT_EQ(origin.x, 1);
    EXPECT_EQ(origin.y, 1);
    EXPECT_EQ(::GetAncestor(engineWindow, GA_PARENT), window);

    ASSERT_TRUE(PumpUntil([&] { return CountOf(Codes(), qco::EventWindowDocked) == 1; }));
    std::vector<std::uint32_t> order;
    for (std::uint32_t code : Codes())
        if (code == qco::EventWindowDocked || code == qco::EventWindowUndocked || code == qco::EventWindowFullscreened)
            order.push_back(code);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{qco::EventWindowUndocked, qco::EventWindowFullscreened,
                                                 qco::EventWindowDocked}));

    // When the client-object window goes, the engine window is hidden and let go.
    ASSERT_EQ(QcoWnd_DestroyWindow(instance_), QcoCode::kOk);
    EXPECT_NE(::GetAncestor(engineWindow, GA_PARENT), window);
    EXPECT_FALSE(::IsWindowVisible(engineWindow));
    EXPECT_EQ(TheEngine().plugIns.back(), 0u);
}

TEST_F(Docking, UndockingWithTheEngineLinkDownStillUndocksAndAnswers13) {
    HWND host = MakeHost(300, 200);
    ASSERT_EQ(QcoWnd_AttachHostWindow(instance_, host, 300, 200), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    EXPECT_EQ(QcoWnd_UndockWindow(instance_), QcoCode::kEngineNotReady);
    EXPECT_EQ(::GetParent(window), nullptr);
    EXPECT_EQ(QcoDisp_IsDocked(instance_), 0u);
    EXPECT_EQ(QcoWnd_HideTitleBar(instance_), QcoCode::kOk);
    EXPECT_EQ(QcoWnd_DockWindow(instance_), QcoCode::kOk);
    EXPECT_EQ(QcoWnd_HideTitleBar(instance_), QcoCode::kNotWhileDocked);
}

TEST_F(Docking, AttachingTheSameHostTwiceReplacesItsProcedureOnce) {
    HWND host = MakeHost(300, 200);
    const auto own = ::GetWindowLongPtrA(host, GWLP_WNDPROC);
    ASSERT_EQ(QcoWnd_AttachHostWindow(instance_, host, 300, 200), QcoCode::kOk);
    ASSERT_EQ(QcoWnd_AttachHostWindow(instance_, host, 320, 210), QcoCode::kOk);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(QcoWnd_GetSavedWindowProc(instance_)), own);
    EXPECT_EQ(QcoDisp_GetWidth(instance_), 320u);
    // The host's own destruction gives it its procedure back and reports type 1.
    ::DestroyWindow(host);
    EXPECT_EQ(QcoWnd_GetHostWindow(instance_), nullptr);
    ASSERT_TRUE(WaitForEvent(qco::EventWindowDestroyed));
    const auto first = std::find_if(events_.begin(), events_.end(),
                                    [](const Event& event) { return event.code == qco::EventWindowDestroyed; });
    ASSERT_EQ(first->data.size(), sizeof(QcoWindowTypeEvent));
    EXPECT_EQ(first->data[8], 1u);
}
