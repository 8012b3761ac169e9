// What several threads of one process share in the socket stack: the process-wide proxy settings while sockets and
// fake addresses are made on many threads, the facade's socket handles after a close, and the browser preference table.
// The program runs with Wine's heap checks on and ends each test by validating every heap.
//
// WPAD detection is replaced at link time by one that answers a fresh URL after a millisecond, so that a socket's
// detection overlaps other threads' copies of the settings without a network. The TLS layer's relay answers and the
// name look-up are replaced too, so that a fake address's family comes from the proxy settings and the host it looks
// up can be checked.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/Proxy/Proxy_DriverCommon.h"
#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "facade/Asock.h"
#include "runtime/SecMem.h"
#include "runtime/net/ProxyCfgData.h"
#include "standins/ScratchFolder.h"

namespace {

constexpr const char* kWpadPrefix = "http://wpad.test/proxy-";
std::atomic<unsigned> g_wpadAnswers{0};

}  // namespace

// The detection's answer: a new URL each time, so that each one frees and replaces the last.
extern "C" std::uint32_t __wrap__Z18ProxyDetectWpadUrlP12ProxyCfgData(ProxyCfgData* data) {
    ::Sleep(1);
    const std::string url = kWpadPrefix + std::to_string(g_wpadAnswers.fetch_add(1)) + ".pac";
    ProxyCfgData_SetAutoConfigUrl(data, url.c_str());
    return 0;
}

// The TLS layer's answers, replaced at link time: while a test sets `g_tlsWithoutRelay`, TLS is in use and its relay
// has no name, so that a fake address takes its family from the configured proxy.
std::atomic<bool> g_tlsWithoutRelay{false};
extern "C" std::uint32_t __real_SslASock_IsTlsInUse();
extern "C" std::uint32_t __real_SslASock_CopyRelayAddress(char* host, std::size_t size, std::uint16_t* port);
extern "C" std::uint32_t __wrap_SslASock_IsTlsInUse() {
    return g_tlsWithoutRelay.load() ? 1 : __real_SslASock_IsTlsInUse();
}
extern "C" std::uint32_t __wrap_SslASock_CopyRelayAddress(char* host, std::size_t size, std::uint16_t* port) {
    return g_tlsWithoutRelay.load() ? 0 : __real_SslASock_CopyRelayAddress(host, size, port);
}
// The names looked up meanwhile: each proxy host is one that a configuration held, whole.
std::atomic<int> g_tornHosts{0};
extern "C" int __real__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(const char* name, const char* service,
                                                                 const addrinfo* hints, addrinfo** result);
extern "C" int __wrap__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(const char* name, const char* service,
                                                                 const addrinfo* hints, addrinfo** result) {
    if (g_tlsWithoutRelay.load() && name != nullptr && std::strncmp(name, "127.0.0.", 8) != 0) ++g_tornHosts;
    return __real__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(name, service, hints, result);
}

namespace {

void ExpectHeapsValid() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) EXPECT_TRUE(HeapValidate(heaps[i], 0, nullptr)) << "heap " << i;
}

class WinsockUp {
public:
    WinsockUp() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUp() { WSACleanup(); }
};

ProxyCfgData WpadSettings(int round) {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kWpad);
    const std::string text = "round-" + std::to_string(round);
    data.host = _strdup(("proxy." + text).c_str());
    data.bypass = _strdup(("*." + text + ";<local>").c_str());
    data.userName = _strdup(("user-" + text).c_str());
    char secret[] = "proxy secret";
    data.password = SecMem_ProtectCopy(secret, sizeof(secret), 0);
    data.timeoutMs = 5000;
    return data;
}

