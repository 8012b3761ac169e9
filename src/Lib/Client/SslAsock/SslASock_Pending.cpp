#include "Lib/Client/SslAsock/SslASock_Api.h"

// PENDING: the TLS socket layer. These answers stand until it is built.

const char* SslASock_GetCommonName() { return nullptr; }

std::uint32_t SslASock_SetCommonName(const char*) { return 8; }

void SslASock_SetRelayHost(const char*, std::uint16_t, std::uint32_t) {}

const char* SslASock_GetLastErrorText(SOCKET) { return nullptr; }

std::uint32_t SslASock_IsTlsInUse() { return 0; }

const char* SslASock_GetRelayAddress() { return nullptr; }

namespace {
int NotAvailable() {
    WSASetLastError(WSAEOPNOTSUPP);
    return -1;
}
}  // namespace

int SslASocks5_InitConnect(void*) { return NotAvailable(); }
int SslASocks5_HandShake(void*) { return NotAvailable(); }
int SslASocks5_Send(std::uint64_t, const char*, int, int, std::uint32_t, std::uint64_t) { return NotAvailable(); }
int SslASocks5_Recv(std::uint64_t, char*, int, int, std::uint32_t*) { return NotAvailable(); }
