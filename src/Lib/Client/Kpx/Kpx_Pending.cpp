#include "Lib/Client/Kpx/Kpx_Api.h"

// PENDING: the direct path's CA certificate and the transport race's background retry. These answers stand until
// they are built.

const char* _Kpx_GetQvdCaCert() { return nullptr; }

void StopUdtRetryThread(KpxSock*) {}
