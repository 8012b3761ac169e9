// SOCKS5 UDP associate (RFC 1928): a TCP control connection to the proxy, which names a UDP relay, and the datagrams
// exchanged with that relay behind the UDP request header. The control connection is always plain, also for a SOCKS5
// proxy reached over TLS; the proxy ends the association when it closes.
#include <atomic>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/Proxy/Proxy_DriverCommon.h"
#include "Lib/Client/Proxy/Proxy_Socks5.h"
#include "runtime/services/SocketWrappers.h"

namespace {

using namespace socks5;

constexpr const char* kKind = "SocksV5 UDP";
constexpr int kHeaderIpv4 = 10;
constexpr int kHeaderIpv6 = 22;
constexpr int kHeaderMax = static_cast<int>(kNameMax) + 7;
constexpr int kReceiveSlack = 255;  // room for the header in front of the caller's datagram
// The most that one UDP datagram over IPv4 can carry: a longer send cannot go out, and no receive brings more.
constexpr int kLargestDatagram = 65507;

// How long a bind waits for the reply to its second ASSOCIATE; some proxies never answer it.
std::atomic<std::uint32_t> g_rebindReplyWaitMs{1000};  // tests shorten it

}  // namespace

// The driver data: it begins as the stream drivers' data does, so the shared SOCKS5 steps can use it.
struct Socks5UdpDriverData {
    const Socks5MethodTable* method;
    ProxyListEntry* entry;
    TransportHandle control;  // kInvalidTransport when none is open
    sockaddr_storage relay;   // from the last ASSOCIATE reply; the port in network order
};
static_assert(offsetof(Socks5UdpDriverData, method) == offsetof(Socks5DriverData, method));
static_assert(offsetof(Socks5UdpDriverData, entry) == offsetof(Socks5DriverData, entry));
static_assert(sizeof(sockaddr_storage) == 128);

void Socks5_SetUdpRebindWait(std::uint32_t waitMs) { g_rebindReplyWaitMs.store(waitMs); }

namespace {

// Every control socket shares this one empty transport connection: a receive needs one.
TransportConnection g_controlConnection{};

Socks5UdpDriverData* DataOf(ProxySocketImpl* self) { return static_cast<Socks5UdpDriverData*>(self->driverData); }

int Fail(std::uint32_t code) {
    Sock_WSASetLastError(static_cast<int>(code));
    return -1;
}

int RelayLength(const Socks5UdpDriverData* data) {
    if (data->relay.ss_family == AF_INET) return sizeof(sockaddr_in);
    if (data->relay.ss_family == AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

void CloseControl(Socks5UdpDriverData* data) {
    if (data->control == kInvalidTransport) return;
    TransportInterface_CloseSocket(data->control);
    data->control = kInvalidTransport;
}

// BND.ADDR and BND.PORT of an ASSOCIATE reply, after its head, become the relay address.
int ReadRelayAddress(ProxySocketImpl* self, TransportHandle control) {
    Socks5UdpDriverData* data = DataOf(self);
    char text[kNameMax + 1] = {};
    std::uint8_t type = 0;
    if (ReadAddr(self, control, text, sizeof(text), &type) != 0) return -1;
    std::uint8_t portBytes[2] = {};
    if (Socks5ReceiveAll(data->method, control, portBytes, 2) != 2) return Fail(ProxyError::kSocksFailed);
    std::uint16_t port = 0;
    Socks_GetPort(portBytes, &port);

    sockaddr_storage relay{};
    if (type == kAddressIpv4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&relay);
        v4->sin_family = AF_INET;
        if (Sock_InetPton(AF_INET, text, &v4->sin_addr) != 1) return Fail(ProxyError::kSocksFailed);
    } else if (type == kAddressIpv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&relay);
        v6->sin6_family = AF_INET6;
        if (Sock_InetPton(AF_INET6, text, &v6->sin6_addr) != 1) return Fail(ProxyError::kSocksFailed);
    } else if (type == kAddressName) {
        addrinfo* found = nullptr;
        if (_Proxy_CachingGetTcpAddrInfo(text, &found) != 0 || found == nullptr) return -1;
        std::memcpy(&relay, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof(relay)));
    } else {
        return Fail(ProxyError::kSocksFailed);
    }
    TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&relay), port);
    data->relay = relay;
    return 0;
}

