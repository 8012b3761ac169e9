#include "WindowFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"

namespace {

class Geometry : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_EQ(QcoWnd_CreateWindow(instance_, 200, 150, 400, 300, 1), QcoCode::kOk);
        window_ = QcoWnd_GetControlWindow(instance_);
    }
    RECT Outer() const {
        RECT outer{};
        ::GetWindowRect(window_, &outer);
        return outer;
    }
    POINT ClientOrigin() const {
        POINT origin{0, 0};
        ::ClientToScreen(window_, &origin);
        return origin;
    }
    HWND window_ = nullptr;
};

}  // namespace

TEST_F(Geometry, PositionsNameTheClientAreaOrTheWholeWindow) {
    ASSERT_NE(::GetWindowLongA(window_, GWL_STYLE) & WS_CAPTION, 0);
    ASSERT_EQ(QcoWnd_SetWindowPosition(instance_, 0, 100, 50, 0), QcoCode::kOk);
    EXPECT_EQ(ClientOrigin().x, 100);
    EXPECT_EQ(ClientOrigin().y, 50);
    EXPECT_LT(Outer().left, 100);
    EXPECT_LT(Outer().top, 50);
    std::int32_t x = 0, y = 0;
    ASSERT_EQ(QcoWnd_GetWindowPosition(instance_, 0, 0, &x, &y), QcoCode::kOk);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);

    ASSERT_EQ(QcoWnd_SetWindowPosition(instance_, 0, 100, 50, 1), QcoCode::kOk);
    EXPECT_EQ(Outer().left, 100);
    EXPECT_EQ(Outer().top, 50);
    ASSERT_EQ(QcoWnd_SetWindowPosition(instance_, 0, 30, 40, 3), QcoCode::kOk);
    EXPECT_EQ(Outer().left, 30);
    EXPECT_EQ(Outer().top, 40);

    ::ShowWindow(window_, SW_MINIMIZE);
    ASSERT_EQ(QcoWnd_GetWindowPosition(instance_, 0, 1, &x, &y), QcoCode::kOk);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(Geometry, SizesNameTheClientAreaOrTheWholeWindow) {
    ASSERT_EQ(QcoWnd_SetWindowSize(instance_, 0, 800, 600, 0), QcoCode::kOk);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(QcoWnd_GetWindowSize(instance_, 0, 0, &w, &h), QcoCode::kOk);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    ASSERT_EQ(QcoWnd_SetWindowSize(instance_, 0, 800, 600, 1), QcoCode::kOk);
    EXPECT_EQ(Outer().right - Outer().left, 800);
    EXPECT_EQ(Outer().bottom - Outer().top, 600);
}

TEST_F(Geometry, WindowTypesWithoutAWindowOrOutOfRangeAnswerTheirCodes) {
    struct Case {
        std::uint32_t type;
        QcoStatus position, size, display;
    };
    const Case cases[] = {
        {1, QcoCode::kNoControlWindow, QcoCode::kNoControlWindow, QcoCode::kNoControlWindow},  // no host
        {2, QcoCode::kNoControlWindow, QcoCode::kNoControlWindow, QcoCode::kEngineNotReady},   // no engine window
        {3, QcoCode::kBadArgument, QcoCode::kBadArgument, QcoCode::kBadArgument},
        {7, QcoCode::kBadArgument, QcoCode::kBadArgument, QcoCode::kBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(QcoWnd_SetWindowPosition(instance_, c.type, 1, 1, 0), c.position);
        EXPECT_EQ(QcoWnd_SetWindowSize(instance_, c.type, 10, 10, 0), c.size);
        EXPECT_EQ(QcoWnd_DisplayWindow(instance_, c.type), c.display);
        EXPECT_EQ(QcoWnd_HideWindow(instance_, c.type), c.display);
    }
    // Showing or hiding the engine's window asks only for the link and the session.
    QcoInst_SetEngineLinkReady(instance_, 1);
    EXPECT_EQ(QcoWnd_DisplayWindow(instance_, 2), QcoCode::kNoEngineSession);
    EXPECT_EQ(QcoWnd_HideWindow(instance_, 2), QcoCode::kNoEngineSession);
}

TEST_F(Geometry, TheEngineWindowIsReachedOnlyThroughALiveEngineLink) {
    EngineProcess process;
    TheEngine().window = process.window();
    EXPECT_EQ(QcoWnd_DisplayWindow(instance_, 2), QcoCode::kEngineNotReady);
    QcoInst_SetEngineLinkReady(instance_, 1);
    EXPECT_EQ(QcoWnd_DisplayWindow(instance_, 2), QcoCode::kNoEngineSession);
    EXPECT_EQ(QcoWnd_SetWindowSize(instance_, 2, 640, 480, 1), QcoCode::kNoEngineSession);
    EXPECT_EQ(QcoWnd_SetWindowPosition(instance_, 2, 5, 5, 1), QcoCode::kPositionNotSet);
    ConnectEngine(process.window());
    ASSERT_EQ(QcoWnd_SetWindowSize(instance_, 2, 640, 480, 1), QcoCode::kOk);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(QcoWnd_GetWindowSize(instance_, 2, 1, &w, &h), QcoCode::kOk);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    ASSERT_EQ(QcoWnd_HideWindow(instance_, 2), QcoCode::kOk);
    EXPECT_FALSE(::IsWindowVisible(process.window()));
}

TEST_F(Geometry, IconsNeedAPathAndAFileThatHoldsThem) {
    QcoSetIconPath(instance_, "");
    EXPECT_EQ(QcoWnd_UpdateIcon(instance_), QcoCode::kBadArgument);
    QcoSetIconPath(instance_, "C:\\no\\such\\icons.ico");
    ASSERT_STREQ(QcoInst_GetIconPath(instance_), "C:\\no\\such\\icons.ico");
    EXPECT_EQ(QcoWnd_UpdateIcon(instance_), QcoCode::kNoIcon);
    EXPECT_EQ(QcoWnd_GetLargeIcon(instance_), nullptr);
}

TEST_F(Geometry, TheTabKeyHandedBackReachesTheWindowAsKeyDownAndUp) {
    ConnectEngine(nullptr);
    QcoWnd_StopPostThread();
    ASSERT_EQ(QcoWnd_PostTabKey(instance_), QcoCode::kOk);
    std::vector<EnginePost> keys;
    ASSERT_TRUE(PumpUntil([&] {
        keys.clear();
        for (const EnginePost& post : TheEngine().Posts())
            if (post.message == WM_KEYDOWN || post.message == WM_KEYUP) keys.push_back(post);
        return keys.size() >= 2;
    }));
    const std::vector<EnginePost> expected{{0, WM_KEYDOWN, VK_TAB, 0x000F0001, 1, 0},
                                           {0, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC00F0001u), 1, 0}};
    EXPECT_EQ(keys, expected);
}

