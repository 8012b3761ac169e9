#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Pal/Win32/Pal_Win32_Timing.h"

namespace {

std::vector<std::string> g_relays;
std::vector<std::string> g_dials;
std::vector<SOCKET> g_closed;

}  // namespace

extern "C" void __wrap_SslASock_SetRelayHost(const char* host, std::uint16_t port, std::uint32_t forced) {
    EXPECT_EQ(port, 443);
    EXPECT_EQ(forced, 1u);
    g_relays.emplace_back(host);
}

// Stands for the connect thread: it marks the connect in flight, as the real start does, and dials nothing.
extern "C" void __wrap_PathFsm_StartAsyncConnect(PathFsmCore* fsm, const PathCandidate* candidate) {
    fsm->asyncActive = 1;
    fsm->asyncCancelled = 0;
    g_dials.emplace_back(candidate->fqdn);
}

extern "C" void __wrap_PathFsm_CloseSocket(SOCKET socket) { g_closed.push_back(socket); }

namespace {

constexpr const char* kGateway = "gw.example.com";

class PathFsm : public ::testing::Test {
protected:
    void SetUp() override {
        g_relays.clear();
        g_dials.clear();
        g_closed.clear();
        m_fsm = PathFsm_GetInstance();
        ASSERT_EQ(m_fsm->state, PATH_STATE_INITIAL);
    }
    void TearDown() override {
        while (m_fsm->refCount > 0) PathFsm_Release(m_fsm);
    }

    void Dispatch(PathFsmEventType type) {
        auto event = std::make_unique<PathFsmEvent>();
        event->type = type;
        PathFsmCore_Dispatch(m_fsm, event.get());
    }
    void Init(const char* peer) {
        auto event = std::make_unique<PathFsmEvent>();
        event->type = PATH_EVENT_INIT;
        std::strcpy(event->payload.init.fqdn, kGateway);
        event->payload.init.port = 443;
        event->payload.init.protocol = IPPROTO_TCP;
        if (peer != nullptr) {
            event->payload.init.peerFamily = AF_INET;
            auto* address = reinterpret_cast<sockaddr_in*>(&event->payload.init.peerAddress);
            address->sin_family = AF_INET;
            ::inet_pton(AF_INET, peer, &address->sin_addr);
        }
        event->payload.init.pKpxSock = m_record.get();
        PathFsmCore_Dispatch(m_fsm, event.get());
    }
    void NewList(const char* text) {
        auto event = std::make_unique<PathFsmEvent>();
        event->type = PATH_EVENT_NEW_LIST;
        ASSERT_GT(PathFsm_ParseCandidateList(kGateway, text, &event->payload.list), 0);
        PathFsmCore_Dispatch(m_fsm, event.get());
    }
    void Switch(std::uint32_t reason, std::uint16_t latency = 0) {
        auto event = std::make_unique<PathFsmEvent>();
        event->type = PATH_EVENT_SWITCH_CANDIDATE;
        event->payload.switchCandidate = {reason, latency};
        PathFsmCore_Dispatch(m_fsm, event.get());
    }
    void ConnectSuccess(SOCKET socket) {
        auto event = std::make_unique<PathFsmEvent>();
        event->type = PATH_EVENT_CONNECT_SUCCESS;
        event->payload.socket = socket;
        PathFsmCore_Dispatch(m_fsm, event.get());
    }
    // READY with three candidates without addresses, then dialling the first of a top-3 plan.
    void DialFirstOfThree() {
        Init(nullptr);
        NewList("a.example.com;b.example.com;c.example.com");
        Switch(kPathReasonInitial);
        ASSERT_EQ(m_fsm->state, PATH_STATE_CONNECTING);
        ASSERT_EQ(g_dials, std::vector<std::string>{"a.example.com"});
        g_relays.clear();
        g_dials.clear();
    }

