// The SDK's threads against the host's: a restart after a session's end, a release right after it, a session
// switch that the SDK reports, and sessions that end while the host's thread works on them. While a test asks for
// it, freed client-object blocks are filled before they go (QcoMem_Free is wrapped in this program), so that a
// walker that still holds one on another thread reads a pattern instead of what was there.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "launch/SdkLinkFixture.h"
#include "qco/ConnectionFile.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoMem.h"
#include "qco/QcoNotify.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PlatSess.h"
#include "qco/window/QcoWnd.h"

namespace {
std::atomic<bool> g_fillFreedBlocks{false};
// One block whose release a test watches, and the thread that released it.
std::atomic<void*> g_watchedBlock{nullptr};
std::atomic<DWORD> g_watchedBlockFreedOn{0};
}  // namespace

// A critical section whose entry a test watches, and whether the thread it watches has come to it.
namespace {
std::atomic<CRITICAL_SECTION*> g_watchedSection{nullptr};
std::atomic<DWORD> g_watchedSectionWaiter{0};
std::atomic<bool> g_watchedSectionReached{false};
}  // namespace

extern "C" {
extern decltype(&EnterCriticalSection) __real___imp_EnterCriticalSection;
static void WINAPI EnterNotingWaiters(CRITICAL_SECTION* section) {
    if (section == g_watchedSection.load() && ::GetCurrentThreadId() == g_watchedSectionWaiter)
        g_watchedSectionReached = true;
    __real___imp_EnterCriticalSection(section);
}
decltype(&EnterCriticalSection) __wrap___imp_EnterCriticalSection = EnterNotingWaiters;
}

// The client object's allocations of one thread can be refused on demand (QcoMem_Alloc is wrapped in this program).
namespace {
thread_local bool t_refuseAllocations = false;
}  // namespace

extern "C" void* __real__Z12QcoMem_Allocy(std::size_t size);
extern "C" void* __wrap__Z12QcoMem_Allocy(std::size_t size) {
    return t_refuseAllocations ? nullptr : __real__Z12QcoMem_Allocy(size);
}

extern "C" void __real__Z11QcoMem_FreePv(void* block);
extern "C" void __wrap__Z11QcoMem_FreePv(void* block) {
    void* watched = block;
    if (block != nullptr && g_watchedBlock.compare_exchange_strong(watched, nullptr))
        g_watchedBlockFreedOn = ::GetCurrentThreadId();
    if (block != nullptr && g_fillFreedBlocks) std::memset(block, 0xDD, _msize(block));
    __real__Z11QcoMem_FreePv(block);
}

namespace {

constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\n";
constexpr DWORD kBoundMs = 30000;

// One HTTP server on a loopback port that answers every GET with the launch text, after running `onRequest`
// (on its own thread) while the client waits for the answer.
class LaunchFileServer {
public:
    explicit LaunchFileServer(std::function<void()> onRequest) : onRequest_(std::move(onRequest)) {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 4) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LaunchFileServer() {
        ::closesocket(listener_);
        thread_.join();
        ::WSACleanup();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/desk.qel"; }
    int Requests() const { return requests_; }

private:
    void Serve() {
        for (;;) {
            const SOCKET client = ::accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::string request;
            char piece[512];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int got = ::recv(client, piece, sizeof piece, 0);
                if (got <= 0) break;
                request.append(piece, static_cast<std::size_t>(got));
            }
            ++requests_;
            onRequest_();
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/x-qel\r\nContent-Length: " +
                                       std::to_string(std::strlen(kLaunchText)) + "\r\nConnection: close\r\n\r\n" +
                                       kLaunchText;
            ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
            ::shutdown(client, SD_SEND);
            ::closesocket(client);
        }
    }

