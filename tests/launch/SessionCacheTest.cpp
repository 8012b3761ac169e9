#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PendingLaunches.h"
#include "launch/SdkLinkFixture.h"
#include "qco/platform/HeadlessSession.h"
#include "qco/platform/PlatSess.h"
#include "qco/platform/SessionCache.h"
#include "support/BesideProgram.h"

namespace {

constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\n";

std::string UniqueId(const char* stem) { return std::string(stem) + "-" + std::to_string(::GetTickCount()); }

std::vector<JcmSession> EngineSessions() {
    std::uint32_t count = 0;
    JcmSession* sessions = nullptr;
    std::vector<JcmSession> all;
    if (JCMEnumerateSessions(&count, &sessions) == JcmResult::kOk && sessions != nullptr) {
        all.assign(sessions, sessions + count);
        JCMFreeQELSession(count, sessions);
    }
    return all;
}

std::string TextItem(std::uint32_t engine, std::uint32_t item) {
    char text[kSessionIdChars + 1] = {};
    JCMPrivateSE_GetEngineData(engine, item, kSessionIdChars, text);
    return text;
}

std::uint32_t U32Item(std::uint32_t engine, std::uint32_t item) {
    std::uint32_t value = 0;
    JCMPrivateSE_GetEngineData(engine, item, sizeof value, &value);
    return value;
}

std::uint32_t EngineWithId(const std::string& id) {
    for (const JcmSession& session : EngineSessions())
        if (TextItem(session.sessionId, SessionItem::kSessionId) == id) return session.sessionId;
    return kJcmNoSession;
}

std::string Query(std::uint32_t engine, const char* what) {
    char text[512] = {};
    JcmStandIn_Query(engine, what, text, sizeof text);
    return text;
}

// A control with the SDK link up; its events are kept by code.
class SessionCache : public SdkLinkedInstanceTest {
protected:
    CQCOPlatSess* Plat() const { return QcoInst_GetSessionObject(instance_)->plat; }

    // A session of this control, connected, with its id published.
    std::uint32_t Connect(const std::string& id) {
        QcoPropApi_SetProp(instance_, "SessionId", id.c_str());
        const std::uint32_t engine = LaunchEngine(kLaunchText);
        EXPECT_NE(QcoSess_NewSessionRecord(instance_, engine, kSessionEmbedded), 0u);
        EXPECT_EQ(WinIpc_AddPendingLaunch(instance_, engine), QcoCode::kOk);
        EXPECT_TRUE(PumpUntil([&] { return QcoInst_IsSessionConnected(instance_) && EngineWithId(id) == engine; }));
        return engine;
    }

    // Runs the other process to its end; its exit code.
    static DWORD RunChild(const std::string& id, const std::string& user) {
        std::string command = "\"" + BesideProgram("session_cache_child.exe") + "\" " + id + " " + user;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            return 0xFFFFFFFF;
        const UniqueHandle processHandle(process.hProcess);
        const UniqueHandle threadHandle(process.hThread);
        if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) return 0xFFFFFFFE;
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        return code;
    }
};

