#include "Lib/Client/Kpx/Kpx_Reconnect.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Clock.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Kpx/Kpx_EngineCalls.h"
#include "Lib/Client/Kpx/Kpx_Fallback.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Lib/Client/Kpx/Kpx_Power.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/Kpx/Kpx_Ticket.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "Pal/Win32/Pal_Win32_Timing.h"
#include "runtime/net/NetStub.h"
#include "runtime/services/SocketWrappers.h"

std::atomic<std::int32_t> g_kpxReconnectGate{kKpxGateFree};
KpxReconnectTimings g_kpxReconnectTimings = {.firstAttemptDelayMs = 500, .passPauseMs = 100, .directUdtSettleMs = 3000};

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr std::uint32_t kReconnectFailedEvent = 17;
constexpr std::uint32_t kEventConnectionScale = 10000;  // the event's number: connection x this + the failing line
constexpr std::uint16_t kReconnectFailedNotice = 258;
constexpr std::uint32_t kGateWaitMs = 10;

std::uint16_t ConnectionNumber(const KpxSock* record) {
    return record->pConnContext != nullptr ? record->pConnContext->connection : 0;
}

std::uint32_t TimeoutMs() {
    const std::int32_t seconds = Kpx_GetConfig()->reliabilityTimeout;
    return (seconds < 1 ? kKpxDefaultReliabilityTimeout : static_cast<std::uint32_t>(seconds)) * 1000;
}

// Elapsed milliseconds from `start` on the 32-bit tick clock: an unsigned difference, right across its wrap.
std::uint32_t ElapsedSince(std::uint32_t start) { return Kpx_GetTickCount() - start; }

void Dispatch(KpxSock* record, PathFsmEventType type) {
    if (record->pPathFsm == nullptr || record->fSwitchPending != 0) return;
    PathFsmEvent event{};
    event.type = type;
    PathFsmCore_Dispatch(record->pPathFsm, &event);
}

void AssignStatus(KpxSock* record, std::uint32_t status) { _Kpx_AssignStatus(record, status); }

SOCKET NewTlsSocket(int family, int type, int protocol, std::uint32_t direct) {
    if (Kpx_GetConfig()->useSocks5OverTls != 0) {
        NET_TRACE(kTraceModule, "KPX_RECONNECT: Socket creation using SslASocks5_Socket");
        return SslASocks5_Socket(family, type, protocol, Kpx_TransportConnection(), direct);
    }
    NET_TRACE(kTraceModule, "KPX_RECONNECT: Socket creation using SslASock_Socket");
    return SslASock_Socket(family, type, protocol, Kpx_TransportConnection(), direct);
}

const sockaddr* Destination(const KpxSock* record) { return reinterpret_cast<const sockaddr*>(&record->destAddr); }

// Connects a socket that only this thread knows, then makes it the record's: a close meanwhile cannot free it
// under the connect. The socket of a record closed meanwhile is closed by whichever of the two comes second.
std::int32_t ConnectAndInstall(KpxSock* record, SOCKET socket, std::uint32_t direct) {
    const std::int32_t result =
        SslASock_Connect(socket, Destination(record), Kpx_AddressLength(record->destAddr), direct);
    Kpx_InstallSocket(record, socket);
    return result;
}

// A direct connection over UDT that reconnects from the local address it had.
std::int32_t ReconnectDirectUdt(KpxSock* record, std::uint32_t direct) {
    const int family = record->localAddr.ss_family;
    const SOCKET socket = NewTlsSocket(family, record->socketType, IPPROTO_UDP, direct);
    if (socket == INVALID_SOCKET) {
        NET_TRACE(kTraceModule, "SslAsock_Socket failure for v2 sr reconnect");
        return -1;
    }
    Pal_Time_Sleep(g_kpxReconnectTimings.directUdtSettleMs);

    const std::uintptr_t udt = TransportInterface_GetUdtSocket(SslASock_GetTransportSocket(socket));
    const SOCKET udp = Sock_Socket(family, SOCK_DGRAM, IPPROTO_UDP);
    const int localLength =
        family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6)) : static_cast<int>(sizeof(sockaddr_in));
    if (udp != INVALID_SOCKET &&
        Sock_Bind(udp, reinterpret_cast<const sockaddr*>(&record->localAddr), localLength) == 0) {
        NET_TRACE(kTraceModule, " Socket Bound to %d", static_cast<int>(record->localUdtPort));
    } else {
        NET_TRACE(kTraceModule, "Socket binding error %d", Sock_WSAGetLastError());
    }
    if (Udt_ConnectTo(udt, udp) == 0) NET_TRACE(kTraceModule, "UDP Socket set");
    Udt_Configure(udt, kUdtOptionBoundSocket);
    return ConnectAndInstall(record, socket, direct);
}