    std::function<void()> onRequest_;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Downloads a URL whole through WinINet, on the calling thread, as the control reads a launch file.
std::string Download(const char* url) {
    std::string body;
    HINTERNET session = ::InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (session == nullptr) return body;
    HINTERNET request =
        ::InternetOpenUrlA(session, url, nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (request != nullptr) {
        char piece[1024];
        DWORD got = 0;
        while (::InternetReadFile(request, piece, sizeof piece, &got) && got != 0) body.append(piece, got);
        ::InternetCloseHandle(request);
    }
    ::InternetCloseHandle(session);
    return body;
}

std::vector<std::uint32_t> OwnSessions();
constexpr DWORD kLeftSessionsBoundMs = 10000;

// A second control of the page, on the same thread: its own events only.
struct OtherControl {
    static std::uint32_t OnEvent(QcoInstance, void* owner, std::uint32_t code, const void*, std::uint32_t) {
        static_cast<OtherControl*>(owner)->fired.push_back(code);
        return 0;
    }
    QcoCallbackBlock callbacks{
        sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, nullptr, &OnEvent, nullptr};
    std::vector<std::uint32_t> fired;
    QcoInstance instance = nullptr;
};

class SessionThreads : public SdkLinkedInstanceTest {
protected:
    void SetUp() override {
        callbacks_.loadFile = &SessionThreads::OnLoadFile;
        SdkLinkedInstanceTest::SetUp();
        QcoInst_SetEngineLinkReady(instance_, 1);
    }
    void TearDown() override {
        if (host_ != nullptr) {
            QcoDisp_DeleteWindow(instance_);
            ::DestroyWindow(host_);
        }
        if (instance_ != nullptr) EndAll(instance_);
        for (const std::uint32_t engine : std::exchange(engines_, {})) JCMDisconnectSession(engine);
        // An engine session that no instance knows of any more would outlive the program, and hold the test run's
        // output open with it: the test fails, naming it, and the session is ended here.
        if (!PumpUntil([] { return OwnSessions().empty(); }, kLeftSessionsBoundMs)) {
            const std::vector<std::uint32_t> left = OwnSessions();
            for (const std::uint32_t engine : left) JCMDisconnectSession(engine);
            ADD_FAILURE() << left.size() << " engine session(s) of this process outlived the test";
        }
        SdkLinkedInstanceTest::TearDown();
    }

    // Ends every engine session of an instance that the test left.
    static void EndAll(QcoInstance instance) {
        std::uint32_t count = 0;
        if (QcoGetSessionCount(instance, &count) != QcoCode::kOk) return;
        for (std::uint32_t index = 0; index < count; ++index) {
            std::uint64_t session = 0;
            if (QcoGetSessionHandleByIndex(instance, index, &session) == QcoCode::kOk)
                JCMDisconnectSession(QcoSess_GetEngineHandle(instance, session));
        }
    }

    static void HoldLaunchText(QcoInstance instance) {
        ASSERT_EQ(QcoLaunchFile_BeginContent(instance), QcoCode::kOk);
        ASSERT_EQ(QcoLaunchFile_AppendContent(instance, kLaunchText, sizeof kLaunchText - 1, nullptr), QcoCode::kOk);
        ASSERT_EQ(QcoInst_SetState(instance, qco::kStateLaunchFileAccepted, 1), QcoCode::kOk);
    }

    // A control window in a host window of this thread, as a page gives one.
    HWND ShowControlWindow() {
        host_ = ::CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 420, 340, nullptr,
                                  nullptr, nullptr, nullptr);
        EXPECT_EQ(QcoDisp_CreateControlWindow(instance_, host_, 400, 300), QcoCode::kOk);
        return QcoWnd_GetControlWindow(instance_);
    }

    // Connects and waits for the logon; the engine session id.
    std::uint32_t ConnectAndLogOn(QcoInstance instance, std::vector<std::uint32_t>& fired) {
        const std::size_t mark = fired.size();
        EXPECT_EQ(QcoRequestConnect(instance), QcoCode::kOk);
        EXPECT_TRUE(FiredSince(fired, qco::EventLogin, mark));
        return QcoSess_GetEngineHandle(instance, 0);
    }

    static bool FiredSince(const std::vector<std::uint32_t>& fired, std::uint32_t code, std::size_t mark) {
        return PumpUntil([&] {
            for (std::size_t index = mark; index < fired.size(); ++index)
                if (fired[index] == code) return true;
            return false;
        });
    }

    // The host's load of the launch file, as the control makes it: downloaded on the calling thread, then handed to
    // the instance, which connects when nothing else stands in the way.
    static std::uint32_t OnLoadFile(QcoInstance instance, void* owner, const char* url) {
        auto* self = static_cast<SessionThreads*>(owner);
        self->loadThread_ = ::GetCurrentThreadId();
        const std::string text = Download(url);
        QcoLaunchFile_BeginContent(instance);
        QcoLaunchFile_AppendContent(instance, text.data(), static_cast<std::uint32_t>(text.size()), nullptr);
        QcoInst_SetState(instance, qco::kStateNoLoadPending, 1);
        QcoInst_SetState(instance, qco::kStateLaunchFileAccepted, text.empty() ? 0 : 1);
        QcoConn_ConnectIfReady(instance);
        return 0;
    }

    HWND host_ = nullptr;
    DWORD loadThread_ = 0;
};

TEST_F(SessionThreads, ARestartReloadsTheLaunchFileOnTheHostsThreadWhileOtherReportsGoOn) {
    OtherControl other;
    ASSERT_EQ(QcoInst_Create(&other, &other.callbacks, &other.instance), QcoCode::kOk);
    QcoInst_SetEngineLinkReady(other.instance, 1);
    QcoInst_SetLaunchMode(other.instance, 1);
    HoldLaunchText(other.instance);
    const std::uint32_t otherEngine = ConnectAndLogOn(other.instance, other.fired);

    // While the restarted control downloads its launch file, the other control's session reports once more.
    std::atomic<bool> heardDuringDownload{false};
    LaunchFileServer server([&] {
        const std::uint32_t before = QcoNotify_GetCount(other.instance);
        JcmStandIn_Raise(otherEngine, "state 27");
        const DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < 10000 && !heardDuringDownload) {
            heardDuringDownload = QcoNotify_GetCount(other.instance) > before;
            ::SwitchToThread();
        }
    });

