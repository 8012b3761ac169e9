// TLS sockets through proxies and across addresses: inside a squid CONNECT tunnel, behind SOCKS5 spoken over TLS
// to stunnel in front of Dante, with window messages dispatched while the connect is pending, and along a name's
// addresses when the first one refuses. run-tunnel-tests.sh starts every server and passes their ports and logs.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_GatewayCache.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/GuardedBuffer.h"
#include "support/proxy/LoopbackPeers.h"
#include "tls/LayerFixture.h"

// The resolver as a dual-stack machine answers it: "localhost" is ::1 first, then 127.0.0.1, whatever this
// machine's hosts file says. Every other name goes to the real resolver.
extern "C" {
int __real__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(const char* node, const char* service, const addrinfo* hints,
                                                      addrinfo** result);
void __real__Z17Sock_FreeAddrInfoP8addrinfo(addrinfo* list);
}

namespace {

addrinfo* g_localhostTail = nullptr;  // where the ::1 answer and the 127.0.0.1 answer were joined

addrinfo* Numeric(const char* address, const char* service, const addrinfo* hints) {
    addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
    numeric.ai_family = AF_UNSPEC;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* result = nullptr;
    return __real__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(address, service, &numeric, &result) == 0 ? result
                                                                                                       : nullptr;
}

}  // namespace

extern "C" int __wrap__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(const char* node, const char* service,
                                                                 const addrinfo* hints, addrinfo** result) {
    if (node == nullptr || _stricmp(node, "localhost") != 0) {
        return __real__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(node, service, hints, result);
    }
    addrinfo* six = Numeric("::1", service, hints);
    addrinfo* four = Numeric("127.0.0.1", service, hints);
    if (six == nullptr || four == nullptr) {
        if (six != nullptr) __real__Z17Sock_FreeAddrInfoP8addrinfo(six);
        if (four != nullptr) __real__Z17Sock_FreeAddrInfoP8addrinfo(four);
        return WSAHOST_NOT_FOUND;
    }
    addrinfo* tail = six;
    while (tail->ai_next != nullptr) tail = tail->ai_next;
    tail->ai_next = four;
    g_localhostTail = tail;
    *result = six;
    return 0;
}

extern "C" void __wrap__Z17Sock_FreeAddrInfoP8addrinfo(addrinfo* list) {
    for (addrinfo* node = list; node != nullptr && g_localhostTail != nullptr; node = node->ai_next) {
        if (node != g_localhostTail) continue;
        addrinfo* four = node->ai_next;
        node->ai_next = nullptr;
        g_localhostTail = nullptr;
        __real__Z17Sock_FreeAddrInfoP8addrinfo(four);
        break;
    }
    __real__Z17Sock_FreeAddrInfoP8addrinfo(list);
}

namespace {

using namespace layer_fixture;

constexpr const char* kTwoAddressName = "two-addresses.invalid";

class TunnelEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        ASSERT_FALSE(Setting("QDQEL_TUNNEL_LOGS").empty()) << "run through run-tunnel-tests.sh";
        ConfigureLayerForTests();
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new TunnelEnvironment);

void UseProxy(std::uint32_t type, std::uint16_t port, const char* host = "127.0.0.1") {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, type);
    if (type != ProxyType::kDirect) data.host = _strdup(host);
    data.port = port;
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
}

