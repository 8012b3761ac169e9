#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "qco/ConnectionFile.h"
#include "qco/QcoRecords.h"
#include "qco/platform/EngineControl.h"
#include "qco/QcoFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "qco/QcoTimer.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/Launch.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/PlatSess.h"
#include "qco/platform/SdkEvents.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"
#include "support/FailingAllocations.h"
#include "support/ProcessUsage.h"

namespace {

constexpr char kLaunchText[] =
    "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\n"
    "VirtualChannels=ECHO1,ECHO2\r\n";

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The temporary launch files of this process's launches now on disk.
std::vector<std::string> LaunchFilesOnDisk() {
    char folder[MAX_PATH] = {};
    ::GetTempPathA(sizeof folder, folder);
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    HANDLE search = ::FindFirstFileA((std::string(folder) + "qel*.qel").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        names.emplace_back(found.cFileName);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return names;
}

// A stand-alone control with the SDK link up, launching through the real stand-in engine.
class Connect : public QcoInstanceTest {
protected:
    void SetUp() override {
        InitEngineSdkLink();
        InitLaunchLock();
        callbacks_.eventData = &Connect::OnEvent;
        QcoInstanceTest::SetUp();
        ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
        // The link came up after the instance was made: let it see that.
        QcoInst_SetEngineLinkReady(instance_, 1);
        QcoInst_SetLaunchMode(instance_, 1);
        QcoNotify_Clear(instance_);
    }
    void TearDown() override {
        JcmStandIn_SetFailure("JCMLaunchApplication_v2", 0);
        JcmStandIn_SetLaunchScript(nullptr);
        for (const std::uint32_t engine : Engines()) JCMDisconnectSession(engine);
        for (const std::uint32_t engine : foreign_) JCMDisconnectSession(engine);
        ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kMonitoringPolicy, "AllowLiveMonitoring");
        if (instance_ != nullptr) QcoInst_Destroy(instance_);
        instance_ = nullptr;
        // Sessions outlive their host: none of this test's may stay behind, also those that a session's end
        // started again.
        EndOwnSessions();
        instance_ = nullptr;
        ReleaseEngineSdk();
        QcoInstanceTest::TearDown();
        TermLaunchLock();
        TermEngineSdkLink();
    }

    // Disconnects every engine session of this process's connection; how many there were.
    static std::uint32_t EndOwnSessions() {
        std::uint32_t mine = 0;
        std::uint32_t count = 0;
        JcmSession* sessions = nullptr;
        if (JCMGetMyConnectionID(&mine) != 0 || JCMEnumerateSessions(&count, &sessions) != 0) return 0;
        std::uint32_t ended = 0;
        for (std::uint32_t index = 0; index < count; ++index) {
            if (sessions[index].connectionId != mine) continue;
            JCMDisconnectSession(sessions[index].sessionId);
            ++ended;
        }
        JCMFreeQELSession(count, sessions);
        return ended;
    }

    // The engine sessions of this process's connection.
    static std::uint32_t OwnSessionCount() {
        std::uint32_t mine = 0;
        std::uint32_t count = 0;
        JcmSession* sessions = nullptr;
        if (JCMGetMyConnectionID(&mine) != 0 || JCMEnumerateSessions(&count, &sessions) != 0) return 0;
        std::uint32_t own = 0;
        for (std::uint32_t index = 0; index < count; ++index) own += sessions[index].connectionId == mine ? 1 : 0;
        JCMFreeQELSession(count, sessions);
        return own;
    }

    static std::uint32_t OnEvent(QcoInstance, void* owner, std::uint32_t code, const void*, std::uint32_t) {
        static_cast<Connect*>(owner)->fired_.push_back(code);
        return 0;
    }

    // The codes fired up to and including the first `last` after `from`.
    std::vector<std::uint32_t> FiredUntil(std::uint32_t last, std::size_t from = 0) {
        const bool came = PumpUntil([&] {
            for (std::size_t index = from; index < fired_.size(); ++index) {
                if (fired_[index] == last) return true;
            }
            return false;
        });
        EXPECT_TRUE(came) << "event " << last;
        return {fired_.begin() + static_cast<std::ptrdiff_t>(std::min(from, fired_.size())), fired_.end()};
    }

    void HoldLaunchText(const char* text) {
        ASSERT_EQ(QcoLaunchFile_BeginContent(instance_), QcoCode::kOk);
        ASSERT_EQ(QcoLaunchFile_AppendContent(instance_, text, static_cast<std::uint32_t>(std::strlen(text)), nullptr),
                  QcoCode::kOk);
        ASSERT_EQ(QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 1), QcoCode::kOk);
        PumpUntil([&] { return !fired_.empty(); });  // the notice that a launch file is present
        fired_.clear();
    }

    // Waits until `count` events of `code` have come since `from`; the events since `from`.
    std::vector<std::uint32_t> FiredTimes(std::uint32_t code, std::size_t count, std::size_t from = 0) {
        const auto seen = [&] {
            std::size_t found = 0;
            for (std::size_t index = from; index < fired_.size(); ++index) found += fired_[index] == code ? 1 : 0;
            return found;
        };
        EXPECT_TRUE(PumpUntil([&] { return seen() >= count; })) << count << " times event " << code;
        return {fired_.begin() + static_cast<std::ptrdiff_t>(std::min(from, fired_.size())), fired_.end()};
    }

    std::uint32_t Engine() const { return QcoSess_GetEngineHandle(instance_, 0); }

    std::vector<std::uint32_t> Engines() const {
        std::vector<std::uint32_t> engines;
        std::uint32_t count = 0;
        if (instance_ == nullptr || QcoGetSessionCount(instance_, &count) != QcoCode::kOk) return engines;
        for (std::uint32_t index = 0; index < count; ++index) {
            std::uint64_t session = 0;
            if (QcoGetSessionHandleByIndex(instance_, index, &session) == QcoCode::kOk)
                engines.push_back(QcoSess_GetEngineHandle(instance_, session));
        }
        return engines;
    }