    QcoInst_SetLaunchMode(instance_, 1);
    QcoInst_SetSessionEndAction(instance_, 1);
    QcoInst_SetCacheLaunchFile(instance_, 0);
    // The page has delivered its properties and shows the control: only the launch file may be missing.
    QcoInst_ClearStateFlags(instance_, qco::kBlockInitialProps | qco::kBlockNotDisplayed);
    ASSERT_EQ(QcoInst_SetLaunchFileUrl(instance_, server.Url().c_str()), QcoCode::kOk);
    HoldLaunchText(instance_);
    const std::uint32_t first = ConnectAndLogOn(instance_, fired_);
    ASSERT_NE(first, kJcmNoSession);

    // The session ends on the engine's side; the control starts it again from a fresh launch file.
    const std::size_t mark = fired_.size();
    ASSERT_EQ(JCMDisconnectSession(first), 0u);
    ASSERT_TRUE(FiredSince(fired_, qco::EventDisconnect, mark));
    ASSERT_TRUE(FiredSince(fired_, qco::EventLogin, mark)) << "the restarted session did not log on";
    const std::uint32_t second = QcoSess_GetEngineHandle(instance_, 0);
    engines_.push_back(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(loadThread_, ::GetCurrentThreadId()) << "the host was asked for the launch file on another thread";
    EXPECT_TRUE(heardDuringDownload) << "no report reached the other control while the launch file was loading";

    JCMDisconnectSession(otherEngine);
    QcoInst_Destroy(other.instance);
}

// The engine sessions of this process's connection.
std::vector<std::uint32_t> OwnSessions() {
    std::vector<std::uint32_t> own;
    std::uint32_t mine = 0, count = 0;
    JcmSession* sessions = nullptr;
    if (JCMGetMyConnectionID(&mine) != 0 || JCMEnumerateSessions(&count, &sessions) != 0) return own;
    for (std::uint32_t index = 0; index < count; ++index)
        if (sessions[index].connectionId == mine) own.push_back(sessions[index].sessionId);
    JCMFreeQELSession(count, sessions);
    return own;
}

TEST_F(SessionThreads, AReleaseRightAfterARestartLeavesNoSessionRunning) {
    ShowControlWindow();
    QcoInst_SetSessionEndAction(instance_, 1);
    HoldLaunchText(instance_);
    QcoInst_SetState(instance_, qco::kStateInitialProps, 1);
    const std::uint32_t first = ConnectAndLogOn(instance_, fired_);

    const std::size_t mark = fired_.size();
    ASSERT_EQ(JCMDisconnectSession(first), 0u);
    ASSERT_TRUE(FiredSince(fired_, qco::EventInitializing, mark)) << "no restart";
    const std::vector<std::uint32_t> before = OwnSessions();
    QcoDisp_DeleteWindow(instance_);
    ::DestroyWindow(std::exchange(host_, nullptr));
    ASSERT_EQ(QcoInst_Destroy(std::exchange(instance_, nullptr)), QcoCode::kOk);

    // Nothing launches once the release has begun, nothing of the control stays behind, and what the restart
    // started ends with it.
    for (const std::uint32_t engine : OwnSessions())
        EXPECT_NE(std::find(before.begin(), before.end(), engine), before.end()) << "launched during the release";
    EXPECT_EQ(WinIpc_GetPendingCount(), 0u);
    const bool ended = PumpUntil([&] { return OwnSessions().empty(); });
    if (!ended)
        for (const std::uint32_t engine : OwnSessions()) JCMDisconnectSession(engine);
    EXPECT_TRUE(ended) << "a session that the restart started outlived the control";
}

// The control window's procedure, seen from in front: WM_SETTEXT sent from another thread that holds the launch
// lock is what would hang the page, had this thread been waiting for that lock.
WNDPROC g_controlProc = nullptr;
std::atomic<int> g_titlesSentUnderLock{0};
LRESULT CALLBACK WatchingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT && ::InSendMessage()) {
        if (::TryEnterCriticalSection(EngineLaunchLock())) {
            ::LeaveCriticalSection(EngineLaunchLock());
        } else {
            ++g_titlesSentUnderLock;
        }
    }
    return ::CallWindowProcA(g_controlProc, window, message, wParam, lParam);
}

