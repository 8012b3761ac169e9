#include "KpxLoopback.h"

#include <gtest/gtest.h>

#include <ws2tcpip.h>

#include <chrono>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "runtime/net/ProxyCfgData.h"

namespace kpxtest {

namespace {

constexpr auto kWait = std::chrono::seconds(10);
constexpr DWORD kReceiveWaitMs = 10000;

BreadCrumbs* g_recorder = nullptr;
std::mutex g_recorderMutex;

}  // namespace

void StartDirectStack() {
    static const bool started = [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        ProxyCfgData direct{};
        ProxyCfgData_Reset(&direct, 1);
        Proxy_SetConfig(&direct);
        ProxyCfgData_Free(&direct);
        return true;
    }();
    (void)started;
}

Listener::Listener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0) {
        ADD_FAILURE() << "no loopback listener: " << ::WSAGetLastError();
    }
    int length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ::ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            sockaddr_in peer = {};
            int peerLength = sizeof(peer);
            const SOCKET connection = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (connection == INVALID_SOCKET) return;
            const std::lock_guard lock(mutex_);
            accepted_.push_back({connection, ::ntohs(peer.sin_port)});
            changed_.notify_all();
        }
    });
}

Listener::~Listener() {
    ::closesocket(listener_);
    acceptor_.join();
    for (const Accepted& connection : accepted_) ::closesocket(connection.socket);
}

sockaddr_in Listener::Address() const {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    address.sin_port = ::htons(port_);
    return address;
}

SOCKET Listener::WaitForClient(std::uint16_t clientPort) {
    std::unique_lock lock(mutex_);
    SOCKET found = INVALID_SOCKET;
    changed_.wait_for(lock, kWait, [&] {
        for (const Accepted& connection : accepted_) {
            if (connection.clientPort == clientPort) found = connection.socket;
        }
        return found != INVALID_SOCKET;
    });
    return found;
}

std::size_t Listener::WaitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return accepted_.size() >= count; });
    return accepted_.size();
}

bool Listener::SeesClose(SOCKET connection) {
    if (connection == INVALID_SOCKET) return false;
    DWORD timeout = kReceiveWaitMs;
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    char byte = 0;
    const int received = ::recv(connection, &byte, 1, 0);
    return received == 0 || (received < 0 && ::WSAGetLastError() != WSAETIMEDOUT);
}

std::string Listener::Receive(SOCKET connection, std::size_t size) {
    DWORD timeout = kReceiveWaitMs;
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    std::string data(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const int received = ::recv(connection, data.data() + got, static_cast<int>(size - got), 0);
        if (received <= 0) break;
        got += static_cast<std::size_t>(received);
    }
    data.resize(got);
    return data;
}

std::uint16_t ClientPort(SOCKET tlsSocket) {
    const SOCKET real = SslASock_GetRealSocket(tlsSocket);
    if (real == INVALID_SOCKET || real == 0) return 0;
    sockaddr_in address = {};
    int length = sizeof(address);
    if (::getsockname(real, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ::ntohs(address.sin_port);
}

BreadCrumbs::BreadCrumbs() {
    const std::lock_guard lock(g_recorderMutex);
    g_recorder = this;
}

BreadCrumbs::~BreadCrumbs() {
    const std::lock_guard lock(g_recorderMutex);
    g_recorder = nullptr;
}

std::vector<std::string> BreadCrumbs::Texts() {
    const std::lock_guard lock(mutex_);
    return texts_;
}

bool BreadCrumbs::Contains(const std::string& text) {
    const std::lock_guard lock(mutex_);
    for (const std::string& kept : texts_) {
        if (kept == text) return true;
    }
    return false;
}

std::string BreadCrumbs::TransactionOf(const std::string& text) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        if (texts_[i] == text) return transactions_[i];
    }
    return {};
}

void BreadCrumbs::SetHook(std::function<void(const std::string&)> hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void BreadCrumbs::Add(const char* transaction, const char* text) {
    BreadCrumbs* recorder = nullptr;
    {
        const std::lock_guard lock(g_recorderMutex);
        recorder = g_recorder;
    }
    if (recorder == nullptr || text == nullptr) return;
    std::function<void(const std::string&)> hook;
    {
        const std::lock_guard lock(recorder->mutex_);
        hook = recorder->hook_;
    }
    if (hook) hook(text);
    const std::lock_guard lock(recorder->mutex_);
    recorder->texts_.emplace_back(text);
    recorder->transactions_.emplace_back(transaction != nullptr ? transaction : "");
}

}  // namespace kpxtest

// Every breadcrumb of the program under test comes here instead of the launch log.
extern "C" std::uint32_t __wrap_WQAddBreadCrumbA(const char* transaction, const char* text) {
    kpxtest::BreadCrumbs::Add(transaction, text);
    return 0;
}