    static std::string Query(std::uint32_t engine, const char* what) {
        std::string buffer(16384, '\0');
        EXPECT_EQ(JcmStandIn_Query(engine, what, buffer.data(), static_cast<std::uint32_t>(buffer.size())), 0u);
        return buffer.c_str();
    }

    // Connects and waits for the logon.
    void ConnectAndLogOn() {
        const std::size_t mark = fired_.size();
        ASSERT_EQ(QcoRequestConnect(instance_), QcoCode::kOk);
        FiredUntil(qco::EventLogin, mark);
        ASSERT_TRUE(QcoInst_IsSessionConnected(instance_));
    }

    // Another program launches a session and exits, leaving it running; the engine id of that session.
    std::uint32_t SessionOfAnotherProgram() {
        char module[MAX_PATH] = {};
        std::string path(module, ::GetModuleFileNameA(nullptr, module, MAX_PATH));
        path.erase(path.find_last_of('\\') + 1);
        std::string command = "\"" + path + "session_cache_child.exe\" --leave";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            return kJcmNoSession;
        const UniqueHandle processHandle(process.hProcess);
        const UniqueHandle threadHandle(process.hThread);
        DWORD code = 1;
        if (::WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(code, 0u);
        std::uint32_t count = 0;
        JcmSession* sessions = nullptr;
        std::uint32_t found = kJcmNoSession;
        if (JCMEnumerateSessions(&count, &sessions) != 0) return found;
        for (std::uint32_t index = 0; index < count; ++index) {
            if (sessions[index].connectionId == process.dwProcessId) found = sessions[index].sessionId;
        }
        JCMFreeQELSession(count, sessions);
        if (found != kJcmNoSession) foreign_.push_back(found);
        return found;
    }

    // A session of this process that no control owns, as another program of the user would leave one; once its
    // window is up. kJcmNoSession when it could not be launched.
    std::uint32_t LaunchUnowned() {
        std::string name = "QEL_CONTENTS", text = kLaunchText;
        JcmNameValuePair pair{name.data(), text.data()};
        std::uint32_t engine = kJcmNoSession;
        if (JcmStandIn_SetLaunchScript("") != 0 || JCMLaunchApplication_v2(1, &pair, &engine) != 0)
            return kJcmNoSession;
        EXPECT_TRUE(PumpUntil([&] {
            HWND window = nullptr;
            return JCMWindowSE_GetEngineMainWindow(engine, &window) == 0 && window != nullptr;
        }));
        return engine;
    }

    static constexpr char kMonitoringPolicy[] = "Software\\Velmora\\QEL Client\\JCM";

    std::vector<std::uint32_t> fired_;
    std::vector<std::uint32_t> foreign_;  // sessions of other programs, ended at the end
};

TEST_F(Connect, FileModeLaunchesWithItsPairsAndDisconnects) {
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Address", "host.example"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "TransactionId", "tx-17"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "ClSessionId", "42"), QcoCode::kOk);

    ConnectAndLogOn();
    // 10 at the start, 33 as the new session becomes current, then the engine's 6, 7 and 8.
    EXPECT_EQ(fired_, (std::vector<std::uint32_t>{10, 33, 11, 1, 3}));

    const std::uint32_t engine = Engine();
    const std::vector<std::string> pairs = Lines(Query(engine, "pairs"));
    ASSERT_EQ(pairs.size(), 6u) << Query(engine, "pairs");
    const std::string launchFile = pairs[0].substr(std::strlen("QEL_FILE_PATH="));
    EXPECT_EQ(pairs[0].rfind("QEL_FILE_PATH=", 0), 0u);
    EXPECT_EQ(launchFile.substr(launchFile.size() - 4), ".qel");
    EXPECT_EQ(pairs[1].rfind("QEL_SIGNED_FILE_PATH=", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(pairs.begin() + 2, pairs.end()),
              (std::vector<std::string>{"QEL_SIGNED_PARAMETER_STATE=1", "UNSECURE=", "CL_SESSIONID=42",
                                        "TRANSACTION_ID=tx-17"}));
    // The engine read the file and removed it, as the file asked.
    const std::string text = Query(engine, "text");
    for (const char* line : {"[host.example]", "Address=host.example", "TransportDriver=TCP/IP",
                             "EnableIPCSessionControl=TRUE", "RemoveQELFile=On", "startQFDCD=0", "endQFDCD=0"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    EXPECT_EQ(::GetFileAttributesA(launchFile.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::size_t before = fired_.size();
    ASSERT_EQ(QcoDisconnect(instance_), QcoCode::kOk);
    EXPECT_EQ(FiredUntil(qco::EventDisconnect, before), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine), nullptr);
    EXPECT_FALSE(QcoInst_IsSessionConnected(instance_));
    // Nothing launching any more: a second Disconnect reports 88 and its failure event.
    EXPECT_EQ(QcoDisconnect(instance_), QcoCode::kNotLaunching);
    FiredUntil(13, before + 1);
}

TEST_F(Connect, InMemoryModePassesTheTextWithItsOverrides) {
    HoldLaunchText(kLaunchText);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Username", "bob"), QcoCode::kOk);
    ConnectAndLogOn();
    EXPECT_EQ(fired_, (std::vector<std::uint32_t>{10, 33, 11, 1, 3}));

    // The launch text goes first, then its untouched copy recast (quoted, line breaks encoded), then the rest.
    const std::string pairs = Query(Engine(), "pairs");
    EXPECT_EQ(pairs.rfind("QEL_CONTENTS=[ApplicationServers]", 0), 0u) << pairs;
    EXPECT_NE(pairs.find("\nQEL_ORIGINAL_CONTENTS=\"[ApplicationServers]&#13&#10Desk=&#13&#10"), std::string::npos);
    EXPECT_EQ(pairs.substr(pairs.size() - std::strlen("\nUNSECURE=\n")), "\nUNSECURE=\n");
    // The override replaced the user in the server section; the engine reports what it got.
    char user[64] = {};
    ASSERT_EQ(QcoGetSessionString(instance_, 1, user, sizeof user), QcoCode::kOk);
    EXPECT_STREQ(user, "bob");
    char server[64] = {};
    ASSERT_EQ(QcoGetSessionString(instance_, 0, server, sizeof server), QcoCode::kOk);
    EXPECT_STREQ(server, "host.example");

    const std::size_t before = fired_.size();
    ASSERT_EQ(QcoDisconnect(instance_), QcoCode::kOk);
    FiredUntil(qco::EventDisconnect, before);
}

TEST_F(Connect, ARefusedLaunchGives70AndLeavesNoFile) {
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Address", "host.example"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Password", "secret"), QcoCode::kOk);
    const std::vector<std::string> before = LaunchFilesOnDisk();
    ASSERT_EQ(JcmStandIn_SetFailure("JCMLaunchApplication_v2", JcmResult::kLaunchFailed), 0u);

    EXPECT_EQ(QcoRequestConnect(instance_), QcoCode::kEngineLaunchFailed);
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kEngineLaunchFailed);
    EXPECT_EQ(LaunchFilesOnDisk(), before);
    // Event 2 twice: the launch reports its failure, and so does the Connect entry.
    EXPECT_EQ(FiredTimes(qco::EventConnectFail, 2), (std::vector<std::uint32_t>{10, 2, 2}));
    EXPECT_FALSE(QcoInst_IsSessionLaunching(instance_));

    // The next Connect may try again.
    ASSERT_EQ(JcmStandIn_SetFailure("JCMLaunchApplication_v2", 0), 0u);
    fired_.clear();
    ConnectAndLogOn();
}

// Memory that runs out on the connect's way is a status: the launch and the connect answer 2 and throw nothing, no
// launch file stays on disk, no engine session starts, and the connect mutex is free for the next connect, made on
// another thread with memory back.
TEST_F(Connect, MemoryThatRunsOutIsAStatusAndLeavesTheConnectMutexFree) {
    constexpr DWORD kPatienceMs = 20000;
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Address", "host.example"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "TransactionId", "a transaction id longer than a short text"),
              QcoCode::kOk);
    const std::vector<std::string> files = LaunchFilesOnDisk();
    const std::uint32_t sessions = OwnSessionCount();
    using Entry = QcoStatus (*)(QcoInstance);
    for (const Entry entry : {Entry{QcoConnect}, Entry{QcoRequestConnect}}) {
        QcoStatus status = QcoCode::kOk;
        const FailedAllocationRun run =
            RunWithFailingAllocations([&](const FailingAllocations&) { status = entry(instance_); });
        ASSERT_TRUE(run.refused);
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(status, QcoCode::kNoMemory);
        EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kNoMemory);
    }
    EXPECT_EQ(LaunchFilesOnDisk(), files);
    EXPECT_EQ(OwnSessionCount(), sessions);