TEST_F(SessionThreads, ASharedSessionRestoresTheTitleThroughTheWindowsOwnThread) {
    QcoInst_SetLaunchMode(instance_, 1);
    const HWND control = ShowControlWindow();
    ASSERT_NE(control, nullptr);
    HoldLaunchText(instance_);
    const std::uint32_t firstEngine = ConnectAndLogOn(instance_, fired_);
    QcoDisp_SetTitle(instance_, "first session");
    const std::uint32_t secondEngine = ConnectAndLogOn(instance_, fired_);  // the first one is kept aside
    QcoDisp_SetTitle(instance_, "second session");
    g_titlesSentUnderLock = 0;
    g_controlProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchingProc)));

    // The engine tells that the second launch is served by the first session: the control goes back to it.
    const std::size_t mark = fired_.size();
    const std::string sharing = "sharing " + std::to_string(secondEngine) + " " + std::to_string(firstEngine) + " 0";
    ASSERT_EQ(JcmStandIn_Raise(secondEngine, sharing.c_str()), 0u);
    ASSERT_TRUE(FiredSince(fired_, qco::kEventSessionSwitch, mark));
    char title[64] = {};
    EXPECT_TRUE(PumpUntil([&] {
        ::GetWindowTextA(control, title, sizeof title);
        return std::strcmp(title, "first session") == 0;
    })) << title;
    ::SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_controlProc));
    EXPECT_EQ(g_titlesSentUnderLock, 0);
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), firstEngine);
    engines_.push_back(secondEngine);
}

TEST_F(SessionThreads, AKeptSessionsLaunchDataComesBackOnTheHostsThread) {
    QcoInst_SetLaunchMode(instance_, 1);
    HoldLaunchText(instance_);
    ConnectAndLogOn(instance_, fired_);
    const std::uint32_t second = ConnectAndLogOn(instance_, fired_);  // the first one is kept aside
    // A launch file that the page is sending: its text is held until the page is done.
    ASSERT_EQ(QcoLaunchFile_BeginContent(instance_), QcoCode::kOk);
    ASSERT_EQ(QcoLaunchFile_AppendContent(instance_, kLaunchText, sizeof kLaunchText - 1, nullptr), QcoCode::kOk);
    g_watchedBlock = const_cast<char*>(QcoInst_GetLaunchBuffer(instance_));
    g_watchedBlockFreedOn = 0;
    ASSERT_NE(g_watchedBlock.load(), nullptr);

    // The shown session ends on the engine's side: the first one comes back, with the launch data it had.
    const std::size_t mark = fired_.size();
    ASSERT_EQ(JCMDisconnectSession(second), 0u);
    ASSERT_TRUE(FiredSince(fired_, qco::kEventSessionSwitch, mark));
    EXPECT_TRUE(PumpUntil([] { return g_watchedBlockFreedOn != 0; }));
    g_watchedBlock = nullptr;
    EXPECT_EQ(g_watchedBlockFreedOn, ::GetCurrentThreadId()) << "the host's launch data was replaced on another thread";
}

// Whether the instance holds an event for its host, looked at without taking a message (so without dispatching).
bool HoldsEvent(QcoInstance instance, std::uint32_t code) {
    for (std::uint32_t position = 0;; ++position) {
        const QcoNotification* event = QcoNotify_GetAt(instance, position);
        if (event == nullptr) return false;
        if (event->code == code) return true;
    }
}

