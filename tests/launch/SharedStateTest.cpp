// Several controls of one page, each on a thread of its own, against what the launch side keeps for the whole
// process: the settings read cache, the integrity answer, the current folder around the name module's load and
// the owner of an engine session. Each test repeats its moment many times; the heaps are validated at the end.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "launch/ControlThread.h"
#include "qco/ConnectionFile.h"
#include "qco/Enumerations.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/LaunchConfig.h"
#include "qco/platform/LaunchFile.h"
#include "qco/platform/PendingLaunches.h"
#include "runtime/Owners.h"
#include "runtime/settings/Settings.h"
#include "support/BesideProgram.h"

namespace {

constexpr int kControls = 4;
constexpr char kDeskText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\n";

// A value of each control's own, long enough that a copy of it takes a while.
std::string OwnValue(int control) { return std::string(200, static_cast<char>('A' + control)); }

// Each control asks a browser of its own, which knows one more server than the previous control's.
std::string OwnBrowser(int control) { return "browser" + std::to_string(control) + ".example:8080"; }
std::vector<std::string> OwnServers(int control) {
    std::vector<std::string> names;
    for (int index = 0; index <= control; ++index)
        names.push_back("desk" + std::to_string(control) + "-" + std::to_string(index));
    return names;
}

// An enumeration of the servers gives exactly the control's own names.
bool EnumeratesItsOwnServers(QcoInstance instance, int control) {
    std::uint32_t handle = 0;
    std::uint32_t count = 0;
    bool own = QcoEnumerateServers(instance, &handle) == QcoCode::kOk &&
               QcoGetEnumNameCount(instance, handle, &count) == QcoCode::kOk;
    const std::vector<std::string> expected = OwnServers(control);
    own = own && count == expected.size();
    for (std::uint32_t index = 0; own && index < count; ++index) {
        const char* name = nullptr;
        own = QcoGetEnumNameByIndex(instance, handle, index, &name) == QcoCode::kOk && name != nullptr &&
              expected[index] == name;
    }
    QcoCloseEnumHandle(instance, handle);
    return own;
}

std::string CurrentFolder() {
    char folder[MAX_PATH + 1] = {};
    const DWORD length = ::GetCurrentDirectoryA(sizeof folder, folder);
    return std::string(folder, length);
}

void ExpectHeapsValid() {
    HANDLE heaps[64] = {};
    const DWORD count = ::GetProcessHeaps(64, heaps);
    for (DWORD index = 0; index < count && index < 64; ++index) EXPECT_TRUE(::HeapValidate(heaps[index], 0, nullptr));
}

// Runs `work` on every control at the same moment (each waits at a gate that opens once all are there) and waits
// until all have run it.
void AllAtOnce(std::vector<std::unique_ptr<ControlThread>>& controls,
               const std::function<void(ControlThread&, int)>& work) {
    const UniqueHandle gate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> waiting{0};
    std::vector<std::future<void>> done;
    for (int index = 0; index < static_cast<int>(controls.size()); ++index) {
        done.push_back(controls[static_cast<std::size_t>(index)]->Post([&, index](ControlThread& control) {
            ++waiting;
            ::WaitForSingleObject(gate.Get(), INFINITE);
            work(control, index);
        }));
    }
    while (waiting < static_cast<int>(controls.size())) std::this_thread::yield();
    ::SetEvent(gate.Get());
    for (std::future<void>& one : done) one.get();
}

// The client-object library, the SDK link, an engine folder with the name module, and four controls.
class SharedState : public ::testing::Test {
protected:
    void SetUp() override {
        InitEngineSdkLink();
        InitLaunchLock();
        ASSERT_EQ(QcoLib_Initialize(nullptr), QcoCode::kOk);
        Settings_GetApi(nullptr);
        ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
        startFolder_ = CurrentFolder();

        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "shared-engine\\";
        ::CreateDirectoryA(folder_.c_str(), nullptr);
        for (const char* file : {"webnames.dll", "MODULE.INI"})
            ASSERT_TRUE(::CopyFileA(BesideProgram(file).c_str(), (folder_ + file).c_str(), FALSE)) << file;
        for (int index = 0; index < kControls; ++index) {
            std::string servers;
            for (const std::string& name : OwnServers(index)) servers += (servers.empty() ? "" : ", ") + name;
            ASSERT_TRUE(::WritePrivateProfileStringA(OwnBrowser(index).c_str(), "Servers", servers.c_str(),
                                                     (folder_ + "WEBNAMES.INI").c_str()));
        }
        ASSERT_TRUE(::WritePrivateProfileStringA("QDClient", "HTTPBrowserAddress", "browser.example:8080",
                                                 (folder_ + "APPSRV.INI").c_str()));

        for (int index = 0; index < kControls; ++index) {
            controls_.push_back(std::make_unique<ControlThread>());
            ASSERT_EQ(controls_.back()->Created(), QcoCode::kOk);
        }
        AllAtOnce(controls_, [&](ControlThread& control, int index) { Prepare(control.Instance(), index); });
    }
    void TearDown() override {
        for (auto& control : controls_) {
            control
                ->Post([](ControlThread& own) {
                    WinIpc_RemovePendingForInstance(own.Instance());
                    DestroySessionConfiguration(own.Instance());
                    DestroyLaunchFileObject(own.Instance());
                })
                .get();
        }
        controls_.clear();
        for (const std::uint32_t engine : engines_) JCMDisconnectSession(engine);
        JcmStandIn_SetLaunchScript(nullptr);
        ReleaseEngineSdk();
        QcoGlobalTerm();
        TermLaunchLock();
        TermEngineSdkLink();
        EXPECT_EQ(CurrentFolder(), startFolder_);
        ExpectHeapsValid();
    }

