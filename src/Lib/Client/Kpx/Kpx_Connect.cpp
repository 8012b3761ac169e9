#include "Lib/Client/Kpx/Kpx_Connect.h"

#include <cstdlib>
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Kpx/Kpx_EngineCalls.h"
#include "Lib/Client/Kpx/Kpx_Fallback.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/Kpx/Kpx_Ticket.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/Format.h"
#include "runtime/SecMem.h"
#include "runtime/net/NetStub.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr std::uint16_t kMsqPortFlag = 2;
constexpr std::uint32_t kOpenSessionRefusedLine = 1592;
constexpr std::uint32_t kTicketDescriptorKind = 3;
constexpr std::uint32_t kSessionTimings[2] = {3000, 3000};
constexpr KpxPrimaryConnectionBlock kPrimaryConnectionBlock = {1, 0, 15, {}, {3000, 3000, 60000}};

constexpr const char* kHostNames[] = {"QVD", "Gateway", "Connector"};
struct LaunchModeLine {
    const char* name;
    const char* sentence;  // null: the default line
};
constexpr LaunchModeLine kLaunchModes[] = {
    {"QelLaunch", nullptr},
    {"QELLaunchWithTqsAfterOrnvex", "It's a Legacy QEL launch from TQS with GCT instead of KPX security ticket."},
    {"QELLaunchWithConnectorAfterOrnvex",
     "It's a Legacy QEL launch with no ORNVEX capability. Hence using KPX Security Ticket."},
    {"QELLaunchWithQvdAfterOrnvex",
     "It's a Legacy QEL launch directly to QVD with RCT instead of KPX security ticket."},
    {"OrnvexWithTqs", "Doing ORNVEX."},
    {"OrnvexWithConnector", "Doing ORNVEX."},
    {"OrnvexWithQvd", "It's Bastil App/QVD  with ORNVEX capability."},
};

bool UdpRaceAllowed() { return TransportInterface_IsUdpEnabled() != 0 && TransportInterface_GetUdpFlag() != 0; }

int FamilyLength(int family) {
    return family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6)) : static_cast<int>(sizeof(sockaddr_in));
}

void LogLaunchMode() {
    const KpxLaunchState& state = g_kpxLaunchState;
    const char* host = state.hostType < 3 ? kHostNames[state.hostType] : "Unknown";
    const char* mode = state.launchMode < 7 ? kLaunchModes[state.launchMode].name : "Unknown";
    const char* sentence = state.launchMode < 7 ? kLaunchModes[state.launchMode].sentence : nullptr;
    if (sentence == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Connect: default launch mode is %s.", mode);
    } else {
        NET_TRACE(kTraceModule, "Kpx_Connect: The host is %s and launch mode is %s. %s", host, mode, sentence);
    }
}

// The parameter block and the descriptors it points at, with the block's own copies of the tickets, which are wiped
// when it goes.
class SessionParams {
public:
    SessionParams()
        : gatewayClear_(g_kpxLaunchState.gctHandle, g_kpxLaunchState.gctLength),
          sessionHostClear_(g_kpxLaunchState.rctHandle, g_kpxLaunchState.rctLength) {}
    SessionParams(const SessionParams&) = delete;
    SessionParams& operator=(const SessionParams&) = delete;
    ~SessionParams() { std::free(caCert_.certificate); }