// A log of a server that the run scripts started (a Linux path in a Windows form the program can open).
std::string ServerLog(const char* name) {
    std::string path = "Z:" + Setting("QDQEL_TUNNEL_LOGS") + "/" + name;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Waits until the server's log holds the text (servers write their logs as they please).
bool LogShows(const char* name, const std::string& text) {
    const ULONGLONG deadline = GetTickCount64() + 15000;
    while (ServerLog(name).find(text) == std::string::npos) {
        if (GetTickCount64() > deadline) return false;
        Sleep(20);
    }
    return true;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// One receive that waits on the real socket while the kit has nothing; -1 on a failure other than would-block.
int Receive(SOCKET socket, char* buffer, std::uint32_t length) {
    for (;;) {
        const int got = SslASock_Recv(socket, buffer, length, 0, nullptr);
        if (got >= 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return got;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(SslASock_GetRealSocket(socket), &readable);
        timeval wait{10, 0};
        if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return -1;
    }
}

// Sends a line and reads the server's answer: the same line reversed.
std::string Exchange(SOCKET socket, const std::string& line) {
    if (SslASock_Send(socket, line.data(), static_cast<std::uint32_t>(line.size()), 0, 0, 0) !=
        static_cast<int>(line.size())) {
        return "send failed " + std::to_string(::WSAGetLastError());
    }
    std::string answer;
    char buffer[256];
    while (answer.find('\n') == std::string::npos) {
        const int got = Receive(socket, buffer, sizeof(buffer));
        if (got <= 0) return answer + " <receive failed " + std::to_string(::WSAGetLastError()) + ">";
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

struct TlsSocket {
    TransportConnection transport{};
    SOCKET socket = INVALID_SOCKET;

    TlsSocket() { socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 1); }
    ~TlsSocket() {
        if (socket != INVALID_SOCKET) SslASock_CloseSocket(socket);
    }
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    int Connect(std::uint16_t port) {
        const sockaddr_in address = Loopback(port);
        return SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address), 0);
    }
};

TEST(TlsTunnel, RunsInsideASquidConnectTunnel) {
    UseProxy(ProxyType::kSecure, Port("QDQEL_TUNNEL_SQUID"));
    SslASock_SetRelayHost("!", 0, 1);
    const std::uint16_t server = Port("QDQEL_TLS_PORT_ECHO");
    {
        TlsSocket tls;
        ASSERT_EQ(tls.Connect(server), 0) << ::WSAGetLastError() << " " << SslASock_GetLastErrorText(tls.socket);
        EXPECT_EQ(Exchange(tls.socket, "through squid\n"), "diuqs hguorht\n");
    }
    // squid notes a tunnel once it has closed.
    EXPECT_TRUE(LogShows("squid/access.log", "TCP_TUNNEL/200"));
    EXPECT_TRUE(LogShows("squid/access.log", "CONNECT 127.0.0.1:" + std::to_string(server)));
}

void ForgetGatewayAddresses(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kGatewayCacheKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

// A SOCKS5-over-TLS socket on `transport` (which outlives it), connected through the configured proxy to the echo
// server, its receives bounded in time; INVALID_SOCKET, with the failure reported, when it cannot be had.
SOCKET ConnectOverSocks5Tls(const proxytest::EchoServer& echo, TransportConnection& transport) {
    const SOCKET socket = SslASocks5_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 1);
    if (socket == INVALID_SOCKET) {
        ADD_FAILURE() << "socket " << ::WSAGetLastError();
        return INVALID_SOCKET;
    }
    const sockaddr_in destination = echo.Address();
    if (Proxy_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)) != 0) {
        ADD_FAILURE() << "connect " << ::WSAGetLastError() << " " << SslASock_GetLastErrorText(socket);
        SslASock_CloseSocket(socket);
        return INVALID_SOCKET;
    }
    // A reply that never comes fails the test instead of hanging it.
    const DWORD wait = 10000;
    ::setsockopt(Proxy_GetRealSocket(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
                 sizeof(wait));
    return socket;
}

// Sends the payload with `send` and reads as much back with `receive`, each receive asked for what is due (a
// receive here returns once the length it was asked for is filled).
using SocketSend = int (*)(std::uint64_t, const char*, int, int, std::uint32_t, std::uint64_t);
using SocketReceive = int (*)(std::uint64_t, char*, int, int, std::uint32_t*);
std::string EchoThrough(SOCKET socket, const std::string& payload, SocketSend send, SocketReceive receive) {
    if (send(socket, payload.data(), static_cast<int>(payload.size()), 0, 0, 0) != static_cast<int>(payload.size())) {
        return "send failed " + std::to_string(::WSAGetLastError());
    }
    std::string echoed;
    char buffer[4096];
    while (echoed.size() < payload.size()) {
        const int got = receive(socket, buffer, static_cast<int>(payload.size() - echoed.size()), 0, nullptr);
        if (got <= 0) return echoed + " <receive failed " + std::to_string(::WSAGetLastError()) + ">";
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    return echoed;
}

// SOCKS5 spoken inside TLS to the proxy: stunnel ends the TLS and hands the SOCKS5 stream to Dante, which connects
// to a plain echo server. "localhost" resolves to ::1 first, then 127.0.0.1, so the proxy is reached on a socket
// of the other family, or, where only 127.0.0.1 listens, on a fresh socket after ::1 refused: the TLS session is
// found under the caller's handle all the same, and the proxy's certificate is checked against the proxy host as
// configured.
TEST(TlsTunnel, SpeaksSocks5OverTlsToStunnelInFrontOfDante) {
    struct Case {
        const char* proxyHost;
        const char* portSetting;
        const char* service;  // the stunnel service that took the connection
    };
    const Case cases[] = {
        {"127.0.0.1", "QDQEL_TUNNEL_STUNNEL", "socks"},
        {"localhost", "QDQEL_TUNNEL_STUNNEL_DUAL", "socks-ipv6"},
        {"localhost", "QDQEL_TUNNEL_STUNNEL", "socks"},
    };
    SslASock_SetRelayHost("*", 0, 1);  // no relay: the proxy's certificate must name the proxy
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.proxyHost) + " " + c.service);
        const std::size_t connectsBefore =
            CountOf(ServerLog("stunnel.log"), "Service [" + std::string(c.service) + "] connected remote server");
        UseProxy(ProxyType::kSslSocksV5, Port(c.portSetting), c.proxyHost);
        proxytest::EchoServer echo;
        TransportConnection transport{};
        const SOCKET socket = ConnectOverSocks5Tls(echo, transport);
        ASSERT_NE(socket, INVALID_SOCKET);
        const std::string payload = "SOCKS5 inside TLS";
        EXPECT_EQ(EchoThrough(socket, payload, Proxy_Send, Proxy_Recv), payload);
        EXPECT_EQ(SslASock_CloseSocket(socket), 0);
        // Dante connected to the echo server for a client that reached it through the expected stunnel service.
        EXPECT_TRUE(LogShows("danted.log", "127.0.0.1." + std::to_string(echo.Port())));
        const std::string connected = "Service [" + std::string(c.service) + "] connected remote server";
        const ULONGLONG deadline = GetTickCount64() + 15000;
        while (CountOf(ServerLog("stunnel.log"), connected) == connectsBefore && GetTickCount64() < deadline) Sleep(20);
        EXPECT_GT(CountOf(ServerLog("stunnel.log"), connected), connectsBefore);
    }
    ForgetGatewayAddresses("localhost");
}