// The header that names a destination: by name (ATYP 3, lower-cased) when the proxy resolves it, else by address.
int PutUdpHeader(std::uint8_t* out, const sockaddr* destination) {
    out[0] = 0;
    out[1] = 0;
    out[2] = 0;
    int length = 3;
    if (const char* name = _Proxy_GetHostnameForDest(destination)) {
        const int nameBytes = Socks5PutDomainName(out + length, name);
        if (nameBytes < 0) return -1;
        length += nameBytes;
    } else if (destination->sa_family == AF_INET || destination->sa_family == AF_INET6) {
        out[length++] = destination->sa_family == AF_INET ? kAddressIpv4 : kAddressIpv6;
        length += Socks_PutAddr(out + length, destination);
    } else {
        // The header has no form for another family.
        return Fail(ProxyError::kSocksFailed);
    }
    return length + Socks_PutPort(out + length, TransportInterface_GetSockaddrPort(destination));
}

bool SameHost(const sockaddr* source, const sockaddr_storage& relay) {
    if (source->sa_family != relay.ss_family) return false;
    if (source->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(source)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&relay)->sin_addr.s_addr;
    }
    if (source->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(source)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&relay)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

const char* SocksV5UdpGetName(ProxySocketImpl*) { return "SOCKS v5 (UDP)"; }

void SocksV5UdpFree(ProxySocketImpl* self) {
    if (Socks5UdpDriverData* data = DataOf(self)) {
        CloseControl(data);
        std::free(data);
        self->driverData = nullptr;
    }
    std::free(self);
}

int SocksV5UdpAttach(ProxySocketImpl* self, ProxyListEntry* entry, ProxiedSocket* record) {
    if (entry->port == 0) entry->port = kDefaultPort;
    auto* data = static_cast<Socks5UdpDriverData*>(std::calloc(1, sizeof(Socks5UdpDriverData)));
    if (data == nullptr) {
        _Proxy_LogAction(record->transactionId, kKind, kAttachStep, -1);
        return -1;
    }
    data->entry = entry;
    data->control = kInvalidTransport;
    self->driverData = data;

    const TransportHandle control = TransportInterface_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_controlConnection);
    if (control == kInvalidTransport) {
        Sock_WSASetLastError(static_cast<int>(ProxyError::kNoMemory));
        _Proxy_LogAction(record->transactionId, kKind, kAttachStep, -1);
        return -1;
    }
    ProxiedSocket working{};
    working.current = control;
    working.family = record->family;
    working.socketType = SOCK_STREAM;
    working.protocol = IPPROTO_TCP;
    working.connection = &g_controlConnection;
    // The connect may swap in a fresh socket; the one it leaves is the control socket.
    const int connected = _Proxy_ConnectHelper(&working, entry->host, entry->port);
    data->control = working.current;
    int result = connected;
    if (result == 0) {
        result = ServerProtocolSocks5(data->control, entry, reinterpret_cast<Socks5DriverData*>(data));
    }
    if (result == 0) result = SocksV5UdpSetupRelay(self, entry, record->current);
    if (result != 0) {
        const int error = Sock_WSAGetLastError();
        CloseControl(data);
        Sock_WSASetLastError(error);
        _Proxy_LogAction(record->transactionId, kKind, kAttachStep, -1);
        return -1;
    }
    _Proxy_LogAction(record->transactionId, kKind, kAttachStep, 0);
    return 0;
}

int SocksV5UdpBind(ProxySocketImpl* self, ProxyListEntry*, TransportHandle socket, const sockaddr* address,
                   int length) {
    Socks5UdpDriverData* data = DataOf(self);
    if (data == nullptr || data->control == kInvalidTransport) return Fail(WSAEINVAL);
    if (TransportInterface_Bind(socket, address, length) == -1) return -1;
    sockaddr_storage local{};
    int localLength = sizeof(local);
    if (getsockname(TransportInterface_GetRealSocket(socket), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        return -1;
    }
    const auto* localAddress = reinterpret_cast<const sockaddr*>(&local);
    if (SendSocksV5AddrMesg(self, data->control, kCommandUdpAssociate, localAddress,
                            TransportInterface_GetSockaddrPort(localAddress)) != 0) {
        return -1;
    }
    // A proxy that keeps the first association sends no second reply: its first relay stays.
    const int ready = Proxy_WaitReadable(data->control, g_rebindReplyWaitMs.load());
    if (ready == 0) return 0;
    if (ready < 0) return Fail(ProxyError::kSocksFailed);
    if (SocksV5ReadReply(self, data->control) != 0) return -1;
    return ReadRelayAddress(self, data->control);
}

int SocksV5UdpConnect(ProxySocketImpl* self, ProxyListEntry*, ProxiedSocket* record, const sockaddr* destination, int) {
    const Socks5UdpDriverData* data = DataOf(self);
    if (data == nullptr || SocksV5UdpBuildProxyHeader(record, destination) == -1) {
        _Proxy_LogAction(record->transactionId, kKind, kConnectStep, -1);
        return -1;
    }
    const int relayLength = RelayLength(data);
    if (relayLength == 0) {
        _Proxy_LogAction(record->transactionId, kKind, kConnectStep, -1);
        return Fail(WSAEAFNOSUPPORT);
    }
    const int result =
        TransportInterface_Connect(record->current, reinterpret_cast<const sockaddr*>(&data->relay), relayLength);
    _Proxy_LogAction(record->transactionId, kKind, kConnectStep, result);
    return result;
}

int SocksV5UdpSend(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, const char* buffer, int length, int flags,
                   std::uint32_t transportType, std::uint64_t context) {
    const int result = TransportInterface_Send(socket, buffer, length, flags, transportType, context);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKind, "Sending data to the proxy (QVD)", -1);
    }
    return result;
}