    // A control with the engine folder, a launch text held in memory and a value of its own as an override.
    void Prepare(QcoInstance instance, int index) {
        QcoInst_SetEngineLinkReady(instance, 1);
        QcoInst_SetEngineDir(instance, folder_.c_str());
        QcoInst_SetAppsrvIniPath(instance, (folder_ + "APPSRV.INI").c_str());
        QcoSetModuleIniPath(instance, (folder_ + "MODULE.INI").c_str());
        ASSERT_EQ(QcoPropApi_SetProp(instance, "TransactionId", OwnValue(index).c_str()), QcoCode::kOk);
        ASSERT_EQ(QcoPropApi_SetProp(instance, "HTTPBrowserAddress", OwnBrowser(index).c_str()), QcoCode::kOk);
        ASSERT_EQ(QcoLaunchFile_BeginContent(instance), QcoCode::kOk);
        ASSERT_EQ(QcoLaunchFile_AppendToBuffer(instance, kDeskText, sizeof kDeskText - 1, nullptr), QcoCode::kOk);
        ASSERT_NE(*QcoInst_GetLaunchFileHandle(instance), nullptr);
        ASSERT_EQ(LoadLaunchConfiguration(instance, 1), QcoCode::kOk);
    }

    // A running session that no control owns, once its window is up.
    std::uint32_t LaunchUnowned() {
        std::string name = "QEL_CONTENTS";
        std::string text = kDeskText;
        JcmNameValuePair pair{name.data(), text.data()};
        std::uint32_t engine = kJcmNoSession;
        if (JcmStandIn_SetLaunchScript("") != 0 || JCMLaunchApplication_v2(1, &pair, &engine) != 0)
            return kJcmNoSession;
        engines_.push_back(engine);
        const bool shown = ControlThread::PumpUntil([&] {
            HWND window = nullptr;
            return JCMWindowSE_GetEngineMainWindow(engine, &window) == 0 && window != nullptr;
        });
        return shown ? engine : kJcmNoSession;
    }

    std::string startFolder_;
    std::string folder_;
    std::vector<std::unique_ptr<ControlThread>> controls_;
    std::vector<std::uint32_t> engines_;
};

TEST_F(SharedState, EachControlReadsItsOwnSettingWhileTheOthersReadTheirs) {
    constexpr int kRounds = 25000;
    std::atomic<int> wrong{0};
    AllAtOnce(controls_, [&](ControlThread& control, int index) {
        const std::string own = OwnValue(index);
        for (int round = 0; round < kRounds; ++round) {
            // A size query and the read that follows it: the pair the cache serves.
            const std::uint32_t size = Config_GetStringSizeCached(control.Instance(), "Server", "TransactionId", "");
            char value[kConfigValueChars] = {};
            const std::uint32_t length =
                Config_GetStringCached(control.Instance(), "Server", "TransactionId", "", value, sizeof value);
            if (size != own.size() + 1 || length != own.size() || own != value) ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0) << "of " << kControls * kRounds << " reads";
}

TEST_F(SharedState, FirstCallersAtOnceAllSeeTheProcesssOwnIntegrity) {
    // The answer is made once a process: each round is a fresh process whose first callers come together.
    std::string command = "\"" + BesideProgram("host_facts_child.exe") + "\"";
    constexpr int kRounds = 10;
    int wrongRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                     &process));
        const UniqueHandle processHandle(process.hProcess);
        const UniqueHandle threadHandle(process.hThread);
        ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        ASSERT_TRUE(::GetExitCodeProcess(process.hProcess, &code));
        ASSERT_NE(code, 100u) << "the child could not read its token";
        wrongRounds += code != 0 ? 1 : 0;
    }
    EXPECT_EQ(wrongRounds, 0) << "of " << kRounds << " processes";
}

