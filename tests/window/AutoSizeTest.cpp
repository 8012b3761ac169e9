// Sizing the session window to the desktop that the engine reports.
#include <string>

#include "JCMSDK/JcmStandIn.h"
#include "WindowFixture.h"
#include "imports/JCMSDK.h"
#include "qco/QcoDisplay.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "runtime/Format.h"

namespace {

// The engine takes its desktop size from the launch.
constexpr char kLaunchText[] =
    "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nDesiredHRES=640\r\nDesiredVRES=480\r\n";

class AutoSize : public StandInEngineTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(LaunchSession(kLaunchText, kSessionEmbedded));
    }

    // The client area of the session window: what a size request of the window code names.
    SIZE EngineWindowSize() const {
        RECT client{};
        ::GetClientRect(engineWindow_, &client);
        return {client.right, client.bottom};
    }
};

}  // namespace

TEST_F(AutoSize, TheSessionWindowTakesTheDesktopOrTheControlsSizeWhicheverIsSmaller) {
    HWND host = MakeHost(400, 300);
    ASSERT_EQ(QcoDisp_CreateControlWindow(instance_, host, 400, 300), QcoCode::kOk);
    // The engine fits its window into the control once it has been given its parent; sizes asked for before that
    // would be undone.
    const std::string docked = FormatString(
        "%llx 1 0 0 ", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(QcoWnd_GetControlWindow(instance_))));
    ASSERT_TRUE(PumpUntil([&] { return Query("window").rfind(docked, 0) == 0; })) << Query("window");
    // Not connected: the engine's desktop is not asked for.
    EXPECT_EQ(QcoWnd_ApplyAutoSize(instance_, 0), QcoCode::kNotConnected);

    ASSERT_EQ(QcoSess_SetConnected(instance_, 0, 1), QcoCode::kOk);
    std::uint32_t width = 0, height = 0, depth = 0;
    ASSERT_EQ(QcoGetSessionDesktopInfo(instance_, &width, &height, &depth), QcoCode::kOk);
    ASSERT_EQ(width, 640u);
    ASSERT_EQ(height, 480u);
    ASSERT_EQ(QcoWnd_ApplyAutoSize(instance_, 0), QcoCode::kOk);
    EXPECT_TRUE(PumpUntil([&] {
        const SIZE size = EngineWindowSize();
        return size.cx == 640 && size.cy == 480;
    })) << EngineWindowSize().cx
        << "x" << EngineWindowSize().cy << " " << Query("window");

    // Fitted to the control: no larger than the control window's client area.
    RECT client{};
    ::GetClientRect(QcoWnd_GetControlWindow(instance_), &client);
    ASSERT_EQ(QcoWnd_ApplyAutoSize(instance_, 1), QcoCode::kOk);
    EXPECT_TRUE(PumpUntil([&] {
        const SIZE size = EngineWindowSize();
        return size.cx == client.right && size.cy == client.bottom;
    })) << EngineWindowSize().cx
        << "x" << EngineWindowSize().cy << " for " << client.right << "x" << client.bottom;
}