// The SOCKS5-over-TLS rows refuse a negative length before the record loops read it as a count of 4 GiB: the caller's
// buffer ends at a guard page, nothing reaches the echo server, and its answer to a sound send comes back whole.
TEST(TlsTunnel, TheSocks5OverTlsRowsRefuseANegativeLength) {
    SslASock_SetRelayHost("*", 0, 1);
    UseProxy(ProxyType::kSslSocksV5, Port("QDQEL_TUNNEL_STUNNEL"));
    proxytest::EchoServer echo;
    TransportConnection transport{};
    const SOCKET socket = ConnectOverSocks5Tls(echo, transport);
    ASSERT_NE(socket, INVALID_SOCKET);
    GuardedBuffer guarded(16);
    ASSERT_TRUE(guarded.Ready());
    for (const int length : {-1, INT_MIN}) {
        SCOPED_TRACE(length);
        char* buffer = guarded.Tail(8, 'c');
        EXPECT_EQ(SslASocks5_Send(socket, buffer, length, 0, 0, 0), SOCKET_ERROR);
        EXPECT_EQ(::WSAGetLastError(), WSAEINVAL);
        EXPECT_EQ(SslASocks5_Recv(socket, buffer, length, 0, nullptr), SOCKET_ERROR);
        EXPECT_EQ(::WSAGetLastError(), WSAEINVAL);
        EXPECT_EQ(std::string(buffer, 8), "cccccccc");
    }
    const std::string payload = "after the refusals";
    EXPECT_EQ(EchoThrough(socket, payload, SslASocks5_Send, SslASocks5_Recv), payload);
    EXPECT_EQ(SslASock_CloseSocket(socket), 0);
}