TEST_F(SessionThreads, AKeptSessionsTextsComeBackWholeOnTheHostsThread) {
    constexpr char kFirstUrl[] = "http://127.0.0.1/first/desk.qel";
    QcoInst_SetLaunchMode(instance_, 1);
    HoldLaunchText(instance_);
    ASSERT_EQ(QcoInst_SetLaunchFileUrl(instance_, kFirstUrl), QcoCode::kOk);
    ConnectAndLogOn(instance_, fired_);
    const std::uint32_t second = ConnectAndLogOn(instance_, fired_);  // the first one is kept aside, with its texts

    // The shown session ends on the engine's side and the SDK's thread brings the first one back, while this thread
    // writes the same text in a loop without taking a message: what it reads back is what it wrote, whole.
    const std::size_t mark = fired_.size();
    ASSERT_EQ(JCMDisconnectSession(second), 0u);
    std::string written;
    const DWORD start = ::GetTickCount();
    for (int turn = 0; !HoldsEvent(instance_, qco::kEventSessionSwitch) && ::GetTickCount() - start < kBoundMs;
         ++turn) {
        written = "http://127.0.0.1/host/" + std::string(64 + turn % 128, static_cast<char>('a' + turn % 26));
        ASSERT_EQ(QcoInst_SetLaunchFileUrl(instance_, written.c_str()), QcoCode::kOk);
        ASSERT_EQ(QcoInst_GetLaunchFileUrl(instance_), written) << "turn " << turn << ": written on another thread";
    }
    ASSERT_TRUE(HoldsEvent(instance_, qco::kEventSessionSwitch));
    EXPECT_EQ(QcoInst_GetLaunchFileUrl(instance_), written) << "the restore wrote the text on the SDK's thread";

    // The restore was handed over before the switch was reported. Unless a write of this thread came after it (and
    // took it first, so that the write stays), this thread takes it at its next message, whole; either way the host
    // hears of the switch.
    const bool waits = QcoSess_GetPlat(instance_)->restorePending;
    const std::string expected = waits ? kFirstUrl : written;
    EXPECT_TRUE(PumpUntil([&] { return QcoInst_GetLaunchFileUrl(instance_) == expected; }))
        << QcoInst_GetLaunchFileUrl(instance_);
    EXPECT_TRUE(FiredSince(fired_, qco::kEventSessionSwitch, mark));
}

// The image of an instance as a session switch keeps it (no events, no sessions); empty when it could not be taken.
std::vector<std::uint8_t> ImageOf(QcoInstance instance) {
    std::uint32_t size = 0;
    std::vector<std::uint8_t> image;
    if (QcoInst_GetSnapshotSize(instance, 3, &size) != QcoCode::kOk) return image;
    image.resize(size);
    std::uint32_t written = 0;
    if (QcoInst_WriteSnapshot(instance, 3, image.data(), size, &written) != QcoCode::kOk) image.clear();
    return image;
}

