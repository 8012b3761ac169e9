#include <winsock2.h>

#include "Lib/Client/Kpx/Kpx_Api.h"

// PENDING: the KPX client's sending, its lease pump and the direct path's CA certificate. These answers stand until
// they are built.

int Kpx_Send(KpxSock*, const char*, int, int, std::uint32_t, std::uint64_t) {
    ::WSASetLastError(WSAEOPNOTSUPP);
    return -1;
}

int _Kpx_OrnVexWakeOnError(KpxSock*) { return FALSE; }

const char* _Kpx_GetQvdCaCert() { return nullptr; }

void StopUdtRetryThread(KpxSock*) {}