// Connected through the TLS layer as the gateway client connects it, a SOCKS5-over-TLS socket reads without blocking
// as every TLS socket does: a receive with nothing to read says would-block at once. (The receive time-out only keeps
// a socket that blocks from holding the test: it fails with WSAETIMEDOUT instead.)
TEST(TlsTunnel, ASocks5OverTlsSocketConnectedByTheLayerDoesNotBlockItsReads) {
    SslASock_SetRelayHost("!", 0, 1);
    UseProxy(ProxyType::kSslSocksV5, Port("QDQEL_TUNNEL_STUNNEL"));
    proxytest::EchoServer echo;
    TransportConnection transport{};
    const SOCKET socket = SslASocks5_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 0);
    ASSERT_NE(socket, INVALID_SOCKET) << ::WSAGetLastError();
    const sockaddr_in destination = echo.Address();
    ASSERT_EQ(SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination), 0), 0)
        << ::WSAGetLastError() << " " << SslASock_GetLastErrorText(socket);
    const DWORD wait = 3000;
    ::setsockopt(SslASock_GetRealSocket(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
                 sizeof(wait));
    char buffer[16];
    EXPECT_EQ(SslASock_Recv(socket, buffer, sizeof(buffer), 0, nullptr), SOCKET_ERROR);
    EXPECT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(SslASock_CloseSocket(socket), 0);
}

// A SOCKS5-over-TLS socket whose destination the proxy list does not send through a SOCKS5 proxy over TLS (no proxy
// configured, or the destination bypassed) has no proxy for a TLS peer: its session is TLS with the destination, as
// any TLS socket's is, and never the caller's bytes in clear.
TEST(TlsTunnel, ASocks5OverTlsSocketWithoutATlsProxySpeaksTlsToItsDestination) {
    SslASock_SetRelayHost("!", 0, 1);
    const std::uint16_t server = Port("QDQEL_TLS_PORT_ECHO");
    struct Case {
        const char* name;
        std::uint32_t type;
        const char* bypass;
    };
    for (const Case& c : {Case{"no proxy", ProxyType::kDirect, nullptr},
                          Case{"destination bypassed", ProxyType::kSslSocksV5, "127.0.0.1"}}) {
        SCOPED_TRACE(c.name);
        ProxyCfgData data{};
        ProxyCfgData_Reset(&data, c.type);
        if (c.type != ProxyType::kDirect) data.host = _strdup("127.0.0.1");
        data.port = Port("QDQEL_TUNNEL_STUNNEL");
        if (c.bypass != nullptr) data.bypass = _strdup(c.bypass);
        Proxy_SetConfig(&data);
        ProxyCfgData_Free(&data);

        TransportConnection transport{};
        const SOCKET socket = SslASocks5_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 0);
        ASSERT_NE(socket, INVALID_SOCKET) << ::WSAGetLastError();
        const sockaddr_in destination = Loopback(server);
        EXPECT_EQ(SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination), 0), 0)
            << ::WSAGetLastError() << " " << SslASock_GetLastErrorText(socket);
        const DWORD wait = 10000;
        ::setsockopt(SslASock_GetRealSocket(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
                     sizeof(wait));
        EXPECT_EQ(Exchange(socket, "no tls proxy\n"), "yxorp slt on\n");
        EXPECT_EQ(SslASock_CloseSocket(socket), 0);
    }
}

// The SOCKS5 proxy over TLS cannot be reached, and the proxy list falls back to a direct connect: the socket's session
// was to be the proxy's TLS, so the connect is refused rather than the caller's bytes going out in clear.
TEST(TlsTunnel, ASocks5OverTlsSocketIsRefusedWhenItsTlsProxyIsPassedOver) {
    SslASock_SetRelayHost("!", 0, 1);
    const proxytest::EchoServer echo;
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kSslSocksV5);
    data.host = _strdup("127.0.0.1");
    data.port = 1;  // nothing listens there
    data.fallbackToDirect = 1;
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);

    TransportConnection transport{};
    const SOCKET socket = SslASocks5_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 0);
    ASSERT_NE(socket, INVALID_SOCKET) << ::WSAGetLastError();
    const sockaddr_in destination = echo.Address();
    EXPECT_EQ(SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination), 0),
              SOCKET_ERROR);
    EXPECT_EQ(::WSAGetLastError(), static_cast<int>(SslError::kRefused));
    const std::string line = "in clear\n";
    EXPECT_EQ(SslASock_Send(socket, line.data(), static_cast<std::uint32_t>(line.size()), 0, 0, 0), SOCKET_ERROR);
    EXPECT_EQ(SslASock_CloseSocket(socket), 0);
}

