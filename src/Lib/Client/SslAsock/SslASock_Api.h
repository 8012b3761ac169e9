// The TLS socket layer: TLS over the sockets of the proxy layer, and its process-wide TLS configuration.
//
// A TLS socket is a socket of the proxy layer with a record of this layer beside it (the crypto kit's context, the
// ciphertext receive buffer, the socket's TLS state); the caller holds the proxy layer's handle. With TLS off every
// socket call is the proxy layer's own. Results mirror Winsock: -1 (all ones for a socket) with the code in the
// thread's last error and, where a real socket exists, in its SO_ERROR.
//
// Any thread may call; one thread at a time sends on a socket and one receives. The configuration is process-wide and
// every session's threads change it (configuring, reconnect, direct path): one lock guards it, a connect copies the
// relay, the common name and the client-authentication settings as it begins and binds them to its own context, and
// the Copy getters copy a text whole. The getters that return a text hand out the layer's buffer, which another
// session's configuring may rewrite while it is read.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>

struct SslSettings;
struct TransportConnection;

// Socket errors of the TLS layer beyond Winsock's.
namespace SslError {
inline constexpr std::uint32_t kKitBase = 1000000;  // + the crypto kit's status
inline constexpr std::uint32_t kRefused = 1100000;  // also: the peer closed during the handshake
inline constexpr std::uint32_t kUnreachable = 1100001;
inline constexpr std::uint32_t kTimedOut = 1100002;
inline constexpr std::uint32_t kNameMismatch = 1100003;
inline constexpr std::uint32_t kUnavailable = 1100004;
}  // namespace SslError

// Results of SslASock_SetConfig beyond 0.
namespace SslConfigCode {
inline constexpr std::uint32_t kKitBase = 1200;  // + the crypto kit's status
inline constexpr std::uint32_t kNoPolicy = 1205;
inline constexpr std::uint32_t kBadCipherPolicy = 1208;
inline constexpr std::uint32_t kBadRelayHost = 1120;
inline constexpr std::uint32_t kNoCommonName = 1034;
}  // namespace SslConfigCode

inline constexpr std::size_t kSslRelayHostText = 512;
inline constexpr std::size_t kSslFactText = 256;
inline constexpr std::size_t kSslErrorText = 512;
// A certificate file path: MAX_PATH characters and the terminator.
inline constexpr std::size_t kSslCertificatePath = 261;