    struct Later {
        QcoInstance instance;
        QcoStatus status = QcoCode::kOk;
    } later{instance_};
    const UniqueHandle connecting(::CreateThread(
        nullptr, 0,
        [](void* argument) -> DWORD {
            auto& self = *static_cast<Later*>(argument);
            self.status = QcoRequestConnect(self.instance);
            return 0;
        },
        &later, 0, nullptr));
    ASSERT_TRUE(connecting);
    ASSERT_EQ(::WaitForSingleObject(connecting.Get(), kPatienceMs), WAIT_OBJECT_0) << "the connect mutex stayed taken";
    EXPECT_EQ(later.status, QcoCode::kOk);
    FiredUntil(qco::EventLogin);
}

TEST_F(Connect, ALineBreakInAValueFailsTheFileLaunchAndLeavesNoFile) {
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Address", "host.example"), QcoCode::kOk);
    const std::vector<std::string> before = LaunchFilesOnDisk();
    for (const char* value : {"bob\r\nPassword=x", "bob\n[Other]", "bob\r"}) {
        ASSERT_EQ(QcoPropApi_SetProp(instance_, "Username", value), QcoCode::kOk);
        EXPECT_EQ(QcoRequestConnect(instance_), QcoCode::kBadArgument);
        EXPECT_EQ(LaunchFilesOnDisk(), before);
    }
    EXPECT_TRUE(Engines().empty());
}

TEST_F(Connect, ALeaseLaunchSendsItsMembersInOrderAndLearnsTheSession) {
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "TransactionId", "tx-9"), QcoCode::kOk);
    EXPECT_EQ(QcoLaunchLease(instance_, R"({"b":"2","a":"1","Address":"lease.example"})"), QcoCode::kOk);
    FiredUntil(qco::EventLogin);
    // 33 as the lease's session became current, its report 45 (status 0 also fires 46), then 6, 7, 8.
    EXPECT_EQ(fired_, (std::vector<std::uint32_t>{33, 45, 46, 11, 1, 3}));

    const std::uint32_t engine = Engine();
    ASSERT_NE(engine, kJcmNoSession);
    EXPECT_EQ(Lines(Query(engine, "pairs")),
              (std::vector<std::string>{"b=2", "a=1", "Address=lease.example", "TRANSACTION_ID=tx-9"}));
    EXPECT_NE(WinIpc_FindPendingByEngineId(engine), nullptr);

    const std::size_t before = fired_.size();
    ASSERT_EQ(QcoDisconnect(instance_), QcoCode::kOk);
    FiredUntil(qco::EventDisconnect, before);
}

TEST_F(Connect, AMalformedLeaseIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* lease;
        QcoStatus status;
    };
    const std::string many = [] {
        std::string text = "{";
        for (int index = 0; index < 21; ++index) text += FormatString("%s\"k%d\":\"v\"", index ? "," : "", index);
        return text + "}";
    }();
    for (const Case& row :
         {Case{"not json", QcoCode::kBadArgument}, Case{R"(["a"])", QcoCode::kBadArgument},
          Case{R"({"a":1})", QcoCode::kBadArgument}, Case{R"({"a":{"b":"c"}})", QcoCode::kBadArgument},
          Case{many.c_str(), QcoCode::kBufferTooSmall}}) {
        EXPECT_EQ(QcoLaunchLease(instance_, row.lease), row.status) << row.lease;
        EXPECT_EQ(QcoInst_GetLastError(instance_), row.status);
    }
    std::uint32_t count = 0;
    ASSERT_EQ(QcoGetSessionCount(instance_, &count), QcoCode::kOk);
    EXPECT_EQ(count, 0u);
}

