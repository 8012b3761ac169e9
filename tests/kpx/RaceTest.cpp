#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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

constexpr const char* kUdtOnly =
    "Keplane Protocol (KPX) Connection Update: Successfully established the ZQT connection only.";
constexpr const char* kTcpOnly =
    "Keplane Protocol (KPX) Connection Update:  Successfully established the TCP connection only.";
constexpr const char* kTcpClosed =
    "Keplane Protocol (KPX) Connection Update: TCP connection terminated following successful ZQT connection "
    "establishment.";
constexpr const char* kRetryStarted =
    "Keplane Protocol (KPX) Connection Update: Initiating ZQT connection retry process following successful TCP "
    "connection.";
constexpr const char* kBothFailed =
    "Keplane Protocol (KPX) Connection Update: Failed to establish both ZQT and TCP connections.";
constexpr const char* kTcpSocketClosed =
    "Keplane Protocol (KPX) Connection Update: Failed to establish TCP connection - Socket Closed.";
constexpr const char* kUdtSocketClosed =
    "Keplane Protocol (KPX) Connection Update: Failed to ZQT connection - Socket Closed.";
constexpr const char* kRetrySucceeded =
    "Keplane Protocol (KPX) Connection Update: ZQT connection successfully established on retry attempt.";

bool AnyStartsWith(const std::vector<std::string>& texts, const char* prefix) {
    for (const std::string& text : texts) {
        if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

class Race : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartDirectStack(); }

    void SetUp() override {
        ResetLegs();
        ClearSockets(record_);
        record_.protocol = IPPROTO_UDP;
        record_.nStatus = KPX_STAT_INITIALIZED;
        record_.pConnContext = &context_;
        const sockaddr_in address = listener_.Address();
        std::memcpy(&record_.destAddr, &address, sizeof(address));
        ::InitializeCriticalSection(&record_.zntDirectLock);
    }

    void TearDown() override {
        StopUdtRetryThread(&record_);
        for (SOCKET* field : {&record_.sock, &record_.raceTcpSock, &record_.raceUdtSock, &record_.udtRetrySock}) {
            if (*field != INVALID_SOCKET && *field != record_.sock) SslASock_CloseSocket(*field);
        }
        if (record_.sock != INVALID_SOCKET) SslASock_CloseSocket(record_.sock);
        for (HANDLE event : {record_.hUdtRetryStopEvent, record_.hUdtBackgroundEvent}) {
            if (event != nullptr) ::CloseHandle(event);
        }
        ::DeleteCriticalSection(&record_.zntDirectLock);
        SetLegPlans({}, {});
    }

    // The winner carries data to the listener.
    void ExpectCarries(SOCKET tlsSocket, std::uint16_t clientPort) {
        const SOCKET accepted = listener_.WaitForClient(clientPort);
        ASSERT_NE(accepted, INVALID_SOCKET);
        ASSERT_EQ(SslASock_Send(tlsSocket, "kept", 4, 0, 0, 0), 4);
        EXPECT_EQ(Listener::Receive(accepted, 4), "kept");
    }

    Listener listener_;
    BreadCrumbs crumbs_;
    ConnectionContext context_{};
    KpxSock record_{};
};

TEST_F(Race, ZqtWinsAndTheTcpLegIsClosedOnceItEnds) {
    const UniqueHandle tcpGate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetLegPlans({}, {Target::kLive, tcpGate.Get()});
    AllocateTempSocket(&record_);

    ASSERT_EQ(TryConnect(&record_, sizeof(sockaddr_in)), 0);
    EXPECT_EQ(record_.sock, record_.raceUdtSock);
    EXPECT_TRUE(IsUdtSocket(record_.sock));
    EXPECT_TRUE(crumbs_.Contains(kUdtOnly));
    EXPECT_TRUE(crumbs_.Contains(kTcpClosed));
    EXPECT_EQ(context_.transportMode, KpxTransport::kTcp);  // a UDT socket of these tests is a TCP transport

    // The TCP leg is closed only after it ended: it still connects, and then its connection goes.
    ::SetEvent(tcpGate.Get());
    ASSERT_TRUE(Eventually([&] { return LastTcpClientPort() != 0; }));
    EXPECT_TRUE(Listener::SeesClose(listener_.WaitForClient(LastTcpClientPort())));
    EXPECT_TRUE(Eventually([&] { return record_.raceTcpSock == INVALID_SOCKET; }));
    ExpectCarries(record_.sock, LastUdtClientPort());
}

