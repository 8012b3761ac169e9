// Session-reliability reconnects against loopback gateways, with the engine's resume replaced at link time. A failed
// reconnect closes the gate for the rest of the process, so each scenario runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/proxy/LoopbackPeers.h"
#include "KpxLoopback.h"
#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Clock.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Lib/Client/Kpx/Kpx_Power.h"
#include "Lib/Client/Kpx/Kpx_Reconnect.h"
#include "Lib/Client/Kpx/Kpx_Ticket.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "RaceLegs.h"
#include "runtime/SecMem.h"

using namespace kpxtest;

namespace {

struct SeenResume {
    int calls = 0;
    std::string securityTicket;  // "(none)" when there was none
    bool hasGatewayTicket = false;
    std::string gatewayTicket;
    bool hasEndpointKey = false;
    LONG resumeLockDuringCall = 0;
};
SeenResume g_resume;
KpxStatusCode g_resumeAnswer = 0;
std::vector<std::uint16_t> g_notices;

}  // namespace

extern "C" KpxStatusCode __wrap_KpxEngine_ResumeSession(void*, const void* parameters) {
    const auto* params = static_cast<const KpxResumeParams*>(parameters);
    ++g_resume.calls;
    g_resume.securityTicket = "(none)";
    if (params->pSecurityTicket != nullptr) {
        g_resume.securityTicket.assign(reinterpret_cast<const char*>(params->pSecurityTicket->data),
                                       params->pSecurityTicket->data != nullptr ? params->pSecurityTicket->length : 0);
    }
    g_resume.hasGatewayTicket = params->pGatewayConnectionTicket != nullptr;
    if (params->pGatewayConnectionTicket != nullptr) {
        g_resume.gatewayTicket.assign(reinterpret_cast<const char*>(params->pGatewayConnectionTicket->bytes),
                                      params->pGatewayConnectionTicket->length);
    }
    g_resume.hasEndpointKey = params->pEndpointPublicKey != nullptr;
    g_resume.resumeLockDuringCall = g_kpxResumeLock;
    return g_resumeAnswer;
}

// The 32-bit tick count, moved by an offset: a scenario puts it just before its wrap.
std::uint32_t g_tickOffset = 0;
extern "C" std::uint32_t __real_Kpx_GetTickCount();
extern "C" std::uint32_t __wrap_Kpx_GetTickCount() { return __real_Kpx_GetTickCount() + g_tickOffset; }

// The trust evidence that the reconnect leaves, by name.
std::map<std::wstring, std::string> g_evidence;
// While set, another session's reconnect drops the address maps just as the gateway's name is left as evidence.
bool g_dropMapsAtServerAddress = false;
extern "C" std::uint32_t __wrap__Z25Settings_SetTrustEvidencePKwPKc(const wchar_t* name, const char* value) {
    if (g_dropMapsAtServerAddress && std::wcscmp(name, L"ServerAddress") == 0) Proxy_FreeAddressMaps();
    g_evidence[name] = value != nullptr ? value : "(null)";
    return 0;
}

// While set, a close of a TLS socket waits a while for the reconnect to put in the socket it has connected: the
// moment at which a record's close has taken its socket and has not yet let the record go.
std::atomic<KpxSock*> g_closeWaitsForInstall{nullptr};
extern "C" int __real_SslASock_CloseSocket(SOCKET socket);
extern "C" int __wrap_SslASock_CloseSocket(SOCKET socket) {
    if (KpxSock* record = g_closeWaitsForInstall.exchange(nullptr); record != nullptr) {
        Eventually([] { return LastTcpClientPort() != 0; });
        for (int turn = 0; turn < 100 && std::atomic_ref<SOCKET>(record->sock).load() == INVALID_SOCKET; ++turn) {
            ::Sleep(10);
        }
    }
    return __real_SslASock_CloseSocket(socket);
}

extern "C" std::uint32_t __wrap_NetStub_NotifyChannel(std::uint16_t notifyValue, std::uint32_t) {
    g_notices.push_back(notifyValue);
    return 0;
}

