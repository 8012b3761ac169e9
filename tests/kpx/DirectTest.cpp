// The direct path to the session host over loopback addresses that answer or not; the gateway's channel close and
// the direct-path transport preference are replaced at link time. An attempt changes the process's relay host and
// fixed peer address, so each scenario runs in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/proxy/LoopbackPeers.h"
#include "KpxLoopback.h"
#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "RaceLegs.h"
#include "runtime/Owners.h"

using namespace kpxtest;

namespace {

std::vector<std::uint32_t> g_channelCloses;
std::string g_transportPreference = "Off";

}  // namespace

extern "C" KpxStatusCode __wrap_KpxEngine_ChannelClose(void*, void*, std::uint32_t status) {
    g_channelCloses.push_back(status);
    return 0;
}

// The direct-path transport preference of the launch settings.
extern "C" std::uint32_t __wrap__Z18Settings_GetStringPKcS0_S0_Pcj(const char* section, const char* key,
                                                                   const char* defaultValue, char* buffer,
                                                                   std::uint32_t size) {
    const bool preference = std::strcmp(section, "QDClient") == 0 && std::strcmp(key, "ZNToverUDP") == 0;
    const std::string value = preference ? g_transportPreference : defaultValue;
    std::strncpy(buffer, value.c_str(), size - 1);
    buffer[size - 1] = '\0';
    return size;
}

namespace {

ZntDirectIpEntry* Entry(std::uint8_t family, std::uint16_t port, ZntDirectIpEntry* next = nullptr) {
    auto* entry = static_cast<ZntDirectIpEntry*>(std::calloc(1, sizeof(ZntDirectIpEntry)));
    entry->family = family;
    entry->port = port;
    std::strcpy(entry->ipAddress, "127.0.0.1");
    entry->pNext = next;
    return entry;
}

class Direct : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartDirectStack(); }

    void SetUp() override {
        ResetLegs();
        g_channelCloses.clear();
        ClearSockets(record_);
        record_.zntDirectInfo.tempTcpSock = record_.zntDirectInfo.tempUdtSock = INVALID_SOCKET;
        record_.protocol = IPPROTO_TCP;
        record_.nStatus = KPX_STAT_CONNECTED;
        record_.pConnContext = &context_;
        record_.zntDirectCapable = 1;
        record_.fTcpProxyConnOpen = 1;
        context_.transportMode = KpxTransport::kTcp;
        ::InitializeCriticalSection(&record_.zntDirectLock);
        std::strcpy(data_.hostName, "host.example.com");
        SslASock_SetRelayHost("gw.example.com", 443, 1);
    }

    void TearDown() override {
        cleanupZntDirectData(&record_);
        StopUdtRetryThread(&record_);
        for (SOCKET socket : {record_.zntDirectInfo.tempTcpSock, record_.zntDirectInfo.tempUdtSock}) {
            if (socket != INVALID_SOCKET && socket != 0) SslASock_CloseSocket(socket);
        }
        for (HANDLE event : {record_.hUdtRetryStopEvent, record_.hUdtBackgroundEvent}) {
            if (event != nullptr) ::CloseHandle(event);
        }
        ::DeleteCriticalSection(&record_.zntDirectLock);
        TransportInterface_SetUdpModes(0, 0);
        TransportInterface_SetUdpFlag(0);
    }

    void RunAttempt() {
        ASSERT_EQ(Kpx_ZntDirect_Connect(&record_, &data_), 0);
        ASSERT_NE(record_.hZntDirectThread, nullptr);
        ASSERT_EQ(::WaitForSingleObject(record_.hZntDirectThread, 20000), WAIT_OBJECT_0);
    }

    Listener host_;
    BreadCrumbs crumbs_;
    ConnectionContext context_{};
    KpxSock record_{};
    ZntDirectData data_{};
};

