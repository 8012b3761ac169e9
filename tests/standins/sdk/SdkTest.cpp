// The connection-manager SDK driven directly: launches, their reports, the engine's state seen from this and from
// a second process, and sessions that outlive their SDK instance and their engine.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "imports/JCMSDK.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "standins/ScratchFolder.h"

namespace {

// Upper bound in milliseconds for a wait whose result should come. A passing run leaves such waits
// as soon as the event, report or exit arrives, so only a failing run spends the full 20 seconds.
constexpr DWORD kPatienceMs = 20000;
// Tests read these values back: Address, Username and Domain come out as server, userName and
// domain of the session record, and VirtualChannels gives exactly two channels, ECHO1 at index 0
// and CTXT at index 1. A change here must be followed in those checks.
constexpr char kLaunchText[] =
    "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\nDomain=CORP\r\n"
    "VirtualChannels=ECHO1, CTXT\r\n";

// Every report of the SDK, as "kind session values" lines, and who delivered it.
class Reports {
public:
    // One instance serves the whole program, because the callbacks are subscribed with a null
    // context and have no other way to reach the running test's list.
    static Reports& Get() {
        static Reports reports;
        return reports;
    }

    // Runs on whichever thread delivers the callback. The line is stored before the event is set,
    // so a waiter that wakes finds it in the list. Each line needs the form "kind session ...",
    // since Of looks for the session after the first space.
    void Add(std::string line) {
        const CriticalSectionLock lock(lock_);
        lines_.push_back(std::move(line));
        // testThread_ is the thread that last called Reset. A report delivered on that thread
        // clears the flag, and AllOnSdkThreads then answers false.
        if (::GetCurrentThreadId() == testThread_) foreignThread_ = false;
        ::SetEvent(changed_.Get());
    }

    // SetUp calls this on the test's own thread before it subscribes anything, so the thread id is
    // known by the time the first report can come.
    void Reset() {
        const CriticalSectionLock lock(lock_);
        lines_.clear();
        testThread_ = ::GetCurrentThreadId();
    }

    // Hands out a copy, so callers can walk the lines without the lock while SDK threads go on
    // adding.
    std::vector<std::string> Lines() {
        const CriticalSectionLock lock(lock_);
        return lines_;
    }

    bool AllOnSdkThreads() {
        const CriticalSectionLock lock(lock_);
        return foreignThread_;
    }

    // The reports of one session, once `count` of them have come.
    std::vector<std::string> WaitFor(std::uint32_t session, std::size_t count) {
        const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
        // The event resets itself when a wait ends, but stays set if a line is added between
        // reading the list and waiting, so no report is missed. A wake-up may belong to another
        // session, hence the new look at the list each time round.
        for (;;) {
            std::vector<std::string> mine = Of(session);
            const ULONGLONG now = ::GetTickCount64();
            // On time-out this returns what has come so far, which may be fewer than `count`; it
            // may also be more. Callers therefore compare the size or the contents themselves.
            // Leaving here when now reaches the deadline also keeps the subtraction below from
            // wrapping.
            if (mine.size() >= count || now >= deadline) return mine;
            ::WaitForSingleObject(changed_.Get(), static_cast<DWORD>(deadline - now));
        }
    }

