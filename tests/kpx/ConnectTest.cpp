// Connecting a KPX socket: the port it dials, the launch parameters the engine gets, and the fall-back to the
// caller's own port. The engine's session open is replaced at link time; the gateway is a loopback listener.
// The fall-back turns KPX off for the process, so each Fallback scenario runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/proxy/LoopbackPeers.h"
#include "KpxLoopback.h"
#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Kpx/Kpx_Fallback.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/Kpx/Kpx_Ticket.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "RaceLegs.h"
#include "runtime/SecMem.h"

using namespace kpxtest;

namespace {

constexpr const char* kInitiating =
    "Initiating Keplane Protocol (KPX) Connection - Starting the TCP/ZQT connection process.";

// What the engine saw of the launch parameters while its open ran.
struct SeenParams {
    int calls = 0;
    bool hasSecurityTicket = false;
    std::string securityTicket;
    bool hasTicketDescriptor = false;
    std::uint32_t descriptorKind = 0;
    bool hasMsqInfo = false;
    std::uint16_t version = 0;
    std::uint32_t timings[2] = {};
    bool hasPrimaryBlock = false;
    KpxPrimaryConnectionBlock primary{};
    std::string correlationId;
    std::string gatewayTicket;
    bool hasGatewayTicket = false;
    bool hasEndpointKey = false;
    std::uint8_t zntDirectVersion = 0;
};
SeenParams g_seen;
KpxStatusCode g_openAnswer = 0;

std::string Bytes(const KpxBlob16* blob) {
    return blob == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(blob->bytes), blob->length);
}

// While set, the open is one of several at once: it reads the tickets it was handed some microseconds late, as an
// engine still at work on them does, and counts a read that differs from what it was meant to see.
std::atomic<bool> g_readLate{false};
std::atomic<int> g_lateReads{0};
std::atomic<int> g_lateMismatches{0};
std::string g_lateGatewayTicket;  // expected, when set

// A ticket of one repeated letter, so that a torn or wiped read shows.
std::string Letters(char letter, std::size_t count) { return std::string(count, letter); }

bool IsOneLetterTicket(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length != 200 || (bytes[0] != 'A' && bytes[0] != 'B')) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != bytes[0]) return false;
    }
    return true;
}

void SpinMicroseconds(int count) {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER start{};
    LARGE_INTEGER now{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    do {
        ::QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < count);
}

void ReadLate(const KpxSessionParams* params) {
    SpinMicroseconds(20);
    bool same = true;
    if (!g_lateGatewayTicket.empty()) {
        same = params->gatewayTicket != nullptr && Bytes(params->gatewayTicket) == g_lateGatewayTicket;
    } else {
        same = params->securityTicket != nullptr &&
               IsOneLetterTicket(params->securityTicket->data, params->securityTicket->length);
    }
    ++g_lateReads;
    if (!same) ++g_lateMismatches;
}

}  // namespace

namespace {
std::vector<std::string> g_subchannelCalls;
}  // namespace

extern "C" KpxStatusCode __wrap_KpxEngine_OpenSessionEx(void*, const void*) {
    g_subchannelCalls.emplace_back("open");
    return 0;
}
extern "C" KpxStatusCode __wrap_KpxEngine_ResumeSessionEx(void*, const void*) {
    g_subchannelCalls.emplace_back("resume");
    return static_cast<KpxStatusCode>(0x80000002);
}

extern "C" KpxStatusCode __wrap_KpxEngine_OpenSession(void*, const void* launchParameters) {
    const auto* params = static_cast<const KpxSessionParams*>(launchParameters);
    if (g_readLate.load()) {
        ReadLate(params);
        return 0;
    }
    ++g_seen.calls;
    g_seen.hasSecurityTicket = params->securityTicket != nullptr;
    if (params->securityTicket != nullptr && params->securityTicket->data != nullptr) {
        g_seen.securityTicket.assign(reinterpret_cast<const char*>(params->securityTicket->data),
                                     params->securityTicket->length);
    }
    g_seen.hasTicketDescriptor = params->ticketKind != nullptr;
    if (params->ticketKind != nullptr) g_seen.descriptorKind = params->ticketKind->type;
    g_seen.hasMsqInfo = params->msqInfo != nullptr;
    g_seen.version = params->version;
    if (params->pair != nullptr) std::memcpy(g_seen.timings, params->pair, sizeof(g_seen.timings));
    g_seen.hasPrimaryBlock = params->primaryConnectionBlock != nullptr;
    if (params->primaryConnectionBlock != nullptr) {
        std::memcpy(&g_seen.primary, params->primaryConnectionBlock, sizeof(g_seen.primary));
    }
    g_seen.correlationId = Bytes(params->correlationId);
    g_seen.hasGatewayTicket = params->gatewayTicket != nullptr;
    g_seen.gatewayTicket = Bytes(params->gatewayTicket);
    g_seen.hasEndpointKey = params->endpointPublicKey != nullptr;
    g_seen.zntDirectVersion = static_cast<const KpxReliabilityParams*>(params->reliabilityParams)->ubZntDirectVersion;
    return g_openAnswer;
}

