// What the proxy drivers share: the SOCKS address and port fields in wire order, the default bind, and the waits for
// a proxy's reply. Called on the thread that drives the socket; the two reply waits are process-wide and unlocked,
// set by tests before sockets are made.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "Lib/Client/Proxy/Proxy_Core.h"

// SOCKS field codecs: each answers the bytes it wrote or read (0 for an address family it does not know).
int Socks_PutAddr(std::uint8_t* out, const sockaddr* address);
int Socks_PutPort(std::uint8_t* out, std::uint16_t port);
int Socks_GetAddr(const std::uint8_t* in, sockaddr* address);
int Socks_GetPort(const std::uint8_t* in, std::uint16_t* port);
int ProxyDefaultBind(ProxySocketImpl* self, ProxyListEntry* entry, TransportHandle socket, const sockaddr* address,
                     int length);

// Waits of the drivers, adjustable so that tests need not sit through them.
void Proxy_SetReplyWaits(std::uint32_t socksReplyMs, std::uint32_t tunnelReplyMs);
std::uint32_t Proxy_SocksReplyWaitMs();   // 60 s
std::uint32_t Proxy_TunnelReplyWaitMs();  // 30 s

// Waits until the socket's Winsock handle is readable: 1 readable, 0 time-out, -1 select failed.
int Proxy_WaitReadable(TransportHandle socket, std::uint32_t waitMs);