bool SetSocketOptions(KpxSock* record) {
    if (TransportInterface_IsTcpSocket(SslASock_GetTransportSocket(record->sock)) == 0) return true;
    u_long nonBlocking = 1;
    if (Sock_IoctlSocket(record->realSock, FIONBIO, &nonBlocking) != 0) {
        record->nReconnectErrorLine = KpxReconnectLine::kNonBlocking;
        return false;
    }
    const BOOL on = TRUE;
    if (Sock_SetSockOpt(record->realSock, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof(on)) !=
        0) {
        record->nReconnectErrorLine = KpxReconnectLine::kKeepAlive;
        return false;
    }
    if (Sock_SetSockOpt(record->realSock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) !=
        0) {
        record->nReconnectErrorLine = KpxReconnectLine::kNoDelay;
        return false;
    }
    return true;
}

KpxBlob16 Descriptor(const KpxLaunchText& text) {
    return {static_cast<std::uint16_t>(text.length), reinterpret_cast<const std::uint8_t*>(text.text)};
}

// Resumes the engine session on the new transport; false when the engine refused.
bool ResumeSession(KpxSock* record) {
    NET_TRACE(kTraceModule, "[%d] Resuming KPX Session...", static_cast<int>(ConnectionNumber(record)));
    NET_TRACE(kTraceModule, "KPX_RECONNECT: Resuming KPX Session");

    // The resume lock is given back by the engine's resumed callback, which takes the record lock first: wait for
    // it before the record lock, so that the wait never holds a lock that its releaser needs.
    if (!Kpx_TakeResumeLock(record)) return false;
    NetStub_LockAcquire(&record->lock, "_Kpx_ReconnectThread: Resume");
    // The close marks the record before it takes this lock to close the session: a closed one is not resumed.
    if (Kpx_IsRecordClosed(record)) {
        NetStub_LockRelease(&record->lock);
        Kpx_GiveBackResumeLock(record);
        return false;
    }
    Kpx_CheckOutTicket(nullptr);

    const KpxLaunchState& state = g_kpxLaunchState;
    KpxResumeParams params{};
    KpxBlob16 correlation{};
    KpxBlob16 gateway{};
    KpxBlob16 endpoint{};
    params.pReliabilityParams = &record->reliabilityParams;
    if (state.corrId.text != nullptr) {
        correlation = Descriptor(state.corrId);
        params.pCorrelationId = &correlation;
        NET_TRACE(kTraceModule, "_Kpx_ReconnectThread: CorrId <%s>", state.corrId.text);
    } else if (state.kpxTransactionId.text != nullptr) {
        correlation = Descriptor(state.kpxTransactionId);
        params.pCorrelationId = &correlation;
        NET_TRACE(kTraceModule, "Kpx_Connect: CorrId (via TransactionId) <%s>", state.kpxTransactionId.text);
    }
    const KpxClearTicket gatewayClear(state.gctHandle, state.gctLength);
    KpxTicketCopy storedTicket;
    if (gatewayClear.bytes() != nullptr) {
        gateway = {gatewayClear.length(), gatewayClear.bytes()};
        params.pGatewayConnectionTicket = &gateway;
        NET_TRACE(kTraceModule, "_Kpx_ReconnectThread: GCT available len %d.", static_cast<int>(gateway.length));
        if (state.endpointPublicKey.text != nullptr) {
            endpoint = Descriptor(state.endpointPublicKey);
            params.pEndpointPublicKey = &endpoint;
            NET_TRACE(kTraceModule, "_Kpx_ReconnectThread: EndPoint PubKey available.");
        } else {
            NET_TRACE(kTraceModule, "_Kpx_ReconnectThread: EndPoint PubKey not available.");
        }
    } else {
        if (_Kpx_CopyStoredTicket(storedTicket)) params.pSecurityTicket = storedTicket.get();
    }

    record->reliabilityParams.ubZntDirectVersion = static_cast<std::uint8_t>(record->zntDirectVersion);
    if (record->pConnContext != nullptr) {
        if (record->fSwitchToZntDirect != 0) {
            SignalTDRx_ClearHpcQueueEntry(record->pConnContext);
            SignalTcpTx_ClearHpcQueueEntry(record->pConnContext);
        } else if (record->isSRReconnect != 0) {
            NET_TRACE(kTraceModule, "_Kpx_ReconnectThread:Clearing Transport Send Queue before SR reconnect");
            SignalTcpTx_ClearHpcQueueEntry(record->pConnContext);
        }
    }

    const KpxStatusCode status = KpxEngine_ResumeSession(record->hSession, &params);
    NetStub_LockRelease(&record->lock);
    if (status < 0) {
        NET_TRACE(kTraceModule, "KPX_RECONNECT: KpxResumeSession() error 0x%x", static_cast<unsigned>(status));
        record->nReconnectErrorLine = KpxReconnectLine::kResumeRefused;
        return false;
    }
    return true;
}