TEST_F(Race, TcpIsKeptWhenZqtCannotConnectAndTheZqtSocketIsClosed) {
    SetLegPlans({Target::kDead}, {});
    AllocateTempSocket(&record_);

    ASSERT_EQ(TryConnect(&record_, sizeof(sockaddr_in)), 0);
    EXPECT_EQ(record_.sock, record_.raceTcpSock);
    EXPECT_FALSE(IsUdtSocket(record_.sock));
    EXPECT_TRUE(crumbs_.Contains(kTcpOnly));
    EXPECT_TRUE(crumbs_.Contains(kRetryStarted));
    // The ZQT leg may still be in its first attempt when the TCP leg wins: its failure is told when it ends.
    EXPECT_TRUE(Eventually([&] {
        return AnyStartsWith(crumbs_.Texts(),
                             "The ZQT connection for ZNT has failed (in first attempt), but TCP "
                             "connection might succeed. ");
    }));

    // The retry thread takes over the ZQT leg: it waits for the leg and closes its socket.
    EXPECT_TRUE(Eventually([&] { return record_.raceUdtSock == INVALID_SOCKET; }));
    ExpectCarries(record_.sock, LastTcpClientPort());
}

// A ZQT leg that connects after TCP was kept, but before the clean-up: the clean-up goes by the leg kept, so the
// TCP socket in use stays open and the late ZQT connection is closed.
TEST_F(Race, LateZqtSuccessLeavesTheKeptTcpSocketOpen) {
    const UniqueHandle udtGate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetLegPlans({Target::kLive, udtGate.Get()}, {});
    crumbs_.SetHook([&](const std::string& text) {
        if (text != kTcpOnly) return;
        ::SetEvent(udtGate.Get());
        ::WaitForSingleObject(record_.raceSlot.hUdtThread, 10000);
    });
    AllocateTempSocket(&record_);

    ASSERT_EQ(TryConnect(&record_, sizeof(sockaddr_in)), 0);
    EXPECT_EQ(record_.sock, record_.raceTcpSock);
    EXPECT_TRUE(crumbs_.Contains(kRetryStarted));
    EXPECT_FALSE(crumbs_.Contains(kTcpClosed));
    ASSERT_NE(LastUdtClientPort(), 0);

    EXPECT_TRUE(Listener::SeesClose(listener_.WaitForClient(LastUdtClientPort())));
    ExpectCarries(record_.sock, LastTcpClientPort());
}

TEST_F(Race, BothLegsFailingCloseBothSocketsAndReportTheTcpError) {
    SetLegPlans({Target::kDead}, {Target::kDead});
    AllocateTempSocket(&record_);

    EXPECT_EQ(TryConnect(&record_, sizeof(sockaddr_in)), -1);
    EXPECT_EQ(::WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(record_.sock, INVALID_SOCKET);
    EXPECT_EQ(record_.raceTcpSock, INVALID_SOCKET);
    EXPECT_EQ(record_.raceUdtSock, INVALID_SOCKET);
    const std::vector<std::string> texts = crumbs_.Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], kBothFailed);
    EXPECT_EQ(texts[texts.size() - 2], kTcpSocketClosed);
    EXPECT_EQ(texts[texts.size() - 1], kUdtSocketClosed);
}