// Launch data of its own block, as the control's loaders hand it to the instance.
void GiveLaunchText(QcoInstance instance, const std::string& text) {
    char* data = QcoMem_StrDup(text.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(QcoInst_SetLaunchBuffer(instance, data, static_cast<std::uint32_t>(text.size())), QcoCode::kOk);
}

std::string HeldLaunchText(QcoInstance instance) {
    const char* data = QcoInst_GetLaunchBuffer(instance);
    return data != nullptr ? std::string(data, QcoInst_GetLaunchBufferSize(instance)) : std::string();
}

// An image taken on another thread while a restore waits there is made of what the restore brought, so that a second
// switch before the host's thread takes the first keeps the right texts for the session it hides.
TEST_F(SessionThreads, AnImageTakenWhileARestoreWaitsHoldsTheRestoredTexts) {
    constexpr char kKeptUrl[] = "http://127.0.0.1/kept/desk.qel";
    constexpr char kHostUrl[] = "http://127.0.0.1/host/desk.qel";
    ASSERT_EQ(QcoInst_SetLaunchFileUrl(instance_, kKeptUrl), QcoCode::kOk);
    const std::vector<std::uint8_t> kept = ImageOf(instance_);
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(QcoInst_SetLaunchFileUrl(instance_, kHostUrl), QcoCode::kOk);

    std::vector<std::uint8_t> retaken;
    std::thread other([&] {
        if (QcoInst_RestoreSnapshot(instance_, kept.data(), static_cast<std::uint32_t>(kept.size())) == QcoCode::kOk)
            retaken = ImageOf(instance_);
    });
    other.join();
    ASSERT_GE(retaken.size(), sizeof(QcoInstanceRecord));
    QcoInstanceRecord record{};
    std::memcpy(&record, retaken.data(), sizeof record);
    EXPECT_STREQ(record.launchFileUrl, kKeptUrl);
    EXPECT_STREQ(QcoInst_GetLaunchFileUrl(instance_), kHostUrl) << "the restore wrote the text on another thread";
    EXPECT_TRUE(PumpUntil([&] { return std::strcmp(QcoInst_GetLaunchFileUrl(instance_), kKeptUrl) == 0; }));
}

// A restore that waits for the host's thread brings back what the host has not written since the switch: a text or
// launch data that the page writes after it stays.
TEST_F(SessionThreads, WhatThePageWritesAfterASwitchOutlastsTheRestoreThatWaits) {
    constexpr char kLaterUrl[] = "http://127.0.0.1/later/desk.qel";
    ASSERT_EQ(QcoInst_SetLaunchFileUrl(instance_, "http://127.0.0.1/kept/desk.qel"), QcoCode::kOk);
    ASSERT_EQ(QcoInst_SetConnectionEntry(instance_, "Kept"), QcoCode::kOk);
    GiveLaunchText(instance_, "[kept]");
    const std::vector<std::uint8_t> kept = ImageOf(instance_);
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(QcoInst_SetConnectionEntry(instance_, "Shown"), QcoCode::kOk);

    std::thread other(
        [&] { QcoInst_RestoreSnapshot(instance_, kept.data(), static_cast<std::uint32_t>(kept.size())); });
    other.join();
    ASSERT_STREQ(QcoInst_GetConnectionEntry(instance_), "Shown");  // the restore waits for this thread
    ASSERT_EQ(QcoInst_SetLaunchFileUrl(instance_, kLaterUrl), QcoCode::kOk);
    GiveLaunchText(instance_, "[later]");

    // The restore has been taken once the field that the page left is the kept one.
    EXPECT_TRUE(PumpUntil([&] {
        const char* entry = QcoInst_GetConnectionEntry(instance_);
        return entry != nullptr && std::strcmp(entry, "Kept") == 0;
    }));
    EXPECT_STREQ(QcoInst_GetLaunchFileUrl(instance_), kLaterUrl);
    EXPECT_EQ(HeldLaunchText(instance_), "[later]");
}

// Launch data that another thread writes (a loader of the page's) while a restore waits for the host's thread wins
// over the restore's, as a text written there does.
TEST_F(SessionThreads, LaunchDataWrittenOnAnotherThreadOutlastsTheRestoreThatWaits) {
    ASSERT_EQ(QcoInst_SetConnectionEntry(instance_, "Kept"), QcoCode::kOk);
    GiveLaunchText(instance_, "[kept]");
    const std::vector<std::uint8_t> kept = ImageOf(instance_);
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(QcoInst_SetConnectionEntry(instance_, "Shown"), QcoCode::kOk);
    ASSERT_EQ(QcoInst_SetLaunchBuffer(instance_, nullptr, 0), QcoCode::kOk);

    std::thread other([&] {
        if (QcoInst_RestoreSnapshot(instance_, kept.data(), static_cast<std::uint32_t>(kept.size())) == QcoCode::kOk)
            GiveLaunchText(instance_, "[later]");
    });
    other.join();
    ASSERT_STREQ(QcoInst_GetConnectionEntry(instance_), "Shown");  // the restore waits for this thread
    EXPECT_TRUE(PumpUntil([&] {
        const char* entry = QcoInst_GetConnectionEntry(instance_);
        return entry != nullptr && std::strcmp(entry, "Kept") == 0;
    }));
    EXPECT_EQ(HeldLaunchText(instance_), "[later]");
    EXPECT_TRUE(QcoInst_IsLaunchFileInMemory(instance_));
}

// Launch data appended on another thread while a restore waits, when there is no memory for the restore's copy, is
// refused as a whole: the append says so, and the instance and the waiting restore keep what they had.
TEST_F(SessionThreads, AnAppendThatFindsNoMemoryForAWaitingRestoreIsRefused) {
    ASSERT_EQ(QcoInst_SetConnectionEntry(instance_, "Kept"), QcoCode::kOk);
    GiveLaunchText(instance_, "[kept]");
    const std::vector<std::uint8_t> kept = ImageOf(instance_);
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(QcoInst_SetConnectionEntry(instance_, "Shown"), QcoCode::kOk);
    GiveLaunchText(instance_, "[shown]");

    QcoStatus appendStatus = QcoCode::kOk;
    std::uint32_t appended = 99;
    std::thread other([&] {
        if (QcoInst_RestoreSnapshot(instance_, kept.data(), static_cast<std::uint32_t>(kept.size())) != QcoCode::kOk)
            return;
        t_refuseAllocations = true;
        appendStatus = QcoLaunchFile_AppendToBuffer(instance_, "[more]", 6, &appended);
        t_refuseAllocations = false;
    });
    other.join();
    EXPECT_NE(appendStatus, QcoCode::kOk);
    EXPECT_EQ(appended, 0u);
    EXPECT_EQ(HeldLaunchText(instance_), "[shown]");
    EXPECT_TRUE(PumpUntil([&] {
        const char* entry = QcoInst_GetConnectionEntry(instance_);
        return entry != nullptr && std::strcmp(entry, "Kept") == 0;
    }));
    EXPECT_EQ(HeldLaunchText(instance_), "[kept]");
}

// An image taken on the SDK's thread copies the texts and the launch data while the page replaces them: each copy
// is one of the texts written, whole, never a freed block.
TEST_F(SessionThreads, AnImageTakenWhileThePageWritesHoldsWholeTexts) {
    const std::string urls[] = {"http://127.0.0.1/a/" + std::string(300, 'a'), "http://127.0.0.1/b/desk.qel"};
    const std::string texts[] = {"[A]\r\n" + std::string(4000, 'x'), "[B]"};
    g_fillFreedBlocks = true;
    std::atomic<bool> done{false};
    std::atomic<int> images{0};
    std::vector<std::string> faults;
    std::thread sdk([&] {
        while (!done) {
            const std::vector<std::uint8_t> image = ImageOf(instance_);
            if (image.size() < sizeof(QcoInstanceRecord)) continue;
            QcoInstanceRecord record{};
            std::memcpy(&record, image.data(), sizeof record);
            std::uint64_t at = 0;
            std::memcpy(&at, &record.rawLaunchData, sizeof at);
            const std::string url = record.launchFileUrl;
            const std::string text =
                at != 0 && at + record.rawLaunchDataSize <= image.size()
                    ? std::string(reinterpret_cast<const char*>(image.data() + at), record.rawLaunchDataSize)
                    : std::string();
            if (url != urls[0] && url != urls[1]) faults.push_back("url " + url.substr(0, 40));
            if (text != texts[0] && text != texts[1]) faults.push_back("text " + text.substr(0, 40));
            ++images;
        }
    });
    const DWORD start = ::GetTickCount();
    for (int turn = 0; (turn < 4000 || images < 200) && ::GetTickCount() - start < kBoundMs; ++turn) {
        QcoInst_SetLaunchFileUrl(instance_, urls[turn % 2].c_str());
        GiveLaunchText(instance_, texts[(turn / 3) % 2]);
    }
    done = true;
    sdk.join();
    g_fillFreedBlocks = false;
    EXPECT_GE(images.load(), 200);
    EXPECT_TRUE(faults.empty()) << faults.size() << " torn copies, the first: " << faults.front();
}

// A group log-off ends its sessions on the SDK's thread, which frees the operation's records, while another thread
// takes images of the control's sessions, as a page that logs a group off and navigates away does.
TEST_F(SessionThreads, AnImageOfTheSessionsReadsAGroupOperationWhileItsSessionsEnd) {
    QcoInst_SetLaunchMode(instance_, 1);
    HoldLaunchText(instance_);
    g_fillFreedBlocks = true;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::uint32_t> engines;
        for (int index = 0; index < 4; ++index) engines.push_back(ConnectAndLogOn(instance_, fired_));
        for (const std::uint32_t engine : engines) ASSERT_EQ(JCMPrivateSE_SetEngineData(engine, 21, 5, "Team"), 0u);
        std::atomic<bool> done{false};
        std::atomic<int> images{0};
        std::thread sdk([&] {
            std::vector<std::uint8_t> image;
            while (!done) {
                std::uint32_t size = 0;
                if (QcoSess_GetSnapshotSize(instance_, &size) != QcoCode::kOk) continue;
                image.assign(size + 4096, 0);
                if (QcoSess_WriteSnapshot(instance_, image.data(), static_cast<std::uint32_t>(image.size()), nullptr) ==
                    QcoCode::kOk)
                    ++images;
            }
        });
        const std::size_t mark = fired_.size();
        std::uint64_t command = 0;
        EXPECT_EQ(QcoLogoffSessions(instance_, "Team", &command), QcoCode::kOk);
        EXPECT_TRUE(FiredSince(fired_, qco::kEventGroupLoggedOff, mark)) << "round " << round;
        done = true;
        sdk.join();
        EXPECT_GT(images.load(), 0);
        EXPECT_EQ(PlatSess_IsGroupOperationPending("Team"), 0u);
    }
    g_fillFreedBlocks = false;
}