void FinishSwitchOver(KpxSock* record) {
    if (record->fSwitchPending == 0 && record->fSwitchToZntDirect == 0) return;
    NET_TRACE(kTraceModule, "[%d] Reset few member of Tcp Rx data so that it start receving after switchover",
              static_cast<int>(ConnectionNumber(record)));
    NET_TRACE(kTraceModule,
              "KPX_RECONNECT: Reset few member of Tcp Rx data so that it start receiving after switchoever");
    // What waited for the old transport's receive queue is not delivered from the new one.
    if (record->pConnContext != nullptr) record->pConnContext->queues[0].pendingEntries = 0;
    std::atomic_ref<std::uint32_t>(record->fSwitchPending).store(0);
    if (record->fSwitchToZntDirect == 0) return;
    record->fSwitchToZntDirect = 0;
    if (record->zntDirectInfo.transportKind != KpxTransport::kUdp) return;
    const std::uintptr_t udt = TransportInterface_GetUdtSocket(SslASock_GetTransportSocket(record->sock));
    if (udt == static_cast<std::uintptr_t>(-1) || udt == 0) return;
    if (TransportInterface_SetUdtLinger(udt, record->udtLinger[0], record->udtLinger[1]) == 0) {
        NET_TRACE(kTraceModule, "Successfully set UDT socket Linger options value");
    }
    std::int32_t length = sizeof(record->localAddr);
    Udt_GetSockName(udt, &record->localAddr, &length);
    if (record->localAddr.ss_family == AF_INET) {
        record->localUdtPort = ::ntohs(reinterpret_cast<const sockaddr_in*>(&record->localAddr)->sin_port);
    } else if (record->localAddr.ss_family == AF_INET6) {
        record->localUdtPort = ::ntohs(reinterpret_cast<const sockaddr_in6*>(&record->localAddr)->sin6_port);
    }
    NET_TRACE(kTraceModule, "Self port: %d: %d", static_cast<int>(record->localAddr.ss_family),
              static_cast<int>(record->localUdtPort));
}

void Succeed(KpxSock* record) {
    AssignStatus(record, KPX_STAT_RECON1);
    record->dwTickCountWhenReadyToReconnect = Kpx_GetTickCount();
    TransportInterface_SetQueuedIo(SslASock_GetTransportSocket(record->sock), 1);
    g_kpxReconnectGate.store(kKpxGateFree);
    NET_TRACE(kTraceModule, "[%d] Signalling TDRX Thread for Connection [%d]",
              static_cast<int>(ConnectionNumber(record)), static_cast<int>(ConnectionNumber(record)));
    NET_TRACE(kTraceModule, "KPX_RECONNECT: Reconnect was successful.");
    g_fKpxSessionFlag1 = 0;
    if (record->pConnContext != nullptr) record->pConnContext->switchedOver = 1;
    FinishSwitchOver(record);
    NetStub_NotifyChannel(record->pConnContext != nullptr ? record->pConnContext->notifyValue : 0, 0);
    g_kpxSuspendTick = 0;
}

// The record was closed while it reconnected: what the attempts made is closed, the resume lock goes back, and the
// gate is free again (the thread found it free), since a closed session's end is no failure of the process's
// reconnects.
void Abandon(KpxSock* record) {
    NET_TRACE(kTraceModule, "KPX_RECONNECT: Connection [%u] closed; reconnect ends",
              static_cast<unsigned>(ConnectionNumber(record)));
    Kpx_CloseActiveSocket(record);
    Kpx_GiveBackResumeLock(record);
    g_kpxReconnectGate.store(kKpxGateFree);
}