// C names, so that a test can replace one at link time (-Wl,--wrap=SslASock_GetCommonName).
extern "C" {
// Sockets.
SOCKET SslASock_Socket(int family, int type, int protocol, TransportConnection* connection, std::uint32_t skipRelay);
int SslASock_CloseSocket(SOCKET socket);
int SslASock_Connect(SOCKET socket, const sockaddr* address, int length, std::uint32_t direct);
// The session host that the socket's next connect reaches on the direct path (cut to 511 characters): its server's
// certificate must carry that name, and the host's zone decides the certificate prompt, whatever relay another
// session has set by then. 0; -1 with WSAENOTSOCK for a handle that is no TLS socket while the layer is on.
int SslASock_SetSessionHost(SOCKET socket, const char* host);
int SslASock_Bind(SOCKET socket, const sockaddr* address, int length);
int SslASock_Recv(SOCKET socket, char* buffer, std::uint32_t length, std::uint32_t flags, std::uint32_t* reliability);
int SslASock_RecvFrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
int SslASock_Send(SOCKET socket, const char* buffer, std::uint32_t length, std::uint32_t flags,
                  std::uint32_t reliability, std::uint64_t extra);
int SslASock_SendTo(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
SOCKET SslASock_GetLowerSocket(SOCKET socket);
SOCKET SslASock_GetRealSocket(SOCKET socket);
SOCKET SslASock_GetTransportSocket(SOCKET socket);
int SslASock_GetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result);
void SslASock_SetSocketTransactionId(SOCKET socket, const char* text);
void SslASock_SetZntDirectAddress(std::uint32_t enabled, const char* addressText, std::uint32_t port,
                                  std::uint32_t family);
void SslASock_FreeAddressMaps();
const char* SslASock_LookupHostnameFromFakeIP(const sockaddr* address);

// Configuration.
std::uint32_t SslASock_SetConfig(const SslSettings* settings, const char* path, std::uint32_t timeoutMs);
std::uint32_t SslASock_IsTlsInUse();
// Relay host "*" none, "!" the destination on its own port, "#" direct handshake after connect; port 0 means 443. A
// forced setting outlives later unforced ones unless the relay host is "*".
void SslASock_SetRelayHost(const char* host, std::uint16_t port, std::uint32_t forced);
// Sets the relay as SslASock_SetRelayHost does and keeps the common name that it would reset, in one step.
void SslASock_SetRelayHostKeepingCommonName(const char* host, std::uint16_t port, std::uint32_t forced);
// A forced relay set by a direct-path attempt: the saved copy of the relay (SslASock_CacheOriginalSSLGatewayInfo)
// keeps the relay that the attempt replaced, however many sessions attempt the direct path at once.
void SslASock_SetDirectPathRelayHost(const char* host, std::uint16_t port);
// The relay host (null when none is set) and its port; the host is also the result.
const char* SslASock_GetRelayAddress(const char** host = nullptr, std::uint16_t* port = nullptr);
// Copies the relay host (cut to `size`, empty when none is set) and its port; 1 when a relay host is set.
std::uint32_t SslASock_CopyRelayAddress(char* host, std::size_t size, std::uint16_t* port);
std::uint32_t SslASock_GetDirectHandshakeFlag();
// Stores the common name (511 characters); 8 when it is an IPv4 literal or has no '.', else 0.
std::uint32_t SslASock_SetCommonName(const char* commonName);
const char* SslASock_GetCommonName();  // null when none
// Copies the common name (cut to `size`, empty when none); 1 when one is set.
std::uint32_t SslASock_CopyCommonName(char* buffer, std::size_t size);
std::uint32_t SslASock_SetCipherPolicy(std::uint32_t policy);
std::uint32_t SslASock_SetPolicyOID(const char* oid);
std::uint32_t SslASock_SetProtocolVersion(std::uint32_t mask);
std::uint32_t SslASock_SetRevocationPolicy(std::uint32_t policy);
void SslASock_CacheOriginalSSLGatewayInfo();
std::uint32_t SslASock_GetCachedSSLGatewayInfo(char* buffer, std::uint16_t size, std::uint16_t* port,
                                               std::uint32_t* forced);
// Sets the relay back to the saved copy in one step, as SslASock_SetRelayHost with the saved host, port and forced
// flag does; 1 when there was a saved copy.
std::uint32_t SslASock_RestoreCachedSSLGatewayInfo();

// Session facts and the server's certificate files.
void SslASock_StoreConnectionInfoProperties(SOCKET socket);
std::uint16_t SslASock_GetBitStrength(SOCKET socket);
std::uint16_t SslASock_GetPacketOverhead(SOCKET socket);
const char* SslASock_GetCipherSuite(SOCKET socket);
const char* SslASock_GetProtocolVersion(SOCKET socket);
const char* SslASock_GetComplianceMode(SOCKET socket);
const char* SslASock_GetNegotiatedCipherSuite();
const char* SslASock_GetNegotiatedProtocolVersion();
const char* SslASock_GetLastComplianceMode();
std::uint16_t SslASock_GetLastBitStrength();
std::uint16_t SslASock_GetLastPacketOverhead();
std::uint32_t SslASock_GetPeerCertificateCount(SOCKET socket);
void SslASock_SaveServerCertificate(SOCKET socket);
void SslASock_SaveServerCertificateStore(SOCKET socket);
const wchar_t* SslASock_GetCertificateFilePath();
const wchar_t* SslASock_GetCertificateStoreFilePath();
std::uint32_t SslASock_GetCertificateFileSize();

// Error texts: the socket's last TLS error text, else the layer's latest one.
const char* SslASock_GetLastErrorText(SOCKET socket);
const char* SslASock_ErrorCodeToText(std::uint32_t code);

// SOCKS5 over TLS: TLS sessions whose peer is the SOCKS5 proxy itself. Ciphertext goes straight to the transport
// socket under the proxy layer.
SOCKET SslASocks5_Socket(int family, int type, int protocol, TransportConnection* connection, std::uint32_t skipRelay);
// Set-up and handshake take the proxy layer's record of the socket and work on its current socket.
int SslASocks5_InitConnect(void* proxiedSocket);
int SslASocks5_HandShake(void* proxiedSocket);
int SslASocks5_Send(std::uint64_t socket, const char* buffer, int length, int flags, std::uint32_t reliability,
                    std::uint64_t extra);
int SslASocks5_Recv(std::uint64_t socket, char* buffer, int length, int flags, std::uint32_t* reliability);
std::uint32_t SslASocks5_SetConfig(const SslSettings* settings, const char* path, std::uint32_t timeoutMs);
}