    std::vector<std::string> Of(std::uint32_t session) {
        const std::string prefix = " " + std::to_string(session);
        std::vector<std::string> mine;
        for (const auto& line : Lines()) {
            const auto space = line.find(' ');
            // The blank after the number is part of the comparison, so session 1 does not pick up
            // "state 12 6": " 12" is compared with " 1 " and differs.
            if (line.compare(space, prefix.size() + 1, prefix + " ") == 0) mine.push_back(line);
        }
        return mine;
    }

private:
    CriticalSection lock_;
    std::vector<std::string> lines_;
    DWORD testThread_ = 0;
    bool foreignThread_ = true;
    // Auto-reset and initially unset: one Add lets one wait through, and several Adds before a
    // wait count as one, which is enough because the waiter reads the whole list again.
    UniqueHandle changed_{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};
};

// A lock that the state callback takes, as a caller's launch lock, and the sign that a call has come for it.
CriticalSection g_launchLock;
// Set by OnState before it asks for g_launchLock. A test that holds the lock can thus tell that a
// state callback has started and is about to block.
UniqueHandle g_stateCalled{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};

// The order matters: signal first, then lock, then record. While a test holds g_launchLock no
// state line can appear, although the callback is already running.
void OnState(void*, std::uint32_t session, std::uint32_t state) {
    ::SetEvent(g_stateCalled.Get());
    const CriticalSectionLock lock(g_launchLock);
    Reports::Get().Add(FormatString("state %u %u", session, state));
}
// The launched id goes first after the kind, so Reports::Of files the line under the launch and
// not under the session that serves it.
void OnSharing(void*, std::uint32_t, std::uint32_t launched, std::uint32_t serving, std::uint32_t kind) {
    Reports::Get().Add(FormatString("sharing %u %u %u", launched, serving, kind));
}
void OnError(void*, std::uint32_t session, std::uint32_t code, std::uint32_t kind, const char* text) {
    Reports::Get().Add(FormatString("error %u %u %u %s", session, code, kind, text));
}
void OnChannel(void*, std::uint32_t session, const char* name, std::uint32_t kind) {
    Reports::Get().Add(FormatString("channel %u %s %u", session, name, kind));
}
void OnPrivate(void*, std::uint32_t session, std::uint32_t value) {
    // A callback may call back into the SDK: here, for the window the engine has just made.
    HWND window = nullptr;
    // The engine's window has to exist by the time this report is delivered; the line ends in
    // "window" only if the SDK returns a handle that is valid at that moment.
    const std::uint32_t result = JCMWindowSE_GetEngineMainWindow(session, &window);
    Reports::Get().Add(
        FormatString("private %u %u %s", session, value, result == 0 && ::IsWindow(window) ? "window" : "no-window"));
}
void OnLease(void*, std::uint32_t launchId, std::uint32_t session, std::uintptr_t, std::uintptr_t, std::uintptr_t,
             std::uintptr_t, std::uint32_t status) {
    // The real session id is written before the launch id, the reverse of the parameter order, so
    // that Of finds the line under the session.
    Reports::Get().Add(FormatString("lease %u %u %u", session, launchId, status));
}

// ASSERT_EQ needs a function returning void, and a failure leaves only this function: the caller
// goes on with the test, which is then already marked as failed.
void SubscribeAll() {
    ASSERT_EQ(JCMSubscribeSessionStateEvents(OnState, nullptr), 0u);
    ASSERT_EQ(JCMSubscribeSessionSharingEvents(OnSharing, nullptr), 0u);
    ASSERT_EQ(JCMSubscribeSessionErrorEvents(OnError, nullptr), 0u);
    ASSERT_EQ(JCMSubscribeVirtualChannelEvents(OnChannel, nullptr), 0u);
    ASSERT_EQ(JCMSubscribePrivateQCOEvents(OnPrivate, nullptr), 0u);
    ASSERT_EQ(JCMSubscribeConnectionLeaseEvents(OnLease, nullptr), 0u);
}

std::string Query(std::uint32_t session, const char* what) {
    char buffer[8192] = {};
    EXPECT_EQ(JcmStandIn_Query(session, what, buffer, sizeof(buffer)), 0u) << what;
    return buffer;
}

// Runs the peer program and gives back what it printed.
std::string RunPeer(const std::string& arguments, DWORD* exitCode = nullptr) {
    // The pipe handles are made inheritable so the peer can write to them. The read end is then
    // taken out of inheritance, so the peer gets only the write end.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    const UniqueHandle reader(readEnd);
    UniqueHandle writer(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::string commandLine = "sdk_peer.exe " + arguments;
    EXPECT_TRUE(
        ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    // This process must close its own write end before reading. Otherwise the pipe would still
    // have a writer after the peer has gone, and the read loop would never end. Reading to the end
    // before waiting for the exit also keeps the peer from blocking on a full pipe.
    writer.Reset();
    const UniqueHandle processHandle(process.hProcess);
    const UniqueHandle threadHandle(process.hThread);
    std::string output;
    char chunk[512];
    DWORD read = 0;
    while (::ReadFile(readEnd, chunk, sizeof(chunk), &read, nullptr) && read != 0) output.append(chunk, read);
    ::WaitForSingleObject(process.hProcess, kPatienceMs);
    // Starts as a failure, so an exit code that cannot be read does not pass for success.
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    if (exitCode != nullptr) *exitCode = code;
    return output;
}

// Copies the records before the SDK's array is given back with the count it came with. Sessions
// belong to the machine's engines rather than to one test, so the list can hold more than the
// current test launched.
std::vector<JcmSession> Sessions() {
    std::uint32_t count = 0;
    JcmSession* sessions = nullptr;
    EXPECT_EQ(JCMEnumerateSessions(&count, &sessions), 0u);
    std::vector<JcmSession> copy(sessions, sessions + count);
    JCMFreeQELSession(count, sessions);
    return copy;
}

bool Listed(std::uint32_t session) {
    for (const auto& record : Sessions()) {
        if (record.sessionId == session) return true;
    }
    return false;
}

// Gives each test an initialised instance with all six callbacks, and ends the sessions it
// launched. A test that uninitialises must initialise again before it returns, since TearDown
// works through the instance.
class Sdk : public ::testing::Test {
protected:
    void SetUp() override {
        Reports::Get().Reset();
        ASSERT_EQ(JCMInitialize("QCO Client"), 0u);
        SubscribeAll();
    }

    void TearDown() override {
        // This has to come before JCMUninitialize, as it needs the instance. The result is ignored
        // because a test may have ended its session already, which gives kNoSuchSession.
        for (const auto session : launched_) JCMDisconnectSession(session);
        // A launch script set by one test would otherwise carry over into the next one.
        JcmStandIn_SetLaunchScript(nullptr);
        JCMUninitialize();
    }

    // Takes the pairs by value because the request needs writable char pointers into the strings;
    // the copy stays alive until the launch call has returned.
    std::uint32_t Launch(std::vector<std::pair<std::string, std::string>> pairs) {  // NOLINT: the copy is lent out
        std::vector<JcmNameValuePair> request;
        request.reserve(pairs.size());
        // The loop must bind by reference: with copies, the request would hold pointers into
        // strings that die at the end of each round.
        for (auto& [name, value] : pairs) request.push_back({name.data(), value.data()});
        std::uint32_t session = kJcmNoSession;
        EXPECT_EQ(JCMLaunchApplication_v2(static_cast<std::uint32_t>(request.size()), request.data(), &session), 0u);
        // Only a launch that gave an id is remembered for TearDown. Tests that call the SDK's
        // launch functions directly must add their session to launched_ themselves.
        if (session != kJcmNoSession) launched_.push_back(session);
        return session;
    }

    std::uint32_t LaunchText(const std::string& text = kLaunchText) { return Launch({{"QEL_CONTENTS", text}}); }

    // The session's reports once the engine has ended it and gone.
    std::vector<std::string> WaitForEnd(std::uint32_t session, const UniqueHandle& engine, std::size_t expected) {
        // First waits for the expected number, then for the engine process to go, and then reads
        // the list afresh. A surplus report that arrived in between makes the result longer than
        // `expected`, so the caller's size check catches a second end report.
        Reports::Get().WaitFor(session, expected);
        EXPECT_EQ(::WaitForSingleObject(engine.Get(), kPatienceMs), WAIT_OBJECT_0);
        return Reports::Get().Of(session);
    }

    std::vector<std::uint32_t> launched_;
};

// Must be called while the session is still there. The open handle keeps the process object alive
// after exit, so it can be waited on even when the session is no longer listed. SYNCHRONIZE is all
// the access a wait needs.
UniqueHandle EngineOf(std::uint32_t session) {
    JcmSession* info = nullptr;
    EXPECT_EQ(JCMGetSessionInfo(session, &info), 0u);
    if (info == nullptr) return {};
    UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, info->engineProcessId));
    JCMFreeQELSession(1, info);
    return process;
}

// The four reports of a normal start, in order: states 6, 7 and 8 with the private report between
// the first two. Tests wait for 4 to get past the start, so the next report of the session is
// number 5.
std::vector<std::string> StartReports(std::uint32_t session) {
    return {FormatString("state %u 6", session), FormatString("private %u 0 window", session),
            FormatString("state %u 7", session), FormatString("state %u 8", session)};
}

TEST_F(Sdk, LaunchFromContentsReportsItsStatesInOrderOnSdkThreads) {
    const std::uint32_t session = LaunchText();
    ASSERT_NE(session, kJcmNoSession);
    EXPECT_EQ(Reports::Get().WaitFor(session, 4), StartReports(session));
    EXPECT_TRUE(Reports::Get().AllOnSdkThreads());
    // The query gives one "name=value" line per launch pair, so the contents must have reached the
    // engine unchanged, line ends included.
    EXPECT_EQ(Query(session, "pairs"), std::string("QEL_CONTENTS=") + kLaunchText + "\n");

    JcmSession* info = nullptr;
    ASSERT_EQ(JCMGetSessionInfo(session, &info), 0u);
    EXPECT_EQ(info->sessionId, session);
    EXPECT_EQ(info->connectionId, ::GetCurrentProcessId());
    EXPECT_STREQ(info->server, "host.example");
    EXPECT_STREQ(info->userName, "alice");
    EXPECT_STREQ(info->domain, "CORP");
    JCMFreeQELSession(1, info);

    // Without a host window the session window is top-level, with the display child, and says what it is.
    HWND window = nullptr;
    ASSERT_EQ(JCMWindowSE_GetEngineMainWindow(session, &window), 0u);
    EXPECT_EQ(::GetParent(window), nullptr);
    const HWND display = ::GetWindow(window, GW_CHILD);
    char className[32] = {};
    ::GetClassNameA(display, className, sizeof(className));
    EXPECT_STREQ(className, "VlmQELDisp");
    char text[256] = {};
    ::GetWindowTextA(display, text, sizeof(text));
    EXPECT_NE(std::string(text).find("no display protocol"), std::string::npos);
}

TEST_F(Sdk, NoCallWaitsForACallbackThatWaitsForTheCaller) {
    std::uint32_t first = kJcmNoSession;
    std::uint32_t second = kJcmNoSession;
    {
        // The callbacks of the first launch block on the caller's lock while it goes on launching and ending.
        const CriticalSectionLock lock(g_launchLock);
        first = LaunchText();
        second = LaunchText();
        // At least two, not exactly two: sessions from elsewhere may be in the list as well.
        EXPECT_GE(Sessions().size(), 2u);
        EXPECT_EQ(JCMDisconnectSession(first), 0u);
        // The first report of a start is a state report, and OnState is held up by the lock, so
        // nothing of this session can have been recorded. The disconnect above has returned all
        // the same.
        EXPECT_TRUE(Reports::Get().Of(first).empty());
    }
    // Five are the four start reports and the closing state 11: ending the session early does not
    // drop the reports that were already waiting for the blocked callback.
    const auto reports = Reports::Get().WaitFor(first, 5);
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports.back(), FormatString("state %u 11", first));
    EXPECT_EQ(Reports::Get().WaitFor(second, 4), StartReports(second));
}