void Fail(KpxSock* record, std::uint32_t line) {
    if (line != 0) record->nReconnectErrorLine = line;
    g_kpxSuspendTick = 0;
    NET_TRACE(kTraceModule, "KpxReconnectThread FAILED at %d for Connection [%d]",
              static_cast<int>(record->nReconnectErrorLine), static_cast<int>(ConnectionNumber(record)));
    AssignStatus(record, KPX_STAT_RECON_FAILED);
    Kpx_CloseActiveSocket(record);
    g_kpxReconnectGate.store(kKpxGateFailed);
    Kpx_GiveBackResumeLock(record);
    if (g_netTraceLevel != 0) {
        NetStub_EventLog4(kReconnectFailedEvent,
                          ConnectionNumber(record) * kEventConnectionScale + record->nReconnectErrorLine, 2, 0,
                          "Reconnect FAILED");
        NET_TRACE(kTraceModule, "KPX_RECONNECT: Reconnect failed at line %d",
                  static_cast<int>(record->nReconnectErrorLine));
    }
    NetStub_NotifyChannel(kReconnectFailedNotice, 0);
}

// One connection attempt; a connected one tells the path machine that the session recovered.
bool Attempt(KpxSock* record) {
    const std::int32_t result = _Kpx_TryReconnect(record);
    if (record->pConnContext != nullptr) g_kpxTransportMode = record->pConnContext->transportMode;
    if (result != 0) return false;
    if (record->pPathFsm != nullptr && record->fSwitchPending == 0) {
        Dispatch(record, PATH_EVENT_SESSION_RECOVERED);
        StopUdtRetryThread(record);
    }
    return true;
}

enum class Outcome { kConnected, kFailed, kClosed };

// Connection attempts until one is up, the reliability time has passed (failed, with the line) or the record's owner
// closed it. The close is looked at before each pass and after each attempt.
Outcome Reconnect(KpxSock* record, std::uint32_t start, std::uint32_t& failedLine) {
    for (;;) {
        if (Kpx_IsRecordClosed(record)) return Outcome::kClosed;
        if (g_fKpxSuspendedBeyondTimeout == 1) {
            NET_TRACE(kTraceModule, "KPX_RECONNECT: Timed-out suspended beyond SR time!!");
            failedLine = KpxReconnectLine::kSuspendedBeyondTimeout;
            return Outcome::kFailed;
        }
        if (ElapsedSince(start) > TimeoutMs()) {
            NET_TRACE(kTraceModule, "KPX_RECONNECT: Timed-out!!");
            failedLine = KpxReconnectLine::kTimedOut;
            return Outcome::kFailed;
        }
        Kpx_CloseActiveSocket(record);
        if (ElapsedSince(start) < g_kpxReconnectTimings.firstAttemptDelayMs) {
            NET_TRACE(kTraceModule, "_Kpx_ReconnectThread: Sleep 100 ms.");
            Pal_Time_Sleep(g_kpxReconnectTimings.passPauseMs);
            continue;
        }
        Dispatch(record, PATH_EVENT_SESSION_FAIL);
        if (Kpx_ReconnectResolvesNames(record)) {
            std::vector<sockaddr_storage> addresses;
            if (!Kpx_ResolveReconnectAddresses(record, addresses)) {
                failedLine = 0;
                return Outcome::kFailed;
            }
            // Each address of the gateway's name in turn, until one connects.
            bool connected = false;
            for (const sockaddr_storage& address : addresses) {
                Kpx_CloseActiveSocket(record);  // the socket of the address before, when it failed
                Kpx_AimReconnect(record, address);
                if (Attempt(record)) {
                    Kpx_RecordReconnectEvidence(record);
                    connected = true;
                    break;
                }
                if (Kpx_IsRecordClosed(record)) return Outcome::kClosed;
            }
            if (Kpx_IsRecordClosed(record)) return Outcome::kClosed;
            if (connected) return Outcome::kConnected;
            // Without an address the pass ends at once; the pause keeps it from spinning until the time-out.
            if (!addresses.empty()) NET_TRACE(kTraceModule, "Connection Failed");
            Pal_Time_Sleep(g_kpxReconnectTimings.passPauseMs);
            continue;
        }
        const bool connected = Attempt(record);
        if (Kpx_IsRecordClosed(record)) return Outcome::kClosed;
        if (connected) return Outcome::kConnected;
        NET_TRACE(kTraceModule, "Connection Failed");
        Pal_Time_Sleep(g_kpxReconnectTimings.passPauseMs);
    }
}

}  // namespace