    PathFsmCore* m_fsm = nullptr;
    std::unique_ptr<KpxSock> m_record = std::make_unique<KpxSock>();
};

TEST_F(PathFsm, AnInitialSwitchAdoptsThePoPTheSessionIsOn) {
    Init("10.0.0.2");
    EXPECT_EQ(m_fsm->state, PATH_STATE_READY);
    NewList("a.example.com|10.0.0.1;b.example.com|10.0.0.2;c.example.com|10.0.0.3;d.example.com|10.0.0.4");
    Switch(kPathReasonInitial);
    EXPECT_EQ(m_fsm->state, PATH_STATE_CONNECTED);
    EXPECT_STREQ(m_fsm->active.fqdn, "b.example.com");
    EXPECT_EQ(g_relays, std::vector<std::string>{"b.example.com"});
    EXPECT_TRUE(g_dials.empty());
}

TEST_F(PathFsm, AStarElsewhereOrAMatchBeyondTopNDialsAPlanInstead) {
    struct Case {
        const char* list;
        const char* firstDial;
    };
    for (const Case& c : {Case{"a.example.com|10.0.0.1|443*;b.example.com|10.0.0.2;c.example.com", "a.example.com"},
                          Case{"a.example.com;b.example.com;c.example.com;d.example.com|10.0.0.2", "a.example.com"}}) {
        SetUp();
        Init("10.0.0.2");
        NewList(c.list);
        Switch(kPathReasonInitial);
        EXPECT_EQ(m_fsm->state, PATH_STATE_CONNECTING) << c.list;
        EXPECT_EQ(g_dials, std::vector<std::string>{c.firstDial}) << c.list;
        EXPECT_EQ(m_fsm->planCount, 3) << c.list;
        Dispatch(PATH_EVENT_SHUTDOWN);
        TearDown();
    }
}

TEST_F(PathFsm, ALatencySwitchFromReadyExcludesThePoPTheSessionIsOn) {
    Init("10.0.0.1");
    NewList("a.example.com|10.0.0.1;b.example.com|10.0.0.2;c.example.com|10.0.0.3");
    Switch(kPathReasonLatency, 120);
    EXPECT_EQ(m_fsm->state, PATH_STATE_CONNECTING);
    EXPECT_EQ(g_dials, std::vector<std::string>{"b.example.com"});
    EXPECT_EQ(m_fsm->planCount, 2);
}

TEST_F(PathFsm, SessionFailuresWrapAroundThePlanButConnectFailuresDoNot) {
    DialFirstOfThree();
    for (int i = 0; i < 4; ++i) Dispatch(PATH_EVENT_SESSION_FAIL);
    EXPECT_EQ(g_relays, (std::vector<std::string>{"b.example.com", "c.example.com", "a.example.com", "b.example.com"}));
    EXPECT_EQ(m_fsm->asyncCancelled, 1u);
    EXPECT_TRUE(g_dials.empty());  // the reconnect under way goes to the new relay host

    Dispatch(PATH_EVENT_SHUTDOWN);
    TearDown();
    SetUp();
    DialFirstOfThree();
    Dispatch(PATH_EVENT_CONNECT_FAIL);
    Dispatch(PATH_EVENT_CONNECT_FAIL);
    EXPECT_EQ(g_dials, (std::vector<std::string>{"b.example.com", "c.example.com"}));
    Dispatch(PATH_EVENT_CONNECT_FAIL);
    EXPECT_EQ(m_fsm->state, PATH_STATE_READY);
    EXPECT_EQ(g_relays.back(), kGateway);
    EXPECT_EQ(g_dials.size(), 2u);
}

TEST_F(PathFsm, ALandedConnectHandsItsSocketToTheRecordAndALateOneIsClosed) {
    DialFirstOfThree();
    ConnectSuccess(0x1234);
    EXPECT_EQ(m_fsm->state, PATH_STATE_CONNECTED);
    EXPECT_STREQ(m_fsm->active.fqdn, "a.example.com");
    EXPECT_EQ(m_record->raceTcpSock, 0x1234u);
    EXPECT_EQ(m_record->raceUdtSock, INVALID_SOCKET);
    EXPECT_EQ(m_record->fSwitchPending, 1u);
    EXPECT_TRUE(g_closed.empty());

    ConnectSuccess(0x5678);  // nobody waits for it in CONNECTED
    Dispatch(PATH_EVENT_SHUTDOWN);
    ConnectSuccess(0x9ABC);  // nor once stopped
    EXPECT_EQ(g_closed, (std::vector<SOCKET>{0x5678, 0x9ABC}));
}

TEST_F(PathFsm, AConnectCancelledByASessionFailureIsDiscarded) {
    DialFirstOfThree();
    Dispatch(PATH_EVENT_SESSION_FAIL);
    ConnectSuccess(0x42);
    EXPECT_EQ(g_closed, std::vector<SOCKET>{0x42});
    EXPECT_EQ(m_record->fSwitchPending, 0u);
    EXPECT_EQ(m_fsm->state, PATH_STATE_CONNECTING);
}

TEST_F(PathFsm, LatencySwitchesQuarantineTheCurrentPoPAndRespectTheCooldown) {
    DialFirstOfThree();
    ConnectSuccess(7);
    Switch(kPathReasonLatency, 300);
    EXPECT_EQ(m_fsm->state, PATH_STATE_CONNECTING);
    EXPECT_EQ(g_dials, std::vector<std::string>{"b.example.com"});
    const std::uint64_t now = Pal_Time_GetNanoseconds();
    EXPECT_NEAR(static_cast<double>(m_fsm->quarantineUntil[0] - now), 1.8e12, 1e10);
    ConnectSuccess(8);

    m_fsm->cooldownUntil = Pal_Time_GetNanoseconds() + 60'000'000'000ULL;
    g_dials.clear();
    Switch(kPathReasonLatency, 300);
    EXPECT_EQ(m_fsm->state, PATH_STATE_CONNECTED);
    EXPECT_TRUE(g_dials.empty());
}

TEST_F(PathFsm, QuarantineLastsAtMostHalfAnHourAndClearingKeepsSeeds) {
    Init(nullptr);
    NewList("a.example.com;b.example.com;c.example.com");
    for (const std::uint64_t duration : {0ULL, 5'000'000ULL}) {
        PathFsm_QuarantineFor(m_fsm, 1, duration, PATH_QUARANTINE_SESSION_FAIL);
        EXPECT_NEAR(static_cast<double>(m_fsm->quarantineUntil[1] - Pal_Time_GetNanoseconds()), 1.8e12, 1e10);
    }
    PathFsm_QuarantineFor(m_fsm, 7, 10, PATH_QUARANTINE_SESSION_FAIL);  // outside the list: ignored
    PathFsm_QuarantineFor(m_fsm, 0, 10'000, PATH_QUARANTINE_ACR_SEED);
    PathFsm_ClearAllQuarantine(m_fsm);
    EXPECT_EQ(m_fsm->quarantineUntil[1], 0u);
    EXPECT_NE(m_fsm->quarantineUntil[0], 0u);

    PathFsm_QuarantineFor(m_fsm, 1, 10'000, PATH_QUARANTINE_SESSION_FAIL);
    PathFsm_QuarantineFor(m_fsm, 2, 10'000, PATH_QUARANTINE_SESSION_FAIL);
    EXPECT_EQ(PathFsm_BuildDialPlan(m_fsm, -1), 0);
    EXPECT_EQ(PathFsm_BuildTopNDialPlan(m_fsm, 1), 2);  // all quarantined: taken anyway, bar the excluded one
    EXPECT_EQ(m_fsm->plan[0], 0);
    EXPECT_EQ(m_fsm->plan[1], 2);
}

TEST_F(PathFsm, ANewListCarriesRunningQuarantinesOverByName) {
    Init(nullptr);
    NewList("a.example.com;b.example.com");
    PathFsm_QuarantineFor(m_fsm, 1, 10'000, PATH_QUARANTINE_SESSION_FAIL);
    const std::uint64_t until = m_fsm->quarantineUntil[1];
    NewList("a.example.com;b.example.com");  // same hash: nothing moves
    EXPECT_EQ(m_fsm->quarantineUntil[1], until);
    NewList("B.example.com;c.example.com");
    EXPECT_EQ(m_fsm->quarantineUntil[0], until);
    EXPECT_EQ(m_fsm->quarantineUntil[1], 0u);
    EXPECT_EQ(m_fsm->state, PATH_STATE_READY);
}

TEST_F(PathFsm, ShutdownRestoresTheGatewayOnlyFromAConnectedOrConnectingMachine) {
    DialFirstOfThree();
    Dispatch(PATH_EVENT_SHUTDOWN);
    EXPECT_EQ(m_fsm->state, PATH_STATE_STOPPED);
    EXPECT_EQ(g_relays, std::vector<std::string>{kGateway});
    TearDown();

    SetUp();
    DialFirstOfThree();
    m_record->zntDirectPhase = 1;
    Dispatch(PATH_EVENT_SHUTDOWN);  // suspended first, then stopped without touching the relay
    EXPECT_EQ(m_fsm->state, PATH_STATE_STOPPED);
    EXPECT_TRUE(g_relays.empty());
}

TEST_F(PathFsm, TheDirectPathSuspendsSwitchingUntilItLetsGo) {
    DialFirstOfThree();
    ConnectSuccess(9);
    m_record->zntDirectPhase = 1;
    Switch(kPathReasonLatency, 500);
    EXPECT_EQ(m_fsm->state, PATH_STATE_SUSPENDED);
    EXPECT_EQ(m_fsm->resumeState, static_cast<std::uint32_t>(PATH_STATE_CONNECTED));
    EXPECT_TRUE(g_dials.empty());

    m_record->zntDirectPhase = 0;
    m_fsm->asyncActive = 1;  // a connect result is still awaited: stay suspended
    Dispatch(PATH_EVENT_SESSION_RECOVERED);
    EXPECT_EQ(m_fsm->state, PATH_STATE_SUSPENDED);
    m_fsm->asyncActive = 0;
    Dispatch(PATH_EVENT_SESSION_RECOVERED);
    EXPECT_EQ(m_fsm->state, PATH_STATE_CONNECTED);
    EXPECT_STREQ(m_fsm->active.fqdn, "a.example.com");
}

TEST_F(PathFsm, AReleasedInstanceStartsAfreshAndIgnoresEvents) {
    Init(nullptr);
    PathFsm_Release(m_fsm);
    Dispatch(PATH_EVENT_SHUTDOWN);
    EXPECT_EQ(m_fsm->state, PATH_STATE_READY);  // not live: nothing ran
    EXPECT_EQ(PathFsm_GetInstance()->state, PATH_STATE_INITIAL);
    char active[8] = "x";
    PathFsm_GetActiveFqdn(m_fsm, active, sizeof(active));
    EXPECT_STREQ(active, "");
}

}  // namespace