namespace {

class Reconnect : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartDirectStack(); }

    void SetUp() override {
        ResetLegs();
        g_resume = {};
        g_resumeAnswer = 0;
        g_notices.clear();
        *Kpx_GetConfig() = {};
        Kpx_GetConfig()->kpxPort = 443;
        Kpx_GetConfig()->reliabilityTimeout = 1;
        _Kpx_SeedTicket("configured-ticket");
        ClearSockets(record_);
        record_.protocol = IPPROTO_TCP;
        record_.nStatus = KPX_STAT_DISCON;
        record_.pConnContext = &context_;
        context_.notifyValue = 7;
        Aim(gateway_.Port());
    }

    void TearDown() override {
        if (record_.sock != INVALID_SOCKET) SslASock_CloseSocket(record_.sock);
    }

    void Aim(std::uint16_t port) {
        const sockaddr_in address = proxytest::Loopback(port);
        std::memcpy(&record_.destAddr, &address, sizeof(address));
    }

    void ExpectCarries(Listener& listener) {
        const SOCKET accepted = listener.WaitForClient(ClientPort(record_.sock));
        ASSERT_NE(accepted, INVALID_SOCKET);
        ASSERT_EQ(SslASock_Send(record_.sock, "resumed", 7, 0, 0, 0), 7);
        EXPECT_EQ(Listener::Receive(accepted, 7), "resumed");
    }

    Listener gateway_;
    ConnectionContext context_{};
    KpxSock record_{};
};

TEST_F(Reconnect, ANewTransportResumesTheSessionWithTheStoredTicket) {
    record_.fSwitchPending = 1;
    context_.queues[0].pendingEntries = 4;
    // Output that waited for the old transport: the reconnect drops it, giving its buffer back.
    KpxBuffer* blocked = _Kpx_GetKpxOutputBuffer(&record_);
    ASSERT_NE(blocked, nullptr);
    _Kpx_AppendBlockedChain(&record_, blocked);
    _Kpx_BufferRelease(&record_, blocked);  // the writer's own reference
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.pBlockedChain, nullptr);
    EXPECT_EQ(record_.nBusyOutBufs, 0u);
    EXPECT_EQ(record_.nFreeOutBufs, 1u);
    // The driver is told to take up the new transport, with nothing left waiting for the old one's receive.
    EXPECT_EQ(context_.switchedOver, 1u);
    EXPECT_EQ(context_.queues[0].pendingEntries, 0u);

    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON1));
    EXPECT_EQ(record_.nPrevStatus, static_cast<std::uint32_t>(KPX_STAT_DISCON));
    EXPECT_EQ(g_kpxReconnectGate.load(), kKpxGateFree);
    ASSERT_EQ(g_resume.calls, 1);
    EXPECT_EQ(g_resume.securityTicket, "configured-ticket");
    EXPECT_FALSE(g_resume.hasGatewayTicket);
    EXPECT_FALSE(g_resume.hasEndpointKey);
    EXPECT_EQ(g_resume.resumeLockDuringCall, 1);
    EXPECT_EQ(g_kpxResumeLock, 1);  // left for the engine's resumed callback
    EXPECT_EQ(record_.fSwitchPending, 0u);
    EXPECT_EQ(record_.realSock, SslASock_GetRealSocket(record_.sock));
    EXPECT_EQ(g_notices, std::vector<std::uint16_t>{7});
    ExpectCarries(gateway_);
    ::InterlockedExchange(&g_kpxResumeLock, 0);

    // A gateway connection ticket goes in clear instead of the stored ticket, and is locked again afterwards.
    char clear[] = "gct";
    ProtectedBlob* blob = SecMem_ProtectCopy(clear, 3, kSecMemModeProtectMemory);
    ASSERT_NE(blob, nullptr);
    g_kpxLaunchState.gctHandle = blob;
    g_kpxLaunchState.gctLength = 3;
    record_.nStatus = KPX_STAT_DISCON;
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    g_kpxLaunchState.gctHandle = nullptr;
    g_kpxLaunchState.gctLength = 0;
    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON1));
    EXPECT_EQ(g_resume.gatewayTicket, "gct");
    EXPECT_EQ(g_resume.securityTicket, "(none)");
    EXPECT_TRUE(SecMem_IsLocked(blob));
    SecMem_Free(blob);
    ::InterlockedExchange(&g_kpxResumeLock, 0);
}