namespace {

class KpxConnect : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartDirectStack(); }

    void SetUp() override {
        ResetLegs();
        g_seen = {};
        g_openAnswer = 0;
        *Kpx_GetConfig() = {};
        record_ = NewRecord();
    }

    void TearDown() override {
        for (KpxSock* record : records_) {
            StopUdtRetryThread(record);
            if (record->sock != INVALID_SOCKET) SslASock_CloseSocket(record->sock);
            ::DeleteCriticalSection(&record->zntDirectLock);
            delete record;
        }
        records_.clear();
        TransportInterface_SetUdpModes(0, 0);
        TransportInterface_SetUdpFlag(0);
    }

    // A record as a KPX socket has it before its connect, with its TLS socket made (UDP off) or its two race
    // sockets (UDP on).
    KpxSock* NewRecord() {
        auto* record = new KpxSock{};
        records_.push_back(record);
        ClearSockets(*record);
        record->protocol = IPPROTO_TCP;
        record->nStatus = KPX_STAT_INITIALIZED;
        record->msqFlags = 1;
        record->msqInfo.cv = 1;
        record->pConnContext = &context_;
        record->fKpxSession = 1;
        ::InitializeCriticalSection(&record->zntDirectLock);
        if (TransportInterface_IsUdpEnabled() != 0 && TransportInterface_GetUdpFlag() != 0) {
            AllocateTempSocket(record);
        } else {
            record->sock = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0);
        }
        return record;
    }

    int Connect(KpxSock* record, const Listener& destination) {
        const sockaddr_in address = destination.Address();
        return Kpx_Connect(record, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }

    void ExpectCarries(KpxSock* record, Listener& listener) {
        const SOCKET accepted = listener.WaitForClient(ClientPort(record->sock));
        ASSERT_NE(accepted, INVALID_SOCKET);
        ASSERT_EQ(SslASock_Send(record->sock, "data", 4, 0, 0, 0), 4);
        EXPECT_EQ(Listener::Receive(accepted, 4), "data");
    }

    Listener gateway_;
    Listener qelPort_;
    BreadCrumbs crumbs_;
    ConnectionContext context_{};
    KpxSock* record_ = nullptr;
    std::vector<KpxSock*> records_;
};

// ---- The port and the session open ---------------------------------------------------------------------------------

struct PortCase {
    const char* name;
    std::uint16_t msqFlags;
    bool msqPortIsGateway;
    bool overrideIsGateway;
    bool kpxPortIsGateway;
};

TEST_F(KpxConnect, DialsTheMsqPortThenTheOverrideThenTheKpxPort) {
    const PortCase cases[] = {
        {"kpx port", 1, false, false, true},
        {"override port", 1, false, true, false},
        {"msq port with flag 2", 3, true, false, false},
    };
    const std::uint16_t dead = proxytest::DeadPort();
    for (const PortCase& row : cases) {
        SCOPED_TRACE(row.name);
        KpxSock* record = NewRecord();
        record->msqFlags = row.msqFlags;
        record->msqInfo.port = row.msqPortIsGateway ? gateway_.Port() : dead;
        Kpx_GetConfig()->overridePort = row.overrideIsGateway ? gateway_.Port() : 0;
        Kpx_GetConfig()->kpxPort = row.kpxPortIsGateway ? gateway_.Port() : dead;

        ASSERT_EQ(Connect(record, qelPort_), 0);
        EXPECT_EQ(record->connectPort, gateway_.Port());
        EXPECT_EQ(record->destPort, qelPort_.Port());
        EXPECT_EQ(record->nStatus, static_cast<std::uint32_t>(KPX_STAT_CONNECTING));
        EXPECT_NE(record->realSock, INVALID_SOCKET);
        ExpectCarries(record, gateway_);
    }
    EXPECT_EQ(g_fKpxFallenBack, 0u);
}