// Memory that runs out on a lease launch's way is a status, and the engine never gets a request that lost a pair:
// each run lets a few more allocations through, until one launches with every pair. The lease has no members of its
// own, since the JSON reader allocates to let go of a document that has some.
TEST_F(Connect, ALeaseLaunchThatRunsOutOfMemorySendsNothing) {
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "ClSessionId", "42"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "TransactionId", "a transaction id longer than a short text"),
              QcoCode::kOk);
    const std::vector<std::string> expected = {"CL_SESSIONID=42",
                                               "TRANSACTION_ID=a transaction id longer than a short text"};
    const std::uint32_t sessions = OwnSessionCount();
    bool launched = false;
    for (std::size_t allowed = 0; allowed < 400 && !launched; ++allowed) {
        SCOPED_TRACE(allowed);
        QcoStatus status = QcoCode::kOk;
        const FailedAllocationRun run = RunWithFailingAllocations(
            allowed, [&](const FailingAllocations&) { status = QcoLaunchLease(instance_, "{}"); });
        EXPECT_FALSE(run.threw);
        QcoNotify_Clear(instance_);  // the failure's events
        if (status == QcoCode::kOk) {
            launched = true;
            FiredUntil(qco::EventLogin);  // the lease's report names the engine session
            ASSERT_NE(Engine(), kJcmNoSession);
            EXPECT_EQ(Lines(Query(Engine(), "pairs")), expected);
            continue;
        }
        EXPECT_EQ(status, QcoCode::kNoMemory);
        EXPECT_EQ(OwnSessionCount(), sessions);
    }
    EXPECT_TRUE(launched);
}

TEST_F(Connect, AFileLaunchThatCannotConvertItsPathsLeavesNothingAllocated) {
    // A path of 2000 characters, refused 40 times once its first copy was converted: a kept copy would hold 80 KB.
    const std::string path = "C:\\" + std::string(2000, 'p') + ".qel";
    const auto refuse = [&] {
        EXPECT_NE(LaunchWithFile(instance_, path.c_str(), nullptr, 0), QcoCode::kOk);
        QcoNotify_Clear(instance_);  // the failure's events
    };
    refuse();
    const std::size_t before = process_usage::HeapBytesInUse();
    for (int round = 0; round < 40; ++round) refuse();
    EXPECT_LT(process_usage::HeapBytesInUse(), before + 20000);
    EXPECT_TRUE(Engines().empty());
}

TEST_F(Connect, ARefusedLeaseIsTracedByItsErrorAndPositionOnly) {
    // The reader's own message quotes the text around the fault, which here is a secret value.
    static std::string traced;
    traced.clear();
    Trace_SetSink([](TraceFlag, std::uint8_t, const char*, unsigned, const char* text, void*) { traced += text; },
                  nullptr);
    for (const char* lease : {R"({"Password":"s3cr3t-value" x})", R"({"Password":"s3cr3t-value","n":{"s3cr3t":1}})"})
        EXPECT_EQ(QcoLaunchLease(instance_, lease), QcoCode::kBadArgument) << lease;
    Trace_SetSink(nullptr, nullptr);
    EXPECT_EQ(traced.find("s3cr3t"), std::string::npos) << traced;
    EXPECT_NE(traced.find("JSON error 101 at byte 28"), std::string::npos) << traced;
    EXPECT_NE(traced.find("JSON error 302"), std::string::npos) << traced;
}

TEST_F(Connect, TwoSessionsSwitchAndKeepTheOtherOnesEvents) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    const std::uint64_t first = QcoSess_GetCurrentId(instance_);
    const std::uint32_t firstEngine = Engine();
    ConnectAndLogOn();  // stand-alone: a second session
    const std::uint64_t second = QcoSess_GetCurrentId(instance_);
    ASSERT_NE(second, first);

    const std::size_t mark = fired_.size();
    ASSERT_EQ(JcmStandIn_Raise(firstEngine, "state 27"), 0u);  // new desktop facts of the session behind
    EXPECT_EQ(FiredUntil(34, mark), (std::vector<std::uint32_t>{34}));
    ASSERT_EQ(QcoSwitchSession(instance_, first), QcoCode::kOk);
    // Back on the first session: the switch, then what waited for it. The second launch's start notice, still
    // pending when the second session became current, was parked with the first.
    EXPECT_EQ(FiredUntil(43, mark), (std::vector<std::uint32_t>{34, 33, 10, 43}));
    EXPECT_EQ(Engine(), firstEngine);
    EXPECT_EQ(QcoSwitchSession(instance_, first), QcoCode::kAlreadyCurrent);
}