// Eight threads make and close WPAD sockets while a ninth replaces the settings: every socket is made, each copies
// a whole URL that the detection gave, and no heap is damaged.
TEST(SharedProxySettings, WpadSocketsOnEightThreadsWhileTheSettingsChange) {
    const WinsockUp winsock;
    ProxyCfgData first = WpadSettings(0);
    Proxy_SetConfig(&first);
    ProxyCfgData_Free(&first);

    constexpr int kThreads = 8;
    constexpr int kSockets = 50;
    std::atomic<int> running{kThreads};
    std::atomic<int> failed{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kSockets; ++i) {
                const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr);
                if (socket == kInvalidTransport) {
                    ++failed;
                    continue;
                }
                const ProxiedSocket* record = _Proxy_SocketFind(socket);
                const char* url = record != nullptr ? record->cfg->autoConfigUrl : nullptr;
                if (url == nullptr || std::strncmp(url, kWpadPrefix, std::strlen(kWpadPrefix)) != 0) ++torn;
                Proxy_CloseSocket(socket);
            }
            --running;
        });
    }
    threads.emplace_back([&] {
        for (int round = 1; running.load() > 0; ++round) {
            ProxyCfgData next = WpadSettings(round);
            Proxy_SetConfig(&next);
            ProxyCfgData_Free(&next);
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(g_wpadAnswers.load(), static_cast<unsigned>(kThreads * kSockets));

    ProxyCfgData direct{};
    ProxyCfgData_Reset(&direct, ProxyType::kDirect);
    Proxy_SetConfig(&direct);
    ProxyCfgData_Free(&direct);
    ExpectHeapsValid();
}

// A closed facade handle is dead in every slot that takes a socket, also once a new socket has been made: the new
// socket keeps working and the stale handle reaches nothing.
TEST(FacadeSockets, AClosedHandleAnswersNotASocketInEverySlotAndReachesNoOtherSocket) {
    const WinsockUp winsock;
    const VlmAsockApi& t = *VlmAsock_Register();
    ProxyCfgData direct{};
    ProxyCfgData_Reset(&direct, ProxyType::kDirect);
    t.ProxySetConfig(&direct);
    ProxyCfgData_Free(&direct);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* address = reinterpret_cast<const sockaddr*>(&loopback);
    char byte = 0;
    sockaddr_in from{};
    int fromLength = sizeof(from);

    struct Slot {
        const char* name;
        int (*call)(const VlmAsockApi&, SOCKET, const sockaddr*, char*, sockaddr_in*, int*);
    };
    const Slot slots[] = {
        {"connect", [](const VlmAsockApi& a, SOCKET s, const sockaddr* to, char*, sockaddr_in*,
                       int*) { return a.ProxyConnect(s, to, sizeof(sockaddr_in)); }},
        {"bind", [](const VlmAsockApi& a, SOCKET s, const sockaddr* to, char*, sockaddr_in*,
                    int*) { return a.ProxyBind(s, to, sizeof(sockaddr_in)); }},
        {"send", [](const VlmAsockApi& a, SOCKET s, const sockaddr*, char* b, sockaddr_in*,
                    int*) { return a.ProxySend(s, b, 1, 0); }},
        {"sendto", [](const VlmAsockApi& a, SOCKET s, const sockaddr* to, char* b, sockaddr_in*,
                      int*) { return a.ProxySendTo(s, b, 1, 0, to, sizeof(sockaddr_in)); }},
        {"recv", [](const VlmAsockApi& a, SOCKET s, const sockaddr*, char* b, sockaddr_in*,
                    int*) { return a.ProxyRecv(s, b, 1, 0); }},
        {"recvfrom", [](const VlmAsockApi& a, SOCKET s, const sockaddr*, char* b, sockaddr_in* f,
                        int* l) { return a.ProxyRecvFrom(s, b, 1, 0, reinterpret_cast<sockaddr*>(f), l); }},
        {"closesocket", [](const VlmAsockApi& a, SOCKET s, const sockaddr*, char*, sockaddr_in*,
                           int*) { return a.ProxyCloseSocket(s); }},
        {"real socket", [](const VlmAsockApi& a, SOCKET s, const sockaddr*, char*, sockaddr_in*,
                           int*) { return a.ProxyGetRealSocket(s) == INVALID_SOCKET ? -1 : 0; }},
    };

    for (int round = 0; round < 200; ++round) {
        const SOCKET first = t.ProxySocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(first, INVALID_SOCKET);
        ASSERT_EQ(t.ProxyCloseSocket(first), 0);
        const SOCKET second = t.ProxySocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(second, INVALID_SOCKET);
        for (const Slot& slot : slots) {
            WSASetLastError(0);
            EXPECT_EQ(slot.call(t, first, address, &byte, &from, &fromLength), -1) << slot.name << ", round " << round;
            EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK) << slot.name << ", round " << round;
        }
        EXPECT_EQ(t.ProxyBind(second, address, sizeof(loopback)), 0) << "round " << round << ": " << WSAGetLastError();
        EXPECT_NE(t.ProxyGetRealSocket(second), INVALID_SOCKET);
        ASSERT_EQ(t.ProxyCloseSocket(second), 0);
    }
    ExpectHeapsValid();
}

ProxyCfgData SecureSettings(int round) {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kSecure);
    const std::string text = std::to_string(round % 200 + 1);
    data.host = _strdup(("127.0.0." + text).c_str());
    data.bypass = _strdup(("*.bypass-" + text + ".example;<local>").c_str());
    data.userName = _strdup(("user-" + text).c_str());
    data.port = 3128;
    return data;
}