// A session's end decides whether the ended session is the one on show and marks it idle in one step: a switch by
// the host while the end waits for the session lock leaves the session it now shows connected.
TEST_F(SessionThreads, AnEndThatMeetsASwitchLeavesTheShownSessionConnected) {
    QcoInst_SetLaunchMode(instance_, 1);
    HoldLaunchText(instance_);
    const std::uint32_t endedEngine = ConnectAndLogOn(instance_, fired_);
    const std::uint64_t ended = QcoSess_GetCurrentId(instance_);
    HoldLaunchText(instance_);
    ConnectAndLogOn(instance_, fired_);
    const std::uint64_t shown = QcoSess_GetCurrentId(instance_);
    ASSERT_NE(ended, shown);
    ASSERT_EQ(QcoSwitchSession(instance_, ended), QcoCode::kOk);

    CQCOPlatSess* plat = QcoSess_GetPlat(instance_);
    ASSERT_NE(plat, nullptr);
    std::thread ender;
    {
        const PlatSessLock lock(plat);
        g_watchedSectionReached = false;
        g_watchedSection = &plat->lock;
        ender = std::thread([&] {
            g_watchedSectionWaiter = ::GetCurrentThreadId();
            QcoInst_OnDisconnected(instance_, ended);
        });
        // The end comes to the lock that this thread holds, and waits there.
        const DWORD start = ::GetTickCount();
        while (!g_watchedSectionReached && ::GetTickCount() - start < kBoundMs) ::SwitchToThread();
        g_watchedSection = nullptr;
        EXPECT_TRUE(g_watchedSectionReached) << "the end never came to the session lock";
        ASSERT_EQ(QcoSwitchSession(instance_, shown), QcoCode::kOk);
    }
    ender.join();
    g_watchedSectionWaiter = 0;
    std::uint32_t connected = 0;
    EXPECT_EQ(QcoSess_GetConnected(instance_, shown, &connected), QcoCode::kOk);
    EXPECT_EQ(connected, 1u) << "the end marked the session on show idle";
    EXPECT_EQ(QcoSess_GetCurrentId(instance_), shown);
    // The end above was the control's alone: its engine still runs, and the control no longer lists it.
    JCMDisconnectSession(endedEngine);
}

