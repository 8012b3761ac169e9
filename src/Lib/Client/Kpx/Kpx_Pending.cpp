#include <winsock2.h>

#include "Lib/Client/Kpx/Kpx_Api.h"

// PENDING: the KPX client's sending and its lease pump. These answers stand until they are built.

int Kpx_Send(KpxSock*, const char*, int, int) {
    ::WSASetLastError(WSAEOPNOTSUPP);
    return -1;
}

int _Kpx_OrnVexWakeOnError(KpxSock*) { return FALSE; }