int SocksV5UdpRecv(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, char* buffer, int length, int flags,
                   std::uint32_t* reliability) {
    if (reliability != nullptr) *reliability = 0;
    const int result = TransportInterface_Recv(socket, buffer, length, flags, nullptr);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKind, "Receiving data from the proxy (QVD)", -1);
    }
    return result;
}

int SocksV5UdpSendto(ProxySocketImpl* self, ProxyListEntry*, TransportHandle socket, const char* buffer, int length,
                     int flags, const sockaddr* destination, int) {
    const Socks5UdpDriverData* data = DataOf(self);
    if (data == nullptr || destination == nullptr || length < 0) return Fail(WSAEINVAL);
    // Bounded before any size is added to it: header and data must fit one datagram.
    if (length > kLargestDatagram) return Fail(WSAEMSGSIZE);
    const std::unique_ptr<std::uint8_t[]> datagram(new (std::nothrow) std::uint8_t[kHeaderMax + length]);
    if (!datagram) return Fail(ProxyError::kNoMemory);
    const int header = PutUdpHeader(datagram.get(), destination);
    if (header < 0) return -1;
    if (header + length > kLargestDatagram) return Fail(WSAEMSGSIZE);
    std::memcpy(datagram.get() + header, buffer, static_cast<std::size_t>(length));
    const int sent =
        TransportInterface_SendTo(socket, reinterpret_cast<const char*>(datagram.get()), header + length, flags,
                                  reinterpret_cast<const sockaddr*>(&data->relay), RelayLength(data));
    if (sent < 0) return sent;
    // The caller asked to send its own bytes; the header is the driver's business.
    return sent >= header ? sent - header : 0;
}

int SocksV5UdpRecvFrom(ProxySocketImpl* self, ProxyListEntry*, TransportHandle socket, char* buffer, int length,
                       int flags, sockaddr* from, int* fromLength) {
    const Socks5UdpDriverData* data = DataOf(self);
    if (data == nullptr || length < 0) return Fail(WSAEINVAL);
    // Room for the largest datagram is enough, whatever more the caller offers.
    const int capacity = std::min(length, kLargestDatagram) + kReceiveSlack;
    const std::unique_ptr<std::uint8_t[]> datagram(new (std::nothrow) std::uint8_t[capacity]);
    if (!datagram) return Fail(ProxyError::kNoMemory);
    sockaddr_storage source{};
    int sourceLength = sizeof(source);
    const int received = TransportInterface_RecvFrom(socket, reinterpret_cast<char*>(datagram.get()), capacity, flags,
                                                     reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received == 0 || received == -1) return received;
    if (fromLength != nullptr && *fromLength < sourceLength) return Fail(ProxyError::kSocksFailed);

    const std::uint8_t* payload = datagram.get();
    int payloadLength = received;
    sockaddr_storage reported = source;
    int reportedLength = sourceLength;
    if (SameHost(reinterpret_cast<const sockaddr*>(&source), data->relay)) {
        char text[kNameMax + 1] = {};
        std::uint16_t port = 0;
        std::uint32_t type = 0;
        const int header = DecodeUdpHeader(datagram.get(), received, text, sizeof(text), &port, &type);
        if (header < 0) return Fail(ProxyError::kSocksFailed);
        payload += header;
        payloadLength -= header;
        if (payloadLength > 0) {
            reported = {};
            if (type == kAddressIpv4) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(&reported);
                v4->sin_family = AF_INET;
                Sock_InetPton(AF_INET, text, &v4->sin_addr);
                reportedLength = sizeof(sockaddr_in);
            } else {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(&reported);
                v6->sin6_family = AF_INET6;
                Sock_InetPton(AF_INET6, text, &v6->sin6_addr);
                reportedLength = sizeof(sockaddr_in6);
            }
            TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&reported), port);
        }
    }
    // A datagram longer than the caller's buffer is refused, as Winsock does, rather than reported whole.
    if (payloadLength > length) return Fail(WSAEMSGSIZE);
    if (from != nullptr && fromLength != nullptr) {
        if (*fromLength < reportedLength) return Fail(ProxyError::kSocksFailed);
        std::memcpy(from, &reported, static_cast<std::size_t>(reportedLength));
        *fromLength = reportedLength;
    }
    std::memcpy(buffer, payload, static_cast<std::size_t>(payloadLength));
    return payloadLength;
}