// Two sessions whose sockets have the same connection number (as every facade socket without a context has) race at
// the same moment, round after round: each keeps a connected socket of its own, and each race's other leg is
// closed once it ends.
TEST_F(Race, TwoSessionsOfOneConnectionNumberRacingAtOnceEachKeepTheirOwnSocket) {
    ConnectionContext otherContext{};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        KpxSock other{};
        ClearSockets(other);
        other.protocol = IPPROTO_UDP;
        other.nStatus = KPX_STAT_INITIALIZED;
        other.pConnContext = &otherContext;
        other.destAddr = record_.destAddr;
        ::InitializeCriticalSection(&other.zntDirectLock);
        ClearSockets(record_);
        record_.protocol = IPPROTO_UDP;
        AllocateTempSocket(&record_);
        AllocateTempSocket(&other);

        int otherResult = -1;
        std::thread second([&] { otherResult = TryConnect(&other, sizeof(sockaddr_in)); });
        const int result = TryConnect(&record_, sizeof(sockaddr_in));
        second.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(otherResult, 0);
        for (KpxSock* racer : {&record_, &other}) {
            const SOCKET kept = racer->sock;
            ASSERT_NE(kept, INVALID_SOCKET);
            ASSERT_TRUE(kept == racer->raceUdtSock || kept == racer->raceTcpSock);
            EXPECT_EQ(SslASock_Send(kept, "kept", 4, 0, 0, 0), 4);
            SOCKET& lost = kept == racer->raceUdtSock ? racer->raceTcpSock : racer->raceUdtSock;
            EXPECT_TRUE(Eventually([&] { return std::atomic_ref<SOCKET>(lost).load() == INVALID_SOCKET; }));
        }
        StopUdtRetryThread(&other);
        StopUdtRetryThread(&record_);
        if (other.sock != INVALID_SOCKET) SslASock_CloseSocket(other.sock);
        ::DeleteCriticalSection(&other.zntDirectLock);
        if (record_.sock != INVALID_SOCKET) SslASock_CloseSocket(record_.sock);
        ClearSockets(record_);
    }
}

TEST_F(Race, AConnectionNumberBeyondTheTableIsRefused) {
    context_.connection = kKpxRaceSlots;
    AllocateTempSocket(&record_);
    EXPECT_EQ(TryConnect(&record_, sizeof(sockaddr_in)), -1);
    EXPECT_EQ(::WSAGetLastError(), WSAEINVAL);
    EXPECT_TRUE(crumbs_.Texts().empty());
}

TEST_F(Race, TheRetryThreadSwitchesToZqtWhenItGetsThrough) {
    record_.nStatus = KPX_STAT_CONNECTED;
    context_.transportMode = KpxTransport::kTcp;
    ASSERT_EQ(StartUdtRetryThread(&record_, 1), 1u);
    EXPECT_EQ(StartUdtRetryThread(&record_, 1), 1u);  // already running: nothing new

    ASSERT_TRUE(Eventually([&] { return record_.fSwitchPending == 1; }));
    StopUdtRetryThread(&record_);
    EXPECT_EQ(record_.udtRetryMode, 0u);
    EXPECT_TRUE(crumbs_.Contains(kRetrySucceeded));
    ASSERT_TRUE(IsUdtSocket(record_.udtRetrySock));
    ExpectCarries(record_.udtRetrySock, LastUdtClientPort());
}

TEST_F(Race, ARetryThatWaitsFirstStopsAtOnceWithoutTrying) {
    record_.nStatus = KPX_STAT_CONNECTED;
    context_.transportMode = KpxTransport::kTcp;
    TransportInterface_SetConnectTimings(600000, 0);
    ASSERT_EQ(StartUdtRetryThread(&record_, 0), 1u);
    const HANDLE thread = record_.hUdtRetryThread;
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    const UniqueHandle retry(copy);

    StopUdtRetryThread(&record_);
    TransportInterface_SetConnectTimings(0, 0);
    EXPECT_EQ(::WaitForSingleObject(retry.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(record_.hUdtRetryThread, nullptr);
    EXPECT_EQ(record_.fSwitchPending, 0u);
    EXPECT_EQ(LastUdtClientPort(), 0);
    EXPECT_EQ(record_.udtRetrySock, INVALID_SOCKET);
}

// The direct-path race keeps the winner as the chosen socket and leaves the record's main socket alone.
class DirectRace : public Race {
protected:
    void PrepareDirect() {
        const sockaddr_in address = listener_.Address();
        std::memcpy(&record_.zntDirectInfo.peerAddr, &address, sizeof(address));
        record_.zntDirectInfo.addressFamily = AF_INET;
        record_.zntDirectInfo.tempTcpSock = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 1);
        record_.zntDirectInfo.tempUdtSock = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_UDP, nullptr, 1);
    }
    void TearDown() override {
        for (SOCKET socket : {record_.zntDirectInfo.tempTcpSock, record_.zntDirectInfo.tempUdtSock}) {
            if (socket != INVALID_SOCKET && socket != 0) SslASock_CloseSocket(socket);
        }
        Race::TearDown();
    }
};

