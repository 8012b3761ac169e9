// The SOCKS5 protocol steps shared by the stream drivers and the UDP associate driver. Run on the thread that drives
// the socket; the login cache is process-wide and unlocked (two logins at once may replace it in either order).
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>

#include "Lib/Client/Proxy/Proxy_Core.h"

struct ProtectedBlob;

// The words of the SOCKS5 wire and the steps the drivers log, shared by the stream and UDP drivers.
namespace socks5 {
inline constexpr std::uint8_t kVersion = 5;
inline constexpr std::uint16_t kDefaultPort = 1080;
inline constexpr std::uint8_t kCommandConnect = 1;
inline constexpr std::uint8_t kCommandUdpAssociate = 3;
inline constexpr std::uint8_t kAddressIpv4 = 1;
inline constexpr std::uint8_t kAddressName = 3;
inline constexpr std::uint8_t kAddressIpv6 = 4;
inline constexpr std::size_t kNameMax = 255;  // what the length byte of a name can carry
inline constexpr const char* kAttachStep = "Initiating connection setup with the proxy (QVD)";
inline constexpr const char* kConnectStep = "Establishing network connection with the proxy (QVD)";
}  // namespace socks5

// One negotiated method: its byte, its negotiation (nonzero on success) and how data then travels.
struct Socks5MethodTable {
    std::uint8_t method;
    int (*negotiate)(TransportHandle socket, ProxyListEntry* entry);
    int (*send)(TransportHandle socket, const char* buffer, int length, int flags);
    int (*receive)(TransportHandle socket, char* buffer, int length, int flags);
};

// The per-socket data of the stream drivers; the UDP driver's data begins the same way.
struct Socks5DriverData {
    const Socks5MethodTable* method;  // null until a negotiation succeeds
    ProxyListEntry* entry;
};

int ServerProtocolSocks5(TransportHandle socket, ProxyListEntry* entry, Socks5DriverData* data);
int ServerProtocolSSLSocks5(TransportHandle socket, ProxyListEntry* entry, Socks5DriverData* data);
int Neg02(TransportHandle socket, ProxyListEntry* entry);
// Receives exactly `length` bytes through the row, or fewer when the peer stops; the count received.
int Socks5ReceiveAll(const Socks5MethodTable* row, TransportHandle socket, std::uint8_t* buffer, int length);
int Rfc1929Auth(TransportHandle socket, const char* userName, ProtectedBlob* password);
int SendSocksV5AddrMesg(ProxySocketImpl* self, TransportHandle socket, std::uint8_t command, const sockaddr* address,
                        std::uint16_t port);
// Writes ATYP 3, the length and the lower-cased name; the count written, or -1 with 1200008 for a name that the
// length byte cannot carry.
int Socks5PutDomainName(std::uint8_t* out, const char* hostName);
int SocksV5ReadReply(ProxySocketImpl* self, TransportHandle socket);
int ReadAddr(ProxySocketImpl* self, TransportHandle socket, char* text, std::size_t capacity, std::uint8_t* type);
const Socks5MethodTable* Socks5MethodFor(std::uint8_t method);
const Socks5MethodTable* Socks5TlsMethodFor(std::uint8_t method);
int Socks5OfferedMethods(std::uint8_t* out, std::size_t capacity);
int PerformSSLSocks5Handshake(ProxiedSocket* record);

// The method reply wait, 30 s; adjustable so that tests need not sit through it.
void Socks5_SetMethodReplyWait(std::uint32_t waitMs);

// A fresh copy of the UDP associate driver's table, or null.
ProxySocketImpl* Socks5UdpTableCopy();

// The UDP associate steps.
struct Socks5UdpDriverData;
int SocksV5UdpSetupRelay(ProxySocketImpl* self, ProxyListEntry* entry, TransportHandle socket);
int SocksV5UdpBuildProxyHeader(ProxiedSocket* record, const sockaddr* destination);
// The header's length (10 or 22), the whole length for a fragment, or -1 for a malformed header.
int DecodeUdpHeader(const std::uint8_t* datagram, int length, char* text, std::size_t capacity, std::uint16_t* port,
                    std::uint32_t* type);
// How long a bind waits for the reply to its second ASSOCIATE, 1 s; some proxies never send one.
void Socks5_SetUdpRebindWait(std::uint32_t waitMs);