TEST_F(Direct, ADeadAddressIsPassedOverAndTheLiveOneTaken) {
    data_.mode = ZntDirectMode::kPrivateOnly;
    data_.pPrivateIpList = Entry(AF_INET, proxytest::DeadPort(), Entry(AF_INET, host_.Port()));
    RunAttempt();

    EXPECT_TRUE(crumbs_.Contains("Failed to connect to 127.0.0.1 via ZNT Direct"));
    EXPECT_TRUE(crumbs_.Contains("Found direct line of sight and connected to 127.0.0.1"));
    EXPECT_EQ(g_channelCloses, std::vector<std::uint32_t>{ZntDirectStatus::kConnected});
    EXPECT_EQ(record_.zntDirectInfo.fReported, 1);
    EXPECT_EQ(record_.fSwitchPending, 1u);
    EXPECT_EQ(record_.fSwitchToZntDirect, 1u);
    EXPECT_EQ(record_.zntDirectPhase, ZntDirectPhase::kConnected);
    EXPECT_EQ(record_.zntDirectVersion, 1u);
    EXPECT_EQ(record_.zntDirectInfo.transportKind, KpxTransport::kTcp);
    EXPECT_EQ(record_.zntDirectInfo.protocol, static_cast<std::uint32_t>(IPPROTO_TCP));
    EXPECT_EQ(record_.zntDirectInfo.port, host_.Port());
    EXPECT_EQ(record_.zntDirectInfo.fAttemptDone, 1);
    EXPECT_EQ(record_.fZntDirectAbort, 0u);
    EXPECT_STREQ(SslASock_GetRelayAddress(), "host.example.com");

    const SOCKET chosen = record_.zntDirectInfo.chosenSock;
    ASSERT_EQ(chosen, record_.zntDirectInfo.tempTcpSock);
    const SOCKET accepted = host_.WaitForClient(ClientPort(chosen));
    ASSERT_NE(accepted, INVALID_SOCKET);
    ASSERT_EQ(SslASock_Send(chosen, "direct", 6, 0, 0, 0), 6);
    EXPECT_EQ(Listener::Receive(accepted, 6), "direct");

    // What a direct connection leaves for reconnects.
    setReconnectSettings(&record_);
    EXPECT_STREQ(g_kpxReconnectSettings.hostName, "host.example.com");
    EXPECT_EQ(g_kpxReconnectSettings.port, host_.Port());
    EXPECT_EQ(g_kpxZntDirectVersion, 1u);
    g_kpxZntDirectVersion = 0;
}

TEST_F(Direct, NothingAnsweringReportsNoDirectPathAndRestartsTheRetry) {
    TransportInterface_SetUdpModes(2, 0);
    TransportInterface_SetUdpFlag(1);
    record_.nStatus = KPX_STAT_INITIALIZED;  // the restarted retry ends at once
    data_.mode = ZntDirectMode::kPrivateOnly;
    data_.pPrivateIpList = Entry(AF_INET, proxytest::DeadPort());
    RunAttempt();

    EXPECT_EQ(g_channelCloses, std::vector<std::uint32_t>{ZntDirectStatus::kNotConnected});
    EXPECT_EQ(record_.zntDirectPhase, ZntDirectPhase::kNone);
    EXPECT_EQ(record_.fSwitchPending, 0u);
    EXPECT_STREQ(SslASock_GetRelayAddress(), "gw.example.com");  // the gateway is the relay again
    EXPECT_NE(record_.hUdtRetryThread, nullptr);
}

TEST_F(Direct, AnAddressOfAnUnknownFamilyEndsThePrivateListAndThePublicOneIsTaken) {
    data_.mode = ZntDirectMode::kPrivateThenPublic;
    data_.pPrivateIpList = Entry(17, host_.Port(), Entry(AF_INET, host_.Port()));
    data_.pPublicIpList = Entry(AF_INET, host_.Port());
    RunAttempt();

    EXPECT_EQ(ConnectAttempts(), 1);  // the public address only: the private list ended at the unknown family
    EXPECT_TRUE(crumbs_.Contains("Attempting Direct Connection Via Public IP/IP's"));
    EXPECT_TRUE(crumbs_.Contains("ZNT Direct connected via public IP 127.0.0.1"));
    EXPECT_EQ(g_channelCloses, std::vector<std::uint32_t>{ZntDirectStatus::kConnected});
    EXPECT_EQ(record_.zntDirectPhase, ZntDirectPhase::kConnected);
    EXPECT_EQ(record_.zntDirectVersion, 2u);
    EXPECT_EQ(record_.zntDirectInfo.transportKind, KpxTransport::kUdp);
    EXPECT_EQ(record_.zntDirectInfo.protocol, static_cast<std::uint32_t>(IPPROTO_UDP));
    EXPECT_EQ(record_.zntDirectInfo.chosenSock, record_.zntDirectInfo.tempUdtSock);
}

