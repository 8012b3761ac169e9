// The proxy layer: Winsock-like socket calls that route a connection through the configured proxies. A socket made
// by Proxy_Socket is a TransportSocket handle entered in the proxied-socket registry; a handle without a record goes
// straight down to the transport sockets. Results mirror Winsock: -1 (all ones for a socket) with the code in the
// thread's last error; the proxy layer's own codes start at 1200000.
//
// Any thread may call; one socket is driven by one thread at a time. The configuration may be replaced at any time:
// it is copied under its lock, and a socket keeps the copy it was made with (a WPAD socket takes a fresh copy at
// each connect or bind, where its script is evaluated). An entry that runs out of memory
// answers its failure with 1200002.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "Lib/Client/TransportInterface/TransportInterface.h"

struct ProxyCfgData;

// Socket errors of the proxy layer, its drivers and proxy detection.
namespace ProxyError {
inline constexpr std::uint32_t kFirst = 1200000;  // no code of the layer is lower
inline constexpr std::uint32_t kNoProxyHost = 1200000;
inline constexpr std::uint32_t kNoDriver = 1200001;
inline constexpr std::uint32_t kNoMemory = 1200002;
inline constexpr std::uint32_t kProxyRefused = 1200003;
inline constexpr std::uint32_t kProxyTimedOut = 1200004;
inline constexpr std::uint32_t kProxyNetUnreachable = 1200005;
inline constexpr std::uint32_t kProxyHostUnreachable = 1200006;
inline constexpr std::uint32_t kProxyNotFound = 1200007;
inline constexpr std::uint32_t kSocksFailed = 1200008;
inline constexpr std::uint32_t kSocksAuthRejected = 1200009;
inline constexpr std::uint32_t kSocksNoMethod = 1200011;
inline constexpr std::uint32_t kProxyNoAnswer = 1200012;  // also: request refused, bad host text
inline constexpr std::uint32_t kCannotEvaluate = 1200013;
}  // namespace ProxyError

void Proxy_SetConfig(const ProxyCfgData* data);
TransportHandle Proxy_Socket(int family, int type, int protocol, TransportConnection* connection);
int Proxy_CloseSocket(TransportHandle socket);
int Proxy_Connect(TransportHandle socket, const sockaddr* address, int length);
int Proxy_Bind(TransportHandle socket, const sockaddr* address, int length);
int Proxy_Send(TransportHandle socket, const char* buffer, int length, int flags, std::uint32_t transportType,
               std::uint64_t context);
int Proxy_Recv(TransportHandle socket, char* buffer, int length, int flags, std::uint32_t* reliability);
int Proxy_SendTo(TransportHandle socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
int Proxy_RecvFrom(TransportHandle socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
int Proxy_GetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result);
const char* Proxy_GetHostnameForAddress(const sockaddr* address);
addrinfo* Proxy_GetFakeAddressInfo(const char* hostName);
void Proxy_FreeAddressMaps();
void Proxy_SetZntDirectAddress(std::uint32_t enabled, const char* addressText, std::uint32_t port, std::uint8_t family);
SOCKET Proxy_GetRealSocket(TransportHandle socket);
TransportHandle Proxy_GetDownstreamSocket(TransportHandle socket);
void Proxy_SetSocketTransactionId(TransportHandle socket, const char* text);
const char* Proxy_GetSocketTransactionId(TransportHandle socket);
void Proxy_SetRelayHost(const char* host);
const char* Proxy_GetRelayHost();
void Proxy_SetRelayPort(std::uint16_t port);
std::uint16_t Proxy_GetRelayPort();