// Whether a launch was made is the control's own fact, not one of the session it shows: going back to a kept
// session brings back what that session had, never a launch that nobody asked for.
TEST_F(SessionThreads, GoingBackToAKeptSessionLaunchesNothing) {
    QcoInst_SetLaunchMode(instance_, 1);
    HoldLaunchText(instance_);
    ConnectAndLogOn(instance_, fired_);
    const std::uint64_t first = QcoSess_GetCurrentId(instance_);
    HoldLaunchText(instance_);
    ConnectAndLogOn(instance_, fired_);
    ASSERT_EQ(QcoSwitchSession(instance_, first), QcoCode::kOk);
    const std::size_t before = OwnSessions().size();

    EXPECT_EQ(QcoInst_TryConnect(instance_, qco::kConnectReportsFailure), QcoCode::kAlreadyLaunched);
    std::uint32_t count = 0;
    ASSERT_EQ(QcoGetSessionCount(instance_, &count), QcoCode::kOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(OwnSessions().size(), before) << "a session was launched";
    EXPECT_NE(QcoInst_GetConnectBlockers(instance_) & qco::kBlockLaunched, 0u);
}

TEST_F(SessionThreads, SessionsEndOnTheSdksThreadWhileTheHostWorksOnThem) {
    QcoInst_SetLaunchMode(instance_, 1);
    const HWND control = ShowControlWindow();
    ASSERT_NE(control, nullptr);
    HoldLaunchText(instance_);
    g_fillFreedBlocks = true;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::uint32_t> engines;
        for (int index = 0; index < 6; ++index) engines.push_back(ConnectAndLogOn(instance_, fired_));

        // The engines report and end their sessions, on the SDK's thread, while this thread switches between them,
        // paints, types and asks about them as a page would.
        std::thread ender([&] {
            for (const std::uint32_t engine : engines) {
                for (const std::uint32_t other : engines) JcmStandIn_Raise(other, "state 27");
                JCMDisconnectSession(engine);
            }
        });
        std::uint32_t count = 1;
        const DWORD start = ::GetTickCount();
        for (std::uint32_t turn = 0; count != 0 && ::GetTickCount() - start < kBoundMs; ++turn) {
            std::uint64_t next = 0;
            if (QcoGetSessionCount(instance_, &count) == QcoCode::kOk && count > 0 &&
                QcoGetSessionHandleByIndex(instance_, turn % count, &next) == QcoCode::kOk)
                QcoSwitchSession(instance_, next);
            QcoInst_IsSessionConnected(instance_);
            QcoWnd_GetEngineWindow(instance_);
            ::RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            ::SendMessageA(control, WM_KEYDOWN, 'A', 0x001E0001);
            ::SendMessageA(control, WM_KEYUP, 'A', static_cast<LPARAM>(0xC01E0001u));
            MSG message;
            while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
            QcoGetSessionCount(instance_, &count);
        }
        ender.join();
        ASSERT_EQ(count, 0u) << "round " << round;
        EXPECT_FALSE(QcoInst_IsSessionConnected(instance_));
    }
    g_fillFreedBlocks = false;
    HANDLE heaps[64] = {};
    const DWORD heapCount = ::GetProcessHeaps(64, heaps);
    for (DWORD index = 0; index < heapCount && index < 64; ++index)
        EXPECT_TRUE(::HeapValidate(heaps[index], 0, nullptr));
}

}  // namespace