TEST_F(Connect, EachSessionsEndRemovesItsOwnRecordAndStartsNothing) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    const std::uint32_t hiddenEngine = Engine();
    ConnectAndLogOn();
    const std::uint64_t shown = QcoSess_GetCurrentId(instance_);
    const std::uint32_t shownEngine = Engine();

    // The session behind ends: the host hears of it at once, and only its record goes.
    std::size_t mark = fired_.size();
    ASSERT_EQ(JCMDisconnectSession(hiddenEngine), 0u);
    EXPECT_EQ(FiredUntil(34, mark), (std::vector<std::uint32_t>{34}));
    // The engine reports in order: once the shown session's next report is here, the end has been handled whole.
    ASSERT_EQ(JcmStandIn_Raise(shownEngine, "state 27"), 0u);
    EXPECT_EQ(FiredUntil(43, mark), (std::vector<std::uint32_t>{34, 43}));
    EXPECT_EQ(QcoSess_GetCurrentId(instance_), shown);
    EXPECT_EQ(Engines(), std::vector<std::uint32_t>{shownEngine});
    EXPECT_TRUE(QcoInst_IsSessionConnected(instance_));
    EXPECT_EQ(OwnSessionCount(), 1u);

    // A third session; when the shown one ends, the one behind it comes back as it was, and nothing launches.
    ConnectAndLogOn();
    const std::uint32_t thirdEngine = Engine();
    mark = fired_.size();
    ASSERT_EQ(QcoDisconnect(instance_), QcoCode::kOk);
    const std::vector<std::uint32_t> ended = FiredUntil(33, mark);
    EXPECT_EQ(ended.front(), qco::EventDisconnect);
    ASSERT_EQ(JcmStandIn_Raise(shownEngine, "state 27"), 0u);
    FiredUntil(43, mark);
    EXPECT_EQ(QcoSess_GetCurrentId(instance_), shown);
    EXPECT_EQ(Engines(), std::vector<std::uint32_t>{shownEngine});
    EXPECT_TRUE(QcoInst_IsSessionConnected(instance_));
    EXPECT_NE(QcoInst_GetConnectBlockers(instance_) & qco::kBlockLaunched, 0u);
    EXPECT_EQ(OwnSessionCount(), 1u);
    EXPECT_EQ(WinIpc_FindPendingByEngineId(thirdEngine), nullptr);
}

TEST_F(Connect, ASessionThatConnectsBehindAnotherIsRecordedAsItsOwn) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    const std::uint64_t first = QcoSess_GetCurrentId(instance_);
    // The second launch gets only as far as connecting before the host goes back to the first.
    ASSERT_EQ(JcmStandIn_SetLaunchScript("state 6"), 0u);
    std::size_t mark = fired_.size();
    ASSERT_EQ(QcoRequestConnect(instance_), QcoCode::kOk);
    FiredUntil(qco::EventConnecting, mark);
    const std::uint64_t second = QcoSess_GetCurrentId(instance_);
    const std::uint32_t secondEngine = Engine();
    mark = fired_.size();
    ASSERT_EQ(QcoSwitchSession(instance_, first), QcoCode::kOk);

    // Its reports wait for it; the first session, on show, stays as it was.
    for (const char* line : {"state 7", "state 8"}) ASSERT_EQ(JcmStandIn_Raise(secondEngine, line), 0u);
    EXPECT_EQ(FiredTimes(34, 2, mark), (std::vector<std::uint32_t>{33, 10, 34, 34}));
    EXPECT_EQ(QcoSess_GetCurrentId(instance_), first);
    std::uint32_t connected = 0;
    ASSERT_EQ(QcoSess_GetConnected(instance_, second, &connected), QcoCode::kOk);
    EXPECT_EQ(connected, 1u);
    mark = fired_.size();
    ASSERT_EQ(QcoSwitchSession(instance_, second), QcoCode::kOk);
    EXPECT_EQ(FiredUntil(qco::EventLogin, mark), (std::vector<std::uint32_t>{33, qco::EventConnect, qco::EventLogin}));
}

TEST_F(Connect, AGroupDisconnectEndsEverySessionOfTheGroup) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    ConnectAndLogOn();
    const std::vector<std::uint32_t> engines = Engines();
    for (const std::uint32_t engine : engines) ASSERT_EQ(JCMPrivateSE_SetEngineData(engine, 21, 3, "G1"), 0u);
    std::uint32_t count = 0;
    ASSERT_EQ(QcoGetSessionGroupCount(instance_, "g1", &count), QcoCode::kOk);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(QcoGetSessionGroupCount(instance_, nullptr, &count), QcoCode::kOk);  // the default group
    EXPECT_EQ(count, 0u);

    const std::size_t mark = fired_.size();
    std::uint64_t command = 0;
    ASSERT_EQ(QcoDisconnectSessions(instance_, "g1", &command), QcoCode::kOk);
    EXPECT_EQ(command, 1u);
    // While it runs, nobody starts another one on the same group.
    std::uint64_t again = 0;
    EXPECT_EQ(QcoDisconnectSessions(instance_, "G1", &again), 1u);
    EXPECT_EQ(again, 2u);
    FiredUntil(29, mark);
    // Both engine sessions are gone by then.
    for (const std::uint32_t engine : engines) {
        JcmSession* info = nullptr;
        EXPECT_NE(JCMGetSessionInfo(engine, &info), 0u);
        if (info != nullptr) JCMFreeQELSession(1, info);
    }
    EXPECT_EQ(PlatSess_IsGroupOperationPending("G1"), 0u);
    // A group without sessions of this connection: 131, and the command number is spent all the same.
    EXPECT_EQ(QcoDisconnectSessions(instance_, "", &command), QcoCode::kNoGroupSession);
    EXPECT_EQ(command, 3u);
}

