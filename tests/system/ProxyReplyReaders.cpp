// What a proxy answers: SOCKS4 and SOCKS5 replies (method choice, login result, connect reply) and HTTP CONNECT
// answers with their Basic and NTLM challenges. A loopback peer plays the proxy: each connection it accepts gets
// the whole input once the client has spoken, then the end of the stream, so that a reader waiting for more bytes
// sees the close instead of waiting out its time-out.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DriverCommon.h"
#include "Lib/Client/Proxy/Proxy_Socks5.h"
#include "Readers.h"
#include "runtime/SecMem.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/proxy/LoopbackPeers.h"

namespace system_test {
namespace {

constexpr DWORD kRequestWaitMs = 2000;  // for the client's first bytes; a client that never speaks is done
constexpr std::uint32_t kReplyWaitMs = 2000;
// The SOCKS5 method reply is polled for its whole wait even after the proxy has closed the connection, so an
// empty answer costs that wait; the peer answers on loopback within milliseconds.
constexpr std::uint32_t kMethodReplyWaitMs = 100;

class AnsweringPeer {
public:
    // False when no loopback port could be had; the readers' connects then fail at once.
    bool Start() {
        proxytest::StartWinsock();
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = proxytest::Loopback(0);
        int length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            closesocket(listener_);
            listener_ = INVALID_SOCKET;
            return false;
        }
        port_ = ntohs(address.sin_port);
        stopping_ = false;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    void Stop() {
        if (listener_ == INVALID_SOCKET) return;
        stopping_ = true;
        const SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = proxytest::Loopback(port_);
        (void)connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        thread_.join();
        closesocket(wake);
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
        Answer({});
    }
    // The bytes for the connections to come; the connections of the last input are closed.
    void Answer(std::string reply) {
        const std::lock_guard<std::mutex> hold(lock_);
        reply_ = std::move(reply);
        for (const SOCKET held : held_) closesocket(held);
        held_.clear();
    }
    std::uint16_t Port() const { return port_; }

private:
    void Serve() {
        for (;;) {
            const SOCKET connection = accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            if (stopping_) {
                closesocket(connection);
                return;
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(connection, &readable);
            timeval wait{static_cast<long>(kRequestWaitMs / 1000), 0};
            char request[4096];
            if (select(0, &readable, nullptr, nullptr, &wait) == 1) recv(connection, request, sizeof request, 0);
            const std::lock_guard<std::mutex> hold(lock_);
            for (std::size_t sent = 0; sent < reply_.size();) {
                const int n = send(connection, reply_.data() + sent, static_cast<int>(reply_.size() - sent), 0);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            shutdown(connection, SD_SEND);
            held_.push_back(connection);
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex lock_;
    std::string reply_;
    std::vector<SOCKET> held_;
};

AnsweringPeer& Peer() {
    static AnsweringPeer peer;
    return peer;
}

// The proxy layer pointed at the peer, with a login; no dialog asks for another.
void Configure(std::uint32_t type, const char* user) {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, type);
    data.port = Peer().Port();
    data.host = _strdup("127.0.0.1");
    std::string password = "pass word";
    ProtectedBlob* blob =
        SecMem_ProtectCopy(password.data(), static_cast<std::uint32_t>(password.size()), kSecMemModeProtectMemory);
    ProxyCfgData_SetCredentials(&data, user, blob);
    SecMem_Free(blob);
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
    _Proxy_GetGlobalCfgData()->authSchemes &= ~ProxyAuthScheme::kPrompt;
}

// Wine's NTLM package writes the challenge as base64 into a buffer of its own of 1904 bytes without checking, and
// corrupts its heap for a longer one (the platform's package on Windows takes any size). A challenge is the
// token after the first word of a Proxy-Authenticate line; its base64 run is cut to fit that buffer.
constexpr std::size_t kWineNtlmChallengeChars = 1800;

bool IsBase64(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/'; }

std::string WithChallengesWineTakes(std::string reply) {
    static const std::string kHeader = "proxy-authenticate:";
    for (std::size_t line = 0; line < reply.size();) {
        std::size_t end = reply.find('\n', line);
        if (end == std::string::npos) end = reply.size();
        if (end - line > kHeader.size() && _strnicmp(reply.c_str() + line, kHeader.c_str(), kHeader.size()) == 0) {
            std::size_t at = line + kHeader.size();
            while (at < end && (reply[at] == ' ' || reply[at] == '\t')) ++at;
            while (at < end && reply[at] != ' ' && reply[at] != '\t') ++at;
            while (at < end && (reply[at] == ' ' || reply[at] == '\t')) ++at;
            std::size_t run = at;
            while (run < end && IsBase64(reply[run])) ++run;
            if (run - at > kWineNtlmChallengeChars) {
                reply.erase(at + kWineNtlmChallengeChars, run - at - kWineNtlmChallengeChars);
                end -= run - at - kWineNtlmChallengeChars;
            }
        }
        line = end + 1;
    }
    return reply;
}

// One connect through the proxy to a documentation address, and whatever the tunnel then carries.
void ConnectThroughPeer(const std::uint8_t* data, std::size_t length) {
    Peer().Answer(WithChallengesWineTakes(std::string(reinterpret_cast<const char*>(data), length)));
    TransportConnection connection{};
    const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection);
    if (socket == kInvalidTransport) return;
    sockaddr_in destination = proxytest::Loopback(443);
    destination.sin_addr.s_addr = htonl(0xC0000207);  // 192.0.2.7
    if (Proxy_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0) {
        char buffer[4096];
        while (Proxy_Recv(socket, buffer, sizeof buffer, 0, nullptr) > 0) {
        }
    }
    Proxy_CloseSocket(socket);
}

OutsideReader ProxyReader(const char* name, std::uint32_t type, const char* user, std::vector<std::string> seeds,
                          std::vector<std::string> tokens) {
    OutsideReader reader;
    reader.name = name;
    reader.seeds = std::move(seeds);
    reader.tokens = std::move(tokens);
    reader.setUp = [type, user] {
        if (!Peer().Start()) ADD_FAILURE() << "no loopback port for the proxy's peer";
        Proxy_SetReplyWaits(kReplyWaitMs, kReplyWaitMs);
        Socks5_SetMethodReplyWait(kMethodReplyWaitMs);
        Configure(type, user);
    };
    reader.read = &ConnectThroughPeer;
    reader.tearDown = [] {
        Peer().Stop();
        Proxy_FreeAddressMaps();
    };
    return reader;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// A challenge of the NTLM handshake's second message, for domain TESTDOM and server SERVER.
constexpr char kNtlmChallenge[] =
    "TlRMTVNTUAACAAAADgAOADAAAAAzgooAAQIDBAUGBwgAAAAAAAAAACYAJgA+AAAAVABFAFMAVABEAE8ATQACAA4AVABFAFMAVABEAE8ATQAB"
    "AAwAUwBFAFIAVgBFAFIAAAAAAA==";

// A refusal that offers three schemes and closes the connection.
constexpr char kThreeSchemes[] =
    "HTTP/1.1 407 Denied\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n"
    "Proxy-Authenticate: Basic realm=\"a\"\r\nConnection: close\r\n\r\n";

}  // namespace

std::vector<OutsideReader> ProxyReplyReaders() {
    const std::string granted = Bytes({5, 0, 0, 1, 192, 0, 2, 7, 1, 187});
    const std::string open = "HTTP/1.0 200 Connection established\r\n\r\n";
    const std::string ntlmOffer =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
        "Proxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n";
    const std::string ntlmChallenge = std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
                                      "Proxy-Authenticate: NTLM " + kNtlmChallenge +
                                      "\r\nProxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n";
    return {
        ProxyReader("SOCKS4 replies", ProxyType::kSocksV4, "proxyuser",
                    {Bytes({0, 90, 1, 187, 192, 0, 2, 7}), Bytes({0, 91, 0, 0, 0, 0, 0, 0}) + "tail"},
                    {Bytes({0}), Bytes({90}), Bytes({91}), Bytes({0, 90})}),
        ProxyReader("SOCKS5 replies", ProxyType::kSocksV5, "proxyuser",
                    {Bytes({5, 0}) + granted, Bytes({5, 2, 1, 0}) + granted,
                     Bytes({5, 0, 5, 0, 0, 3, 11}) + "example.com" + Bytes({1, 187}),
                     Bytes({5, 0, 5, 0, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 187}),
                     Bytes({5, 0xff}), Bytes({5, 2, 1, 1})},
                    {Bytes({5}), Bytes({0}), Bytes({1}), Bytes({3}), Bytes({4}), Bytes({0xff}), Bytes({5, 0})}),
        ProxyReader("HTTP CONNECT replies", ProxyType::kSecure, "TESTDOM\\proxyuser",
                    {open + "tunnel bytes",
                     "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                     "Content-Length: 4\r\n\r\nbody" +
                         open,
                     ntlmOffer + ntlmChallenge + open, kThreeSchemes,
                     "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 3\r\n\r\nbad"},
                    {"\r\n", "\r\n\r\n", ": ", "HTTP/1.1 ", "407 ", "200 ", "Content-Length: ", "Proxy-Authenticate: ",
                     "NTLM ", "Basic realm=", "Proxy-Connection: keep-alive\r\n", "Connection: close\r\n", "\"",
                     "TlRMTVNTUAACAAAA", "=="}),
    };
}

}  // namespace system_test