    const KpxSessionParams* Build(KpxSock* record) {
        const KpxLaunchState& state = g_kpxLaunchState;
        const KpxSecurityTicket* stored = _Kpx_CopyStoredTicket(storedTicket_) ? storedTicket_.get() : nullptr;
        params_.pair = kSessionTimings;
        ticketDescriptor_ = {kTicketDescriptorKind, 0, nullptr};
        if (stored != nullptr) params_.ticketKind = &ticketDescriptor_;
        if (record->msqInfo.infoFlags != 0 || record->msqFlags == 0) params_.msqInfo = &record->msqInfo;
        params_.version = 1;
        params_.tcpProxyService = KpxEngine_ProxyService();
        params_.usZntDirectEnabled = static_cast<std::uint16_t>(g_kpxZntDirectPolicyValue);
        NET_TRACE(kTraceModule, "g_tdData.zntDirectPolicyValue %d , kpxParams.usZntDirectEnabled %u",
                  static_cast<int>(g_kpxZntDirectPolicyValue), static_cast<unsigned>(params_.usZntDirectEnabled));
        LogLaunchMode();

        if (Describe(gatewayClear_, gateway_)) {
            params_.gatewayTicket = &gateway_;
            NET_TRACE(kTraceModule, "Kpx_Connect: GCT available len %d.", static_cast<int>(gateway_.length));
            if (state.endpointPublicKey.text != nullptr) {
                endpointKey_ = Descriptor(state.endpointPublicKey);
                params_.endpointPublicKey = &endpointKey_;
                NET_TRACE(kTraceModule, "Kpx_Connect: EndPoint PubKey available.");
            } else {
                NET_TRACE(kTraceModule, "Kpx_Connect: EndPoint PubKey not available.");
            }
        } else {
            NET_TRACE(kTraceModule, "Kpx_Connect: GCT not available.");
        }
        if (Describe(sessionHostClear_, sessionHost_)) {
            params_.sessionHostTicket = &sessionHost_;
            NET_TRACE(kTraceModule, "Kpx_Connect: RCT available len %d.", static_cast<int>(sessionHost_.length));
        } else {
            NET_TRACE(kTraceModule, "Kpx_Connect: RCT not available.");
        }
        if (params_.gatewayTicket == nullptr && params_.sessionHostTicket == nullptr) params_.securityTicket = stored;

        params_.reliabilityParams = &record->reliabilityParams;
        record->reliabilityParams.ubZntDirectVersion = static_cast<std::uint8_t>(g_kpxZntDirectVersion);
        if (g_kpxZntDirectVersion != 0) params_.ticketKind = nullptr;
        if (record->pConnContext != nullptr && record->pConnContext->connection == 0) {
            params_.primaryConnectionBlock = &kPrimaryConnectionBlock;
        }
        if (_Kpx_GetQvdCaCert(&caCert_) != 0) params_.sessionHostCaCertificate = &caCert_;

        if (state.corrId.text != nullptr) {
            correlationId_ = Descriptor(state.corrId);
            params_.correlationId = &correlationId_;
            NET_TRACE(kTraceModule, "Kpx_Connect: CorrId <%s>", state.corrId.text);
        } else if (state.kpxTransactionId.text != nullptr) {
            correlationId_ = Descriptor(state.kpxTransactionId);
            params_.correlationId = &correlationId_;
            NET_TRACE(kTraceModule, "Kpx_Connect: CorrId (via TransactionId) <%s>", state.kpxTransactionId.text);
        }
        return &params_;
    }

private:
    static KpxBlob16 Descriptor(const KpxLaunchText& text) {
        return {static_cast<std::uint16_t>(text.length), reinterpret_cast<const std::uint8_t*>(text.text)};
    }

    static bool Describe(const KpxClearTicket& clear, KpxBlob16& out) {
        if (clear.bytes() == nullptr) return false;
        out = {clear.length(), clear.bytes()};
        return true;
    }

    KpxSessionParams params_{};
    KpxSecurityTicket ticketDescriptor_{};
    KpxBlob16 gateway_{};
    KpxBlob16 sessionHost_{};
    KpxBlob16 endpointKey_{};
    KpxBlob16 correlationId_{};
    KpxQvdCaCertRecord caCert_{};
    KpxTicketCopy storedTicket_;
    KpxClearTicket gatewayClear_;
    KpxClearTicket sessionHostClear_;
};

int ConnectWithoutKpx(KpxSock* record, const sockaddr* address, int length) {
    const int result = SslASock_Connect(record->sock, address, length, 0);
    const int error = ::WSAGetLastError();
    SslASock_StoreConnectionInfoProperties(record->sock);
    Kpx_ReportConnectionInfo();
    record->realSock = SslASock_GetRealSocket(record->sock);
    if (result == 0) TransportInterface_SetQueuedIo(SslASock_GetTransportSocket(record->sock), 1);
    ::WSASetLastError(error);
    return result;
}

// Keeps the caller's destination with the port that KPX dials; a short address is taken as far as it goes.
void TakeDestination(KpxSock* record, const sockaddr* address, int length) {
    std::memset(&record->destAddr, 0, sizeof(record->destAddr));
    if (address == nullptr || length <= 0) return;
    int wanted = FamilyLength(address->sa_family);
    if (wanted > length) wanted = length;
    std::memcpy(&record->destAddr, address, static_cast<std::size_t>(wanted));
    record->destPort = TransportInterface_GetSockaddrPort(reinterpret_cast<const sockaddr*>(&record->destAddr));
}

void ReportConnectFailure(int error) {
    char line[512];
    const char* text = SslASock_ErrorCodeToText(static_cast<std::uint32_t>(error));
    FormatBounded(line, "Transport.Connect.Fail: SSL error encountered during the secure connection attempt - %s",
                  text != nullptr ? text : "");
    Kpx_BreadCrumb("SessionLaunch:", "PQX-POSTLAUNCH::", line);
}

int FailClosed() {
    ::WSASetLastError(WSAENOTSOCK);
    return -1;
}

}  // namespace

KpxClearTicket::KpxClearTicket(const ProtectedBlob* shared, std::uint32_t length) {
    if (shared == nullptr || length == 0) return;
    // Unlocking the shared block itself would give every session the one clear copy, which the first to lock it
    // again frees under the others' reads: the copy is decrypted from a block of this caller's own.
    own_ = SecMem_Adopt(shared);
    if (own_ == nullptr) return;
    clear_ = SecMem_Unlock(own_);
    length_ = static_cast<std::uint16_t>(length);
}

KpxClearTicket::~KpxClearTicket() {
    if (own_ != nullptr) SecMem_Free(own_);  // wipes the clear copy
}

std::uint16_t Kpx_ChoosePort(const KpxSock* record) {
    if ((record->msqFlags & kMsqPortFlag) != 0) return record->msqInfo.port;
    const KpxConfig* config = Kpx_GetConfig();
    if (config->overridePort != 0) return config->overridePort;
    return static_cast<std::uint16_t>(config->kpxPort);
}