TEST_F(Direct, APreferredTransportRacesTheAddress) {
    g_transportPreference = "Preferred";
    data_.mode = ZntDirectMode::kPrivateOnly;
    data_.pPrivateIpList = Entry(AF_INET, host_.Port());
    RunAttempt();

    bool raced = false;
    for (const std::string& text : crumbs_.Texts()) {
        raced |= text.rfind(
                     "Keplane Protocol (KPX) Connection Update: Direct connection capability identified for "
                     "ZNT Direct",
                     0) == 0;
    }
    EXPECT_TRUE(raced);
    EXPECT_EQ(record_.zntDirectPhase, ZntDirectPhase::kConnected);
    EXPECT_TRUE(record_.zntDirectInfo.chosenSock == record_.zntDirectInfo.tempTcpSock ||
                record_.zntDirectInfo.chosenSock == record_.zntDirectInfo.tempUdtSock);
    ::WaitForSingleObject(record_.raceSlot.hUdtThread, 10000);
}

// A reconnect that starts meanwhile wins: the attempt reports nothing to the gateway and steps back.
TEST_F(Direct, AReconnectStartingDuringTheAttemptAbortsIt) {
    const UniqueHandle gate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetLegPlans({}, {Target::kLive, gate.Get()});
    data_.mode = ZntDirectMode::kPrivateOnly;
    data_.pPrivateIpList = Entry(AF_INET, host_.Port());
    ASSERT_EQ(Kpx_ZntDirect_Connect(&record_, &data_), 0);
    ASSERT_TRUE(Eventually([&] { return ConnectAttempts() == 1; }));

    ::EnterCriticalSection(&record_.zntDirectLock);
    record_.fZntDirectAbort = 1;
    ::LeaveCriticalSection(&record_.zntDirectLock);
    ::SetEvent(gate.Get());
    ASSERT_EQ(::WaitForSingleObject(record_.hZntDirectThread, 20000), WAIT_OBJECT_0);

    EXPECT_TRUE(g_channelCloses.empty());
    EXPECT_EQ(record_.zntDirectPhase, ZntDirectPhase::kNone);
    EXPECT_EQ(record_.fSwitchPending, 0u);
    EXPECT_EQ(record_.fZntDirectAbort, 0u);
}

// Closing the socket frees the direct-path data: only once the attempt that reads it has stopped.
TEST_F(Direct, TheDirectDataOutlivesTheAttemptThatReadsIt) {
    const UniqueHandle gate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetLegPlans({}, {Target::kLive, gate.Get()});
    data_.mode = ZntDirectMode::kPrivateOnly;
    data_.pPrivateIpList = Entry(AF_INET, host_.Port(), Entry(AF_INET, host_.Port()));
    ASSERT_EQ(Kpx_ZntDirect_Connect(&record_, &data_), 0);
    ASSERT_TRUE(Eventually([&] { return ConnectAttempts() == 1; }));

    std::thread closer([&] { cleanupZntDirectData(&record_); });
    ASSERT_TRUE(Eventually([&] { return record_.fZntDirectAbort == 1; }));
    EXPECT_NE(record_.pKpxZntDirectData, nullptr);  // still there while the attempt runs
    ::SetEvent(gate.Get());
    closer.join();

    EXPECT_EQ(record_.pKpxZntDirectData, nullptr);
    EXPECT_EQ(record_.hZntDirectThread, nullptr);
    EXPECT_NE(record_.zntDirectPhase, ZntDirectPhase::kConnected);
    EXPECT_TRUE(g_channelCloses.empty());
}