// Fake addresses made on four threads while a fifth replaces the proxy settings: with TLS in use and no relay
// name, each takes its family from a copy of the settings, and no heap is damaged.
TEST(SharedProxySettings, FakeAddressesTakeTheirFamilyFromAWholeCopyWhileTheSettingsChange) {
    const WinsockUp winsock;
    ProxyCfgData first = SecureSettings(0);
    Proxy_SetConfig(&first);
    ProxyCfgData_Free(&first);
    g_tlsWithoutRelay = true;

    constexpr int kThreads = 4;
    constexpr int kNames = 60;
    std::atomic<int> running{kThreads};
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                const std::string name = "host-" + std::to_string(t) + "-" + std::to_string(i) + ".family.test";
                if (_Proxy_GetFakeAddressInfoForHostname(name.c_str()) == nullptr) ++missing;
            }
            --running;
        });
    }
    threads.emplace_back([&] {
        for (int round = 1; running.load() > 0; ++round) {
            ProxyCfgData next = SecureSettings(round);
            Proxy_SetConfig(&next);
            ProxyCfgData_Free(&next);
        }
    });
    for (std::thread& thread : threads) thread.join();
    g_tlsWithoutRelay = false;
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(g_tornHosts.load(), 0);

    Proxy_FreeAddressMaps();
    ProxyCfgData direct{};
    ProxyCfgData_Reset(&direct, ProxyType::kDirect);
    Proxy_SetConfig(&direct);
    ProxyCfgData_Free(&direct);
    ExpectHeapsValid();
}

// A proxy that takes the tunnel request and never answers: the client is then inside the driver's wait for it.
class SilentProxy {
public:
    SilentProxy() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 1);
        int length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] {
            const SOCKET client = ::accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            char buffer[512];
            if (::recv(client, buffer, sizeof(buffer), 0) > 0) requested_ = true;
            while (::recv(client, buffer, sizeof(buffer), 0) > 0) {
            }
            ::closesocket(client);
        });
    }
    ~SilentProxy() {
        ::closesocket(listener_);
        worker_.join();
    }
    SilentProxy(const SilentProxy&) = delete;
    SilentProxy& operator=(const SilentProxy&) = delete;
    std::uint16_t Port() const { return port_; }
    // True once the request arrived, within a generous bound.
    bool WaitForRequest() const {
        for (int i = 0; i < 2000 && !requested_.load(); ++i) ::Sleep(5);
        return requested_.load();
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<bool> requested_{false};
    std::thread worker_;
};

// A close on one thread while another thread's connect waits inside the proxy driver: the connect fails and
// returns, the close succeeds, and nothing that the connect still uses is freed under it.
TEST(FacadeSockets, ACloseWhileAnotherThreadConnectsEndsTheConnectAndFreesNothingInUse) {
    const WinsockUp winsock;
    const VlmAsockApi& t = *VlmAsock_Register();
    Proxy_SetReplyWaits(5000, 5000);
    sockaddr_in beyond{};
    beyond.sin_family = AF_INET;
    beyond.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    beyond.sin_port = htons(9);

    for (int round = 0; round < 20; ++round) {
        SilentProxy proxy;
        ProxyCfgData secure{};
        ProxyCfgData_Reset(&secure, ProxyType::kSecure);
        secure.host = _strdup("127.0.0.1");
        secure.port = proxy.Port();
        t.ProxySetConfig(&secure);
        ProxyCfgData_Free(&secure);

        const SOCKET handle = t.ProxySocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(handle, INVALID_SOCKET);
        int connected = 0;
        std::thread connecting(
            [&] { connected = t.ProxyConnect(handle, reinterpret_cast<const sockaddr*>(&beyond), sizeof(beyond)); });
        const bool requested = proxy.WaitForRequest();
        EXPECT_TRUE(requested) << "round " << round;
        EXPECT_EQ(t.ProxyCloseSocket(handle), 0) << "round " << round;
        connecting.join();
        EXPECT_EQ(connected, -1) << "round " << round;
        WSASetLastError(0);
        EXPECT_EQ(t.ProxyCloseSocket(handle), -1);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        ASSERT_FALSE(HasFailure());
    }
    Proxy_SetReplyWaits(60000, 30000);
    ProxyCfgData direct{};
    ProxyCfgData_Reset(&direct, ProxyType::kDirect);
    t.ProxySetConfig(&direct);
    ProxyCfgData_Free(&direct);
    ExpectHeapsValid();
}

// Two threads parse one large preference file again and again into the one preference table.
TEST(SharedPreferenceTable, TwoThreadsParsingAtOnceLeaveTheTableWhole) {
    ScratchFolder scratch("shared-prefs");
    std::string text;
    for (int line = 0; line < 4000; ++line) {
        text += "user_pref(\"network.proxy.http\", \"proxy-" + std::to_string(line) + ".example\");\n";
    }
    scratch.Write("prefs.js", text);
    const std::string path = scratch.Path() + "\\prefs.js";

    std::vector<std::thread> threads;
    std::atomic<int> unopened{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 30; ++round) {
                std::FILE* stream = std::fopen(path.c_str(), "r");
                if (stream == nullptr) {
                    ++unopened;
                    continue;
                }
                ParseNetscapePrefs(stream);
                std::fclose(stream);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unopened.load(), 0);
    ExpectHeapsValid();
}

}  // namespace
