// The TLS socket layer: TLS over the sockets of the proxy layer, and its process-wide TLS configuration.
#pragma once

#include <winsock2.h>

#include <cstdint>

// C names, so that a test can replace one at link time (-Wl,--wrap=SslASock_GetCommonName).
extern "C" {
// PENDING: the TLS layer. Its configured common name; null (none) until the layer is built.
const char* SslASock_GetCommonName();

// PENDING: stores the common name (511 characters) for the crypto kit; answers 8 (not set) until the layer is built.
std::uint32_t SslASock_SetCommonName(const char* commonName);

// PENDING: sets the relay host ("*" none, "#" direct handshake after connect) and port (443 for 0); a forced
// setting outlives later unforced ones. Sets nothing until the layer is built.
void SslASock_SetRelayHost(const char* host, std::uint16_t port, std::uint32_t forced);

// PENDING: the last TLS error text of a secure socket, else the last global one; null until the layer is built.
const char* SslASock_GetLastErrorText(SOCKET secureSocket);

// PENDING: whether TLS is in use for the gateway connection; 0 (no) until the layer is built.
std::uint32_t SslASock_IsTlsInUse();

// PENDING: the TLS relay host text; null (none) until the layer is built.
const char* SslASock_GetRelayAddress();

// PENDING: TLS to a SOCKS5 proxy on the record's current socket (the record is a ProxiedSocket): set-up,
// handshake, and the encrypted send and receive inside the tunnel. Each answers -1 with WSAEOPNOTSUPP until the TLS
// layer is built.
int SslASocks5_InitConnect(void* proxiedSocket);
int SslASocks5_HandShake(void* proxiedSocket);
int SslASocks5_Send(std::uint64_t socket, const char* buffer, int length, int flags, std::uint32_t transportType,
                    std::uint64_t context);
int SslASocks5_Recv(std::uint64_t socket, char* buffer, int length, int flags, std::uint32_t* reliability);
}