DWORD WINAPI _Kpx_ReconnectThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    std::uint32_t start = Kpx_GetTickCount();

    if (Kpx_IsRecordClosed(record)) return 0;
    std::int32_t previous = g_kpxReconnectGate.exchange(kKpxGateBusy);
    while (previous == kKpxGateBusy) {
        // Another session's reconnect holds the gate; putting 1 back over its 1 leaves the gate as it is.
        if (Kpx_IsRecordClosed(record)) return 0;
        ::Sleep(kGateWaitMs);
        previous = g_kpxReconnectGate.exchange(kKpxGateBusy);
    }
    if (previous == kKpxGateFailed) {
        Fail(record, KpxReconnectLine::kGateFailed);
        return 0;
    }

    // After a sleep the outage began when the machine suspended: count the time-out from then. The mark is taken
    // and cleared in one step, so that a suspend reported meanwhile is not lost.
    if (const std::uint32_t suspended = g_kpxSuspendTick.exchange(0); suspended != 0) {
        if (static_cast<std::int32_t>(start - suspended) > 0) start = suspended;
    }
    NET_TRACE(kTraceModule, "[%d] Kpx_ReconnectThread: Started... Connection [%u]",
              static_cast<int>(ConnectionNumber(record)), static_cast<unsigned>(ConnectionNumber(record)));
    NET_TRACE(kTraceModule, "KPX_RECONNECT: Started... Connection [%u], dwTickCountWhenReadyToReconnect: %lu.",
              static_cast<unsigned>(ConnectionNumber(record)),
              static_cast<unsigned long>(start + g_kpxReconnectTimings.firstAttemptDelayMs));
    Kpx_DropBlockedChain(record);

    std::uint32_t failedLine = 0;
    switch (Reconnect(record, start, failedLine)) {
        case Outcome::kClosed: Abandon(record); return 0;
        case Outcome::kFailed: Fail(record, failedLine); return 0;
        case Outcome::kConnected: break;
    }

    record->realSock = SslASock_GetRealSocket(record->sock);
    NET_TRACE(kTraceModule, "[%d] KpxReconnectThread: Connection [%d]: connect() --> Socket<%d>",
              static_cast<int>(ConnectionNumber(record)), static_cast<int>(ConnectionNumber(record)),
              static_cast<int>(record->realSock));
    if (!SetSocketOptions(record) || !ResumeSession(record)) {
        if (Kpx_IsRecordClosed(record)) {
            Abandon(record);
        } else {
            Fail(record, 0);
        }
        return 0;
    }
    // A close that came during the resume has ended the session: its status stays the close's.
    if (Kpx_IsRecordClosed(record)) {
        Abandon(record);
        return 0;
    }
    Succeed(record);
    return 0;
}

std::int32_t _Kpx_TryReconnect(KpxSock* record) {
    const std::uint32_t direct = record->zntDirectVersion != 0 ? 1 : 0;
    const bool kpxInUse = Kpx_GetConfig()->kpxPort != 0 && g_fKpxFallenBack == 0;
    const bool udpAllowed = TransportInterface_IsUdpEnabled() != 0 && TransportInterface_GetUdpFlag() != 0;
    const bool directConnected = record->zntDirectPhase == ZntDirectPhase::kConnected;
    if (kpxInUse &&
        ((!directConnected && udpAllowed && record->zntDirectVersion != 2) ||
         (directConnected && record->zntDirectVersion == 1 && std::strcmp(record->zntOverUdpText, "Preferred") == 0))) {
        AllocateTempSocket(record);
        return TryConnect(record, static_cast<std::uint64_t>(Kpx_AddressLength(record->destAddr)));
    }
    if (directConnected && record->zntDirectVersion == 2) return ReconnectDirectUdt(record, direct);

    const SOCKET socket = NewTlsSocket(record->addressFamily, record->socketType, record->protocol, direct);
    if (socket == INVALID_SOCKET) return -1;
    return ConnectAndInstall(record, socket, direct);
}
