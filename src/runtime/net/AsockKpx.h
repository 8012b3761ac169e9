// Operations of the socket facade on KPX sockets that the facade table does not offer, and the KPX half of the
// facade's configuration. A caller without a connection of its own passes no context and gets the zero-filled
// process-wide one. Any thread; no state of its own.
#pragma once

#include <winsock2.h>

#include <cstdint>

struct ConnectionContext;
struct KpxSettings;
struct SslSettings;

// The connection context of a socket made without one: zero-filled, for the whole process.
ConnectionContext* Asock_NoConnection();

// A KPX socket with the caller's connection context; clears the thread's socket error first.
SOCKET Asock_KpxSocketEx(int family, int type, int protocol, ConnectionContext* context);
// A KPX socket without a connection context of its own; the thread's socket error is left as it is.
SOCKET Asock_KpxSocketNoClear(int family, int type, int protocol);
// The TLS layer's last error text for the secure socket under a KPX socket; null when there is none.
const char* Asock_KpxLastErrorText(SOCKET kpxSocket);
// The system socket of a KPX socket's second transport handle; clears the thread's socket error first.
SOCKET Asock_KpxGetRealSocketAlt(SOCKET kpxSocket);

inline constexpr std::uint32_t kAsockKpxConfigureFailed = 1000;

// Points the TLS relay at the KPX port when TLS and KPX are both in use, then configures the KPX layer: 0, or
// kAsockKpxConfigureFailed when the KPX layer refuses.
std::uint32_t Asock_ConfigureKpx(const SslSettings* tls, KpxSettings* kpx);