TEST_F(Geometry, CentringAWindowLargerThanItsReferenceMovesItUpAndLeft) {
    HWND host = MakeHost(200, 100);
    QcoWnd_SetHostWindow(instance_, host);
    ::SetWindowPos(host, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_EQ(QcoWnd_SetWindowSize(instance_, 0, 400, 300, 1), QcoCode::kOk);
    RECT reference{};
    ::GetWindowRect(host, &reference);
    EXPECT_EQ(QcoWnd_CenterWindow(instance_, window_, host), 1u);
    const LONG expectedX = reference.left + ((reference.right - reference.left) - 400) / 2;
    const LONG expectedY = reference.top + ((reference.bottom - reference.top) - 300) / 2;
    EXPECT_EQ(Outer().left, expectedX);
    EXPECT_EQ(Outer().top, expectedY);
}

TEST_F(Geometry, TheTwinsWithoutBookkeepingChangeTheRecordAndLeaveTheLastErrorAlone) {
    QcoDisp_SetDocked(instance_, 0);
    QcoInstance bare = nullptr;  // an instance without a client-object window
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &bare), QcoCode::kOk);
    struct Case {
        QcoStatus (*twin)(QcoInstance);
        std::uint32_t (*flag)(QcoInstance);  // null: the operation keeps no flag
        std::uint32_t after;
    };
    const Case cases[] = {
        {QcoDisp_HideTitle, QcoDisp_IsTitleBarShown, 0},
        {QcoDisp_ShowTitle, QcoDisp_IsTitleBarShown, 1},
        {QcoDisp_DisableBorder, QcoDisp_IsSizingBorderEnabled, 0},
        {QcoDisp_EnableBorder, QcoDisp_IsSizingBorderEnabled, 1},
        {QcoDisp_PlaceOnTop, nullptr, 0},
        {QcoDisp_PlaceOnBottom, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        QcoInst_SetLastError(instance_, 77);
        QcoInst_SetLastError(bare, 77);
        const std::uint32_t before = c.flag != nullptr ? c.flag(bare) : 0;
        EXPECT_EQ(c.twin(bare), QcoCode::kNoControlWindow);
        EXPECT_EQ(c.flag != nullptr ? c.flag(bare) : 0, before);
        EXPECT_EQ(c.twin(instance_), QcoCode::kOk);
        EXPECT_EQ(c.flag != nullptr ? c.flag(instance_) : c.after, c.after);
        EXPECT_EQ(QcoInst_GetLastError(instance_), 77u);
        EXPECT_EQ(QcoInst_GetLastError(bare), 77u);
    }
    EXPECT_NE(::GetWindowLongA(window_, GWL_STYLE) & WS_THICKFRAME, 0);

    ASSERT_EQ(QcoDisp_SetSize(instance_, 0, 640, 480, 0), QcoCode::kOk);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(QcoWnd_GetWindowSize(instance_, 0, 0, &w, &h), QcoCode::kOk);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(QcoDisp_SetSize(instance_, 0, 65536, 480, 0), QcoCode::kWindowTooLarge);
    ASSERT_EQ(QcoDisp_SetPosition(instance_, 0, 30, 40, 3), QcoCode::kOk);
    EXPECT_EQ(Outer().left, 30);
    EXPECT_EQ(Outer().top, 40);
    EXPECT_EQ(QcoDisp_SetPosition(instance_, 3, 0, 0, 0), QcoCode::kBadArgument);
    EXPECT_EQ(QcoInst_GetLastError(instance_), 77u);
    QcoInst_Destroy(bare);
}
