// TLS sessions whose peer is the SOCKS5 proxy itself: the same records and steps as the layer's own sockets, with
// the ciphertext going straight to the transport socket under the proxy layer.
#include <cstring>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/NetStub.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/net/NetText.h"
#include "runtime/services/SocketWrappers.h"

namespace {

// A record made by SslASocks5_Socket is filed under the handle that call returned: the proxy layer's initial socket.
// The connect to the proxy may replace the socket under it (another address family, or a fresh socket after a
// refused address), so the record is found through the initial socket, and its bytes go to the current one.
std::uint64_t RecordKey(std::uint64_t socket) {
    const ProxiedSocket* proxied = _Proxy_SocketFind(socket);
    return proxied != nullptr ? proxied->initial : socket;
}

std::uint64_t RecordKey(void* proxiedSocket) {
    return proxiedSocket != nullptr ? static_cast<ProxiedSocket*>(proxiedSocket)->initial : kSslNoSocket;
}

// The transport socket that carries the record's bytes to the proxy now.
std::uint64_t Carrier(const SslSocketRecord* record) { return Proxy_GetDownstreamSocket(record->proxiedSocket); }

int TransportRead(SslSocketRecord* record, char* buffer, int length) {
    return TransportInterface_Recv(Carrier(record), buffer, length, 0, nullptr);
}
int TransportWrite(SslSocketRecord* record, const char* buffer, int length) {
    return TransportInterface_Send(Carrier(record), buffer, length, 0, 0, 0);
}

const SslIo kTransportIo{TransportRead, TransportWrite};

// The configured host of the proxy that the socket is attaching to (or, after its connect, goes through).
const char* ConfiguredProxyHost(const ProxiedSocket* proxied) {
    if (proxied == nullptr) return nullptr;
    const ProxyListEntry* entry = proxied->attaching;
    if (entry == nullptr && proxied->cfg != nullptr) entry = proxied->cfg->active;
    return entry != nullptr ? entry->host : nullptr;
}

SslSocketRecord* FindOrFail(std::uint64_t socket) {
    SslSocketRecord* record = SslFindRecord(socket);
    if (record == nullptr) ::WSASetLastError(WSAENOTSOCK);
    return record;
}

void WriteDebugLine(const char* text) {
    DWORD kept = ::GetLastError();
    ::OutputDebugStringA(text);
    ::SetLastError(kept);
}

}  // namespace

bool SslProxyIsTlsPeer(std::uint64_t proxiedSocket, const sockaddr* destination) {
    ProxiedSocket* proxied = _Proxy_SocketFind(proxiedSocket);
    if (proxied == nullptr) return false;
    // The connect that follows evaluates nothing again for the same destination.
    if (_Proxy_EvaluateForDest(proxied, destination) != 0) return true;
    const ProxyListEntry* first = proxied->cfg != nullptr ? proxied->cfg->list : nullptr;
    return first != nullptr && first->type == ProxyType::kSslSocksV5;
}

bool SslProxyCarriesTls(std::uint64_t proxiedSocket) {
    const ProxiedSocket* proxied = _Proxy_SocketFind(proxiedSocket);
    const ProxyListEntry* active = proxied != nullptr && proxied->cfg != nullptr ? proxied->cfg->active : nullptr;
    return active != nullptr && active->type == ProxyType::kSslSocksV5;
}

std::uint32_t SslASocks5_GetDataFn(std::uint64_t* count, SslSocketRecord* record) {
    return SslGetData(kTransportIo, count, record);
}

std::uint32_t SslASocks5_PutDataFn(const std::uint8_t* bytes, std::uint64_t length, SslSocketRecord* record) {
    return SslPutData(kTransportIo, bytes, length, record);
}

JckStatus SslASocks5_EncryptAndSendStunMessage(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* taken,
                                               SslSocketRecord* record) {
    return SslEncryptAndSend(kTransportIo, bytes, length, taken, record);
}

