#include "Lib/Client/Kpx/Kpx_Api.h"

// PENDING: the KPX client's sockets and their configuration. These answers stand until they are built.

SOCKET Kpx_Socket(int, int, int, ConnectionContext*) {
    ::WSASetLastError(WSAEOPNOTSUPP);
    return INVALID_SOCKET;
}

SOCKET Kpx_GetRealSocketAlt(SOCKET) { return INVALID_SOCKET; }

std::uint32_t Kpx_Configure(const KpxSettings*) { return 0; }
