// The direct driver: connects, sends and receives on the transport socket itself, with no proxy in between.
#include <cstring>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr const char* kKind = "Direct Connect";

const char* NullGetName(ProxySocketImpl*) { return "Direct"; }
void NullFree(ProxySocketImpl*) {}
int NullAttach(ProxySocketImpl*, ProxyListEntry*, ProxiedSocket*) { return 0; }

// A fake address stands for a name: connect to each of its addresses in turn, with the destination's port.
int ConnectByName(ProxiedSocket* record, const char* name, std::uint16_t port) {
    addrinfo* addresses = nullptr;
    if (_Proxy_CachingGetTcpAddrInfo(name, &addresses) != 0) {
        Sock_WSASetLastError(WSAEADDRNOTAVAIL);
        return -1;
    }
    int result = -1;
    for (const addrinfo* info = addresses; info != nullptr; info = info->ai_next) {
        if (info->ai_family != AF_INET && info->ai_family != AF_INET6) continue;
        sockaddr_storage address{};
        std::memcpy(&address, info->ai_addr, info->ai_addrlen < sizeof(address) ? info->ai_addrlen : sizeof(address));
        TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&address), port);
        if (static_cast<std::uint32_t>(info->ai_family) != record->family) {
            record->family = static_cast<std::uint32_t>(info->ai_family);
            _Proxy_SocketRenew(record);
        }
        result = TransportInterface_Connect(record->current, reinterpret_cast<const sockaddr*>(&address),
                                            static_cast<int>(info->ai_addrlen));
        if (result != -1) break;
        // A refused socket cannot connect again everywhere: the next address gets a fresh one.
        if (info->ai_next != nullptr) _Proxy_SocketRenew(record);
    }
    return result;
}

int NullConnect(ProxySocketImpl*, ProxyListEntry*, ProxiedSocket* record, const sockaddr* address, int length) {
    const std::uint16_t port = TransportInterface_GetSockaddrPort(address);
    const char* name = Proxy_LookupHostnameFromFakeIP(address);
    const int result = name != nullptr ? ConnectByName(record, name, port)
                                       : TransportInterface_Connect(record->current, address, length);
    _Proxy_LogAction(record->transactionId, kKind, "Establishing network connection with the QVD", result);
    return result;
}

int NullBind(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, const sockaddr* address, int length) {
    return TransportInterface_Bind(socket, address, length);
}

int NullSend(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, const char* buffer, int length, int flags,
             std::uint32_t transportType, std::uint64_t context) {
    const int result = TransportInterface_Send(socket, buffer, length, flags, transportType, context);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKind, "Sending data to the QVD", result);
    }
    return result;
}

int NullSendto(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, const char* buffer, int length, int flags,
               const sockaddr* to, int toLength) {
    if (Proxy_LookupHostnameFromFakeIP(to) != nullptr) {
        Sock_WSASetLastError(WSAHOST_NOT_FOUND);
        return -1;
    }
    return TransportInterface_SendTo(socket, buffer, length, flags, to, toLength);
}

int NullRecv(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, char* buffer, int length, int flags,
             std::uint32_t* reliability) {
    const int result = TransportInterface_Recv(socket, buffer, length, flags, reliability);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKind, "Receiving data from the QVD", result);
    }
    return result;
}

int NullRecvfrom(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, char* buffer, int length, int flags,
                 sockaddr* from, int* fromLength) {
    return TransportInterface_RecvFrom(socket, buffer, length, flags, from, fromLength);
}

int NullCloseSocket(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket) {
    return TransportInterface_CloseSocket(socket);
}

ProxySocketImpl g_nullTable = {nullptr,  NullGetName, NullFree, NullAttach,   NullConnect,    NullBind,
                               NullSend, NullSendto,  NullRecv, NullRecvfrom, NullCloseSocket};

}  // namespace

ProxySocketImpl* ProxyNullSocketImpl() { return &g_nullTable; }
