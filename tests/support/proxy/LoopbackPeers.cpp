#include "support/proxy/LoopbackPeers.h"

#include <ws2tcpip.h>

#include <stdexcept>

namespace proxytest {
namespace {

SOCKET ListenOnFreePort(std::uint16_t* port, std::uint32_t loopbackAddress = INADDR_LOOPBACK) {
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) throw std::runtime_error("socket");
    sockaddr_in address = Loopback(0);
    address.sin_addr.s_addr = htonl(loopbackAddress);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 16) != 0) {
        closesocket(listener);
        throw std::runtime_error("bind or listen");
    }
    int length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return listener;
}

void Echo(SOCKET connection) {
    char buffer[65536];
    for (;;) {
        const int received = recv(connection, buffer, sizeof(buffer), 0);
        if (received <= 0) break;
        int sent = 0;
        while (sent < received) {
            const int n = send(connection, buffer + sent, received - sent, 0);
            if (n <= 0) break;
            sent += n;
        }
    }
    closesocket(connection);
}

}  // namespace

void StartWinsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t DeadPort() {
    std::uint16_t port = 0;
    closesocket(ListenOnFreePort(&port));
    return port;
}

EchoServer::EchoServer(std::uint32_t loopbackAddress) : address_(loopbackAddress) {
    listener_ = ListenOnFreePort(&port_, loopbackAddress);
    acceptor_ = std::thread([this] {
        for (;;) {
            const SOCKET connection = accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET || stopping_) {
                if (connection != INVALID_SOCKET) closesocket(connection);
                return;
            }
            sessions_.emplace_back(Echo, connection);
        }
    });
}

EchoServer::~EchoServer() {
    stopping_ = true;
    // Wakes the acceptor.
    const SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Address();
    // Whether or not the connect lands, the acceptor sees the stop flag or the closed listener.
    (void)connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    acceptor_.join();
    closesocket(wake);
    closesocket(listener_);
    for (std::thread& session : sessions_) session.join();
}

sockaddr_in EchoServer::Address() const {
    sockaddr_in address = Loopback(port_);
    address.sin_addr.s_addr = htonl(address_);
    return address;
}

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> steps, bool closeAfter) {
    listener_ = ListenOnFreePort(&port_);
    worker_ = std::thread([this, steps = std::move(steps), closeAfter] {
        const SOCKET connection = accept(listener_, nullptr, nullptr);
        if (connection == INVALID_SOCKET) return;
        for (const PeerStep& step : steps) {
            std::size_t want = step.readBytes;
            char buffer[4096];
            while (want > 0) {
                const int n =
                    recv(connection, buffer, static_cast<int>(want < sizeof(buffer) ? want : sizeof(buffer)), 0);
                if (n <= 0) {
                    closesocket(connection);
                    return;
                }
                received_.append(buffer, static_cast<std::size_t>(n));
                want -= static_cast<std::size_t>(n);
            }
            if (!step.reply.empty()) send(connection, step.reply.data(), static_cast<int>(step.reply.size()), 0);
        }
        if (!closeAfter) {
            char buffer[256];
            while (recv(connection, buffer, sizeof(buffer), 0) > 0) {
            }
        }
        closesocket(connection);
    });
}

void ScriptedPeer::Wait() {
    if (worker_.joinable()) worker_.join();
}

ScriptedPeer::~ScriptedPeer() {
    closesocket(listener_);
    Wait();
}

}  // namespace proxytest