TEST_F(Direct, TheSessionHostCaIsDecodedOnlyUnderItsPolicy) {
    KpxQvdCaCertRecord out{};
    EXPECT_EQ(_Kpx_GetQvdCaCert(&out), 0u);  // no policy
    EXPECT_EQ(out.certificate, nullptr);
    EXPECT_EQ(_Kpx_GetQvdCaCert(), nullptr);

    g_kpxQvdCaPolicy = {1, "AQIDBA==", 8443, 5};
    ASSERT_EQ(_Kpx_GetQvdCaCert(&out), 1u);
    ASSERT_EQ(out.length, 4);
    EXPECT_EQ(std::memcmp(out.certificate, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(out.port, 8443);
    EXPECT_EQ(out.flag, 1);
    EXPECT_STREQ(_Kpx_GetQvdCaCert(), "AQIDBA==");
    std::free(out.certificate);

    g_kpxQvdCaPolicy.port = 0;
    KpxQvdCaCertRecord untouched{};
    EXPECT_EQ(_Kpx_GetQvdCaCert(&untouched), 0u);
    EXPECT_EQ(untouched.certificate, nullptr);
    g_kpxQvdCaPolicy = {};
}

}  // namespace

namespace {

TEST_F(Direct, TheRecordRacesByTheKpxLayerUdpAndTheDirectPathInUse) {
    struct Case {
        const char* name;
        bool kpxOn;
        bool udpAllowed;
        std::uint32_t phase;
        std::uint32_t version;
        const char* preference;
        std::uint32_t races;
    };
    const Case cases[] = {
        {"KPX off", false, true, ZntDirectPhase::kNone, 0, "Off", 0},
        {"gateway with UDP", true, true, ZntDirectPhase::kNone, 0, "Off", 1},
        {"gateway without UDP", true, false, ZntDirectPhase::kAttempting, 0, "Off", 0},
        {"direct private, preferred", true, false, ZntDirectPhase::kConnected, 1, "Preferred", 1},
        {"direct private, TCP", true, true, ZntDirectPhase::kConnected, 1, "Off", 0},
        {"direct public, preferred", true, true, ZntDirectPhase::kConnected, 2, "Preferred", 0},
    };
    for (const Case& row : cases) {
        Kpx_GetConfig()->kpxPort = row.kpxOn ? 443 : 0;
        TransportInterface_SetUdpModes(row.udpAllowed ? 2 : 0, 0);
        TransportInterface_SetUdpFlag(row.udpAllowed ? 1 : 0);
        record_.zntDirectPhase = row.phase;
        record_.zntDirectVersion = row.version;
        std::strcpy(record_.zntOverUdpText, row.preference);
        EXPECT_EQ(isParallelConnectEnabled(&record_), row.races) << row.name;
    }
    Kpx_GetConfig()->kpxPort = 0;
}

TEST_F(Direct, ARetriggerWithoutAnEarlierAttemptDoesNothing) {
    EXPECT_EQ(Kpx_Retrigger_ZntDirect(&record_), 0u);
    EXPECT_EQ(record_.hZntDirectThread, nullptr);
    EXPECT_EQ(Kpx_Retrigger_ZntDirect(nullptr), 0u);
}

TEST_F(Direct, ARetriggerRunsTheAttemptAgainOnThePrivateAddressesOnly) {
    data_.mode = ZntDirectMode::kPrivateThenPublic;
    data_.pPrivateIpList = Entry(AF_INET, host_.Port());
    data_.pPublicIpList = Entry(AF_INET, host_.Port());
    RunAttempt();
    ASSERT_EQ(record_.zntDirectPhase, ZntDirectPhase::kConnected);
    const int attempts = ConnectAttempts();

    ASSERT_EQ(Kpx_Retrigger_ZntDirect(&record_), 0u);
    ASSERT_NE(record_.hZntDirectThread, nullptr);
    ASSERT_EQ(::WaitForSingleObject(record_.hZntDirectThread, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(record_.pKpxZntDirectData->mode, ZntDirectMode::kPrivateOnly);
    EXPECT_EQ(ConnectAttempts(), attempts + 1);
    EXPECT_EQ(g_channelCloses.size(), 1u);  // the gateway is told once per record
}

}  // namespace
