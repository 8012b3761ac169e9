#include <cstring>

#include "WindowFixture.h"
#include "com/Module.h"
#include "qco/QcoDisplay.h"

namespace {

using WindowCore = WindowTest;

int hostProcKeys = 0;
WNDPROC hostDefault = nullptr;

LRESULT CALLBACK CountingHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR) ++hostProcKeys;
    return ::CallWindowProcA(hostDefault, window, message, wParam, lParam);
}

}  // namespace

TEST_F(WindowCore, RecordCopiesItsSixtyFourBytesWithTheirHeader) {
    std::uint32_t size = 0;
    ASSERT_EQ(QcoWnd_GetRecordSize(instance_, &size), QcoCode::kOk);
    EXPECT_EQ(size, 64u);
    unsigned char buffer[64] = {};
    std::uint32_t written = 0;
    EXPECT_EQ(QcoWnd_CopyRecord(instance_, buffer, 63, &written), QcoCode::kBufferTooSmall);
    ASSERT_EQ(QcoWnd_CopyRecord(instance_, buffer, 64, &written), QcoCode::kOk);
    EXPECT_EQ(written, 64u);
    std::uint32_t header = 0;
    std::memcpy(&header, buffer, sizeof header);
    EXPECT_EQ(header, 0x10040u);
    EXPECT_EQ(QcoWnd_CopyRecord(instance_, nullptr, 64, &written), QcoCode::kBadArgument);
    EXPECT_EQ(QcoWnd_RestoreRecordStub(instance_, nullptr), QcoCode::kBadArgument);
}

TEST_F(WindowCore, InsideAHostTheWindowFillsTheClientAreaLessTheBorder) {
    struct Case {
        int hostWidth, hostHeight;
        std::uint16_t border;
        RECT expected;  // x, y, width, height
    };
    const Case cases[] = {
        {300, 200, 2, {2, 2, 296, 196}},
        {4, 200, 2, {2, 2, 4, 196}},  // a host no wider than the border keeps its full width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostWidth);
        // A pop-up host can be narrower than any frame.
        HWND host = ::CreateWindowExA(0, "STATIC", "host", WS_POPUP | WS_VISIBLE, 0, 0, c.hostWidth, c.hostHeight,
                                      nullptr, nullptr, nullptr, nullptr);
        hosts_.push_back(host);
        QcoDisp_SetBorderWidth(instance_, c.border);
        QcoWnd_SetHostWindow(instance_, host);
        ASSERT_EQ(QcoWnd_CreateWindow(instance_, 50, 60, 10, 10, 0), QcoCode::kOk);
        HWND window = QcoWnd_GetControlWindow(instance_);
        EXPECT_EQ(::GetParent(window), host);
        RECT outer{};
        ::GetWindowRect(window, &outer);
        POINT origin{outer.left, outer.top};
        ::ScreenToClient(host, &origin);
        EXPECT_EQ(origin.x, c.expected.left);
        EXPECT_EQ(origin.y, c.expected.top);
        EXPECT_EQ(outer.right - outer.left, c.expected.right);
        EXPECT_EQ(outer.bottom - outer.top, c.expected.bottom);
        EXPECT_EQ(QcoWnd_CreateWindow(instance_, 0, 0, 10, 10, 0), QcoCode::kWindowExists);
        EXPECT_EQ(QcoWnd_GetControlWindow(instance_), window);
        EXPECT_EQ(QcoInst_GetConnectBlockers(instance_) & qco::kBlockNotDisplayed, 0u);
        ASSERT_EQ(QcoWnd_DestroyWindow(instance_), QcoCode::kOk);
        EXPECT_FALSE(::IsWindow(window));
        EXPECT_NE(QcoInst_GetConnectBlockers(instance_) & qco::kBlockNotDisplayed, 0u);
        EXPECT_EQ(QcoWnd_DestroyWindow(instance_), QcoCode::kNoControlWindow);
        QcoWnd_SetHostWindow(instance_, nullptr);
    }
}

TEST_F(WindowCore, WithFlagBitZeroTheWindowIsAFrameAtTheAskedPlace) {
    ASSERT_EQ(QcoWnd_CreateWindow(instance_, 120, 80, 500, 400, 1), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    EXPECT_EQ(::GetParent(window), nullptr);
    RECT outer{};
    ::GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 120);
    EXPECT_EQ(outer.top, 80);
    EXPECT_EQ(outer.right - outer.left, 500);
    char text[32] = {};
    ::GetWindowTextA(window, text, sizeof text);
    EXPECT_STREQ(text, "Server");
    EXPECT_EQ(QcoWnd_FindInstance(window), instance_);
    ASSERT_TRUE(WaitForEvent(qco::EventWindowCreated));
    const auto created = LastRecord<QcoWindowCreateEvent>(qco::EventWindowCreated);
    EXPECT_EQ(created.size, 32u);
    EXPECT_EQ(created.windowType, 0u);
    EXPECT_EQ(created.x, 120);
    EXPECT_EQ(created.width, 500u);
    EXPECT_EQ(created.height, 400u);
}