JckStatus SslASocks5_PerformClientHandshake(SslSocketRecord* record) {
    return SslClientHandshake(kTransportIo, record);
}

void SslASocks5_TracingFunction(const char* text) { Ssl_TracingFunction(text); }

static SOCKET SslASocks5_SocketUnguarded(int family, int type, int protocol, TransportConnection* connection,
                                         std::uint32_t skipRelay) {
    if (type != SOCK_STREAM) {
        ::WSASetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    return _SslASock_CreateSocket(family, SOCK_STREAM, protocol, connection, skipRelay, 1);
}

SOCKET SslASocks5_Socket(int family, int type, int protocol, TransportConnection* connection, std::uint32_t skipRelay) {
    return SslGuardEntry<SOCKET>(
        INVALID_SOCKET, [&] { return SslASocks5_SocketUnguarded(family, type, protocol, connection, skipRelay); });
}

static int SslASocks5_InitConnectUnguarded(void* proxiedSocket) {
    SslSocketRecord* record = FindOrFail(RecordKey(proxiedSocket));
    if (record == nullptr) return SOCKET_ERROR;
    // The TLS peer is the proxy, so its certificate must carry the proxy host as configured: not a name that some
    // other lookup once resolved to the same address, and not the gateway's name that a relay sets.
    const char* peerName = ConfiguredProxyHost(static_cast<const ProxiedSocket*>(proxiedSocket));
    if (peerName == nullptr || peerName[0] == '\0') {
        _SslASock_handleError(record, JckCode::kNoNameToCheck);
        return SOCKET_ERROR;
    }
    JckStatus status = SslApplyPolicy(record, peerName);
    if (status == 0) return 0;
    _SslASock_handleError(record, status);
    return SOCKET_ERROR;
}

int SslASocks5_InitConnect(void* proxiedSocket) {
    return SslGuardEntry<int>(SOCKET_ERROR, [&] { return SslASocks5_InitConnectUnguarded(proxiedSocket); });
}

static int SslASocks5_HandShakeUnguarded(void* proxiedSocket) {
    SslSocketRecord* record = FindOrFail(RecordKey(proxiedSocket));
    if (record == nullptr) return SOCKET_ERROR;
    if (SslASocks5_PerformClientHandshake(record) == 0) {
        record->handshakeDone = 1;
        return 0;
    }
    ::WSASetLastError(::WSAGetLastError());
    return SOCKET_ERROR;
}

int SslASocks5_HandShake(void* proxiedSocket) {
    return SslGuardEntry<int>(SOCKET_ERROR, [&] { return SslASocks5_HandShakeUnguarded(proxiedSocket); });
}

static int SslASocks5_SendUnguarded(std::uint64_t socket, const char* buffer, int length, int flags,
                                    std::uint32_t reliability, std::uint64_t extra) {
    if (!TransportInterface_LengthAccepted(length)) return SOCKET_ERROR;
    SslSocketRecord* record = FindOrFail(RecordKey(socket));
    if (record == nullptr) return SOCKET_ERROR;
    if (record->protocol == IPPROTO_UDP) {
        return TransportInterface_Send(Carrier(record), buffer, static_cast<int>(length), static_cast<int>(flags),
                                       reliability, extra);
    }
    return SslSendRecord(kTransportIo, record, buffer, static_cast<std::uint32_t>(length), "SslASocks5_Send");
}

int SslASocks5_Send(std::uint64_t socket, const char* buffer, int length, int flags, std::uint32_t reliability,
                    std::uint64_t extra) {
    return SslGuardEntry<int>(
        SOCKET_ERROR, [&] { return SslASocks5_SendUnguarded(socket, buffer, length, flags, reliability, extra); });
}

static int SslASocks5_RecvUnguarded(std::uint64_t socket, char* buffer, int length, int flags,
                                    std::uint32_t* reliability) {
    if (!TransportInterface_LengthAccepted(length)) return SOCKET_ERROR;
    SslSocketRecord* record = FindOrFail(RecordKey(socket));
    if (record == nullptr) return SOCKET_ERROR;
    if (record->protocol == IPPROTO_UDP) {
        return TransportInterface_Recv(Carrier(record), buffer, static_cast<int>(length), static_cast<int>(flags),
                                       reliability);
    }
    return SslReceive(kTransportIo, record, buffer, static_cast<std::uint32_t>(length));
}

int SslASocks5_Recv(std::uint64_t socket, char* buffer, int length, int flags, std::uint32_t* reliability) {
    return SslGuardEntry<int>(SOCKET_ERROR,
                              [&] { return SslASocks5_RecvUnguarded(socket, buffer, length, flags, reliability); });
}

static std::uint32_t SslASocks5_SetConfigUnguarded(const SslSettings* settings, const char* /*path*/,
                                                   std::uint32_t timeoutMs) {
    if (settings == nullptr) return SslConfigCode::kKitBase + SslStatus::kBadArgument;
    SslLayerState& state = SslState();
    if (setTracingFunction(SslASocks5_TracingFunction) != JckCode::kOk) {
        WriteDebugLine("setTracingFunction: Can't initilize\n");
    }
    if (setTracingLevel(3) != JckCode::kOk) WriteDebugLine("setTracingLevel: Can't set tracing level\n");
    SslASock_SetRelayHost(settings->socks5RelayHost, settings->socks5RelayPort, 1);
    Proxy_SetRelayHost(settings->relayHost);
    Proxy_SetRelayPort(static_cast<std::uint16_t>(settings->relayPort));
    {
        const CriticalSectionLock hold(state.lock);
        std::memcpy(state.clientAuth.clientAuthentication, settings->clientAuthentication, kSslSettingText);
        std::memcpy(state.clientAuth.clientCertificate, settings->clientCertificate, kSslSettingText);
        state.clientAuth.clientAuthentication[kSslSettingText - 1] = '\0';
        state.clientAuth.clientCertificate[kSslSettingText - 1] = '\0';
    }
    if (JckStatus status = _SslASock_EnsureStarted(timeoutMs, settings->complianceMode); status != 0) {
        return SslConfigCode::kKitBase + status;
    }
    if (std::uint32_t status = SslASock_SetCipherPolicy(settings->cipherPolicy); status != 0) {
        return SslConfigCode::kKitBase + status;
    }
    if (std::uint32_t status = SslASock_SetPolicyOID(settings->policyOid); status != 0) {
        return SslConfigCode::kKitBase + status;
    }
    if (std::uint32_t status = SslASock_SetProtocolVersion(settings->protocolVersions); status != 0) {
        return SslConfigCode::kKitBase + status;
    }
    if (std::uint32_t status = SslASock_SetRevocationPolicy(settings->revocationPolicy); status != 0) {
        return SslConfigCode::kKitBase + status;
    }
    const SslRelayView relay = SslRelaySnapshot();
    const char* relayHost = relay.host;
    if (!Net_IsHostNameText(relayHost) && std::strcmp(relayHost, "*") != 0) return SslConfigCode::kBadRelayHost;
    if (SslASock_IsTlsInUse() != 0) {
        if (SslSameDomain(relayHost, settings->commonName)) SslASock_SetCommonName(settings->commonName);
        if (SslASock_GetCommonName() == nullptr) return SslConfigCode::kNoCommonName;
    }
    return 0;
}

std::uint32_t SslASocks5_SetConfig(const SslSettings* settings, const char* path, std::uint32_t timeoutMs) {
    return SslGuardEntry<std::uint32_t>(SslConfigCode::kKitBase + JckCode::kNoMemory,
                                        [&] { return SslASocks5_SetConfigUnguarded(settings, path, timeoutMs); });
}