TEST_F(KpxConnect, AnEngineRefusingTheSessionFailsWithNetworkUnreachable) {
    Kpx_GetConfig()->kpxPort = gateway_.Port();
    g_openAnswer = static_cast<KpxStatusCode>(0x80000005);

    EXPECT_EQ(Connect(record_, qelPort_), -1);
    EXPECT_EQ(::WSAGetLastError(), WSAENETUNREACH);
    EXPECT_EQ(record_->nLastKpxError, 0x80000005u);
    EXPECT_EQ(record_->nLastKpxErrorLine, 1592u);
    EXPECT_EQ(record_->nStatus, static_cast<std::uint32_t>(KPX_STAT_INITIALIZED));
    EXPECT_TRUE(crumbs_.Contains(kInitiating));
}

// A socket made while the layer was off has no engine session: it connects as a plain TLS socket, to the caller's
// own destination, even when the layer is on by the time it connects.
TEST_F(KpxConnect, ASocketMadeWithTheLayerOffConnectsPlainWhenTheLayerIsOnLater) {
    Kpx_GetConfig()->kpxPort = gateway_.Port();
    record_->fKpxSession = 0;

    ASSERT_EQ(Connect(record_, qelPort_), 0);
    EXPECT_EQ(g_seen.calls, 0);  // no KPX session opened
    EXPECT_EQ(record_->nStatus, static_cast<std::uint32_t>(KPX_STAT_INITIALIZED));
    EXPECT_FALSE(crumbs_.Contains(kInitiating));
    ExpectCarries(record_, qelPort_);
}

TEST_F(KpxConnect, TheLaunchParametersCarryTheStoredTicketWithoutLeaseTickets) {
    Kpx_GetConfig()->kpxPort = gateway_.Port();
    _Kpx_SeedTicket("configured-ticket");
    Kpx_SetTransactionId("txn-1", 5);

    ASSERT_EQ(Connect(record_, qelPort_), 0);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_TRUE(g_seen.hasSecurityTicket);
    EXPECT_EQ(g_seen.securityTicket, "configured-ticket");
    EXPECT_TRUE(g_seen.hasTicketDescriptor);
    EXPECT_EQ(g_seen.descriptorKind, 3u);
    EXPECT_FALSE(g_seen.hasMsqInfo);  // MSQ flags 1 and no info flags
    EXPECT_EQ(g_seen.version, 1);
    EXPECT_EQ(g_seen.timings[0], 3000u);
    EXPECT_EQ(g_seen.timings[1], 3000u);
    ASSERT_TRUE(g_seen.hasPrimaryBlock);
    EXPECT_EQ(g_seen.primary.one, 1);
    EXPECT_EQ(g_seen.primary.fifteen, 15);
    EXPECT_EQ(g_seen.primary.values[2], 60000u);
    EXPECT_EQ(g_seen.correlationId, "txn-1");
    EXPECT_FALSE(g_seen.hasGatewayTicket);
    Kpx_SetTransactionId(nullptr, 0);
}

TEST_F(KpxConnect, ADirectPathVersionLeavesOutTheTicketDescriptor) {
    Kpx_GetConfig()->kpxPort = gateway_.Port();
    _Kpx_SeedTicket("configured-ticket");
    g_kpxZntDirectVersion = 1;
    context_.connection = 1;

    ASSERT_EQ(Connect(record_, qelPort_), 0);
    g_kpxZntDirectVersion = 0;
    EXPECT_FALSE(g_seen.hasTicketDescriptor);
    EXPECT_EQ(g_seen.zntDirectVersion, 1);
    EXPECT_FALSE(g_seen.hasPrimaryBlock);  // not the primary connection
}

TEST_F(KpxConnect, AGatewayTicketGoesInClearAndIsLockedAgainAfterTheOpen) {
    Kpx_GetConfig()->kpxPort = gateway_.Port();
    _Kpx_SeedTicket("configured-ticket");
    char clear[] = "gateway-connection-ticket";
    ProtectedBlob* blob = SecMem_ProtectCopy(clear, sizeof(clear) - 1, kSecMemModeProtectMemory);
    ASSERT_NE(blob, nullptr);
    g_kpxLaunchState.gctHandle = blob;
    g_kpxLaunchState.gctLength = sizeof(clear) - 1;

    ASSERT_EQ(Connect(record_, qelPort_), 0);
    g_kpxLaunchState.gctHandle = nullptr;
    g_kpxLaunchState.gctLength = 0;
    EXPECT_TRUE(g_seen.hasGatewayTicket);
    EXPECT_EQ(g_seen.gatewayTicket, "gateway-connection-ticket");
    EXPECT_FALSE(g_seen.hasEndpointKey);
    EXPECT_FALSE(g_seen.hasSecurityTicket);  // a lease ticket replaces the stored one
    EXPECT_TRUE(SecMem_IsLocked(blob));
    SecMem_Free(blob);
}

