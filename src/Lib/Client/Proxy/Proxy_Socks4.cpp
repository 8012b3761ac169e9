// The SOCKS4a driver: one CONNECT request, by IPv4 address or, when only the name is known, by name.
#include <cctype>
#include <cstring>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/Proxy/Proxy_DriverCommon.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr const char* kKind = "SocksV4";
constexpr std::uint8_t kVersion = 4;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kGranted = 90;
constexpr std::size_t kNameMax = 260;
constexpr int kAddressRequestLength = 9;  // version, command, port, address and the empty user id
constexpr int kReplyLength = 8;
constexpr std::uint16_t kDefaultPort = 1080;

int Fail(std::uint32_t code) {
    Sock_WSASetLastError(static_cast<int>(code));
    return -1;
}

int SendWhole(TransportHandle socket, const std::uint8_t* request, int length) {
    const int sent = TransportInterface_Send(socket, reinterpret_cast<const char*>(request), length, 0, 0, 0);
    return sent == length ? 0 : Fail(ProxyError::kSocksFailed);
}

int SendSocksAddrMesg(TransportHandle socket, const sockaddr* destination, std::uint16_t port) {
    // The request has room for an IPv4 address only.
    if (destination == nullptr || destination->sa_family != AF_INET) return Fail(ProxyError::kSocksFailed);
    std::uint8_t request[kAddressRequestLength] = {kVersion, kConnect};
    Socks_PutPort(request + 2, port);
    Socks_PutAddr(request + 4, destination);
    request[8] = 0;
    return SendWhole(socket, request, kAddressRequestLength);
}

int SocksV4ReadReply(TransportHandle socket) {
    if (Proxy_WaitReadable(socket, Proxy_SocksReplyWaitMs()) != 1) return Fail(ProxyError::kProxyNoAnswer);
    std::uint8_t reply[kReplyLength] = {};
    const int received = TransportInterface_Recv(socket, reinterpret_cast<char*>(reply), kReplyLength, 0, nullptr);
    if (received != kReplyLength) return Fail(ProxyError::kSocksFailed);
    return reply[1] == kGranted ? 0 : Fail(ProxyError::kProxyNoAnswer);
}

const char* SocksV4GetName(ProxySocketImpl*) { return "SOCKS v4a (TCP)"; }
void SocksV4Free(ProxySocketImpl*) {}

int SocksV4Attach(ProxySocketImpl*, ProxyListEntry* entry, ProxiedSocket* record) {
    const std::uint16_t port = entry->port != 0 ? entry->port : kDefaultPort;
    const int result = _Proxy_ConnectHelper(record, entry->host, port);
    _Proxy_LogAction(record->transactionId, kKind, "Initiating connection setup with the proxy (QVD)", result);
    return result;
}

int SocksV4Connect(ProxySocketImpl*, ProxyListEntry*, ProxiedSocket* record, const sockaddr* address, int) {
    const std::uint16_t port = TransportInterface_GetSockaddrPort(address);
    const char* name = _Proxy_GetHostnameForDest(address);
    int result = name != nullptr ? SendSocksNameMesg(record->current, kConnect, name, port)
                                 : SendSocksAddrMesg(record->current, address, port);
    if (result == 0) result = SocksV4ReadReply(record->current);
    _Proxy_LogAction(record->transactionId, kKind, "Establishing network connection with the proxy (QVD)", result);
    return result;
}

int SocksV4Send(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, const char* buffer, int length, int flags,
                std::uint32_t transportType, std::uint64_t context) {
    const int result = TransportInterface_Send(socket, buffer, length, flags, transportType, context);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKind, "Sending data to the proxy (QVD)", result);
    }
    return result;
}

int SocksV4Recv(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, char* buffer, int length, int flags,
                std::uint32_t* reliability) {
    const int result = TransportInterface_Recv(socket, buffer, length, flags, reliability);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKind, "Receiving data from the proxy (QVD)", result);
    }
    return result;
}

int SocksV4Close(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket) {
    return TransportInterface_CloseSocket(socket);
}

ProxySocketImpl g_socks4Table = {nullptr,        SocksV4GetName,   SocksV4Free, SocksV4Attach,
                                 SocksV4Connect, ProxyDefaultBind, SocksV4Send, nullptr,
                                 SocksV4Recv,    nullptr,          SocksV4Close};

}  // namespace

int SendSocksNameMesg(TransportHandle socket, std::uint8_t command, const char* hostName, std::uint16_t port) {
    const std::size_t length = std::strlen(hostName);
    // A longer name would not fit the working copy: nothing is sent.
    if (length == 0 || length > kNameMax) return Fail(ProxyError::kSocksFailed);
    std::uint8_t request[kAddressRequestLength + kNameMax + 1] = {kVersion, command};
    Socks_PutPort(request + 2, port);
    const std::uint8_t placeholder[4] = {0, 0, 0, 1};
    std::memcpy(request + 4, placeholder, sizeof(placeholder));
    request[8] = 0;
    for (std::size_t i = 0; i < length; ++i) {
        request[kAddressRequestLength + i] =
            static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(hostName[i])));
    }
    request[kAddressRequestLength + length] = 0;
    return SendWhole(socket, request, kAddressRequestLength + static_cast<int>(length) + 1);
}

ProxySocketImpl* ProxySocks4SocketImpl(std::uint32_t socketType) {
    return socketType == SOCK_STREAM ? &g_socks4Table : nullptr;
}