TEST_F(SessionCache, AnotherProcessReattachesTheCachedSessionWithItsProperties) {
    const std::string id = UniqueId("two-process");
    ASSERT_EQ(RunChild(id, "alice-cached"), 0u);

    const std::uint32_t engine = EngineWithId(id);
    ASSERT_NE(engine, kJcmNoSession);
    engines_.push_back(engine);
    EXPECT_EQ(U32Item(engine, SessionItem::kSessionState), kEngineSessionDetached);
    EXPECT_EQ(Query(engine, "snapshot"), "held\n");
    BOOL detached = FALSE;
    ASSERT_EQ(PlatSess_IsSessionDetached(Plat(), id.c_str(), &detached), QcoCode::kOk);
    EXPECT_TRUE(detached);

    const std::size_t sessionsBefore = EngineSessions().size();
    QcoPropApi_SetProp(instance_, "SessionId", id.c_str());
    QcoPropApi_SetProp(instance_, "SessionCacheEnable", "TRUE");
    // Connect, as a host would once the control shows: the gate reattaches the cached session and launches none.
    QcoInst_ClearStateFlags(instance_, qco::kBlockInitialProps | qco::kBlockNotDisplayed);
    ASSERT_EQ(QcoInst_GetConnectBlockers(instance_), qco::kBlockLaunched);
    const QcoStatus connected = QcoInst_TryConnect(instance_, 0);
    EXPECT_NE(connected, QcoCode::kOk);
    EXPECT_NE(connected, QcoCode::kEngineNotReady);  // what a launch would answer here

    // The same engine session, with the first control's properties, and no new one.
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), engine);
    char user[64] = {};
    ASSERT_EQ(QcoPropApi_GetPropValue(instance_, "Username", user, sizeof user), QcoCode::kOk);
    EXPECT_STREQ(user, "alice-cached");
    EXPECT_EQ(EngineSessions().size(), sessionsBefore);
    EXPECT_TRUE(QcoInst_IsSessionConnected(instance_));
    EXPECT_NE(QcoInst_GetConnectBlockers(instance_) & qco::kBlockConnected, 0u);
    EXPECT_EQ(Query(engine, "snapshot"), "none\n");
    EXPECT_EQ(U32Item(engine, SessionItem::kSessionState), kEngineSessionAttached);
    EXPECT_TRUE(Fired(35));

    // The engine now reports to this control.
    std::uint32_t mine = 0;
    ASSERT_EQ(JCMGetMyConnectionID(&mine), 0u);
    JcmSession* info = nullptr;
    ASSERT_EQ(JCMGetSessionInfo(engine, &info), 0u);
    EXPECT_EQ(info->connectionId, mine);
    JCMFreeQELSession(1, info);
    ASSERT_EQ(JcmStandIn_Raise(engine, "state 11"), 0u);
    EXPECT_TRUE(Fired(5));
}

TEST_F(SessionCache, DetachingRefusesWhatItCannotCache) {
    EXPECT_EQ(CacheSessionOnRelease(Plat(), "nobody"), QcoCode::kNotConnected);
    const std::uint32_t engine = Connect(UniqueId("refusals"));
    QcoPropApi_SetProp(instance_, "SessionCacheTimeout", "0");
    EXPECT_EQ(CacheSessionOnRelease(Plat(), nullptr), QcoCode::kCacheTimeoutZero);
    QcoPropApi_SetProp(instance_, "SessionCacheTimeout", "300");
    QcoPropApi_DeleteProp(instance_, "SessionId");
    EXPECT_EQ(CacheSessionOnRelease(Plat(), std::string(256, 'x').c_str()), QcoCode::kBadSessionIdText);
    // Nothing was cached on the way.
    EXPECT_EQ(U32Item(engine, SessionItem::kSessionState), kEngineSessionAttached);
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), engine);
}