// The engine works on the stored ticket for the whole open, while another session's callbacks check in the next
// tickets: what it was handed stays the ticket it was when the open began.
TEST_F(KpxConnect, TheStoredTicketHandedToTheEngineStaysWholeWhileOtherSessionsCheckInNewOnes) {
    const std::string tickets[2] = {Letters('A', 200), Letters('B', 200)};
    _Kpx_SeedTicket(tickets[0].c_str());
    std::atomic<bool> stop{false};
    std::thread callbacks([&] {
        for (std::size_t turn = 0; !stop.load(); ++turn) {
            const std::string& next = tickets[turn % 2];
            const KpxSecurityTicket ticket{7, static_cast<std::uint16_t>(next.size()),
                                           reinterpret_cast<std::uint8_t*>(const_cast<char*>(next.data()))};
            Kpx_CheckInTicket(&ticket);
        }
    });
    g_lateReads = 0;
    g_lateMismatches = 0;
    g_lateGatewayTicket.clear();
    g_readLate = true;
    for (int round = 0; round < 10000; ++round) Kpx_SendKpxParams(record_);
    g_readLate = false;
    stop = true;
    callbacks.join();
    EXPECT_EQ(g_lateReads.load(), 10000);
    EXPECT_EQ(g_lateMismatches.load(), 0);
    EXPECT_TRUE(HeapsValid());
}

// Two sessions open at once with the one protected gateway ticket of the launch: each engine call reads the ticket
// whole, however the other's open and its end interleave with it, and the shared block is locked after both.
TEST_F(KpxConnect, TwoSessionsOpeningAtOnceEachReadTheWholeGatewayTicket) {
    const std::string gateway = "gateway-connection-ticket-shared-by-every-session-of-the-launch";
    std::string clear = gateway;
    ProtectedBlob* blob =
        SecMem_ProtectCopy(clear.data(), static_cast<std::uint32_t>(clear.size()), kSecMemModeProtectMemory);
    ASSERT_NE(blob, nullptr);
    g_kpxLaunchState.gctHandle = blob;
    g_kpxLaunchState.gctLength = static_cast<std::uint32_t>(gateway.size());
    KpxSock* other = NewRecord();
    g_lateReads = 0;
    g_lateMismatches = 0;
    g_lateGatewayTicket = gateway;
    g_readLate = true;
    constexpr int kRounds = 2000;
    std::thread second([&] {
        for (int round = 0; round < kRounds; ++round) Kpx_SendKpxParams(other);
    });
    for (int round = 0; round < kRounds; ++round) Kpx_SendKpxParams(record_);
    second.join();
    g_readLate = false;
    g_lateGatewayTicket.clear();
    g_kpxLaunchState.gctHandle = nullptr;
    g_kpxLaunchState.gctLength = 0;
    EXPECT_EQ(g_lateReads.load(), 2 * kRounds);
    EXPECT_EQ(g_lateMismatches.load(), 0);
    EXPECT_TRUE(SecMem_IsLocked(blob));
    SecMem_Free(blob);
    EXPECT_TRUE(HeapsValid());
}

TEST_F(KpxConnect, TheMsqCapabilityAndSubchannelsReachTheRecordAndTheEngine) {
    Kpx_SetMSQCapability(record_, 4, 2598);
    EXPECT_EQ(record_->msqInfo.infoFlags, 2u);
    EXPECT_EQ(record_->msqInfo.port, 2598);
    EXPECT_EQ(record_->msqFlags, 4);
    Kpx_SetMSQCapability(record_, 3, 2599);
    EXPECT_EQ(record_->msqInfo.infoFlags, 0u);

    g_subchannelCalls.clear();
    const KpxSubchannelDescriptor nothing{1, {}, 0};
    const KpxSubchannelDescriptor open{2, {}, 0};
    const KpxSubchannelDescriptor resume{2, {}, 1};
    const KpxSubchannelDescriptor unsupported{9, {}, 0};
    for (const KpxSubchannelDescriptor* descriptor : {&nothing, &open, &resume, &unsupported}) {
        EXPECT_EQ(Kpx_OpenSubchannel(record_, descriptor), 0u);  // a refusal is only traced
    }
    EXPECT_EQ(g_subchannelCalls, (std::vector<std::string>{"open", "resume"}));
}

// ---- A close during the connect (a process of its own: before the mend it fell back for the process) -----------

