// What the connection-lease callbacks need of the KPX client: the connection record, the configuration's MTU,
// sending, waking a connection's lease pump, and the platform timer service.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "runtime/net/NetStub.h"

// PENDING: the whole connection record, with its engine lock and the rest of its fields. Until then it holds the
// two fields that the lease callbacks use.
struct KpxSock {
    NetLock lock;       // the record's engine lock
    void* pLeaseTimer;  // the pending lease-timer context, null when none
};

// PENDING: the whole process-wide configuration block; only the MTU (0 until the first configuration) is here.
struct KpxConfig {
    std::uint32_t mtu;
};

// PENDING: the configuration block of the process; answers a zeroed block until the KPX client is built.
KpxConfig* Kpx_GetConfig();

// C names, so that a test can replace one at link time (-Wl,--wrap=Kpx_Send).
extern "C" {
// PENDING: sends through the KPX session; answers -1 with WSAEOPNOTSUPP until the KPX client is built.
int Kpx_Send(KpxSock* socket, const char* data, int length, int flags);

// PENDING: the session host's CA certificate of the direct path, base64 of one DER certificate; null (none) until
// the KPX client is built.
const char* _Kpx_GetQvdCaCert();

// PENDING: wakes the connection's lease pump on error; answers FALSE until the KPX client is built.
int _Kpx_OrnVexWakeOnError(KpxSock* record);
}

// The platform timer service: a process-wide table that the KPX client and the lease callbacks call through.
// The callback receives the context and the handle of the timer that expired.
using PalTimerCallback = void (*)(void* context, void* timer);
struct PalTimerService {
    int (*PalTimer_Create)(std::uint32_t kind, std::uint32_t dueMs, void* context, PalTimerCallback callback,
                           void** timer);
    void (*PalTimer_Destroy)(void** timer);
    void (*PalTimer_Enable)(void* timer, std::uint32_t enable);
};

// PENDING: the pointer to the process's timer service; null (no service) until the KPX client supplies one.
extern PalTimerService* g_palTimerService;

// What the socket stack's runtime asks of the KPX client: sockets, their handles, the port and the configuration.
struct ConnectionContext;
struct KpxSettings;

// C names, so that a test can replace one at link time (-Wl,--wrap=Kpx_GetPort).
extern "C" {
// PENDING: creates a KPX socket (the record's address as its handle); answers INVALID_SOCKET with WSAEOPNOTSUPP
// until the KPX client is built.
SOCKET Kpx_Socket(int family, int type, int protocol, ConnectionContext* context);

// PENDING: the secure-socket handle under a KPX socket (the value itself for 0 and INVALID_SOCKET); INVALID_SOCKET
// until the KPX client is built.
SOCKET Kpx_GetSecureSocket(SOCKET kpxSocket);

// PENDING: the system socket of a KPX socket's second transport handle; INVALID_SOCKET until the KPX client is built.
SOCKET Kpx_GetRealSocketAlt(SOCKET kpxSocket);

// PENDING: the configured KPX port, -1 (0xFFFF) when not configured: always -1 until the KPX client is built.
std::int32_t Kpx_GetPort();

// PENDING: configures the KPX layer; 1 done, 0 when the engine cannot be loaded: 0 until the KPX client is built.
std::uint32_t Kpx_Configure(const KpxSettings* settings);
}