TEST_F(SharedState, ControlsEnumeratingAtOnceLeaveTheCurrentFolderAsItWas) {
    constexpr int kRounds = 15;
    std::atomic<int> failed{0};
    AllAtOnce(controls_, [&](ControlThread& control, int index) {
        for (int round = 0; round < kRounds; ++round)
            if (!EnumeratesItsOwnServers(control.Instance(), index)) ++failed;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(CurrentFolder(), startFolder_);
}

TEST_F(SharedState, ControlsAttachingOneSessionAtOnceGiveItOneOwner) {
    const std::uint32_t engine = LaunchUnowned();
    ASSERT_NE(engine, kJcmNoSession);
    constexpr int kRounds = 100;
    int doubleOwners = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> attached{0};
        std::atomic<int> refused{0};
        std::atomic<int> asking{0};
        // The controls ask the engine about the session one after the other; the launch lock, which the test of
        // ownership takes, holds them together until the engine has answered what they asked before the test did.
        std::atomic<bool> holding{false};
        std::thread opener([&] {
            const CriticalSectionLock together(EngineLaunchLock());
            holding = true;
            while (asking < kControls) std::this_thread::yield();
            for (int ask = 0; ask < 2; ++ask) {
                JcmSession* info = nullptr;
                if (JCMGetSessionInfo(engine, &info) == 0 && info != nullptr) JCMFreeQELSession(1, info);
            }
        });
        while (!holding) std::this_thread::yield();
        AllAtOnce(controls_, [&](ControlThread& control, int) {
            ++asking;
            const QcoStatus status = EngCtl_StartMonitoringSession(control.Instance(), engine);
            if (status == QcoCode::kOk) ++attached;
            if (status == QcoCode::kSessionConnected) ++refused;
        });
        opener.join();
        EXPECT_EQ(attached + refused, kControls) << "round " << round;
        doubleOwners += attached > 1 ? 1 : 0;
        // Each control lets go of it again, as far as it took it.
        AllAtOnce(controls_, [&](ControlThread& control, int) {
            WinIpc_RemovePendingForInstance(control.Instance());
            const std::uint64_t session = QcoSess_FindByEngineId(control.Instance(), engine);
            if (session != 0) QcoSess_RemoveSession(control.Instance(), session);
        });
    }
    EXPECT_EQ(doubleOwners, 0) << "of " << kRounds << " rounds";
}

TEST_F(SharedState, ASessionSizeThatDoesNotFitTheEnginesRecordIsRefused) {
    const std::uint32_t engine = LaunchUnowned();
    ASSERT_NE(engine, kJcmNoSession);
    controls_[0]
        ->Post([&](ControlThread& control) {
            QcoInstance instance = control.Instance();
            ASSERT_EQ(EngCtl_StartMonitoringSession(instance, engine), QcoCode::kOk);
            ASSERT_EQ(EngCtl_SetSessionSize(instance, 16, 800, 600, 0), QcoCode::kOk);
            struct Case {
                std::uint32_t width;
                std::uint32_t height;
            };
            for (const Case& c : {Case{70000, 600}, Case{800, 65536}, Case{0xFFFFFFFF, 0xFFFFFFFF}}) {
                SCOPED_TRACE(c.width);
                EXPECT_EQ(EngCtl_SetSessionSize(instance, 16, c.width, c.height, 0), QcoCode::kBadArgument);
                std::uint32_t width = 0;
                std::uint32_t height = 0;
                std::uint32_t depth = 0;
                ASSERT_EQ(WinIpc_GetDesktopInfo(instance, &width, &height, &depth), QcoCode::kOk);
                EXPECT_EQ(width, 800u);
                EXPECT_EQ(height, 600u);
            }
            ASSERT_EQ(EngCtl_SetSessionSize(instance, 16, 65535, 700, 0), QcoCode::kOk);
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            std::uint32_t depth = 0;
            ASSERT_EQ(WinIpc_GetDesktopInfo(instance, &width, &height, &depth), QcoCode::kOk);
            EXPECT_EQ(width, 65535u);
        })
        .get();
}

// What a page's controls do together: each launches two sessions, switches between them, reads its launch
// settings, enumerates the servers and ends its sessions, on its own thread, while the others do the same. Every
// answer is the control's own; the current folder and the heaps are checked at the end.
TEST_F(SharedState, ControlsOnTheirOwnThreadsLaunchSwitchReadEnumerateAndEndTogether) {
    constexpr int kRounds = 3;
    constexpr int kReads = 3000;
    constexpr int kEnumerations = 5;
    std::atomic<int> wrong{0};
    const auto note = [&](bool right, const char* what, int index) {
        if (right) return;
        ++wrong;
        ADD_FAILURE() << "control " << index << ": " << what;
    };
    AllAtOnce(controls_, [&](ControlThread& control, int) {
        QcoInstance instance = control.Instance();
        QcoInst_SetLaunchMode(instance, 1);
        // The held launch text is the launch's: it stays in memory for every connect.
        QcoLaunchFile_BeginContent(instance);
        QcoLaunchFile_AppendContent(instance, kDeskText, sizeof kDeskText - 1, nullptr);
        QcoInst_SetState(instance, qco::kStateLaunchFileAccepted, 1);
        ControlThread::PumpUntil([&] { return !control.Fired().empty(); });  // the notice of the launch file
    });
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> shown{0};
        AllAtOnce(controls_, [&](ControlThread& control, int index) {
            QcoInstance instance = control.Instance();
            const std::string own = OwnValue(index);
            std::uint32_t engines[2] = {kJcmNoSession, kJcmNoSession};
            for (std::uint32_t& engine : engines) {
                const std::size_t mark = control.Fired().size();
                note(QcoRequestConnect(instance) == QcoCode::kOk, "connect", index);
                note(ControlThread::PumpUntil([&] { return control.FiredSince(qco::EventLogin, mark); }), "logon",
                     index);
                engine = QcoSess_GetEngineHandle(instance, 0);
            }
            std::uint32_t count = 0;
            note(QcoGetSessionCount(instance, &count) == QcoCode::kOk && count == 2, "two sessions", index);
            std::uint64_t first = QcoSess_FindByEngineId(instance, engines[0]);
            std::uint64_t second = QcoSess_FindByEngineId(instance, engines[1]);
            note(QcoSwitchSession(instance, first) == QcoCode::kOk, "switch to the first", index);
            note(QcoSess_GetEngineHandle(instance, 0) == engines[0], "the first shown", index);

            // The reads and enumerations of all the controls meet.
            ++shown;
            note(ControlThread::PumpUntil([&] { return shown == kControls; }), "the others' sessions", index);
            for (int read = 0; read < kReads; ++read) {
                char value[kConfigValueChars] = {};
                GetLaunchSettingString(instance, "TransactionId", "", value, sizeof value);
                const std::uint32_t size = Config_GetStringSizeCached(instance, "Server", "TransactionId", "");
                char cached[kConfigValueChars] = {};
                Config_GetStringCached(instance, "Server", "TransactionId", "", cached, sizeof cached);
                if (own != value || size != own.size() + 1 || own != cached) {
                    note(false, "its own setting", index);
                    break;
                }
            }
            for (int enumeration = 0; enumeration < kEnumerations; ++enumeration)
                note(EnumeratesItsOwnServers(instance, index), "its servers", index);

            // The session behind goes first, then the one on show.
            note(QcoSwitchSession(instance, second) == QcoCode::kOk, "switch back", index);
            JCMDisconnectSession(engines[0]);
            note(ControlThread::PumpUntil([&] { return QcoGetSessionCount(instance, &count) == 0 && count == 1; }),
                 "the first ended", index);
            const std::size_t mark = control.Fired().size();
            note(QcoDisconnect(instance) == QcoCode::kOk, "disconnect", index);
            note(ControlThread::PumpUntil([&] {
                     return control.FiredSince(qco::EventDisconnect, mark) &&
                            QcoGetSessionCount(instance, &count) == 0 && count == 0;
                 }),
                 "the second ended", index);
        });
        ASSERT_EQ(wrong, 0) << "round " << round;
        ASSERT_EQ(CurrentFolder(), startFolder_) << "round " << round;
    }
}

}  // namespace