TEST_F(SessionCache, ADetachedSessionComesBackToTheSameControl) {
    const std::string id = UniqueId("same-control");
    const std::uint32_t engine = Connect(id);
    QcoPropApi_SetProp(instance_, "SessionCacheTimeout", "9000");
    ASSERT_EQ(CacheSessionOnRelease(Plat(), nullptr), QcoCode::kOk);

    CacheRequestItem request{};
    ASSERT_EQ(JCMPrivateSE_GetEngineData(engine, SessionItem::kCacheRequest, sizeof request, &request), 0u);
    EXPECT_EQ(request.timeoutSeconds, kMaxCacheTimeout);
    EXPECT_STREQ(request.id, id.c_str());
    EXPECT_EQ(request.idLength, id.size());
    EXPECT_TRUE(Fired(36));
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), kJcmNoSession);
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine), nullptr);
    std::uint32_t cached = 0;
    ASSERT_EQ(PlatSess_GetCachedSessionCount(Plat(), &cached), QcoCode::kOk);
    EXPECT_GE(cached, 1u);

    // An id that no cached session carries finds nothing and changes nothing.
    EXPECT_EQ(PlatSess_ReattachById(Plat(), "no-such-session"), QcoCode::kOk);
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), kJcmNoSession);

    // Launched stand-alone: the session comes back as stand-alone, and the engine keeps its own window.
    LaunchFlagsItem flags{sizeof(LaunchFlagsItem), 1, 0, kLaunchFlagStandAlone};
    ASSERT_EQ(JCMPrivateSE_SetEngineData(engine, SessionItem::kLaunchFlags, sizeof flags, &flags), 0u);
    ASSERT_EQ(PlatSess_ReattachById(Plat(), id.c_str()), QcoCode::kOk);
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), engine);
    PlatSessRecord* record = static_cast<PlatSessRecord*>(Plat()->sessions->first);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, kSessionStandAlone);
    EXPECT_EQ(Query(engine, "window").rfind("0 ", 0), 0u) << Query(engine, "window");
    EXPECT_TRUE(Fired(35));

    // Attached now: a second reattach does not take it.
    BOOL attached = FALSE;
    ASSERT_EQ(PlatSess_IsSessionAttached(Plat(), id.c_str(), &attached), QcoCode::kOk);
    EXPECT_TRUE(attached);
    EXPECT_EQ(PlatSess_ReattachById(Plat(), id.c_str()), QcoCode::kSessionConnected);
}

// A stand-alone control's gate ignores the connected and launching sessions: a cached session that the gate takes
// over counts as the control's launch, so no second session is launched beside it.
TEST_F(SessionCache, AStandAloneControlThatTakesOverACachedSessionLaunchesNoOther) {
    QcoInst_SetLaunchMode(instance_, 1);
    const std::string id = UniqueId("stand-alone");
    const std::uint32_t engine = Connect(id);
    QcoPropApi_SetProp(instance_, "SessionCacheTimeout", "300");
    ASSERT_EQ(CacheSessionOnRelease(Plat(), nullptr), QcoCode::kOk);
    LaunchFlagsItem flags{sizeof(LaunchFlagsItem), 1, 0, kLaunchFlagStandAlone};
    ASSERT_EQ(JCMPrivateSE_SetEngineData(engine, SessionItem::kLaunchFlags, sizeof flags, &flags), 0u);

    QcoPropApi_SetProp(instance_, "SessionCacheEnable", "TRUE");
    QcoInst_ClearStateFlags(instance_, qco::kBlockAll & ~qco::kBlockLaunched);
    const std::size_t sessionsBefore = EngineSessions().size();
    EXPECT_EQ(QcoInst_TryConnect(instance_, 0), QcoCode::kAlreadyLaunched);
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), engine);
    EXPECT_EQ(EngineSessions().size(), sessionsBefore) << "a session was launched beside the one taken over";
    EXPECT_TRUE(Fired(35));
}

// A control's release keeps its connected session in the cache and attaches nothing again on its way out.
TEST_F(SessionCache, AReleaseLeavesItsSessionInTheCache) {
    QcoPropApi_SetProp(instance_, "SessionCacheEnable", "TRUE");
    QcoPropApi_SetProp(instance_, "SessionCacheTimeout", "300");
    // Two sessions: the release caches the one on show and ends the other, whose end tries to connect.
    const std::uint32_t engines[] = {Connect(UniqueId("behind")), Connect(UniqueId("release"))};
    // What the gate needs to try the cache at that connect.
    QcoInst_ClearStateFlags(instance_, qco::kBlockInitialProps | qco::kBlockNotDisplayed | qco::kBlockConnected);
    ASSERT_EQ(QcoInst_Destroy(instance_), QcoCode::kOk);
    instance_ = nullptr;
    std::vector<std::uint32_t> cached;
    for (const std::uint32_t engine : engines)
        if (U32Item(engine, SessionItem::kSessionState) == kEngineSessionDetached &&
            Query(engine, "snapshot") == "held\n")
            cached.push_back(engine);
    EXPECT_EQ(cached.size(), 1u) << "the release took its cached session back";
}

