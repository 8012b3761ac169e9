// Loopback fixtures for the connect, race and direct-path tests: a listener that keeps every connection it accepts
// (so that a test can tell which client socket reached it and whether that socket was closed again), and a recorder
// of the launch breadcrumbs.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kpxtest {

// Waits for a condition that another thread brings about; false when it did not come within 10 s.
template <class Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether every heap of the process walks clean: a write into freed memory shows here (with Wine's heap checks on).
inline bool HeapsValid() {
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (::HeapValidate(heaps[i], 0, nullptr) == FALSE) return false;
    }
    return true;
}

// Starts Winsock and points the proxy layer straight at its destinations (no proxy, no TLS), once per program.
void StartDirectStack();

// Listens on 127.0.0.1 on a free port and keeps the accepted connections, by the client's port.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const { return port_; }
    sockaddr_in Address() const;

    // The accepted connection whose client port is `clientPort`; INVALID_SOCKET when none came within 10 s.
    SOCKET WaitForClient(std::uint16_t clientPort);
    // Waits until `count` connections came (10 s at most); the number that came.
    std::size_t WaitForCount(std::size_t count);
    // True when the client closed the connection (within 10 s).
    static bool SeesClose(SOCKET connection);
    // Reads exactly `size` bytes (10 s at most); what came.
    static std::string Receive(SOCKET connection, std::size_t size);

private:
    struct Accepted {
        SOCKET socket;
        std::uint16_t clientPort;
    };
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Accepted> accepted_;
    std::thread acceptor_;
};

// The client port of a TLS-layer socket (its system socket's local port); 0 when it has none.
std::uint16_t ClientPort(SOCKET tlsSocket);

// The breadcrumbs left while a recorder lives, and a hook that sees each one before it is kept.
class BreadCrumbs {
public:
    BreadCrumbs();
    ~BreadCrumbs();
    BreadCrumbs(const BreadCrumbs&) = delete;
    BreadCrumbs& operator=(const BreadCrumbs&) = delete;

    std::vector<std::string> Texts();
    bool Contains(const std::string& text);
    // The launch transaction that the first breadcrumb of `text` was left under; empty when there was none.
    std::string TransactionOf(const std::string& text);
    // Runs on the thread that leaves the breadcrumb.
    void SetHook(std::function<void(const std::string&)> hook);

    static void Add(const char* transaction, const char* text);

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::string> transactions_;  // one for each text
    std::function<void(const std::string&)> hook_;
};

}  // namespace kpxtest