// Unsubscribing the state callback, or ending the instance, while a call of it is running returns only after that
// call: a caller may then free what its callbacks use.
TEST_F(Sdk, TakingACallbackAwayWaitsForTheCallThatIsRunning) {
    constexpr DWORD kStillWaitingMs = 500;
    struct TakeAway {
        std::uint32_t (*call)() = nullptr;
        std::uint32_t session = kJcmNoSession;
        std::uint32_t result = 1;
        std::vector<std::string> reportsOnReturn;
    };
    // Two ways to take the callback away, each run against a fresh launch. Unsubscribing comes
    // first, since the second ends the instance. Lambdas without captures convert to the plain
    // function pointer in `call`.
    TakeAway takeAways[2];
    takeAways[0].call = [] { return JCMSubscribeSessionStateEvents(nullptr, nullptr); };
    takeAways[1].call = [] { return JCMUninitialize(); };
    for (TakeAway& takeAway : takeAways) {
        // Needed in the second round, because the first has unsubscribed this callback. Resetting
        // the event next drops a signal left by an earlier state report, which would otherwise
        // pass for the one of this launch.
        ASSERT_EQ(JCMSubscribeSessionStateEvents(OnState, nullptr), 0u);
        ::ResetEvent(g_stateCalled.Get());
        UniqueHandle taker;
        {
            // The state callback of the launch waits for this lock while the callback is taken away.
            const CriticalSectionLock lock(g_launchLock);
            takeAway.session = LaunchText();
            ASSERT_EQ(::WaitForSingleObject(g_stateCalled.Get(), kPatienceMs), WAIT_OBJECT_0);
            // The call has to run on another thread: it blocks until OnState ends, and OnState
            // waits for the lock held here, so making it on this thread would deadlock.
            taker.Reset(::CreateThread(
                nullptr, 0,
                [](void* argument) -> DWORD {
                    auto& self = *static_cast<TakeAway*>(argument);
                    self.result = self.call();
                    // Read on the taking thread straight after its call returned. If "state N 6"
                    // is in the list by then, the running callback had finished before the return
                    // and not merely soon after.
                    self.reportsOnReturn = Reports::Get().Of(self.session);
                    return 0;
                },
                &takeAway, 0, nullptr));
            ASSERT_TRUE(taker);
            // Here a time-out is the success: after half a second the call must still be waiting.
            // The lock is released only when this block ends, which lets the callback and then the
            // taker finish.
            EXPECT_EQ(::WaitForSingleObject(taker.Get(), kStillWaitingMs), static_cast<DWORD>(WAIT_TIMEOUT))
                << "returned while its callback was running";
        }
        ASSERT_EQ(::WaitForSingleObject(taker.Get(), kPatienceMs), WAIT_OBJECT_0);
        EXPECT_EQ(takeAway.result, 0u);
        const auto& seen = takeAway.reportsOnReturn;
        EXPECT_NE(std::find(seen.begin(), seen.end(), FormatString("state %u 6", takeAway.session)), seen.end());
    }
    // The fixture ends its sessions through an instance of this process.
    ASSERT_EQ(JCMInitialize("QCO Client"), 0u);
    SubscribeAll();
}