TEST_F(SessionCache, AConnectedSessionsFactsArePublishedToTheEngine) {
    const std::string id = UniqueId("facts");
    const std::uint32_t engine = Connect(id);
    EXPECT_EQ(U32Item(engine, SessionItem::kSessionState), kEngineSessionAttached);
    LaunchFlagsItem flags{};
    ASSERT_EQ(JCMPrivateSE_GetEngineData(engine, SessionItem::kLaunchFlags, sizeof flags, &flags), 0u);
    EXPECT_EQ(flags.size, sizeof flags);
    EXPECT_EQ(flags.flags, 0u);

    EXPECT_EQ(PlatSess_SetSessionGroupId(Plat(), "Team A"), QcoCode::kOk);
    EXPECT_EQ(TextItem(engine, SessionItem::kGroupId), "Team A");
    EXPECT_EQ(PlatSess_SetSessionId(Plat(), "renamed"), QcoCode::kOk);
    EXPECT_EQ(TextItem(engine, SessionItem::kSessionId), "renamed");
    EXPECT_EQ(PlatSess_SetSessionId(Plat(), ""), QcoCode::kBadSessionIdText);
    BOOL running = FALSE;
    ASSERT_EQ(PlatSess_IsSessionRunning(Plat(), "renamed", &running), QcoCode::kOk);
    EXPECT_TRUE(running);
    EXPECT_EQ(PlatSess_IsSessionRunning(Plat(), "renamed", nullptr), QcoCode::kBadArgument);

    GUID guid{};
    EXPECT_EQ(PlatSess_GetSessionGuid(Plat(), QcoSess_GetCurrentId(instance_), &guid), QcoCode::kOk);
    EXPECT_NE(guid, GUID{});
    EXPECT_EQ(PlatSess_GetSessionGuid(Plat(), 99, &guid), QcoCode::kNoSuchSession);
}

TEST_F(SessionCache, TheHeadlessInterfaceComesOnlyWithAnOutputMode) {
    Connect(UniqueId("headless"));
    QcoInst_SetEngineLinkReady(instance_, 1);
    void* object = nullptr;
    EXPECT_EQ(PlatSess_GetHeadlessInterface(Plat(), &object), QcoCode::kNoOutputMode);
    QcoPropApi_SetProp(instance_, "OutputMode", "2");
    ASSERT_EQ(PlatSess_GetHeadlessInterface(Plat(), &object), QcoCode::kOk);
    ASSERT_NE(object, nullptr);
    static_cast<IUnknown*>(object)->Release();
    // Output mode 2 asks the engine to secure the headless session.
    std::uint32_t security = 0;
    ASSERT_EQ(PlatSess_GetHeadlessSecurityFlags(Plat(), &security), QcoCode::kOk);
    EXPECT_NE(security & 2u, 0u);
    QcoInst_SetEngineLinkReady(instance_, 0);
    EXPECT_EQ(PlatSess_GetHeadlessSecurityFlags(Plat(), &security), QcoCode::kEngineNotReady);
}

