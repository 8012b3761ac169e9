#include "facade/Asock.h"

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/net/AsockKpx.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/ServiceRegistry.h"

namespace {

// The transport connection of the facade's proxy sockets: zero-filled, since a caller of the facade has none.
TransportConnection g_noTransport{};

KpxSock* Record(SOCKET socket) { return reinterpret_cast<KpxSock*>(socket); }

// ---- Proxy half -----------------------------------------------------------------------------------------------------

SOCKET ProxySocket(int family, int type, int protocol) {
    return static_cast<SOCKET>(Proxy_Socket(family, type, protocol, &g_noTransport));
}
int ProxyConnect(SOCKET socket, const sockaddr* address, int length) { return Proxy_Connect(socket, address, length); }
int ProxyBind(SOCKET socket, const sockaddr* address, int length) { return Proxy_Bind(socket, address, length); }
int ProxySend(SOCKET socket, const char* buffer, int length, int flags) {
    return Proxy_Send(socket, buffer, length, flags, 0, 0);
}
int ProxySendTo(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
    return Proxy_SendTo(socket, buffer, length, flags, to, toLength);
}
int ProxyRecv(SOCKET socket, char* buffer, int length, int flags) {
    return Proxy_Recv(socket, buffer, length, flags, nullptr);
}
int ProxyRecvFrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    return Proxy_RecvFrom(socket, buffer, length, flags, from, fromLength);
}
int ProxyCloseSocket(SOCKET socket) { return Proxy_CloseSocket(socket); }
SOCKET ProxyGetRealSocket(SOCKET socket) { return Proxy_GetRealSocket(socket); }
std::uint32_t ReturnTrue() { return 1; }

// ---- KPX half: each clears the thread's socket error first ---------------------------------------------------------

SOCKET KpxSocket(int family, int type, int protocol) { return Asock_KpxSocketEx(family, type, protocol, nullptr); }
int KpxConnect(SOCKET socket, const sockaddr* address, int length) {
    ::WSASetLastError(0);
    return Kpx_Connect(Record(socket), address, length);
}
int KpxBind(SOCKET socket, const sockaddr* address, int length) {
    ::WSASetLastError(0);
    return Kpx_Bind(Record(socket), address, length);
}
int KpxSend(SOCKET socket, const char* buffer, int length, int flags) {
    ::WSASetLastError(0);
    return Kpx_Send(Record(socket), buffer, length, flags);
}
int KpxSendTo(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
    ::WSASetLastError(0);
    return Kpx_SendTo(Record(socket), buffer, length, flags, to, toLength);
}
int KpxRecv(SOCKET socket, char* buffer, int length, int flags) {
    ::WSASetLastError(0);
    std::uint32_t transportType = 0;
    return Kpx_Recv(Record(socket), buffer, length, flags, nullptr, &transportType);
}
int KpxRecvFrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    ::WSASetLastError(0);
    return Kpx_RecvFrom(Record(socket), buffer, length, flags, from, fromLength);
}
int KpxCloseSocket(SOCKET socket) {
    ::WSASetLastError(0);
    return Kpx_CloseSocket(Record(socket));
}
int GetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) {
    ::WSASetLastError(0);
    return SslASock_GetAddrInfo(name, service, hints, result);
}
const char* PseudoAddrToHost(const sockaddr* address) {
    ::WSASetLastError(0);
    return Proxy_LookupHostnameFromFakeIP(address);
}
SOCKET KpxGetRealSocket(SOCKET socket) {
    ::WSASetLastError(0);
    return Kpx_GetRealSocket(socket);
}

const VlmAsockApi kTable = {
    ProxySocket,
    ProxyConnect,
    ProxyBind,
    ProxySend,
    ProxySendTo,
    ProxyRecv,
    ProxyRecvFrom,
    ProxyCloseSocket,
    Proxy_GetAddrInfo,
    Proxy_LookupHostnameFromFakeIP,
    ProxyGetRealSocket,
    Proxy_SetConfig,
    nullptr,
    ReturnTrue,
    nullptr,
    KpxSocket,
    KpxConnect,
    KpxBind,
    KpxSend,
    KpxSendTo,
    KpxRecv,
    KpxRecvFrom,
    KpxCloseSocket,
    GetAddrInfo,
    PseudoAddrToHost,
    KpxGetRealSocket,
};

}  // namespace

const VlmAsockApi* VlmAsock_Register() {
    if (const ModRegApi* registry = ModReg_KnownApi(); registry != nullptr) {
        registry->Register("VLMASOCK", 0, const_cast<VlmAsockApi*>(&kTable), nullptr);
    }
    return &kTable;
}

std::uint32_t Asock_Configure(const ProxyCfgData* proxy, const SslSettings* tls, const char* keystore,
                              KpxSettings* kpx) {
    const std::uint32_t tlsResult = SslASock_SetConfig(tls, keystore, proxy != nullptr ? proxy->timeoutMs : 0);
    if (tlsResult != 0) return tlsResult;
    Proxy_SetConfig(proxy);
    if (kpx == nullptr) return 0;
    return Asock_ConfigureKpx(tls, kpx);
}
