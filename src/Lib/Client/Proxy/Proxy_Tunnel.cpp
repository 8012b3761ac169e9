// The HTTP CONNECT tunnel driver: after the exchange the connection carries the destination's bytes unchanged.
#include <cstdlib>
#include <cstring>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/Proxy/httpconn.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr const char* kKind = "Secure HTTP";
constexpr std::uint16_t kDefaultPort = 8080;

const char* TunnelGetName(ProxySocketImpl*) { return "HTTP/SSL/TLS Tunnel"; }
void TunnelFree(ProxySocketImpl*) {}

int TunnelAttach(ProxySocketImpl*, ProxyListEntry* entry, ProxiedSocket* record) {
    if (entry->port == 0) entry->port = kDefaultPort;
    const int result = _Proxy_ConnectHelper(record, entry->host, entry->port);
    _Proxy_LogAction(record->transactionId, kKind, "Initiating connection setup with the proxy (QVD)", result);
    return result;
}

int TunnelConnect(ProxySocketImpl*, ProxyListEntry* entry, ProxiedSocket* record, const sockaddr* address, int) {
    const std::uint16_t port = TransportInterface_GetSockaddrPort(address);
    char text[65] = "";
    const char* host = _Proxy_GetHostnameForDest(address);
    if (host == nullptr) {
        const void* bytes = TransportInterface_GetSockaddrAddress(address);
        if (bytes != nullptr) Sock_InetNtop(address->sa_family, bytes, text, sizeof(text));
        host = text;
    }
    std::uint8_t probe[16];
    const bool isV6 = Sock_InetPton(AF_INET6, host, probe) == 1;
    const std::size_t length = std::strlen(host);
    auto* copy = static_cast<char*>(std::malloc(length + 3));
    if (copy == nullptr) {
        Sock_WSASetLastError(static_cast<int>(ProxyError::kNoMemory));
        _Proxy_LogAction(record->transactionId, kKind, "Establishing network connection with the proxy (QVD)", -1);
        return -1;
    }
    if (isV6) {
        copy[0] = '[';
        std::memcpy(copy + 1, host, length);
        copy[length + 1] = ']';
        copy[length + 2] = '\0';
    } else {
        std::memcpy(copy, host, length + 1);
    }
    const int result = HttpTunnelConnect(entry, record, copy, port);
    _Proxy_LogAction(record->transactionId, kKind, "Establishing network connection with the proxy (QVD)", result);
    std::free(copy);
    return result;
}

int TunnelBind(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, const sockaddr* address, int length) {
    return TransportInterface_Bind(socket, address, length);
}

int TunnelSend(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, const char* buffer, int length, int flags,
               std::uint32_t transportType, std::uint64_t context) {
    const int result = TransportInterface_Send(socket, buffer, length, flags, transportType, context);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKind, "Sending data to the proxy (QVD)", -1);
    }
    return result;
}

int TunnelRecv(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, char* buffer, int length, int flags,
               std::uint32_t* reliability) {
    const int result = TransportInterface_Recv(socket, buffer, length, flags, reliability);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKind, "Receiving data from the proxy (QVD)", -1);
    }
    return result;
}

int TunnelClose(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket) {
    return TransportInterface_CloseSocket(socket);
}

ProxySocketImpl g_tunnelTable = {nullptr,    TunnelGetName, TunnelFree, TunnelAttach, TunnelConnect, TunnelBind,
                                 TunnelSend, nullptr,       TunnelRecv, nullptr,      TunnelClose};

}  // namespace

ProxySocketImpl* ProxyTunnelSocketImpl(std::uint32_t socketType) {
    return socketType == SOCK_STREAM ? &g_tunnelTable : nullptr;
}