TEST_F(SessionCache, AFullCacheLetsTheSessionsWithTheLeastTimeLeftGo) {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "cache-limit\\";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    const std::string settings = folder + "APPSRV.INI";
    QcoInst_SetAppsrvIniPath(instance_, settings.c_str());
    const auto running = [](std::uint32_t engine) {
        for (const JcmSession& session : EngineSessions())
            if (session.sessionId == engine) return true;
        return false;
    };

    struct Case {
        const char* limit;  // null: the settings file names none
        std::size_t cached;
        std::size_t evicted;
    };
    for (const Case& row : {Case{"2", 3, 2}, Case{nullptr, 7, 3}}) {
        SCOPED_TRACE(row.cached);
        ::DeleteFileA(settings.c_str());
        if (row.limit != nullptr) {
            ASSERT_TRUE(::WritePrivateProfileStringA("QDClient", "SessionCacheLimit", row.limit, settings.c_str()));
        }

        // Sessions of other controls, cached one after another with the same time-out.
        std::vector<std::uint32_t> cached;
        for (std::size_t i = 0; i < row.cached; ++i) {
            const std::uint32_t engine = LaunchEngine(kLaunchText);
            ASSERT_NE(engine, kJcmNoSession);
            CacheRequestItem request{sizeof(CacheRequestItem), 1, 0, 60, 1, "x"};
            ASSERT_EQ(JCMPrivateSE_SetEngineData(engine, SessionItem::kCacheRequest, sizeof request, &request), 0u);
            ASSERT_EQ(JCMPrivateSE_SetEngineData(engine, SessionItem::kDetached, 0, nullptr), 0u);
            // The next one is cached only once this one has less time left than a fresh one would have.
            ASSERT_TRUE(PumpUntil([&] { return U32Item(engine, SessionItem::kCacheTimeLeft) < 59900; }));
            cached.push_back(engine);
        }
        std::uint32_t count = 0;
        ASSERT_EQ(PlatSess_GetCachedSessionCount(Plat(), &count), QcoCode::kOk);
        ASSERT_EQ(count, row.cached);

        // Caching one more makes room first: the oldest go, down to one below the limit.
        const std::uint32_t mine = Connect(UniqueId("limit"));
        ASSERT_EQ(CacheSessionOnRelease(Plat(), nullptr), QcoCode::kOk);
        EXPECT_TRUE(PumpUntil([&] {
            for (std::size_t i = 0; i < row.evicted; ++i)
                if (running(cached[i])) return false;
            return true;
        }));
        for (std::size_t i = row.evicted; i < row.cached; ++i) EXPECT_TRUE(running(cached[i])) << i;
        EXPECT_EQ(U32Item(mine, SessionItem::kSessionState), kEngineSessionDetached);

        for (const std::uint32_t engine : engines_) JCMDisconnectSession(engine);
        engines_.clear();
        ASSERT_TRUE(
            PumpUntil([&] { return PlatSess_GetCachedSessionCount(Plat(), &count) != QcoCode::kOk || count == 0; }));
    }
    ::DeleteFileA(settings.c_str());
}

TEST_F(SessionCache, TheFeatureSwitchInTheSettingsFileRefusesEveryCacheOperation) {
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "cache-switch\\APPSRV.INI";
    ::CreateDirectoryA((std::string(folder) + "cache-switch").c_str(), nullptr);
    ASSERT_TRUE(::WritePrivateProfileStringA("QDClient", "DisableSessionCacheFeature", "Yes", path.c_str()));
    QcoInst_SetAppsrvIniPath(instance_, path.c_str());
    std::uint32_t count = 0;
    BOOL answer = FALSE;
    EXPECT_EQ(PlatSess_GetCachedSessionCount(Plat(), &count), QcoCode::kCacheFeatureDisabled);
    EXPECT_EQ(PlatSess_IsSessionRunning(Plat(), "x", &answer), QcoCode::kCacheFeatureDisabled);
    EXPECT_EQ(PlatSess_ReattachById(Plat(), "x"), QcoCode::kCacheFeatureDisabled);
    EXPECT_EQ(PlatSess_SetSessionId(Plat(), "x"), QcoCode::kCacheFeatureDisabled);
    ::DeleteFileA(path.c_str());
}

TEST(SessionCacheEviction, TheSessionWithTheSmallestShareOfTimeLeftGoesFirst) {
    struct Case {
        std::vector<CachedSessionTimes> sessions;
        int victim;
    };
    const Case cases[] = {
        {{{150000, 300}, {30000, 300}, {90000, 300}}, 1},  // 50 %, 10 %, 30 %
        {{{30000, 300}, {30000, 300}}, 0},                 // a tie: the earlier one
        {{{1000, 0}, {290000, 300}}, 1},                   // no time-out: passed over
        {{{3100000, 300}}, -1},                            // more than all of its time left: none
        {{{60000, 60}, {300000, 600}}, 1},                 // 100 % and 50 %
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.victim);
        EXPECT_EQ(PlatSess_ChooseEvictionVictim(c.sessions.data(), c.sessions.size()), c.victim);
    }
}

}  // namespace