TEST_F(Reconnect, ARefusedResumeFailsAndGivesTheResumeLockBack) {
    g_resumeAnswer = static_cast<KpxStatusCode>(0x80000001);
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON_FAILED));
    EXPECT_EQ(record_.nReconnectErrorLine, KpxReconnectLine::kResumeRefused);
    EXPECT_EQ(g_kpxResumeLock, 0);
    EXPECT_EQ(record_.sock, INVALID_SOCKET);
    EXPECT_EQ(g_notices, std::vector<std::uint16_t>{258});
}

// With the gateway gone the attempts go on until the reliability time-out, then the reconnect fails for good, and
// every later one fails at once.
TEST_F(Reconnect, WithTheGatewayGoneItFailsAtTheTimeoutAndThenAtOnce) {
    Aim(proxytest::DeadPort());
    KpxSock other{};
    ASSERT_TRUE(Kpx_TakeResumeLock(&other));  // another session's resumption, which this failure leaves alone
    const ULONGLONG started = ::GetTickCount64();
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    const ULONGLONG elapsed = ::GetTickCount64() - started;

    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON_FAILED));
    EXPECT_EQ(record_.nReconnectErrorLine, KpxReconnectLine::kTimedOut);
    EXPECT_EQ(g_kpxReconnectGate.load(), kKpxGateFailed);
    EXPECT_GE(elapsed, 1000u);
    EXPECT_GT(ConnectAttempts(), 1);  // attempts were repeated until then
    EXPECT_EQ(g_resume.calls, 0);
    EXPECT_EQ(g_notices, std::vector<std::uint16_t>{258});
    EXPECT_EQ(g_kpxResumeLock, 1);
    Kpx_GiveBackResumeLock(&other);

    const int attempts = ConnectAttempts();
    record_.nStatus = KPX_STAT_DISCON;
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.nReconnectErrorLine, KpxReconnectLine::kGateFailed);
    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON_FAILED));
    EXPECT_EQ(ConnectAttempts(), attempts);
}

TEST_F(Reconnect, TheTimeoutCountsFromTheSuspendOfTheMachine) {
    g_kpxSuspendTick = ::GetTickCount() - 5000;
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.nReconnectErrorLine, KpxReconnectLine::kTimedOut);
    EXPECT_EQ(ConnectAttempts(), 0);
    EXPECT_EQ(g_kpxSuspendTick.load(), 0u);
}

TEST_F(Reconnect, ASleepBeyondTheReliabilityTimeFailsAtOnce) {
    ::InterlockedExchange(&g_fKpxSuspendedBeyondTimeout, 1);
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.nReconnectErrorLine, KpxReconnectLine::kSuspendedBeyondTimeout);
    EXPECT_EQ(ConnectAttempts(), 0);
}

// The tick count wraps 256 ms after the reconnect starts, before its first attempt is due: the times are
// compared as elapsed times, so the attempt still comes and connects.
TEST_F(Reconnect, TheTickWrapDoesNotEndTheReconnect) {
    g_tickOffset = 0xFFFFFF00u - __real_Kpx_GetTickCount();
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    g_tickOffset = 0;
    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON1));
    EXPECT_EQ(ConnectAttempts(), 1);
    ExpectCarries(gateway_);
    ::InterlockedExchange(&g_kpxResumeLock, 0);
}

