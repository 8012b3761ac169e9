#include "Lib/Client/Kpx/Kpx_Api.h"

// PENDING: the KPX client's sockets and configuration. These answers stand until it is built.

SOCKET Kpx_Socket(int, int, int, ConnectionContext*) {
    ::WSASetLastError(WSAEOPNOTSUPP);
    return INVALID_SOCKET;
}

SOCKET Kpx_GetSecureSocket(SOCKET) { return INVALID_SOCKET; }

SOCKET Kpx_GetRealSocketAlt(SOCKET) { return INVALID_SOCKET; }

std::int32_t Kpx_GetPort() { return -1; }

std::uint32_t Kpx_Configure(const KpxSettings*) { return 0; }