TEST_F(DirectRace, TcpAnsweringFirstIsChosenAndNothingIsClosed) {
    const UniqueHandle udtGate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetLegPlans({Target::kLive, udtGate.Get()}, {});
    PrepareDirect();
    const SOCKET tcp = record_.zntDirectInfo.tempTcpSock;

    ASSERT_EQ(TryConnectZntDirect(&record_, sizeof(sockaddr_in)), 0);
    ::SetEvent(udtGate.Get());
    EXPECT_EQ(record_.zntDirectInfo.transportKind, KpxTransport::kTcp);
    EXPECT_EQ(record_.zntDirectInfo.protocol, static_cast<std::uint32_t>(IPPROTO_TCP));
    EXPECT_EQ(record_.zntDirectInfo.chosenSock, tcp);
    EXPECT_EQ(record_.zntDirectInfo.tempTcpSock, tcp);
    EXPECT_EQ(record_.sock, INVALID_SOCKET);
    EXPECT_TRUE(
        crumbs_.Contains("Keplane Protocol (KPX) Connection Update: Direct connection capability identified "
                         "for ZNT Direct via only TCP connection."));
    ::WaitForSingleObject(record_.raceSlot.hUdtThread, 10000);
    ExpectCarries(tcp, LastTcpClientPort());
}

TEST_F(DirectRace, ZqtAnsweringFirstOnAPlainUdpTransportIsKindTwo) {
    const UniqueHandle tcpGate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetLegPlans({}, {Target::kLive, tcpGate.Get()});
    PrepareDirect();
    const SOCKET udt = record_.zntDirectInfo.tempUdtSock;

    ASSERT_EQ(TryConnectZntDirect(&record_, sizeof(sockaddr_in)), 0);
    EXPECT_EQ(record_.zntDirectInfo.transportKind, KpxTransport::kUdp);
    EXPECT_EQ(record_.zntDirectInfo.protocol, static_cast<std::uint32_t>(IPPROTO_UDP));
    EXPECT_EQ(record_.zntDirectInfo.chosenSock, udt);

    ::SetEvent(tcpGate.Get());
    ASSERT_TRUE(Eventually([&] { return LastTcpClientPort() != 0; }));
    EXPECT_TRUE(Listener::SeesClose(listener_.WaitForClient(LastTcpClientPort())));
    EXPECT_TRUE(Eventually([&] { return record_.zntDirectInfo.tempTcpSock == INVALID_SOCKET; }));
    ExpectCarries(udt, LastUdtClientPort());
}

// Another path reached the host meanwhile: neither leg connects, not even the ZQT leg's first attempt.
TEST_F(DirectRace, AHostReachedAnotherWayMakesTheLegsStandDown) {
    SetLegPlans({}, {});
    PrepareDirect();
    record_.zntDirectPhase = ZntDirectPhase::kConnected;

    EXPECT_EQ(TryConnectZntDirect(&record_, sizeof(sockaddr_in)), -1);
    EXPECT_EQ(ConnectAttempts(), 0);
    EXPECT_EQ(LastTcpClientPort(), 0);
    EXPECT_EQ(LastUdtClientPort(), 0);
    EXPECT_EQ(record_.zntDirectInfo.tempTcpSock, INVALID_SOCKET);
    EXPECT_EQ(record_.zntDirectInfo.tempUdtSock, INVALID_SOCKET);
    EXPECT_TRUE(crumbs_.Contains(
        "Keplane Protocol (KPX) Connection Update: Failed to establish both ZQT and TCP ZNT Direct connections."));
}

}  // namespace
