#include "RaceLegs.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <map>
#include <set>
#include <string>

#include "KpxLoopback.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "support/proxy/LoopbackPeers.h"

extern "C" {
SOCKET __real_SslASock_Socket(int family, int type, int protocol, TransportConnection* connection,
                              std::uint32_t skipRelay);
int __real_SslASock_Connect(SOCKET socket, const sockaddr* address, int length, std::uint32_t direct);
}

namespace kpxtest {
namespace {

std::mutex g_mutex;
std::set<SOCKET> g_udtSockets;
LegPlan g_udtPlan;
LegPlan g_tcpPlan;
std::atomic<std::uint16_t> g_udtPort{0};
std::atomic<std::uint16_t> g_tcpPort{0};
std::atomic<int> g_attempts{0};
std::map<std::string, std::uint16_t> g_routes;

}  // namespace

void SetLegPlans(const LegPlan& udt, const LegPlan& tcp) {
    const std::lock_guard lock(g_mutex);
    g_udtPlan = udt;
    g_tcpPlan = tcp;
}

bool IsUdtSocket(SOCKET tlsSocket) {
    const std::lock_guard lock(g_mutex);
    return g_udtSockets.count(tlsSocket) != 0;
}

std::uint16_t LastUdtClientPort() { return g_udtPort.load(); }
std::uint16_t LastTcpClientPort() { return g_tcpPort.load(); }

void ResetLegs() {
    const std::lock_guard lock(g_mutex);
    g_udtSockets.clear();
    g_udtPlan = {};
    g_tcpPlan = {};
    g_udtPort = 0;
    g_tcpPort = 0;
    g_attempts = 0;
    g_routes.clear();
}

int ConnectAttempts() { return g_attempts.load(); }

void RouteRelay(const char* host, std::uint16_t port) {
    const std::lock_guard lock(g_mutex);
    g_routes[host] = port;
}

}  // namespace kpxtest

using namespace kpxtest;

extern "C" SOCKET __wrap_SslASock_Socket(int family, int type, int protocol, TransportConnection* connection,
                                         std::uint32_t skipRelay) {
    const bool udt = protocol == IPPROTO_UDP;
    const SOCKET socket = __real_SslASock_Socket(family, type, udt ? IPPROTO_TCP : protocol, connection, skipRelay);
    if (udt && socket != INVALID_SOCKET) {
        const std::lock_guard lock(g_mutex);
        g_udtSockets.insert(socket);
    }
    return socket;
}

extern "C" int __wrap_SslASock_Connect(SOCKET socket, const sockaddr* address, int length, std::uint32_t direct) {
    const bool udt = IsUdtSocket(socket);
    LegPlan plan;
    std::uint16_t routed = 0;
    {
        const std::lock_guard lock(g_mutex);
        plan = udt ? g_udtPlan : g_tcpPlan;
        const char* relay = SslASock_GetRelayAddress();
        if (relay != nullptr && g_routes.count(relay) != 0) routed = g_routes[relay];
    }
    ++g_attempts;
    // A held leg waits for the test to let it go, however long the other leg takes (a first connect of a process
    // has taken over 10 s on a loaded machine); the minute only keeps a broken test from hanging.
    if (plan.gate != nullptr) ::WaitForSingleObject(plan.gate, 60000);
    sockaddr_in target = {};
    if (address != nullptr && address->sa_family == AF_INET) {
        std::memcpy(&target, address, sizeof(target));
        if (routed != 0) target.sin_port = ::htons(routed);
        if (plan.target == Target::kDead) target.sin_port = ::htons(proxytest::DeadPort());
        address = reinterpret_cast<const sockaddr*>(&target);
    }
    const int result = __real_SslASock_Connect(socket, address, length, direct);
    if (result == 0) (udt ? g_udtPort : g_tcpPort).store(ClientPort(socket));
    return result;
}
