#include "Lib/Client/Kpx/Kpx_Api.h"

// PENDING: the reconnect thread, the fall-back to TCP and the gateway-error hand-over come with the connect side of
// the KPX client. Until then a broken transport ends the session, and nothing takes over a refused receive.

DWORD WINAPI _Kpx_ReconnectThread(void* record) {
    _Kpx_AssignStatus(static_cast<KpxSock*>(record), KPX_STAT_RECON_FAILED);
    return 0;
}

DWORD WINAPI FallBackToTcpThread(void*) { return 0; }

DWORD WINAPI FallBackToTcpReconnectThread(void*) { return 0; }

std::uint32_t HandleKPXErrorFromGateway(int, int, KpxSock*, KpxBuffer*) { return 0; }
