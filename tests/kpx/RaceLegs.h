// What the race tests steer: each leg's sockets go to the listener or to a dead port, and a leg can be held at its
// connect until the test lets it go. The UDT legs run on TCP sockets here (the system has no UDT transport), made
// when the TLS layer is asked for protocol 17 and remembered as UDT sockets.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "Lib/Client/Kpx/Kpx_Api.h"

namespace kpxtest {

enum class Target { kLive, kDead };

struct LegPlan {
    Target target = Target::kLive;
    HANDLE gate = nullptr;  // a manual-reset event the leg waits for before it connects; null: at once
};

void SetLegPlans(const LegPlan& udt, const LegPlan& tcp);
bool IsUdtSocket(SOCKET tlsSocket);
// The client ports of the last connected socket of each leg.
std::uint16_t LastUdtClientPort();
std::uint16_t LastTcpClientPort();
void ResetLegs();
// Connect attempts made through the TLS layer since the last reset.
int ConnectAttempts();
// Stands for the TLS layer's relay: while the relay host is `host`, connects go to 127.0.0.1:`port` instead.
void RouteRelay(const char* host, std::uint16_t port);

// A record with none of its sockets made yet, for a stream connection over IPv4; the rest is the test's.
inline void ClearSockets(KpxSock& record) {
    record.sock = record.realSock = record.raceTcpSock = record.raceUdtSock = INVALID_SOCKET;
    record.udtRetrySock = record.stunSock = INVALID_SOCKET;
    record.addressFamily = AF_INET;
    record.socketType = SOCK_STREAM;
}

}  // namespace kpxtest