TEST_F(Connect, AGroupDisconnectThatIsNotAnsweredTimesOut) {
    HoldLaunchText(kLaunchText);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "SessionExitTimeout", "1"), QcoCode::kOk);
    ConnectAndLogOn();
    ASSERT_EQ(JCMPrivateSE_SetEngineData(Engine(), 21, 3, "G2"), 0u);
    ASSERT_EQ(JcmStandIn_SetFailure("JCMDisconnectSession", JcmResult::kEngineUnreachable), 0u);

    const std::size_t mark = fired_.size();
    std::uint64_t command = 0;
    EXPECT_EQ(QcoDisconnectSessions(instance_, "G2", &command), QcoCode::kDisconnectFailed);
    ASSERT_EQ(JcmStandIn_SetFailure("JCMDisconnectSession", 0), 0u);
    // The refusal is reported at once; the operation stays until its time-out, which reports again.
    EXPECT_EQ(FiredTimes(30, 2, mark), (std::vector<std::uint32_t>{30, 30}));
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kGroupOperationTimedOut);
    EXPECT_EQ(PlatSess_IsGroupOperationPending("G2"), 0u);
    EXPECT_TRUE(QcoInst_IsSessionConnected(instance_));

    // A time-out of 0 is no time-out the timers can keep: the operation is refused before any session is asked.
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "SessionExitTimeout", "0"), QcoCode::kOk);
    EXPECT_EQ(QcoDisconnectSessions(instance_, "G2", &command), QcoCode::kBadArgument);
    EXPECT_EQ(PlatSess_IsGroupOperationPending("G2"), 0u);
    EXPECT_TRUE(QcoInst_IsSessionConnected(instance_));

    // Seconds beyond what 32 bits of milliseconds hold wait as long as a timer can, not the remainder (704 ms).
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "SessionExitTimeout", "4294968"), QcoCode::kOk);
    ASSERT_EQ(JcmStandIn_SetFailure("JCMDisconnectSession", JcmResult::kEngineUnreachable), 0u);
    EXPECT_EQ(QcoDisconnectSessions(instance_, "G2", &command), QcoCode::kDisconnectFailed);
    ASSERT_EQ(JcmStandIn_SetFailure("JCMDisconnectSession", 0), 0u);
    std::vector<std::uint32_t> groupTimers;
    for (QcoTimerRecord* timer = QcoTimer_GetHead(instance_); timer != nullptr; timer = timer->next)
        if (timer->callback == PlatSess_OnGroupTimer) groupTimers.push_back(timer->interval);
    EXPECT_EQ(groupTimers, (std::vector<std::uint32_t>{USER_TIMER_MAXIMUM}));
    // The session's end ends the operation.
    const std::size_t before = fired_.size();
    ASSERT_EQ(QcoDisconnect(instance_), QcoCode::kOk);
    FiredUntil(29, before);
    EXPECT_EQ(PlatSess_IsGroupOperationPending("G2"), 0u);
}

TEST_F(Connect, ChannelsEchoAndTheCountersCountThem) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    std::uint32_t count = 0;
    ASSERT_EQ(QcoGetChannelCount(instance_, &count), QcoCode::kOk);
    EXPECT_EQ(count, 2u);
    char name[8] = {};
    ASSERT_EQ(QcoGetChannelName(instance_, 1, name, sizeof name), QcoCode::kOk);
    EXPECT_STREQ(name, "ECHO2");
    EXPECT_EQ(QcoGetChannelName(instance_, 1, name, 5), QcoCode::kBufferTooSmall);
    EXPECT_EQ(QcoSendChannelData(instance_, "ECHO1234", "x", 1), QcoCode::kBadArgument);  // 8 characters

    const std::size_t mark = fired_.size();
    ASSERT_EQ(QcoSendChannelData(instance_, "ECHO1", "hello", 5), QcoCode::kOk);
    FiredUntil(15, mark);
    std::uint32_t size = 0;
    ASSERT_EQ(QcoGetChannelDataSize(instance_, "ECHO1", &size), QcoCode::kOk);
    EXPECT_EQ(size, 5u);
    char data[16] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(QcoGetChannelData(instance_, "ECHO1", data, sizeof data, &length), QcoCode::kOk);
    EXPECT_EQ(std::string(data, length), "hello");

    struct Counter {
        std::uint32_t index;
        std::uint32_t value;
    };
    // Bytes in and out, frames in and out: the echo counts both ways.
    for (const Counter& row : {Counter{0, 5}, Counter{1, 5}, Counter{2, 1}, Counter{3, 1}}) {
        std::uint32_t value = 0;
        ASSERT_EQ(QcoGetSessionCounter(instance_, row.index, &value), QcoCode::kOk);
        EXPECT_EQ(value, row.value) << "counter " << row.index;
    }
    std::uint32_t value = 0;
    EXPECT_EQ(QcoGetSessionCounter(instance_, 9, &value), QcoCode::kBadIndex);

    // Data larger than the buffer: 98 and nothing copied.
    ASSERT_EQ(QcoSendChannelData(instance_, "ECHO1", "0123456789", 10), QcoCode::kOk);
    FiredUntil(15, mark + 1);
    std::memset(data, '#', sizeof data);
    EXPECT_EQ(QcoGetChannelData(instance_, "ECHO1", data, 4, &length), QcoCode::kDataExceedsBuffer);
    EXPECT_EQ(data[0], '#');
}

TEST_F(Connect, ScalingGoesThroughItsGate) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    ASSERT_EQ(QcoScalePercent(instance_, 150), QcoCode::kOk);
    EXPECT_EQ(Query(Engine(), "scaling").rfind("1 150 ", 0), 0u) << Query(Engine(), "scaling");
    ASSERT_EQ(QcoScaleDisable(instance_), QcoCode::kOk);
    EXPECT_EQ(Query(Engine(), "scaling").rfind("0 150 ", 0), 0u);
    // The engine has no scaling dialog: the fixed code, and its raw answer is outside the client-error range.
    EXPECT_EQ(QcoScaleDialog(instance_), QcoCode::kSdkCallFailed);
    EXPECT_EQ(QcoInst_GetLastClientError(instance_), 0u);

    instance_->passThrough = 1;
    EXPECT_EQ(QcoScaleToFit(instance_), QcoCode::kScalingPassThrough);
    EXPECT_EQ(QcoScaleToFitIfAllowed(instance_), QcoCode::kScalingPassThrough);
    instance_->passThrough = 0;
    EXPECT_EQ(Query(Engine(), "scaling").rfind("0 150 ", 0), 0u);  // nothing reached the engine

    ASSERT_EQ(QcoSetSessionSize(instance_, 16, 800, 600, 0), QcoCode::kOk);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    ASSERT_EQ(QcoGetSessionGeometry(instance_, &width, &height, &depth), QcoCode::kOk);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    EXPECT_EQ(QcoSetSessionSize(instance_, 16, 63, 600, 0), QcoCode::kOk);  // below the smallest: nothing sent
    ASSERT_EQ(QcoGetSessionGeometry(instance_, &width, &height, &depth), QcoCode::kOk);
    EXPECT_EQ(width, 800u);
}

