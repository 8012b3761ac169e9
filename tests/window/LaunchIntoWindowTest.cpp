// The control's launch into its window, against the stand-in engine switched to make its session window a child of
// that window which tells the window of its creation: the engine then waits for this thread while the launch waits
// for the engine.
#include <atomic>
#include <cstring>
#include <thread>

#include "JCMSDK/JcmStandIn.h"
#include "WindowFixture.h"
#include "qco/ConnectionFile.h"
#include "qco/QcoDisplay.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PendingLaunches.h"
#include "runtime/Owners.h"

namespace {

// The SDK as the control may meet it: while switched on, its launch keeps the calling thread waiting, taking no
// message sent to it, until the engine has made its window and answered.
std::atomic<bool> launchBlocksCaller = false;

}  // namespace

extern "C" {
extern decltype(&JCMLaunchApplication_v2) __real___imp_JCMLaunchApplication_v2;
extern decltype(&JCMLaunchApplicationViaConnectionLease) __real___imp_JCMLaunchApplicationViaConnectionLease;
static std::uint32_t CallBlockingCaller(decltype(&JCMLaunchApplication_v2) real, std::uint32_t count,
                                        const JcmNameValuePair* pairs, std::uint32_t* id) {
    if (!launchBlocksCaller) return real(count, pairs, id);
    std::uint32_t result = JcmResult::kLaunchFailed;
    std::thread([&] { result = real(count, pairs, id); }).join();
    return result;
}
static std::uint32_t BlockingLaunch(std::uint32_t count, const JcmNameValuePair* pairs, std::uint32_t* id) {
    return CallBlockingCaller(__real___imp_JCMLaunchApplication_v2, count, pairs, id);
}
static std::uint32_t BlockingLeaseLaunch(std::uint32_t count, const JcmNameValuePair* pairs, std::uint32_t* id) {
    return CallBlockingCaller(__real___imp_JCMLaunchApplicationViaConnectionLease, count, pairs, id);
}
decltype(&JCMLaunchApplication_v2) __wrap___imp_JCMLaunchApplication_v2 = BlockingLaunch;
decltype(&JCMLaunchApplicationViaConnectionLease) __wrap___imp_JCMLaunchApplicationViaConnectionLease =
    BlockingLeaseLaunch;
}

namespace {

constexpr char kNotifyingLaunchText[] =
    "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nStandInNotifyingChild=On\r\n";
constexpr DWORD kLaunchLimitMs = 20000;

class LaunchIntoWindow : public WindowTest {
protected:
    void SetUp() override {
        InitEngineSdkLink();
        InitLaunchLock();
        WindowTest::SetUp();
        QcoWnd_SetEngine(nullptr);
        ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
        QcoInst_SetEngineLinkReady(instance_, 1);
        QcoInst_SetLaunchMode(instance_, 0);
        launchBlocksCaller = true;
    }
    void TearDown() override {
        launchBlocksCaller = false;
        if (instance_ != nullptr) {
            const std::uint32_t engine = QcoSess_GetEngineHandle(instance_, 0);
            if (engine != kQcoNoEngineHandle) JCMDisconnectSession(engine);
            WinIpc_RemovePendingForInstance(instance_);
        }
        ReleaseEngineSdk();
        WindowTest::TearDown();
        TermLaunchLock();
        TermEngineSdkLink();
    }
    void HoldLaunchText(const char* text) {
        ASSERT_EQ(QcoLaunchFile_BeginContent(instance_), QcoCode::kOk);
        ASSERT_EQ(QcoLaunchFile_AppendContent(instance_, text, static_cast<std::uint32_t>(std::strlen(text)), nullptr),
                  QcoCode::kOk);
        ASSERT_EQ(QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 1), QcoCode::kOk);
        // The page's properties are in; nothing connects before the test asks.
        ASSERT_EQ(QcoInst_SetState(instance_, qco::kStateInitialProps, 1), QcoCode::kOk);
    }
    void MakeWindow() {
        ASSERT_EQ(QcoDisp_CreateControlWindow(instance_, MakeHost(400, 300), 400, 300), QcoCode::kOk);
        ASSERT_NE(QcoWnd_GetControlWindow(instance_), nullptr);
    }
    // The launch comes back with the engine's window inside the control window, and the control heard of that window
    // from the window itself while the launch waited.
    template <typename Launch>
    void ExpectLaunchedIntoWindow(Launch launch);
};

// Ends the engine process whose window sits in `window`, when the launch has not come back within the limit: the
// launch then fails instead of waiting for ever. True when it had to.
class LaunchWatch {
public:
    explicit LaunchWatch(HWND window)
        : returned_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), thread_([this, window] {
              if (::WaitForSingleObject(returned_.Get(), kLaunchLimitMs) == WAIT_OBJECT_0) return;
              expired_ = true;
              DWORD process = 0;
              ::GetWindowThreadProcessId(::GetWindow(window, GW_CHILD), &process);
              if (process == 0 || process == ::GetCurrentProcessId()) return;
              const UniqueHandle engine(::OpenProcess(PROCESS_TERMINATE, FALSE, process));
              if (engine) ::TerminateProcess(engine.Get(), 1);
          }) {}
    bool Returned() {
        ::SetEvent(returned_.Get());
        thread_.join();
        return !expired_;
    }

private:
    UniqueHandle returned_;
    std::atomic<bool> expired_ = false;
    std::thread thread_;
};

template <typename Launch>
void LaunchIntoWindow::ExpectLaunchedIntoWindow(Launch launch) {
    HWND control = QcoWnd_GetControlWindow(instance_);
    events_.clear();
    LaunchWatch watch(control);
    const QcoStatus status = launch();
    ASSERT_TRUE(watch.Returned()) << "the launch waited for the engine while the engine waited for this thread";
    EXPECT_EQ(status, QcoCode::kOk);

    HWND engine = ::GetWindow(control, GW_CHILD);
    ASSERT_NE(engine, nullptr);
    DWORD process = 0;
    ::GetWindowThreadProcessId(engine, &process);
    EXPECT_NE(process, ::GetCurrentProcessId());
    EXPECT_TRUE(PumpUntil(
        [&] { return LastRecord<QcoWindowCreateEvent>(qco::EventWindowCreated).windowType == qco::WindowTypeClient; }));
    EXPECT_TRUE(WaitForEvent(qco::EventConnect));
}

}  // namespace

TEST_F(LaunchIntoWindow, AnEngineThatTellsTheWindowOfItsOwnWindowsCreationIsLaunchedIntoIt) {
    ASSERT_NO_FATAL_FAILURE(MakeWindow());
    ASSERT_NO_FATAL_FAILURE(HoldLaunchText(kNotifyingLaunchText));
    ExpectLaunchedIntoWindow([&] { return QcoRequestConnect(instance_); });
}

TEST_F(LaunchIntoWindow, AnEngineThatTellsTheWindowOfItsOwnWindowsCreationIsLaunchedIntoItFromALease) {
    ASSERT_NO_FATAL_FAILURE(MakeWindow());
    ExpectLaunchedIntoWindow(
        [&] { return QcoLaunchLease(instance_, R"({"Address":"lease.example","StandInNotifyingChild":"On"})"); });
}