TEST_F(WindowCore, CloseOnAFloatingWindowAsksTheHostAndTheWindowStays) {
    ASSERT_EQ(QcoWnd_CreateWindow(instance_, 0, 0, 300, 200, 1), QcoCode::kOk);
    QcoDisp_SetDocked(instance_, 0);
    HWND window = QcoWnd_GetControlWindow(instance_);
    EXPECT_EQ(::SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_TRUE(WaitForEvent(qco::EventWindowCloseRequest));
    EXPECT_EQ(::SendMessageA(window, WM_HELP, 0, 0), 1);
}

TEST_F(WindowCore, KeysOfTheAttachedHostGoToTheEngineAndNeverToItsOwnProcedure) {
    HWND host = MakeHost(200, 100);
    hostDefault = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingHostProc)));
    hostProcKeys = 0;
    ConnectEngine(nullptr);
    ASSERT_EQ(QcoWnd_AttachHostWindow(instance_, host, 200, 100), QcoCode::kOk);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(host, GWLP_WNDPROC)), QcoWindowProc);
    QcoWnd_StopPostThread();  // posts go out directly and synchronously

    ::SendMessageA(host, WM_KEYDOWN, 'A', 0x1E0001);
    ::SendMessageA(host, WM_CHAR, 'a', 0x1E0001);
    ::SendMessageA(host, WM_SYSKEYDOWN, VK_TAB, 0x20000001);
    ::SendMessageA(host, WM_SYSKEYDOWN, 'X', 0x20000001);
    EXPECT_EQ(hostProcKeys, 0);
    const std::vector<EnginePost> expected{{0, WM_KEYDOWN, 'A', 0x1E0001, 1, 0},
                                           {0, WM_CHAR, 'a', 0x1E0001, 1, 0},
                                           {0, WM_SYSKEYDOWN, VK_TAB, 0x20000001, 1, 0},
                                           {0, WM_SYSKEYDOWN, 'X', 0x20000001, 1, 0}};
    EXPECT_EQ(TheEngine().Posts(), expected);

    // The private messages map to the engine's own numbers, and say when the engine cannot be reached.
    EXPECT_EQ(::SendMessageA(host, WM_USER + 14, 3, 4), QcoCode::kOk);
    EXPECT_EQ(TheEngine().Posts().back(), (EnginePost{0, 0x0505, 3, 4, 1, 0}));
    TheEngine().handle = kQcoNoEngineHandle;
    EXPECT_EQ(::SendMessageA(host, WM_USER + 1, 0, 0), QcoCode::kPrivateMessageNotPosted);

    // Detaching gives the host its own procedure back.
    QcoWnd_DetachHostWindow(instance_);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(host, GWLP_WNDPROC)), CountingHostProc);
    ::SendMessageA(host, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(hostProcKeys, 1);
}

TEST_F(WindowCore, AnEngineWindowIsRecordedWithTheEngineLinkNotTagged) {
    EngineProcess process;
    ASSERT_NE(process.window(), nullptr);
    ConnectEngine(process.window());
    EXPECT_TRUE(QcoWnd_SetInstanceProp(process.window(), instance_));
    EXPECT_EQ(::GetPropA(process.window(), qco::kInstanceProperty), nullptr);
    ASSERT_EQ(TheEngine().recordedWindows.size(), 1u);
    EXPECT_EQ(TheEngine().recordedWindows[0], process.window());
    std::uint32_t type = 99;
    EXPECT_EQ(QcoWnd_GetWindowType(instance_, process.window(), &type), QcoCode::kOk);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(QcoWnd_GetWindowType(instance_, ::GetDesktopWindow(), &type), QcoCode::kBadArgument);
    EXPECT_FALSE(QcoWnd_SetInstanceProp(::GetDesktopWindow(), instance_));
}

namespace {

// The process's module of the COM layer, whose lock count keeps the DLL loaded; the control's windows hold it.
com::Module g_comModule;

}  // namespace

TEST_F(WindowCore, AWindowOfAnInstanceReleasedOnAnotherThreadEndsOnItsOwnThreadAndHoldsTheModuleUntilThen) {
    const LONG before = com::Module::Get()->LockCount();
    ASSERT_EQ(QcoWnd_CreateWindow(instance_, 0, 0, 300, 200, 1), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    ASSERT_NE(window, nullptr);
    const LONG whileAlive = com::Module::Get()->LockCount();
    EXPECT_EQ(whileAlive, before + 1);

    // A host that hands the instance to another thread lets go of it there.
    HANDLE other = ::CreateThread(
        nullptr, 0, [](void* instance) -> DWORD { return QcoInst_Destroy(static_cast<QcoInstance>(instance)), 0; },
        instance_, 0, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(::WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
    ::CloseHandle(other);
    instance_ = nullptr;

    EXPECT_EQ(QcoWnd_FindInstance(window), nullptr);
    EXPECT_EQ(com::Module::Get()->LockCount(), whileAlive);
    // Both its windows, this one and the timer window, end at the thread's next messages and give the module back.
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindow(window) == FALSE; }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return com::Module::Get()->LockCount() == before - 1; }, 10000));
}