// The session was on PoP a, which is gone: the reconnect reports the failure to the path machine, which quarantines
// a and points the relay at b, and the next attempt lands there.
TEST_F(Reconnect, AFailedGatewayIsQuarantinedAndTheNextOneTaken) {
    Listener popB;
    RouteRelay("a.example.com", proxytest::DeadPort());
    RouteRelay("b.example.com", popB.Port());

    PathFsmCore* fsm = PathFsm_GetInstance();
    auto init = std::make_unique<PathFsmEvent>();
    init->type = PATH_EVENT_INIT;
    std::strcpy(init->payload.init.fqdn, "gw.example.com");
    init->payload.init.port = 443;
    init->payload.init.protocol = IPPROTO_TCP;
    init->payload.init.peerFamily = AF_INET;
    auto* peer = reinterpret_cast<sockaddr_in*>(&init->payload.init.peerAddress);
    peer->sin_family = AF_INET;
    peer->sin_addr.s_addr = ::htonl(0x0A000001);
    init->payload.init.pKpxSock = &record_;
    PathFsmCore_Dispatch(fsm, init.get());
    auto list = std::make_unique<PathFsmEvent>();
    list->type = PATH_EVENT_NEW_LIST;
    ASSERT_GT(PathFsm_ParseCandidateList("gw.example.com", "a.example.com|10.0.0.1;b.example.com|10.0.0.2",
                                         &list->payload.list),
              0);
    PathFsmCore_Dispatch(fsm, list.get());
    auto initial = std::make_unique<PathFsmEvent>();
    initial->type = PATH_EVENT_SWITCH_CANDIDATE;
    initial->payload.switchCandidate = {kPathReasonInitial, 0};
    PathFsmCore_Dispatch(fsm, initial.get());
    ASSERT_STREQ(fsm->active.fqdn, "a.example.com");
    record_.pPathFsm = fsm;

    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON1));
    EXPECT_NE(fsm->quarantineUntil[PathFsm_FindCandidate(fsm, "a.example.com")], 0u);
    EXPECT_STREQ(SslASock_GetRelayAddress(), "b.example.com");
    EXPECT_EQ(fsm->state, PATH_STATE_CONNECTED);
    ExpectCarries(popB);

    ::InterlockedExchange(&g_kpxResumeLock, 0);
    record_.pPathFsm = nullptr;
    auto shutdown = std::make_unique<PathFsmEvent>();
    shutdown->type = PATH_EVENT_SHUTDOWN;
    PathFsmCore_Dispatch(fsm, shutdown.get());
    while (fsm->refCount > 0) PathFsm_Release(fsm);
}

// A reconnect that waits for another session's resumption to give the resume lock back ends when its own session is
// closed meanwhile: it resumes nothing and leaves the gate free for the other sessions.
TEST_F(Reconnect, AReconnectClosedWhileItWaitsForTheResumeLockEndsAndLeavesTheGateFree) {
    ::InterlockedExchange(&g_kpxResumeLock, 1);  // another session's resumption holds it
    std::thread reconnect([this] { _Kpx_ReconnectThread(&record_); });
    const bool connected = Eventually([this] {
        const SOCKET real = std::atomic_ref<SOCKET>(record_.realSock).load();
        return real != 0 && real != INVALID_SOCKET;
    });
    ::InterlockedExchange(&record_.fRecordClosed, 1);
    const bool ended = Eventually([] { return g_kpxReconnectGate.load() == kKpxGateFree; });
    ::InterlockedExchange(&g_kpxResumeLock, 0);  // lets a reconnect that did not end go on
    reconnect.join();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(ended) << "the reconnect of the closed session still holds the gate";
    EXPECT_EQ(g_resume.calls, 0);
    EXPECT_EQ(g_kpxReconnectGate.load(), kKpxGateFree);
}

// A close that comes while the reconnect connects its new socket: whichever of the two comes second closes that
// socket, so that neither it nor its connection at the gateway is left open.
TEST_F(Reconnect, AReconnectsNewSocketIsClosedWhenTheRecordClosesAsItIsPutIn) {
    record_.fKpxSession = 1;
    g_kpxReconnectTimings.firstAttemptDelayMs = 0;
    const HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetLegPlans({}, {Target::kLive, gate});
    std::thread reconnect([this] { _Kpx_ReconnectThread(&record_); });
    const bool connecting = Eventually([] { return ConnectAttempts() >= 1; });

    // The record's socket as the close finds it; its close lets the reconnect's connect go on.
    std::atomic_ref<SOCKET>(record_.sock).store(SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0));
    g_closeWaitsForInstall = &record_;
    std::thread release([gate] {
        Eventually([] { return g_closeWaitsForInstall.load() == nullptr; });
        ::SetEvent(gate);
    });
    EXPECT_EQ(Kpx_CloseSocket(reinterpret_cast<KpxSock*>(&record_)), 0);
    release.join();
    reconnect.join();
    ::CloseHandle(gate);

    ASSERT_TRUE(connecting);
    ASSERT_NE(LastTcpClientPort(), 0);
    const SOCKET accepted = gateway_.WaitForClient(LastTcpClientPort());
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_TRUE(Listener::SeesClose(accepted)) << "the reconnect's socket was left open";
    EXPECT_EQ(record_.sock, INVALID_SOCKET);
    EXPECT_EQ(g_resume.calls, 0);
}