TEST_F(Connect, SecurityAndInputSettingsReachTheEngine) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    EXPECT_EQ(QcoSetCDMSecuritySettings(instance_, 8), QcoCode::kBadArgument);
    ASSERT_EQ(QcoSetCDMSecuritySettings(instance_, 7), QcoCode::kOk);
    std::uint32_t value = 0;
    ASSERT_EQ(QcoGetCDMSecuritySettings(instance_, &value), QcoCode::kOk);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(QcoDisableKeyboardInput(instance_), QcoCode::kOk);
    ASSERT_EQ(QcoIsKeyboardInputEnabled(instance_, &value), QcoCode::kOk);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(QcoRunPublishedApplication(instance_, "Notes", "-n"), QcoCode::kOk);
    EXPECT_EQ(Query(Engine(), "apps"), "Notes -n\n");
}

TEST_F(Connect, OperationsWithoutASessionAnswer66AndLogoffReportsIt) {
    const char* version = nullptr;
    ASSERT_EQ(QcoGetInterfaceVersion(instance_, &version), QcoCode::kOk);
    EXPECT_STREQ(version, "2.18");
    std::uint32_t count = 0;
    EXPECT_EQ(QcoGetChannelCount(instance_, &count), QcoCode::kNotConnected);
    EXPECT_EQ(QcoScaleUp(instance_), QcoCode::kNotConnected);
    EXPECT_EQ(QcoLogoff(instance_), QcoCode::kNotConnected);
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kNotConnected);
    EXPECT_EQ(FiredUntil(14), (std::vector<std::uint32_t>{14}));
    // Channels are named before a launch.
    ASSERT_EQ(QcoCreateChannels(instance_, "ECHO3"), QcoCode::kOk);
    char channels[32] = {};
    ASSERT_EQ(QcoPropApi_GetPropValue(instance_, "VirtualChannels", channels, sizeof channels), QcoCode::kOk);
    EXPECT_STREQ(channels, "ECHO3");
}

TEST_F(Connect, AClickOnTheIdleEmbeddedControlConnectsTheSessionIntoIt) {
    HWND host = ::CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 420, 340, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    QcoInst_SetLaunchMode(instance_, 0);
    ASSERT_EQ(QcoDisp_CreateControlWindow(instance_, host, 400, 300), QcoCode::kOk);
    HWND control = QcoWnd_GetControlWindow(instance_);
    ASSERT_NE(control, nullptr);
    HoldLaunchText(kLaunchText);
    QcoInst_SetState(instance_, qco::kStateInitialProps, 1);  // the gate stays shut: nothing launched it yet

    FiredUntil(qco::EventInitialProp);  // the window's own events come before
    const std::size_t clicked = fired_.size();
    ::SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(FiredUntil(qco::EventLogin, clicked), (std::vector<std::uint32_t>{10, 33, 11, 1, 3}));

    // The engine was given the control window as its parent and the control's size as the desktop it wants.
    RECT client{};
    ::GetClientRect(control, &client);
    const std::string window =
        FormatString("%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(control)));
    const std::string pairs = Query(Engine(), "pairs");
    EXPECT_EQ(pairs.substr(pairs.size() - window.size() - 12), "PLUGINHWND=" + window + "\n") << pairs;
    const std::string text = Query(Engine(), "text");
    EXPECT_NE(text.find(FormatString("DesiredHRES=%ld", client.right)), std::string::npos) << text;
    EXPECT_NE(text.find(FormatString("DesiredVRES=%ld", client.bottom)), std::string::npos);
    EXPECT_NE(text.find("ZWLMode=OFF"), std::string::npos);
    EXPECT_TRUE(PumpUntil([&] { return Query(Engine(), "window").rfind(window + " ", 0) == 0; }))
        << Query(Engine(), "window");

    const std::size_t mark = fired_.size();
    ASSERT_EQ(QcoDisconnect(instance_), QcoCode::kOk);
    FiredUntil(qco::EventDisconnect, mark);
    QcoDisp_DeleteWindow(instance_);
    ::DestroyWindow(host);
}

TEST_F(Connect, AControlAttachesToARunningSessionThatNoControlOwns) {
    const std::uint32_t orphan = LaunchUnowned();
    ASSERT_NE(orphan, kJcmNoSession);

    EXPECT_EQ(EngCtl_StartMonitoringSession(instance_, 0x7FFF0000), QcoCode::kEngineSessionUnknown);
    ASSERT_EQ(EngCtl_StartMonitoringSession(instance_, orphan), QcoCode::kOk);
    EXPECT_EQ(Engine(), orphan);
    EXPECT_TRUE(QcoInst_IsSessionConnected(instance_));
    EXPECT_NE(WinIpc_FindPendingByEngineId(orphan), nullptr);
    // Now a control owns it; and this connection owns it, so the control does not let it go.
    EXPECT_EQ(EngCtl_StartMonitoringSession(instance_, orphan), QcoCode::kSessionConnected);
    EXPECT_EQ(EngCtl_StopMonitoringSession(instance_, orphan), 1u);
    EXPECT_EQ(Engine(), orphan);
}

TEST_F(Connect, ASessionThatAnotherControlIsReconnectingCannotBeAttached) {
    const std::uint32_t engine = LaunchUnowned();
    ASSERT_NE(engine, kJcmNoSession);
    // While the engine reconnects it, the session has left the pending launches and waits in the reconnect registry
    // for the control that owns it.
    QcoInstance owner = nullptr;
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &owner), QcoCode::kOk);
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        ASSERT_EQ(SdkEvt_RegisterSession(engine, owner), QcoCode::kOk);
    }
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine), nullptr);
    EXPECT_EQ(WinIpc_FindInstanceByEngineId(engine), owner);

    EXPECT_EQ(EngCtl_StartMonitoringSession(instance_, engine), QcoCode::kSessionConnected);
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine), nullptr);
    EXPECT_FALSE(QcoInst_IsSessionConnected(instance_));

    EXPECT_EQ(SdkEvt_TakeRegisteredInstance(engine), owner);
    EXPECT_EQ(WinIpc_FindInstanceByEngineId(engine), nullptr);
    QcoInst_Destroy(owner);
}