// The owner closes the socket on another thread while its connect waits for the gateway: the connect fails as on a
// closed socket, opens no engine session, leaves the process's sockets on KPX, and the socket it connected is closed.
TEST_F(KpxConnect, ACloseDuringTheConnectFailsItWithoutFallingBackOrOpeningASession) {
    for (const bool race : {true, false}) {
        SCOPED_TRACE(race ? "racing" : "plain");
        TransportInterface_SetUdpModes(race ? 2 : 0, 0);
        TransportInterface_SetUdpFlag(race ? 1 : 0);
        KpxSock* record = NewRecord();
        Kpx_GetConfig()->kpxPort = gateway_.Port();
        g_seen = {};
        ResetLegs();
        const HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetLegPlans({Target::kLive, gate}, {Target::kLive, gate});

        int result = 0;
        int error = 0;
        std::thread connect([&] {
            result = Connect(record, qelPort_);
            error = ::WSAGetLastError();
        });
        const bool waiting = Eventually([race] { return ConnectAttempts() >= (race ? 2 : 1); });
        // What the owner's close does first: mark the record, then take and close its active socket.
        ::InterlockedExchange(&record->fRecordClosed, 1);
        Kpx_CloseActiveSocket(record);
        ::SetEvent(gate);
        connect.join();
        SetLegPlans({}, {});
        ::CloseHandle(gate);

        ASSERT_TRUE(waiting);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, WSAENOTSOCK);
        EXPECT_EQ(g_seen.calls, 0);  // no engine session for a closed record
        EXPECT_EQ(g_fKpxFallenBack, 0u);
        EXPECT_EQ(std::atomic_ref<SOCKET>(record->sock).load(), INVALID_SOCKET);
        StopUdtRetryThread(record);
    }
}

// ---- The fall-back to the caller's port (one process each) -------------------------------------------------------

TEST_F(KpxConnect, FallbackReachesTheOriginalPortAndLaterConnectionsGoWithoutKpx) {
    Kpx_GetConfig()->kpxPort = proxytest::DeadPort();

    ASSERT_EQ(Connect(record_, qelPort_), 0);
    EXPECT_EQ(g_fKpxFallenBack, 1u);
    EXPECT_EQ(Kpx_IsActive(), 0u);
    EXPECT_EQ(record_->realSock, SslASock_GetRealSocket(record_->sock));
    EXPECT_EQ(TransportInterface_GetQueuedIo(SslASock_GetTransportSocket(record_->sock)), 1u);
    EXPECT_EQ(g_seen.calls, 0);  // no KPX session on the plain port
    ExpectCarries(record_, qelPort_);

    // The next connection of the process speaks no KPX at all.
    KpxSock* next = NewRecord();
    Listener other;
    ASSERT_EQ(Connect(next, other), 0);
    ExpectCarries(next, other);
    int initiated = 0;
    for (const std::string& text : crumbs_.Texts()) initiated += text == kInitiating ? 1 : 0;
    EXPECT_EQ(initiated, 1);
}

TEST_F(KpxConnect, FallbackWithUdpRacesNewSocketsToTheOriginalPort) {
    TransportInterface_SetUdpModes(2, 0);
    TransportInterface_SetUdpFlag(1);
    KpxSock* record = NewRecord();
    Kpx_GetConfig()->kpxPort = proxytest::DeadPort();

    ASSERT_EQ(Connect(record, qelPort_), 0);
    EXPECT_EQ(g_fKpxFallenBack, 1u);
    EXPECT_TRUE(record->sock == record->raceUdtSock || record->sock == record->raceTcpSock);
    ExpectCarries(record, qelPort_);
}

TEST_F(KpxConnect, FallbackThatFailsTooKeepsItsErrorAndTheLatch) {
    Kpx_GetConfig()->kpxPort = proxytest::DeadPort();
    Listener gone;
    const sockaddr_in address = proxytest::Loopback(proxytest::DeadPort());

    EXPECT_EQ(Kpx_Connect(record_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), -1);
    EXPECT_EQ(::WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(g_fKpxFallenBack, 1u);
}

TEST_F(KpxConnect, WithAnOverridePortAFailureIsReportedInsteadOfFallingBack) {
    Kpx_GetConfig()->kpxPort = gateway_.Port();
    Kpx_GetConfig()->overridePort = proxytest::DeadPort();

    EXPECT_EQ(Connect(record_, qelPort_), -1);
    EXPECT_EQ(::WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(g_fKpxFallenBack, 0u);
    bool reported = false;
    for (const std::string& text : crumbs_.Texts()) {
        reported |=
            text.rfind("Transport.Connect.Fail: SSL error encountered during the secure connection attempt - ", 0) == 0;
    }
    EXPECT_TRUE(reported);
}

}  // namespace