// A window of the test's thread that notes whether a message reached it while the connect was under way.
struct PendingConnect {
    static inline bool connecting = false;
    static inline bool seenWhileConnecting = false;
    static inline int seen = 0;

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_APP) {
            ++seen;
            seenWhileConnecting = seenWhileConnecting || connecting;
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
};

TEST(TlsTunnel, WindowMessagesKeepFlowingWhileTheConnectIsPending) {
    UseProxy(ProxyType::kDirect, 0);
    SslASock_SetRelayHost("!", 0, 1);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PendingConnect::Procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "QdqelPendingConnect";
    RegisterClassA(&windowClass);
    const HWND window =
        CreateWindowA("QdqelPendingConnect", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    TlsSocket tls;
    // The caller's socket does not block, so the connect waits for the socket and pumps meanwhile.
    u_long nonBlocking = 1;
    ASSERT_EQ(::ioctlsocket(SslASock_GetRealSocket(tls.socket), FIONBIO, &nonBlocking), 0);
    ASSERT_TRUE(PostMessageA(window, WM_APP, 0, 0));
    PendingConnect::connecting = true;
    const int result = tls.Connect(Port("QDQEL_TLS_PORT_ECHO"));
    PendingConnect::connecting = false;
    EXPECT_EQ(result, 0) << ::WSAGetLastError() << " " << SslASock_GetLastErrorText(tls.socket);
    EXPECT_EQ(PendingConnect::seen, 1);
    EXPECT_TRUE(PendingConnect::seenWhileConnecting);
    if (result == 0) {
        EXPECT_EQ(Exchange(tls.socket, "pumped\n"), "depmup\n");
    }
    DestroyWindow(window);
}

// The relay's name has two addresses: nothing listens on the first, the server on the second.
TEST(TlsTunnel, WalksTheAddressesOfTheRelayAndKeepsTheCallersFirstHandle) {
    UseProxy(ProxyType::kDirect, 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* refusing = nullptr;
    addrinfo* listening = nullptr;
    ASSERT_EQ(::getaddrinfo("127.0.0.2", nullptr, &hints, &refusing), 0);
    ASSERT_EQ(::getaddrinfo("127.0.0.1", nullptr, &hints, &listening), 0);
    addrinfo* chain = AddrChain_Copy(refusing);
    chain->ai_next = AddrChain_Copy(listening);
    ::freeaddrinfo(refusing);
    ::freeaddrinfo(listening);
    // The name service knows nothing of the name; the gateway address cache answers for it.
    CacheResolvedDnsEntryToRegistry(kTwoAddressName, chain);
    AddrChain_Free(chain);

    const std::uint16_t server = Port("QDQEL_TUNNEL_MULTI");
    SslASock_SetRelayHost(kTwoAddressName, server, 1);
    SslASock_SetRelayHost("#", server, 1);  // the relay is the TLS peer itself
    TlsSocket tls;
    const SOCKET firstReal = SslASock_GetRealSocket(tls.socket);
    sockaddr_in anywhere = Loopback(443);
    anywhere.sin_addr.s_addr = htonl(0xC0000207);  // 192.0.2.7, never dialled: the relay is
    ASSERT_EQ(SslASock_Connect(tls.socket, reinterpret_cast<const sockaddr*>(&anywhere), sizeof(anywhere), 0), 0)
        << ::WSAGetLastError() << " " << SslASock_GetLastErrorText(tls.socket);
    // The caller's handle still names the session, now over a socket of its own to the second address.
    EXPECT_NE(SslASock_GetRealSocket(tls.socket), firstReal);
    EXPECT_EQ(Exchange(tls.socket, "second address\n"), "sserdda dnoces\n");
    sockaddr_in peer{};
    int length = sizeof(peer);
    ASSERT_EQ(::getpeername(SslASock_GetRealSocket(tls.socket), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), 0x7F000001u);
    EXPECT_EQ(SslASock_CloseSocket(tls.socket), 0);
    tls.socket = INVALID_SOCKET;

    ForgetGatewayAddresses(kTwoAddressName);
    SslASock_SetRelayHost("!", 0, 1);
}

}  // namespace