TEST_F(Connect, LiveMonitoringNeedsThePolicyAndLetsGoOfAnotherProgramsSession) {
    const std::uint32_t engine = SessionOfAnotherProgram();
    ASSERT_NE(engine, kJcmNoSession);

    struct Policy {
        DWORD type;  // REG_NONE: no value
        const char* data;
        DWORD size;
    };
    const DWORD two = 2;
    for (const Policy& row : {Policy{REG_NONE, nullptr, 0}, Policy{REG_DWORD, reinterpret_cast<const char*>(&two), 4},
                              Policy{REG_SZ, "1", 2}}) {
        SCOPED_TRACE(row.type);
        ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kMonitoringPolicy, "AllowLiveMonitoring");
        if (row.type != REG_NONE) {
            ASSERT_EQ(::RegSetKeyValueA(HKEY_LOCAL_MACHINE, kMonitoringPolicy, "AllowLiveMonitoring", row.type,
                                        row.data, row.size),
                      ERROR_SUCCESS);
        }
        EXPECT_EQ(QcoStartMonitoringJcmSession(instance_, engine, 0), QcoCode::kLiveMonitoringDenied);
        EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kLiveMonitoringDenied);
        EXPECT_EQ(QcoStopMonitoringJcmSession(instance_, engine), QcoCode::kLiveMonitoringDenied);
        EXPECT_TRUE(Engines().empty());
    }

    const DWORD allowed = 1;
    ASSERT_EQ(::RegSetKeyValueA(HKEY_LOCAL_MACHINE, kMonitoringPolicy, "AllowLiveMonitoring", REG_DWORD, &allowed,
                                sizeof allowed),
              ERROR_SUCCESS);
    ASSERT_EQ(QcoStartMonitoringJcmSession(instance_, engine, 0), QcoCode::kOk);
    EXPECT_EQ(Engine(), engine);
    EXPECT_TRUE(QcoInst_IsSessionConnected(instance_));
    // The session belongs to the other program's connection: the control lets it go and it runs on.
    ASSERT_EQ(QcoStopMonitoringJcmSession(instance_, engine), QcoCode::kOk);
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kOk);
    EXPECT_TRUE(Engines().empty());
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine), nullptr);
    EXPECT_FALSE(QcoInst_IsSessionConnected(instance_));
    JcmSession* info = nullptr;
    EXPECT_EQ(JCMGetSessionInfo(engine, &info), 0u);
    if (info != nullptr) JCMFreeQELSession(1, info);
    EXPECT_EQ(QcoStopMonitoringJcmSession(instance_, engine), QcoCode::kNotConnected);
}

TEST_F(Connect, TheAddressObjectAnswersTheMachinesNameAndAddresses) {
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected), 0);
    char name[256] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(QcoGetClientNetworkName(instance_, name, sizeof name, &length), QcoCode::kOk);
    EXPECT_STREQ(name, expected);
    EXPECT_EQ(length, std::strlen(expected));
    EXPECT_EQ(QcoGetClientNetworkName(instance_, name, 2, &length), QcoCode::kBufferTooSmall);
    EXPECT_EQ(length, std::strlen(expected) + 1);  // the size needed

    std::uint32_t count = 0;
    ASSERT_EQ(QcoGetClientAddressCount(instance_, &count), QcoCode::kOk);
    ASSERT_GT(count, 0u);
    char address[65] = {};
    ASSERT_EQ(QcoGetClientAddress(instance_, 0, address, sizeof address, &length), QcoCode::kOk);
    EXPECT_EQ(length, std::strlen(address));
    EXPECT_EQ(QcoGetClientAddress(instance_, count, address, sizeof address, &length), QcoCode::kBadArgument);

    // A missing count is refused and recorded, as every answer of these entries is.
    ASSERT_EQ(QcoGetClientAddressCount(instance_, &count), QcoCode::kOk);
    EXPECT_EQ(QcoGetClientAddressCount(instance_, nullptr), QcoCode::kBadArgument);
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kBadArgument);
}

TEST_F(Connect, AReconnectKeepsTheSessionAndADyingEngineEndsItOnce) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    const std::uint32_t engine = Engine();
    std::size_t mark = fired_.size();
    for (const char* line : {"state 21", "state 22"}) ASSERT_EQ(JcmStandIn_Raise(engine, line), 0u);
    EXPECT_EQ(FiredUntil(41, mark), (std::vector<std::uint32_t>{44, 41}));
    EXPECT_NE(WinIpc_FindPendingByEngineId(engine), nullptr);

    mark = fired_.size();
    ASSERT_EQ(JcmStandIn_Raise(engine, "die"), 0u);
    EXPECT_EQ(FiredUntil(qco::EventDisconnect, mark), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine), nullptr);
    EXPECT_FALSE(QcoInst_IsSessionConnected(instance_));
}

TEST_F(Connect, AnInstanceDestroyedWhileReportsArriveEndsCleanly) {
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    const std::uint32_t engine = Engine();
    for (int round = 0; round < 40; ++round) ASSERT_EQ(JcmStandIn_Raise(engine, "state 27"), 0u);
    ASSERT_EQ(JcmStandIn_Raise(engine, "error 5 0 refused"), 0u);  // an end that runs after the launch lock
    ASSERT_EQ(QcoInst_Destroy(instance_), QcoCode::kOk);
    instance_ = nullptr;
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine), nullptr);

    // The engine lives on; its reports reach nobody, and a new control launches as before.
    ASSERT_EQ(JcmStandIn_Raise(engine, "state 27"), 0u);
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &instance_), QcoCode::kOk);
    QcoInst_SetLaunchMode(instance_, 1);
    fired_.clear();
    HoldLaunchText(kLaunchText);
    ConnectAndLogOn();
    JCMDisconnectSession(engine);
}

}  // namespace