int SocksV5UdpClose(ProxySocketImpl* self, ProxyListEntry*, TransportHandle socket) {
    if (Socks5UdpDriverData* data = DataOf(self)) CloseControl(data);
    return TransportInterface_CloseSocket(socket);
}

const ProxySocketImpl kUdpTable = {nullptr,           SocksV5UdpGetName,  SocksV5UdpFree, SocksV5UdpAttach,
                                   SocksV5UdpConnect, SocksV5UdpBind,     SocksV5UdpSend, SocksV5UdpSendto,
                                   SocksV5UdpRecv,    SocksV5UdpRecvFrom, SocksV5UdpClose};

}  // namespace

int SocksV5UdpSetupRelay(ProxySocketImpl* self, ProxyListEntry*, TransportHandle) {
    Socks5UdpDriverData* data = DataOf(self);
    if (data == nullptr || data->method == nullptr) return Fail(WSAEINVAL);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (SendSocksV5AddrMesg(self, data->control, kCommandUdpAssociate, reinterpret_cast<const sockaddr*>(&any), 0) !=
        0) {
        return -1;
    }
    if (SocksV5ReadReply(self, data->control) != 0) return -1;
    return ReadRelayAddress(self, data->control);
}

int SocksV5UdpBuildProxyHeader(ProxiedSocket* record, const sockaddr* destination) {
    const char* name = _Proxy_GetHostnameForDest(destination);
    in6_addr parsed{};
    const bool literal =
        name != nullptr && (Sock_InetPton(AF_INET, name, &parsed) == 1 || Sock_InetPton(AF_INET6, name, &parsed) == 1);
    if (name == nullptr || literal) {
        // The header by address carries IPv4 only.
        if (destination->sa_family != AF_INET) return Fail(ProxyError::kSocksFailed);
    } else if (const std::size_t length = std::strlen(name); length == 0 || length > kNameMax) {
        // The length byte cannot carry the name.
        return Fail(ProxyError::kSocksFailed);
    }
    // The socket object has no place for a header of the proxy: it refuses every one, so the header's bytes are
    // never made.
    return TransportInterface_SetProxyConfig(record->current);
}

int DecodeUdpHeader(const std::uint8_t* datagram, int length, char* text, std::size_t capacity, std::uint16_t* port,
                    std::uint32_t* type) {
    if (length < 4 || datagram[0] != 0 || datagram[1] != 0) return -1;
    if (datagram[2] != 0) return length;  // a fragment: consumed, never reassembled
    *type = datagram[3];
    int header = 0;
    int family = 0;
    if (datagram[3] == kAddressIpv4) {
        header = kHeaderIpv4;
        family = AF_INET;
    } else if (datagram[3] == kAddressIpv6) {
        header = kHeaderIpv6;
        family = AF_INET6;
    } else {
        return -1;
    }
    if (length < header) return -1;
    char formatted[65] = {};
    const void* raw = datagram + 4;
    if (Sock_InetNtop(family, raw, formatted, sizeof(formatted)) == nullptr) formatted[0] = '\0';
    if (text != nullptr && capacity > 0) {
        const std::size_t textLength = std::strlen(formatted);
        if (textLength < capacity) {
            std::memcpy(text, formatted, textLength + 1);
        } else {
            text[0] = '\0';
        }
    }
    Socks_GetPort(datagram + header - 2, port);
    return header;
}

ProxySocketImpl* Socks5UdpTableCopy() {
    auto* copy = static_cast<ProxySocketImpl*>(std::malloc(sizeof(ProxySocketImpl)));
    if (copy == nullptr) return nullptr;
    *copy = kUdpTable;
    return copy;
}
