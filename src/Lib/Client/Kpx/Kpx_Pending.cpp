#include <winsock2.h>

#include "Lib/Client/Kpx/Kpx_Api.h"

// PENDING: the KPX client. These answers stand until it is built.

KpxConfig* Kpx_GetConfig() {
    static KpxConfig config{};
    return &config;
}

int Kpx_Send(KpxSock*, const char*, int, int) {
    ::WSASetLastError(WSAEOPNOTSUPP);
    return -1;
}

int _Kpx_OrnVexWakeOnError(KpxSock*) { return FALSE; }

const char* _Kpx_GetQvdCaCert() { return nullptr; }

PalTimerService* g_palTimerService = nullptr;
