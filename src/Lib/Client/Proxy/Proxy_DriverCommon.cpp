// What the proxy drivers share: the SOCKS address and port fields, the default bind and the waits for a reply.
#include "Lib/Client/Proxy/Proxy_DriverCommon.h"

#include <atomic>
#include <cstring>

namespace {

constexpr std::uint32_t kDefaultSocksReplyMs = 60000;
constexpr std::uint32_t kDefaultTunnelReplyMs = 30000;

std::atomic<std::uint32_t> g_socksReplyMs{kDefaultSocksReplyMs};  // tests shorten the waits
std::atomic<std::uint32_t> g_tunnelReplyMs{kDefaultTunnelReplyMs};

}  // namespace

int Socks_PutAddr(std::uint8_t* out, const sockaddr* address) {
    if (address == nullptr) return 0;
    if (address->sa_family == AF_INET) {
        std::memcpy(out, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return 4;
    }
    if (address->sa_family == AF_INET6) {
        std::memcpy(out, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return 16;
    }
    return 0;
}

int Socks_PutPort(std::uint8_t* out, std::uint16_t port) {
    out[0] = static_cast<std::uint8_t>(port >> 8);
    out[1] = static_cast<std::uint8_t>(port & 0xFF);
    return 2;
}

int Socks_GetAddr(const std::uint8_t* in, sockaddr* address) {
    if (address->sa_family == AF_INET) {
        std::memcpy(&reinterpret_cast<sockaddr_in*>(address)->sin_addr, in, 4);
        return 4;
    }
    if (address->sa_family == AF_INET6) {
        std::memcpy(&reinterpret_cast<sockaddr_in6*>(address)->sin6_addr, in, 16);
        return 16;
    }
    return 0;
}

int Socks_GetPort(const std::uint8_t* in, std::uint16_t* port) {
    *port = static_cast<std::uint16_t>((in[0] << 8) | in[1]);
    return 2;
}

int ProxyDefaultBind(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket, const sockaddr* address, int length) {
    return TransportInterface_Bind(socket, address, length);
}

void Proxy_SetReplyWaits(std::uint32_t socksReplyMs, std::uint32_t tunnelReplyMs) {
    g_socksReplyMs.store(socksReplyMs);
    g_tunnelReplyMs.store(tunnelReplyMs);
}
std::uint32_t Proxy_SocksReplyWaitMs() { return g_socksReplyMs.load(); }
std::uint32_t Proxy_TunnelReplyWaitMs() { return g_tunnelReplyMs.load(); }

int Proxy_WaitReadable(TransportHandle socket, std::uint32_t waitMs) {
    const SOCKET handle = TransportInterface_GetRealSocket(socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle, &readable);
    timeval wait{static_cast<long>(waitMs / 1000), static_cast<long>((waitMs % 1000) * 1000)};
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    return ready < 0 ? -1 : (ready == 0 ? 0 : 1);
}