// A transport driver that resolves the gateway's name: the reconnect goes to the address that the name gives, on
// the KPX port, and leaves the connection's trust evidence; a later reconnect goes to the address kept then, and a
// name that gives none is never dialled.
TEST_F(Reconnect, ADriverThatResolvesTheGatewaysNameReconnectsToItsAddressAndLeavesTheEvidence) {
    g_kpxDriverSettings = {};
    g_kpxDriverSettings.nameResolution = 1;
    g_kpxDriverSettings.tls = 1;
    std::strcpy(g_kpxDriverSettings.gatewayHost, "localhost");
    Kpx_GetConfig()->kpxPort = gateway_.Port();
    Aim(proxytest::DeadPort());  // where the broken transport went
    record_.destPort = 1494;     // the caller's own port, which a name without a port must not replace

    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON1));
    EXPECT_EQ(TransportInterface_GetSockaddrPort(reinterpret_cast<const sockaddr*>(&record_.destAddr)),
              gateway_.Port());
    EXPECT_EQ(record_.destPort, 1494u);
    ExpectCarries(gateway_);
    EXPECT_STREQ(g_kpxDriverSettings.resolvedAddress, "127.0.0.1");
    EXPECT_EQ(g_evidence[L"ServerIPAddress"], "127.0.0.1");
    EXPECT_EQ(g_evidence[L"ServerSSLAuthenticated"], "True");
    EXPECT_EQ(g_evidence.count(L"ServerSSLCommonname"), 1u);
    EXPECT_EQ(std::memcmp(&g_kpxDriverSettings.lastUsedAddress, &record_.destAddr, sizeof(sockaddr_in)), 0);
    ::InterlockedExchange(&g_kpxResumeLock, 0);

    std::strcpy(g_kpxDriverSettings.gatewayHost, "no-such-gateway.invalid");
    g_evidence.clear();
    record_.nStatus = KPX_STAT_DISCON;
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON1));
    ExpectCarries(gateway_);
    EXPECT_EQ(g_evidence[L"ServerIPAddress"], "127.0.0.1");
    ::InterlockedExchange(&g_kpxResumeLock, 0);

    g_kpxDriverSettings.resolvedAddress[0] = '\0';
    record_.nStatus = KPX_STAT_DISCON;
    const int attempts = ConnectAttempts();
    ASSERT_EQ(_Kpx_ReconnectThread(&record_), 0u);
    EXPECT_EQ(record_.nStatus, static_cast<std::uint32_t>(KPX_STAT_RECON_FAILED));
    EXPECT_EQ(record_.nReconnectErrorLine, KpxReconnectLine::kTimedOut);
    EXPECT_EQ(ConnectAttempts(), attempts);
}

}  // namespace

// The gateway's name behind a fake address is left as evidence whole, though another session's reconnect drops the
// address maps meanwhile.
TEST_F(Reconnect, TheGatewaysNameLeftAsEvidenceOutlivesAnotherSessionsDropOfTheAddressMaps) {
    g_kpxDriverSettings = {};
    const addrinfo* fake = Proxy_GetFakeAddressInfo("localhost");
    ASSERT_NE(fake, nullptr);
    ASSERT_LE(fake->ai_addrlen, sizeof(record_.destAddr));
    std::memcpy(&record_.destAddr, fake->ai_addr, fake->ai_addrlen);
    g_evidence.clear();
    g_dropMapsAtServerAddress = true;
    Kpx_RecordReconnectEvidence(&record_);
    g_dropMapsAtServerAddress = false;
    EXPECT_EQ(g_evidence[L"ServerAddress"], "localhost");
}
