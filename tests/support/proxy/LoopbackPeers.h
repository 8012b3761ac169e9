// Peers on free loopback ports for the proxy tests: an echo server, and a scripted peer that answers one
// connection with prepared bytes (cut, split, malformed or none at all).
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace proxytest {

// Starts Winsock for the test program's lifetime.
void StartWinsock();

// Listens on 127.0.0.1 on a free port and echoes everything back on each connection.
class EchoServer {
public:
    // On 127.0.0.1, or on another loopback address (a destination that no proxy host shares).
    explicit EchoServer(std::uint32_t loopbackAddress = INADDR_LOOPBACK);
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    std::uint16_t Port() const { return port_; }

    sockaddr_in Address() const;

private:
    SOCKET listener_ = INVALID_SOCKET;
    std::uint32_t address_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;
};

// One step of a scripted peer: read `readBytes` bytes (all of them), then send `reply`.
struct PeerStep {
    std::size_t readBytes;
    std::string reply;
};

// Accepts one connection and plays the steps; then, unless `closeAfter`, holds the connection until the client
// closes it. Received() is what the peer read, complete once Wait() returned.
class ScriptedPeer {
public:
    ScriptedPeer(std::vector<PeerStep> steps, bool closeAfter);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    std::uint16_t Port() const { return port_; }
    void Wait();
    const std::string& Received() const { return received_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::string received_;
    std::thread worker_;
};

// A port on which nothing listens.
std::uint16_t DeadPort();

// The loopback address with a port.
sockaddr_in Loopback(std::uint16_t port);

}  // namespace proxytest