int Kpx_Connect(KpxSock* record, const sockaddr* address, int length) {
    const KpxRecordHold hold(record);
    if (!hold) return -1;
    Proxy_SetSocketTransactionId(record->sock, Kpx_GetTransactionId());
    // A socket made before another one's fall-back onto the plain port connects as the sockets after it do; one made
    // while the layer was off has no engine session and stays plain.
    if (record->fKpxSession == 0 || Kpx_IsActive() == 0) {
        record->fKpxSession = 0;
        return ConnectWithoutKpx(record, address, length);
    }

    Kpx_BreadCrumb("SessionLaunch:", "PQX-POSTLAUNCH::",
                   "Initiating Keplane Protocol (KPX) Connection - Starting the TCP/ZQT connection process.");
    const std::uint16_t port = Kpx_ChoosePort(record);
    record->connectPort = port;
    TakeDestination(record, address, length);
    NET_TRACE(kTraceModule, "KPX_Connect: Changing port from %d to %d.", static_cast<int>(record->destPort),
              static_cast<int>(port));
    if (g_netTraceLevel != 0) {
        char text[INET6_ADDRSTRLEN] = {};
        Sock_InetNtop(record->destAddr.ss_family,
                      TransportInterface_GetSockaddrAddress(reinterpret_cast<const sockaddr*>(&record->destAddr)), text,
                      sizeof(text));
        NET_TRACE(kTraceModule, "Connecting to %s:%d", text, static_cast<int>(port));
    }
    TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&record->destAddr), port);

    int result = -1;
    if (UdpRaceAllowed()) {
        result = TryConnect(record, static_cast<std::uint64_t>(length));
    } else {
        result = SslASock_Connect(record->sock, reinterpret_cast<const sockaddr*>(&record->destAddr), length, 0);
    }
    // A close meanwhile is no failure of the gateway: the connect ends as on a closed socket, and the process keeps
    // KPX for its other sockets.
    if (Kpx_IsRecordClosed(record)) return FailClosed();
    if (result != 0) {
        const int error = ::WSAGetLastError();
        if (Kpx_GetConfig()->overridePort == 0 && (record->msqFlags & kMsqPortFlag) == 0) {
            return FallBackConnectionViaOriginalPort(record, length, address, length);
        }
        ReportConnectFailure(error);
        ::WSASetLastError(error);
        return result;
    }

    record->realSock = SslASock_GetRealSocket(record->sock);
    TransportInterface_SetQueuedIo(SslASock_GetTransportSocket(record->sock), 1);
    NET_TRACE(kTraceModule, "MSQ info flags=%#x  port=%d cv=%d gv=%d sv=%d", record->msqInfo.infoFlags,
              record->msqInfo.port, record->msqInfo.cv, record->msqInfo.gv, record->msqInfo.sv);

    NetStub_LockAcquire(&record->lock, "Kpx_Connect: OpenSession");
    // The close takes this lock for the engine session's close: a record closed before it gets no session opened.
    if (Kpx_IsRecordClosed(record)) {
        NetStub_LockRelease(&record->lock);
        return FailClosed();
    }
    Kpx_CheckOutTicket(nullptr);
    const std::int32_t status = Kpx_SendKpxParams(record);
    NetStub_LockRelease(&record->lock);
    if (status >= 0) {
        _Kpx_AssignStatus(record, KPX_STAT_CONNECTING);
        return 0;
    }
    record->nLastKpxError = static_cast<std::uint32_t>(status);
    record->nLastKpxErrorLine = kOpenSessionRefusedLine;
    ::WSASetLastError(WSAENETUNREACH);
    return -1;
}

std::int32_t Kpx_SendKpxParams(KpxSock* record) {
    if (record == nullptr) return 0;
    SessionParams params;
    return KpxEngine_OpenSession(record->hSession, params.Build(record));
}

std::uint32_t Kpx_OpenSubchannel(KpxSock* record, const KpxSubchannelDescriptor* descriptor) {
    if (record == nullptr || descriptor == nullptr || descriptor->kind == 1) return 0;
    if (descriptor->kind != 2) {
        NET_TRACE(kTraceModule, "Kpx_OpenSubchannel: Unsupported QoS Sub-Channel type 0x%x",
                  static_cast<unsigned>(descriptor->kind));
        return 0;
    }
    NetStub_LockAcquire(&record->lock, "Kpx Kpx_OpenSubchannel");
    const KpxStatusCode status = descriptor->resume != 0
                                     ? KpxEngine_ResumeSessionEx(record->hSession, &record->reliabilityParams)
                                     : KpxEngine_OpenSessionEx(record->hSession, &record->reliabilityParams);
    NetStub_LockRelease(&record->lock);
    if (status < 0) {
        NET_TRACE(kTraceModule, "Kpx_OpenSubchannel: KPXOpenSessionEx()/KpxResumeSessionEx() error 0x%x",
                  static_cast<unsigned>(status));
    }
    return 0;
}