TEST_F(Sdk, ALaunchIntoARunningSessionIsServedByIt) {
    const std::uint32_t serving = LaunchText();
    ASSERT_EQ(Reports::Get().WaitFor(serving, 4).size(), 4u);
    std::string name = "QEL_CONTENTS";
    std::string text = kLaunchText;
    JcmNameValuePair pairs[] = {{name.data(), text.data()}};
    // The id variable works both ways. Filled with a running session it asks for a launch into
    // that session, and on return it holds a new id for the launch. The fixture's Launch always
    // starts from kJcmNoSession, so this test calls the SDK itself.
    std::uint32_t launched = serving;
    ASSERT_EQ(JCMLaunchApplication_v2(1, pairs, &launched), 0u);
    EXPECT_NE(launched, serving);
    EXPECT_EQ(Reports::Get().WaitFor(launched, 1),
              std::vector<std::string>{FormatString("sharing %u %u 0", launched, serving)});
    // The new id names the launch only: it has a sharing report but no entry in the session list,
    // so there is nothing to add to launched_.
    EXPECT_FALSE(Listed(launched));
}

TEST_F(Sdk, LaunchFromFileReadsItAndRemovesBothCopiesOnlyWhenAsked) {
    ScratchFolder folder("sdk-launch");
    // The setting that asks for removal stands in the launch text itself. Both files hold it, and
    // both must be gone after the launch, while c.qel below has the same text without the setting
    // and must stay.
    const std::string removable = std::string(kLaunchText) + "[QDClient]\r\nRemoveQELFile=On\r\n";
    const std::string path = folder.Write("a.qel", removable);
    const std::string signedCopy = folder.Write("b.qel", removable);
    const std::uint32_t session = Launch({{"QEL_FILE_PATH", path}, {"QEL_SIGNED_FILE_PATH", signedCopy}});
    EXPECT_EQ(Query(session, "text"), removable);
    EXPECT_EQ(::GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesA(signedCopy.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::string kept = folder.Write("c.qel", kLaunchText);
    Launch({{"QEL_FILE_PATH", kept}});
    EXPECT_NE(::GetFileAttributesA(kept.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Sdk, RefusedLaunchesLeaveNoSession) {
    // Compared at the end instead of expecting zero, as other sessions may be listed.
    const std::size_t before = Sessions().size();
    std::uint32_t session = kJcmNoSession;
    JcmNameValuePair noText[] = {{const_cast<char*>("UNSECURE"), const_cast<char*>("")}};
    EXPECT_EQ(JCMLaunchApplication_v2(1, noText, &session), JcmResult::kLaunchFailed);
    JcmNameValuePair missingFile[] = {{const_cast<char*>("QEL_FILE_PATH"), const_cast<char*>("C:\\no\\such.qel")}};
    EXPECT_EQ(JCMLaunchApplication_v2(1, missingFile, &session), JcmResult::kLaunchFailed);
    // Forces the next launch to fail although its contents are good. The call with 0 afterwards
    // takes the forced failure away again. Through all three refusals the session variable must
    // keep its kJcmNoSession.
    ASSERT_EQ(JcmStandIn_SetFailure("JCMLaunchApplication_v2", JcmResult::kLaunchFailed), 0u);
    JcmNameValuePair contents[] = {{const_cast<char*>("QEL_CONTENTS"), const_cast<char*>(kLaunchText)}};
    EXPECT_EQ(JCMLaunchApplication_v2(1, contents, &session), JcmResult::kLaunchFailed);
    JcmStandIn_SetFailure("JCMLaunchApplication_v2", 0);
    EXPECT_EQ(session, kJcmNoSession);
    EXPECT_EQ(Sessions().size(), before);
}

TEST_F(Sdk, LeaseLaunchReportsTheRealIdBeforeAnyState) {
    std::string name = "grant";
    std::string value = "x";
    JcmNameValuePair pairs[] = {{name.data(), value.data()}};
    // This call gives back a launch id, not a session id. The session is taken from the list, and
    // its first report, "lease SESSION LAUNCH 0", ties the two together before the usual four
    // start reports.
    std::uint32_t launchId = kJcmNoSession;
    ASSERT_EQ(JCMLaunchApplicationViaConnectionLease(1, pairs, &launchId), 0u);
    ASSERT_NE(launchId, kJcmNoSession);
    std::uint32_t session = kJcmNoSession;
    for (const auto& record : Sessions()) session = record.sessionId;  // the newest
    launched_.push_back(session);
    auto reports = Reports::Get().WaitFor(session, 5);
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0], FormatString("lease %u %u 0", session, launchId));
    EXPECT_EQ(std::vector<std::string>(reports.begin() + 1, reports.end()), StartReports(session));
}

TEST_F(Sdk, SessionWindowIsAChildOfTheHostWindowAndFollowsWindowOperations) {
    const HWND host =
        ::CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    ::ShowWindow(host, SW_SHOWNA);
    // The host window travels as text, in hexadecimal without a prefix: handle 0x1A2B is sent as
    // "1a2b". The window query below prints it in the same form.
    const std::uint32_t session =
        Launch({{"QEL_CONTENTS", kLaunchText},
                {"PLUGINHWND",
                 FormatString("%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(host)))}});
    HWND window = nullptr;
    ASSERT_EQ(JCMWindowSE_GetEngineMainWindow(session, &window), 0u);
    EXPECT_EQ(::GetParent(window), host);

    ASSERT_EQ(JCMWindowSE_SetWindowPosition(session, 10, 20, 300, 200, 0), 0u);
    EXPECT_EQ(Query(session, "window"),
              FormatString("%llx 1 10 20 300 200\n",
                           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(host))));
    ASSERT_EQ(JCMWindowSE_ShowWindow(session, 0), 0u);
    EXPECT_FALSE(::IsWindowVisible(window));

    // The session window is taken out of the host before the host is destroyed, because Windows
    // destroys child windows together with their parent.
    ASSERT_EQ(JCMPrivateSE_SetPlugInWindow(session, 0), 0u);
    EXPECT_EQ(::GetParent(window), nullptr);
    ::DestroyWindow(host);
}

TEST_F(Sdk, InputAndSettingsAreKeptAndRecorded) {
    const std::uint32_t session = LaunchText();
    ASSERT_EQ(JCMPrivateSE_PostMessage(session, WM_KEYDOWN, 0x41, 0x1E0001, 1), 0u);
    ASSERT_EQ(JCMPrivateSE_PostMessage(session, WM_KEYUP, 0x41, static_cast<LPARAM>(0xC01E0001), 0), 0u);
    // The numbers are printed in hexadecimal, as WM_KEYDOWN is 0x100 and WM_KEYUP 0x101. The last
    // column is the call's last argument.
    EXPECT_EQ(Query(session, "messages"), "100 41 1e0001 1\n101 41 c01e0001 0\n");

    // 9 is neither of the values expected below, so the getter has to write the variable for the
    // check to pass. Keyboard and mouse state are separate: turning the first to 0 leaves the
    // second at 1.
    std::uint32_t state = 9;
    ASSERT_EQ(JCMKBSE_SetInputState(session, 0), 0u);
    ASSERT_EQ(JCMKBSE_GetInputState(session, &state), 0u);
    EXPECT_EQ(state, 0u);
    ASSERT_EQ(JCMMouseSE_GetInputState(session, &state), 0u);
    EXPECT_EQ(state, 1u);

    std::uint32_t value = 0;
    ASSERT_EQ(JCMPrivateSE_SetSecuritySettings(session, 4, 3), 0u);
    ASSERT_EQ(JCMPrivateSE_GetSecuritySettings(session, 4, &value), 0u);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(JCMPrivateSE_GetSecuritySettings(session, 3, &value), JcmResult::kBadArgument);

    ASSERT_EQ(JCMScaleSE_ScalePercent(session, 150), 0u);
    // One step up adds 10 to the percentage, 150 to 160. Disabling afterwards changes only the
    // first column of the query and keeps the 160.
    ASSERT_EQ(JCMScaleSE_ScaleUp(session), 0u);
    EXPECT_EQ(Query(session, "scaling"), "1 160 0 0\n");
    ASSERT_EQ(JCMScaleSE_ScaleDisable(session), 0u);
    EXPECT_EQ(Query(session, "scaling"), "0 160 0 0\n");

    JcmResolution resolution{1, 4, 800, 600, {}};
    ASSERT_EQ(JCMWindowSE_SetResolution(session, 0, sizeof(resolution), &resolution), 0u);
    std::uint32_t width = 0, height = 0, depth = 0;
    ASSERT_EQ(JCMWindowSE_GetDesktopInfo(session, &width, &height, &depth), 0u);
    // Width and height come back as given, while the 4 in the resolution's second field is
    // reported as a depth of 16.
    EXPECT_EQ((std::vector<std::uint32_t>{width, height, depth}), (std::vector<std::uint32_t>{800, 600, 16}));

    ASSERT_EQ(JCMLaunchPublishedApplication(session, "Notes", "-new"), 0u);
    EXPECT_EQ(Query(session, "apps"), "Notes -new\n");
    EXPECT_EQ(Reports::Get().WaitFor(session, 5).back(), FormatString("state %u 24", session));
}

TEST_F(Sdk, ChannelsNamedByTheLaunchEchoWhatIsSent) {
    const std::uint32_t session = LaunchText();
    std::uint32_t count = 0;
    ASSERT_EQ(JCMVCSE_GetChannelCount(session, &count), 0u);
    EXPECT_EQ(count, 2u);
    char* name = nullptr;
    // Channel indexes start at 0, and the blank after the comma in the launch text is not part of
    // the name. The caller gets the name as memory of the SDK and returns it with JCMFreeMemory.
    ASSERT_EQ(JCMVCSE_GetChannelName(session, 1, &name), 0u);
    EXPECT_STREQ(name, "CTXT");
    JCMFreeMemory(name);

    ASSERT_EQ(JCMVCSE_SendChannelData(session, "ECHO1", 5, "hello"), 0u);
    EXPECT_EQ(Reports::Get().WaitFor(session, 5).back(), FormatString("channel %u ECHO1 0", session));
    std::uint32_t size = 0;
    ASSERT_EQ(JCMVCSE_GetChannelDataSize(session, "ECHO1", &size), 0u);
    EXPECT_EQ(size, 5u);

    // Data that do not fit the caller's room stay waiting.
    void* data = nullptr;
    // `size` is the room on the way in and the length on the way out. With 4 for 5 waiting bytes
    // the call is refused and leaves `data` null; with 64 it succeeds and sets `size` to 5.
    size = 4;
    EXPECT_EQ(JCMVCSE_GetChannelData(session, "ECHO1", &size, &data), JcmResult::kBufferTooSmall);
    EXPECT_EQ(data, nullptr);
    size = 64;
    ASSERT_EQ(JCMVCSE_GetChannelData(session, "ECHO1", &size, &data), 0u);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), "hello");
    JCMFreeMemory(data);
    ASSERT_EQ(JCMVCSE_GetChannelDataSize(session, "ECHO1", &size), 0u);
    EXPECT_EQ(size, 0u);

    // Two different refusals: OTHER is a well-formed name that this launch did not list, while the
    // eight characters of TOOLONG8 are not accepted as a name at all.
    EXPECT_EQ(JCMVCSE_SendChannelData(session, "OTHER", 1, "x"), JcmResult::kNoSuchChannel);
    EXPECT_EQ(JCMVCSE_SendChannelData(session, "TOOLONG8", 1, "x"), JcmResult::kBadArgument);
    std::uint32_t connected = 1;
    EXPECT_EQ(JCMVCSE_CreateChannelPipe(session, "ECHO1", "C:\\Windows\\win.ini", &connected), JcmResult::kBadArgument);

    JcmSession* info = nullptr;
    ASSERT_EQ(JCMGetSessionInfo(session, &info), 0u);
    // Only "hello" counts, 5 bytes out and the same 5 echoed back as one frame. The refused sends
    // above add nothing.
    EXPECT_EQ(info->outgoingBytes, 5u);
    EXPECT_EQ(info->incomingBytes, 5u);
    EXPECT_EQ(info->incomingFrames, 1u);
    JCMFreeQELSession(1, info);
}

TEST_F(Sdk, AChannelPipeTakesWhatArrivesOnTheChannel) {
    const std::uint32_t session = LaunchText();
    const std::string name = FormatString("\\\\.\\pipe\\sdk-channel-%lu", ::GetCurrentProcessId());
    // The server end must exist before the SDK is asked to connect to it. The process id keeps the
    // name apart from that of a test run in parallel.
    const UniqueFile server(
        ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server);
    std::uint32_t connected = 0;
    ASSERT_EQ(JCMVCSE_CreateChannelPipe(session, "CTXT", name.c_str(), &connected), 0u);
    EXPECT_EQ(connected, 1u);
    ASSERT_EQ(JCMVCSE_SendChannelData(session, "CTXT", 3, "abc"), 0u);
    char received[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(::ReadFile(server.Get(), received, sizeof(received), &read, nullptr));
    EXPECT_EQ(std::string(received, read), "abc");
}

TEST_F(Sdk, ACachedSessionEndsWhenItsTimeOutPasses) {
    const std::uint32_t session = LaunchText();
    ASSERT_EQ(Reports::Get().WaitFor(session, 4).size(), 4u);
    // Opened now, since the session record that holds the process id is gone once the cached
    // session has ended.
    const UniqueHandle engine = EngineOf(session);
    struct {
        std::uint32_t size = 272;
        std::uint16_t version = 1, zero = 0;
        std::uint32_t timeoutSeconds = 1;
        std::uint32_t idLength = 4;
        char id[256] = "desk";
    } request;
    // The fields add up to 4 + 2 + 2 + 4 + 4 + 256 = 272, the same number sent in `size`. The
    // check stops the build if padding or a changed field breaks that layout.
    static_assert(sizeof(request) == 272);
    ASSERT_EQ(JCMPrivateSE_SetEngineData(session, JcmEngineItem::kCacheRequest, sizeof(request), &request), 0u);
    ASSERT_EQ(JCMPrivateSE_SetEngineData(session, JcmEngineItem::kDetached, 0, nullptr), 0u);
    std::uint32_t timeout = 0;
    std::uint32_t left = 0;
    ASSERT_EQ(JCMPrivateSE_GetEngineData(session, JcmEngineItem::kCacheTimeout, sizeof(timeout), &timeout), 0u);
    ASSERT_EQ(JCMPrivateSE_GetEngineData(session, JcmEngineItem::kCacheTimeLeft, sizeof(left), &left), 0u);
    EXPECT_EQ(timeout, 1u);
    // The time-out is given in seconds but the time left comes back in milliseconds: 1 second
    // leaves at most 1000.
    EXPECT_LE(left, 1000u);
    EXPECT_EQ(::WaitForSingleObject(engine.Get(), kPatienceMs), WAIT_OBJECT_0);
    EXPECT_FALSE(Listed(session));
    EXPECT_EQ(Reports::Get().Of(session).size(), 4u);  // it ended detached, reporting to no one
}

TEST_F(Sdk, DisconnectAndLogoffEachEndWithOneState) {
    // Both ways of ending a session must look the same to a caller: one state 11, no entry in the
    // list, and kNoSuchSession for a further disconnect.
    for (const auto end : {&JCMDisconnectSession, &JCMLogoffSession}) {
        const std::uint32_t session = LaunchText();
        ASSERT_EQ(Reports::Get().WaitFor(session, 4).size(), 4u);
        const UniqueHandle engine = EngineOf(session);
        ASSERT_EQ(end(session), 0u);
        auto reports = WaitForEnd(session, engine, 5);
        ASSERT_EQ(reports.size(), 5u);
        EXPECT_EQ(reports.back(), FormatString("state %u 11", session));
        EXPECT_FALSE(Listed(session));
        EXPECT_EQ(JCMDisconnectSession(session), JcmResult::kNoSuchSession);
    }
}

TEST_F(Sdk, AnEngineThatDiesEndsItsSessionOnce) {
    const std::uint32_t session = LaunchText();
    ASSERT_EQ(Reports::Get().WaitFor(session, 4).size(), 4u);
    const UniqueHandle engine = EngineOf(session);
    ASSERT_EQ(JcmStandIn_Raise(session, "die"), 0u);
    // The engine cannot announce its own end here, yet the session must still close with state 11.
    // Exactly five reports also means that the end is not told twice.
    auto reports = WaitForEnd(session, engine, 5);
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports.back(), FormatString("state %u 11", session));
    EXPECT_FALSE(Listed(session));
}

TEST_F(Sdk, RaisedReportsArriveInOrder) {
    // Must be set before the launch. With it the session sends none of its usual start reports, so
    // the raised "state 21" is the first line in its list.
    ASSERT_EQ(JcmStandIn_SetLaunchScript(""), 0u);
    const std::uint32_t session = LaunchText();
    for (const char* line : {"state 21", "error 1030 0 the server said no", "sharing 7 3 0", "private 2"}) {
        ASSERT_EQ(JcmStandIn_Raise(session, line), 0u) << line;
    }
    EXPECT_EQ(JcmStandIn_Raise(session, "nonsense 1"), JcmResult::kBadArgument);
    // Four lines were raised but only three belong to this session: the sharing line carries its
    // own ids and is filed under 7, as checked below. The private report gains "window" because
    // OnPrivate looks the window up itself.
    EXPECT_EQ(Reports::Get().WaitFor(session, 3),
              (std::vector<std::string>{FormatString("state %u 21", session),
                                        FormatString("error %u 1030 0 the server said no", session),
                                        FormatString("private %u 2 window", session)}));
    EXPECT_EQ(Reports::Get().Of(7), std::vector<std::string>{"sharing 7 3 0"});
}

TEST_F(Sdk, ADetachedSessionParksItsWindowHoldsItsSnapshotAndReportsUntilReleased) {
    const HWND host =
        ::CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    const std::uint32_t session =
        Launch({{"QEL_CONTENTS", kLaunchText},
                {"PLUGINHWND",
                 FormatString("%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(host)))}});
    ASSERT_EQ(Reports::Get().WaitFor(session, 4).size(), 4u);
    HWND window = nullptr;
    ASSERT_EQ(JCMWindowSE_GetEngineMainWindow(session, &window), 0u);

    const std::string sectionName = FormatString("HQCOTest_%08lX", ::GetTickCount());
    UniqueHandle section(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, sectionName.c_str()));
    ASSERT_TRUE(section);
    struct {
        std::uint32_t size = 144;
        std::uint16_t version = 1, zero = 0;
        std::uint32_t nameLength;
        char name[128] = {};
        std::uint32_t sectionSize = 4096;
    } descriptor;
    // 4 + 2 + 2 + 4 + 128 + 4 = 144, matching `size`. The name is copied with at most 127
    // characters into a zeroed array, so it stays terminated.
    static_assert(sizeof(descriptor) == 144);
    descriptor.nameLength = static_cast<std::uint32_t>(sectionName.size());
    sectionName.copy(descriptor.name, sizeof(descriptor.name) - 1);
    ASSERT_EQ(JCMPrivateSE_SetEngineData(session, JcmEngineItem::kSnapshot, sizeof(descriptor), &descriptor), 0u);
    // Windows keeps a named section as long as a handle to it is open. After this close, opening
    // it by name can succeed only because the session holds a handle of its own.
    section.Reset();
    EXPECT_EQ(Query(session, "snapshot"), "held\n");
    UniqueHandle reopened(::OpenFileMappingA(FILE_MAP_READ, FALSE, sectionName.c_str()));
    EXPECT_TRUE(reopened);
    // This handle must go too, or the section would outlive the snapshot's release and the last
    // open by name, which has to fail, would succeed.
    reopened.Reset();

    ASSERT_EQ(JCMPrivateSE_SetEngineData(session, JcmEngineItem::kDetached, 0, nullptr), 0u);
    EXPECT_EQ(::GetParent(window), nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));
    std::uint32_t state = 0;
    ASSERT_EQ(JCMPrivateSE_GetEngineData(session, JcmEngineItem::kSessionState, sizeof(state), &state), 0u);
    EXPECT_EQ(state, 2u);
    ::DestroyWindow(host);  // the parked window survives its old parent
    EXPECT_TRUE(::IsWindow(window));

    ASSERT_EQ(JcmStandIn_Raise(session, "state 27"), 0u);
    // The first byte is set so that the empty string checked below has to come from the call.
    char group[256] = {1};
    ASSERT_EQ(JCMPrivateSE_GetEngineData(session, JcmEngineItem::kGroupId, sizeof(group), group), 0u);
    EXPECT_STREQ(group, "");
    // Still the four start reports: state 27, raised while detached, is held back. It arrives as
    // the fifth after JCMPrivateSE_ReleaseEngineEvents.
    EXPECT_EQ(Reports::Get().Of(session).size(), 4u);

    ASSERT_EQ(JCMPrivateSE_SetEngineData(session, JcmEngineItem::kSnapshotDropped, 0, nullptr), 0u);
    EXPECT_EQ(Query(session, "snapshot"), "none\n");
    EXPECT_FALSE(UniqueHandle(::OpenFileMappingA(FILE_MAP_READ, FALSE, sectionName.c_str())));

    ASSERT_EQ(JCMPrivateSE_ReleaseEngineEvents(session), 0u);
    EXPECT_EQ(Reports::Get().WaitFor(session, 5).back(), FormatString("state %u 27", session));
}

TEST_F(Sdk, SessionsOutliveTheirInstanceAndAreSeenAndTakenOverByAnotherProcess) {
    const std::uint32_t session = LaunchText();
    ASSERT_EQ(Reports::Get().WaitFor(session, 4).size(), 4u);
    ASSERT_EQ(JCMUninitialize(), 0u);

    // Matches the peer's "id owner server" line. The owner is still this process, although its
    // instance has just been uninitialised.
    const std::string expected = FormatString("%u %lu host.example", session, ::GetCurrentProcessId());
    const std::string listed = RunPeer("list");
    EXPECT_NE(listed.find(expected), std::string::npos) << listed;

    // Another process takes the session over and goes away; the session stays, owned by it.
    DWORD code = 1;
    RunPeer(FormatString("take %u", session), &code);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(JCMInitialize("QCO Client"), 0u);
    SubscribeAll();
    bool found = false;
    for (const auto& record : Sessions()) {
        if (record.sessionId != session) continue;
        found = true;
        // The peer has exited, but the session still names it as owner until this process takes it
        // back below.
        EXPECT_NE(record.connectionId, ::GetCurrentProcessId());
    }
    EXPECT_TRUE(found);

    // Its reports wait for an owner; taking it back delivers them here.
    ASSERT_EQ(JcmStandIn_Raise(session, "state 29"), 0u);
    ASSERT_EQ(JCMPrivateSE_ReleaseEngineEvents(session), 0u);
    EXPECT_EQ(Reports::Get().WaitFor(session, 5).back(), FormatString("state %u 29", session));
}

TEST_F(Sdk, CallsCheckTheirArgumentsAndTheInstance) {
    EXPECT_EQ(JCMInitialize("again"), JcmResult::kAlreadyInitialised);
    EXPECT_EQ(JCMDisconnectSession(kJcmNoSession), JcmResult::kNoSuchSession);
    std::uint32_t session = 0;
    EXPECT_EQ(JCMLaunchApplication_v2(1, nullptr, &session), JcmResult::kBadArgument);
    ASSERT_EQ(JCMUninitialize(), 0u);
    EXPECT_EQ(JCMUninitialize(), JcmResult::kNotInitialised);
    std::uint32_t connection = 0;
    EXPECT_EQ(JCMGetMyConnectionID(&connection), JcmResult::kNotInitialised);
    // TearDown needs an instance again. The connection id equals the process id, so it is the same
    // in every instance of this process.
    ASSERT_EQ(JCMInitialize("QCO Client"), 0u);
    ASSERT_EQ(JCMGetMyConnectionID(&connection), 0u);
    EXPECT_EQ(connection, ::GetCurrentProcessId());
}

TEST_F(Sdk, HeadlessSessionIsAnAutomationObject) {
    const std::uint32_t session = LaunchText();
    const wchar_t* interfaceId = L"{5C2B8E61-3F0A-4D7E-9B1C-2A6D4E8F0B13}";
    IUnknown* object = nullptr;
    // The returned object is a COM object the caller owns one reference to. Each successful
    // QueryInterface adds another, so `asked`, `dispatch` and `object` are each released once.
    ASSERT_EQ(JCMGetUnmarshalledHeadlessInterface(session, interfaceId, reinterpret_cast<void**>(&object)), 0u);
    IID iid{};
    ::IIDFromString(interfaceId, &iid);
    IUnknown* asked = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&asked)), S_OK);
    asked->Release();
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"ReplayMode");
    // Late binding as a script would do it: the property name is turned into an id, and the id is
    // then read with DISPATCH_PROPERTYGET and no arguments. A boolean result holds no memory, so
    // the variant needs no clearing.
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    VARIANT result;
    ::VariantInit(&result);
    DISPPARAMS none{};
    ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    dispatch->Release();
    object->Release();

    std::uint32_t flags = 0;
    ASSERT_EQ(JCMHLSE_SetSecurityFlags(session, 2), 0u);
    ASSERT_EQ(JCMHLSE_GetSecurityFlags(session, &flags), 0u);
    EXPECT_EQ(flags, 2u);
}

}  // namespace
