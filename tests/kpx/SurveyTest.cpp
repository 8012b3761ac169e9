/*
 * Feeds gateway survey reports to a made-up TCP connection and checks which ones start its path
 * machine, then tests the table of failed pops by itself. The __wrap_ functions stand in for the
 * socket layer, so the relay address is fixed and no transport socket exists. The fixture links a
 * record and a context and publishes the context through g_connectionTable, where a report has to
 * find it. Failed pops set before the first report turn into quarantines in the machine that this
 * report creates.
 */
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"

namespace {

const char* g_relayHost = "gw.example.com";
int g_retryStops = 0;

}  // namespace

extern "C" const char* __wrap_SslASock_GetRelayAddress(const char** host, std::uint16_t* port) {
    if (host != nullptr) *host = g_relayHost;
    if (port != nullptr) *port = 443;
    return g_relayHost;
}

extern "C" SOCKET __wrap_SslASock_GetTransportSocket(SOCKET) { return INVALID_SOCKET; }

extern "C" void __wrap_StopUdtRetryThread(KpxSock*) { ++g_retryStops; }

namespace {

// A primary connection whose survey reaches the path machine.
class Survey : public ::testing::Test {
protected:
    void SetUp() override {
        m_context.transportMode = KpxTransport::kTcp;
        m_context.kpxSocket = m_record.get();
        m_record->pConnContext = &m_context;
        m_record->sock = INVALID_SOCKET;
        g_connectionTable = &m_context;
        Kpx_GetConfig()->kpxPort = 443;
        // This table and the counter outlive a test; leftovers would add quarantines or spoil the
        // expected count of one stop.
        Kpx_SetFailedPops(nullptr);
        g_retryStops = 0;
    }
    void TearDown() override {
        // Only an accepted report creates a machine. It gets its shutdown event before the
        // release, while the record and the connection table still exist.
        if (m_record->pPathFsm != nullptr) {
            PathFsmEvent shutdown{};
            shutdown.type = PATH_EVENT_SHUTDOWN;
            PathFsmCore_Dispatch(m_record->pPathFsm, &shutdown);
            PathFsm_Release(m_record->pPathFsm);
        }
        g_connectionTable = nullptr;
        Kpx_GetConfig()->kpxPort = 0;
    }

    ConnectionContext m_context{};
    std::unique_ptr<KpxSock> m_record = std::make_unique<KpxSock>();
};

TEST_F(Survey, ReportsThatCannotBePlacedAreDropped) {
    EXPECT_EQ(_Kpx_NotifyGatewaySurveyResults(1, nullptr, "x", 0), 1043u);
    EXPECT_EQ(_Kpx_NotifyGatewaySurveyResults(4, "gw.example.com", "x", 0), 0u);
    EXPECT_EQ(_Kpx_NotifyGatewaySurveyResults(1, "other.example.com", "a.example.com", 0), 1000u);
    g_connectionTable = nullptr;
    EXPECT_EQ(_Kpx_NotifyGatewaySurveyResults(1, "gw.example.com", "a.example.com", 0), 1000u);
    g_connectionTable = &m_context;
    Kpx_GetConfig()->kpxPort = 0;
    EXPECT_EQ(_Kpx_NotifyGatewaySurveyResults(1, "gw.example.com", "a.example.com", 0), 1000u);
    // The report answered with 0 above has started no machine either: that answer only means that
    // it was not refused.
    EXPECT_EQ(m_record->pPathFsm, nullptr);
}

TEST_F(Survey, TheFirstReportStartsTheMachineAndEarlierFailuresAreSeededOnce) {
    KpxFailedPopList failed{};
    failed.count = 1;
    std::strcpy(failed.entries[0].name, "b.example.com");
    Kpx_SetFailedPops(&failed);

    ASSERT_EQ(_Kpx_NotifyGatewaySurveyResults(1, "GW.example.com", "a.example.com;b.example.com;c.example.com", 0), 0u);
    PathFsmCore* fsm = m_record->pPathFsm;
    ASSERT_NE(fsm, nullptr);
    EXPECT_EQ(g_retryStops, 1);
    EXPECT_STREQ(fsm->sessionGateway.fqdn, "gw.example.com");
    EXPECT_EQ(fsm->sessionGateway.protocol, IPPROTO_TCP);
    EXPECT_EQ(fsm->candidates.count, 3);
    // b.example.com is the second of the three candidates, so its earlier failure lands at index
    // 1.
    EXPECT_NE(fsm->quarantineUntil[1], 0u);
    EXPECT_EQ(fsm->quarantineAcrSeed[1], 1u);
    EXPECT_EQ(fsm->state, PATH_STATE_CONNECTING);  // no peer address to match: the first candidate is dialled

    // A later report: the machine, busy dialling, keeps its list; the table is not seeded again.
    EXPECT_EQ(_Kpx_NotifyGatewaySurveyResults(2, "gw.example.com", "b.example.com;d.example.com", 0), 0u);
    EXPECT_EQ(fsm->candidates.count, 3);
    EXPECT_EQ(fsm->state, PATH_STATE_CONNECTING);
    char names[kPathMaxCandidates][256];
    std::uint64_t durations[kPathMaxCandidates];
    EXPECT_EQ(Kpx_TakeFailedPopSeed(names, durations, kPathMaxCandidates), -1);
}

}  // namespace

namespace {

TEST(FailedPops, ARepeatGetsANewTimeASixthReplacesTheOldestAndOldOnesExpire) {
    const std::uint64_t now = ::GetTickCount64();
    KpxFailedPopList seeded{};
    seeded.count = 5;
    const char* names[] = {"a.example.com", "b.example.com", "c.example.com", "d.example.com", "e.example.com"};
    const std::uint64_t ages[] = {1000, 4000, 9000, 2000, 3000};
    for (int i = 0; i < 5; ++i) {
        std::strcpy(seeded.entries[i].name, names[i]);
        seeded.entries[i].time = now - ages[i];
    }
    Kpx_SetFailedPops(&seeded);
    Kpx_RecordFailedPop("A.EXAMPLE.COM");
    // The table is full, so this name needs another one's slot. With a just refreshed, the ages
    // are about 0, 4000, 9000, 2000 and 3000, and f takes over index 2 while the others stay in
    // place.
    Kpx_RecordFailedPop("f.example.com");

    KpxFailedPopList got{};
    ASSERT_EQ(Kpx_GetFailedPops(&got), 0u);
    ASSERT_EQ(got.count, 5u);
    EXPECT_STREQ(got.entries[0].name, "a.example.com");
    EXPECT_GE(got.entries[0].time, now);
    EXPECT_STREQ(got.entries[2].name, "f.example.com");  // c failed longest ago
    EXPECT_EQ(Kpx_GetFailedPops(nullptr), 1043u);

    seeded.count = 2;
    // An age of exactly the maximum already counts as expired. The second entry is about 4000 ms
    // old, an age that b survived above, so it is its empty name that drops it.
    seeded.entries[0].time = now - kKpxFailedPopMaxAgeMs;
    seeded.entries[1].name[0] = '\0';
    Kpx_SetFailedPops(&seeded);
    ASSERT_EQ(Kpx_GetFailedPops(&got), 0u);
    EXPECT_EQ(got.count, 0u);
}

}  // namespace
