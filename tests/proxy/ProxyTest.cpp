// The proxy layer against real proxies (Dante, the Perl SOCKS server) and a scripted peer, all on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/Proxy/Proxy_DriverCommon.h"
#include "Lib/Client/Proxy/Proxy_Socks5.h"
#include "Lib/Client/Proxy/httpauth.h"
#include "Lib/Client/Proxy/httpconn.h"
#include "runtime/SecMem.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/MemoryService.h"
#include "runtime/settings/Settings.h"
#include "standins/ScratchFolder.h"
#include "support/FailingAllocations.h"
#include "support/ProcessUsage.h"
#include "support/proxy/LoopbackPeers.h"

namespace {

using proxytest::DeadPort;
using proxytest::EchoServer;
using proxytest::Loopback;
using proxytest::PeerStep;
using proxytest::ScriptedPeer;

TransportConnection g_connection{};  // zero-filled, as the socket facade passes

std::uint16_t PortFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        ADD_FAILURE() << name << " is not set: run the program through run-proxy-tests.sh";
        return 0;
    }
    return static_cast<std::uint16_t>(std::atoi(value));
}

struct Config {
    std::uint32_t type = ProxyType::kDirect;
    std::uint16_t port = 0;
    const char* host = nullptr;
    const char* bypass = nullptr;
    bool fallback = false;
    std::uint32_t alternative1 = 0;
    const char* user = nullptr;
    const char* password = nullptr;
    const char* script = nullptr;
};

ProtectedBlob* ProtectPassword(const char* text) {
    std::string copy(text);
    return SecMem_ProtectCopy(copy.data(), static_cast<std::uint32_t>(copy.size()), kSecMemModeProtectMemory);
}

void Configure(const Config& config) {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, config.type);
    data.port = config.port;
    data.host = config.host != nullptr ? _strdup(config.host) : nullptr;
    data.bypass = config.bypass != nullptr ? _strdup(config.bypass) : nullptr;
    data.fallbackToDirect = config.fallback ? 1 : 0;
    data.alternativeType1 = config.alternative1;
    data.scriptUrl = config.script != nullptr ? _strdup(config.script) : nullptr;
    if (config.user != nullptr) {
        ProtectedBlob* password = ProtectPassword(config.password);
        ProxyCfgData_SetCredentials(&data, config.user, password);
        SecMem_Free(password);
    }
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
    // Nobody answers a credential dialog here: a refused login fails at once.
    _Proxy_GetGlobalCfgData()->authSchemes &= ~ProxyAuthScheme::kPrompt;
}

class ProxySocket {
public:
    ProxySocket() : handle_(Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_connection)) {}
    ~ProxySocket() {
        if (handle_ != kInvalidTransport) Proxy_CloseSocket(handle_);
    }
    ProxySocket(const ProxySocket&) = delete;
    ProxySocket& operator=(const ProxySocket&) = delete;
    TransportHandle Get() const { return handle_; }

    int Connect(const sockaddr* address, int length) { return Proxy_Connect(handle_, address, length); }
    int Connect(std::uint16_t port) {
        const sockaddr_in address = Loopback(port);
        return Connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    // 192.0.2.7 port 443, which only the proxy would go on to.
    int ConnectBeyondTheProxy() {
        sockaddr_in address = Loopback(443);
        address.sin_addr.s_addr = htonl(0xC0000207);
        return Connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    // Sends the text and reads as many bytes back.
    std::string Echo(const std::string& text) {
        if (Proxy_Send(handle_, text.data(), static_cast<int>(text.size()), 0, 0, 0) != static_cast<int>(text.size())) {
            return "send failed";
        }
        std::string back;
        char buffer[65536];
        while (back.size() < text.size()) {
            const int n = Proxy_Recv(handle_, buffer, sizeof(buffer), 0, nullptr);
            if (n <= 0) {
                back.append("<closed>");
                return back;
            }
            back.append(buffer, static_cast<std::size_t>(n));
        }
        return back;
    }

private:
    TransportHandle handle_;
};

std::string Payload(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return text;
}

// A connect through the name that only the proxies resolve.
int ConnectByProxyOnlyName(ProxySocket& socket, std::uint16_t port) {
    addrinfo* info = nullptr;
    if (Proxy_GetAddrInfo("proxy-only.test", nullptr, nullptr, &info) != 0) return -2;
    sockaddr_storage address{};
    std::memcpy(&address, info->ai_addr, info->ai_addrlen);
    TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&address), port);
    return socket.Connect(reinterpret_cast<const sockaddr*>(&address), static_cast<int>(info->ai_addrlen));
}

// Runs a table of failing exchanges twice and checks that the second run leaves no more handles open than it found:
// every socket that a failed exchange made is closed. The first run brings up what Winsock makes only once.
template <typename Run>
void ExpectNoSocketLeft(Run run) {
    run();
    const std::size_t before = process_usage::HandlesInUse();
    run();
    EXPECT_EQ(process_usage::HandlesInUse(), before);
}

class ProxyLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { proxytest::StartWinsock(); }
    void SetUp() override {
        Proxy_SetReplyWaits(2000, 2000);
        Socks5_SetMethodReplyWait(2000);
    }
    void TearDown() override { Proxy_FreeAddressMaps(); }

    // A destination name that the proxy's request cannot carry is refused with `error`, and nothing reaches the
    // proxy.
    static void ExpectNameRefusedUnsent(std::uint32_t proxyType, const std::string& name, std::uint32_t error) {
        ScriptedPeer peer({}, false);
        Configure({proxyType, peer.Port(), "127.0.0.1"});
        {
            ProxySocket socket;
            const addrinfo* fake = _Proxy_GetFakeAddressInfoForHostname(name.c_str());
            ASSERT_NE(fake, nullptr);
            EXPECT_EQ(socket.Connect(fake->ai_addr, static_cast<int>(fake->ai_addrlen)), -1);
            EXPECT_EQ(WSAGetLastError(), static_cast<int>(error));
        }
        peer.Wait();
        EXPECT_EQ(peer.Received(), "");
    }

    EchoServer echo_;
};

// First of all: a proxy login that worked once is kept for the process and used by every later exchange.
TEST_F(ProxyLayer, ConnectRefusesWrongLoginsAndSchemesItMayNotUse) {
    struct Case {
        Config config;
        std::uint32_t authSchemes;
        int error;
    };
    const Case cases[] = {
        {{ProxyType::kSecure, PortFromEnvironment("PROXY_TEST_SQUID_BASIC"), "127.0.0.1", nullptr, false, 0,
          "proxyuser", "wrong"},
         ProxyAuthScheme::kBasic | ProxyAuthScheme::kNtlm,
         static_cast<int>(ProxyError::kSocksAuthRejected)},
        // NTLM is all the proxy offers, and only Basic is allowed.
        {{ProxyType::kSecure, PortFromEnvironment("PROXY_TEST_SQUID_NTLM"), "127.0.0.1", nullptr, false, 0, "u", "p"},
         ProxyAuthScheme::kBasic,
         5},
    };
    for (const Case& c : cases) {
        Configure(c.config);
        _Proxy_GetGlobalCfgData()->authSchemes = c.authSchemes;
        ProxySocket socket;
        EXPECT_EQ(socket.Connect(echo_.Port()), -1);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
}

TEST_F(ProxyLayer, DataIsEchoedIntactDirectlyAndThroughEachSocksProxy) {
    const std::uint16_t perl = PortFromEnvironment("PROXY_TEST_PERL_SOCKS");
    const std::uint16_t dante = PortFromEnvironment("PROXY_TEST_DANTE");
    // The destination shares no address with a proxy host, whose name the cache would otherwise give it: the
    // request goes by address, which Dante needs.
    const EchoServer echo(INADDR_LOOPBACK + 1);
    const sockaddr_in destination = echo.Address();
    const Config configs[] = {
        {ProxyType::kDirect},
        {ProxyType::kSocksV4, perl, "127.0.0.1"},
        {ProxyType::kSocksV4, dante, "localhost"},
        {ProxyType::kSocksV5, perl, "127.0.0.1"},
        {ProxyType::kSocksV5, dante, "localhost"},
        {ProxyType::kSocksV5, PortFromEnvironment("PROXY_TEST_LOGIN_SOCKS"), "127.0.0.1", nullptr, false, 0,
         "proxyuser", "s3cret pass"},
        {ProxyType::kSecure, PortFromEnvironment("PROXY_TEST_SQUID_OPEN"), "127.0.0.1"},
        {ProxyType::kSecure, PortFromEnvironment("PROXY_TEST_SQUID_BASIC"), "127.0.0.1", nullptr, false, 0, "proxyuser",
         "open sesame"},
    };
    const std::string payload = Payload(200000);
    for (const Config& config : configs) {
        SCOPED_TRACE(config.type * 100000 + config.port);
        Configure(config);
        ProxySocket socket;
        ASSERT_NE(socket.Get(), kInvalidTransport);
        ASSERT_EQ(socket.Connect(reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)), 0)
            << WSAGetLastError();
        EXPECT_EQ(socket.Echo(payload), payload);
    }
}

// Authenticated CONNECTs on eight threads at once (a page with several controls behind a proxy that asks for a
// login): every exchange works on its own copy of the cached credentials while the others replace the cache, every
// tunnel carries its bytes, and the heaps are sound afterwards.
TEST_F(ProxyLayer, AuthenticatedConnectsOnEightThreadsShareTheCredentialCacheSafely) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    const EchoServer echo(INADDR_LOOPBACK + 1);
    const sockaddr_in destination = echo.Address();
    Configure({ProxyType::kSecure, PortFromEnvironment("PROXY_TEST_SQUID_BASIC"), "127.0.0.1", nullptr, false, 0,
               "proxyuser", "open sesame"});
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string payload = "thread " + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                ProxySocket socket;
                if (socket.Connect(reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)) != 0 ||
                    socket.Echo(payload) != payload) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) EXPECT_TRUE(HeapValidate(heaps[i], 0, nullptr)) << "heap " << i;
}

TEST_F(ProxyLayer, NtlmLogsOnThroughSquid) {
    Configure({ProxyType::kSecure, PortFromEnvironment("PROXY_TEST_SQUID_NTLM"), "127.0.0.1", nullptr, false, 0,
               "TESTDOM\\proxyuser", "pass word"});
    ProxySocket socket;
    ASSERT_EQ(socket.Connect(echo_.Port()), 0) << WSAGetLastError();
    EXPECT_EQ(socket.Echo("after an NTLM login"), "after an NTLM login");
}

TEST_F(ProxyLayer, ANameThatOnlyTheProxyResolvesTravelsAsName) {
    const Config configs[] = {
        {ProxyType::kSocksV4, PortFromEnvironment("PROXY_TEST_PERL_SOCKS"), "127.0.0.1"},
        {ProxyType::kSocksV5, PortFromEnvironment("PROXY_TEST_PERL_SOCKS"), "127.0.0.1"},
    };
    for (const Config& config : configs) {
        SCOPED_TRACE(config.type);
        Configure(config);
        ProxySocket socket;
        ASSERT_EQ(ConnectByProxyOnlyName(socket, echo_.Port()), 0) << WSAGetLastError();
        EXPECT_EQ(socket.Echo("through the name"), "through the name");
    }
}

TEST_F(ProxyLayer, AWrongSocks5PasswordIsRejected) {
    const std::uint16_t login = PortFromEnvironment("PROXY_TEST_LOGIN_SOCKS");
    const Config configs[] = {
        {ProxyType::kSocksV5, login, "127.0.0.1", nullptr, false, 0, "proxyuser", "wrong"},
        {ProxyType::kSocksV5, login, "127.0.0.1", nullptr, false, 0, "someone", "s3cret pass"},
    };
    for (const Config& config : configs) {
        Configure(config);
        ProxySocket socket;
        EXPECT_EQ(socket.Connect(echo_.Port()), -1);
        EXPECT_EQ(WSAGetLastError(), static_cast<int>(ProxyError::kSocksAuthRejected));
    }
}

TEST_F(ProxyLayer, TunnelAnswersAreReadToTheirEndAndNoFurther) {
    struct Case {
        const char* name;
        std::vector<PeerStep> steps;
        bool closeAfter;
        std::uint32_t error;  // 0: the tunnel opens and "tunnel bytes" arrive through it
    };
    const std::string open = "HTTP/1.0 200 Connection established\r\n\r\ntunnel bytes";
    const Case cases[] = {
        {"bytes behind the 200", {{1, ""}, {0, open}}, false, 0},
        {"split header", {{1, ""}, {0, "HTTP/1.0 200 OK\r\nVia: x"}, {0, "\r\n\r\ntunnel bytes"}}, false, 0},
        // A length written without a blank is still read: its body is dropped, the tunnel's bytes are not.
        {"body behind the 200",
         {{1, ""}, {0, "HTTP/1.0 200 OK\r\nContent-Length:5\r\n\r\nxxxxxtunnel bytes"}},
         false,
         0},
        {"forbidden", {{1, "HTTP/1.0 403 Forbidden\r\n\r\n"}}, false, ProxyError::kSocksNoMethod},
        {"bad gateway", {{1, "HTTP/1.0 502 Bad Gateway\r\n\r\n"}}, false, ProxyError::kSocksNoMethod},
        {"not found",
         {{1, "HTTP/1.0 404 Not Found\r\nContent-Length:4\r\n\r\nbody"}},
         false,
         ProxyError::kProxyNoAnswer},
        {"cut header", {{1, "HTTP/1.0 200 Conn"}}, true, ProxyError::kProxyNoAnswer},
        {"cut body",
         {{1, "HTTP/1.0 404 Not Found\r\nContent-Length: 120\r\n\r\nshort"}},
         true,
         ProxyError::kProxyNoAnswer},
    };
    ExpectNoSocketLeft([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ScriptedPeer peer(c.steps, c.closeAfter);
            Configure({ProxyType::kSecure, peer.Port(), "127.0.0.1"});
            ProxySocket socket;
            const int result = socket.ConnectBeyondTheProxy();
            if (c.error != 0) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(WSAGetLastError(), static_cast<int>(c.error));
                continue;
            }
            ASSERT_EQ(result, 0) << WSAGetLastError();
            char buffer[32] = {};
            std::string tunnel;
            while (tunnel.size() < 12) {
                const int n = Proxy_Recv(socket.Get(), buffer, sizeof(buffer), 0, nullptr);
                if (n <= 0) break;
                tunnel.append(buffer, static_cast<std::size_t>(n));
            }
            EXPECT_EQ(tunnel, "tunnel bytes");
        }
    });
}

TEST_F(ProxyLayer, TunnelRequestNamesTheHostAndRefusesUnsafeOnes) {
    {
        const std::string request = "CONNECT host.example:443 HTTP/1.0\r\nHost: host.example:443\r\nAccept:*/*\r\n\r\n";
        ScriptedPeer peer({{request.size(), "HTTP/1.0 200 OK\r\n\r\n"}}, false);
        Configure({ProxyType::kSecure, peer.Port(), "127.0.0.1"});
        {
            ProxySocket socket;
            const addrinfo* fake = _Proxy_GetFakeAddressInfoForHostname("Host.Example");
            sockaddr_in destination{};
            std::memcpy(&destination, fake->ai_addr, sizeof(destination));
            destination.sin_port = htons(443);
            EXPECT_EQ(socket.Connect(reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)), 0);
        }
        peer.Wait();
        EXPECT_EQ(peer.Received(), request);
    }
    ExpectNameRefusedUnsent(ProxyType::kSecure, "evil.example\r\nX-Injected: 1", ProxyError::kProxyNoAnswer);
}

TEST_F(ProxyLayer, AFakeAddressIsRefusedWithoutAProxy) {
    Configure({ProxyType::kSocksV4, 1, "127.0.0.1"});
    addrinfo* info = nullptr;
    ASSERT_EQ(Proxy_GetAddrInfo("proxy-only.test", nullptr, nullptr, &info), 0);
    // A socket that the proxy layer did not make cannot reach the host behind a fake address.
    const TransportHandle plain = TransportInterface_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_connection);
    EXPECT_EQ(Proxy_Connect(plain, info->ai_addr, static_cast<int>(info->ai_addrlen)), -1);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    TransportInterface_CloseSocket(plain);

    // With the type Direct no fake address is made.
    Configure({ProxyType::kDirect});
    EXPECT_NE(Proxy_GetAddrInfo("another-unknown.test", nullptr, nullptr, &info), 0);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST_F(ProxyLayer, FakeAddressesAreNumberedPerNameUpTo255) {
    Configure({ProxyType::kSocksV4, 1, "127.0.0.1"});
    auto index = [](const addrinfo* info) {
        return ntohl(reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr.s_addr);
    };
    const addrinfo* first = _Proxy_GetFakeAddressInfoForHostname("one.invalid");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(index(first), 1u);
    EXPECT_EQ(_Proxy_GetFakeAddressInfoForHostname("one.invalid"), first);
    for (int i = 2; i <= 255; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'n');
        name.append(".invalid");
        const addrinfo* info = _Proxy_GetFakeAddressInfoForHostname(name.c_str());
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(index(info), static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(_Proxy_GetFakeAddressInfoForHostname("full.invalid"), nullptr);
    EXPECT_STREQ(Proxy_LookupHostnameFromFakeIP(first->ai_addr), "one.invalid");
    Proxy_FreeAddressMaps();
    const addrinfo* again = _Proxy_GetFakeAddressInfoForHostname("full.invalid");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(index(again), 1u);
}

TEST_F(ProxyLayer, TheListIsWalkedPastADeadProxy) {
    const std::uint16_t dead = DeadPort();
    const std::uint16_t perl = PortFromEnvironment("PROXY_TEST_PERL_SOCKS");
    {
        // Without the fall-back the dead proxy's refusal is the answer.
        Configure({ProxyType::kSocksV4, dead, "127.0.0.1"});
        ProxySocket socket;
        EXPECT_EQ(socket.Connect(echo_.Port()), -1);
        EXPECT_EQ(WSAGetLastError(), static_cast<int>(ProxyError::kProxyRefused));
    }
    {
        // With it, the direct connection comes last and works on a fresh socket behind the caller's handle.
        Configure({ProxyType::kSocksV4, dead, "127.0.0.1", nullptr, true});
        ProxySocket socket;
        ASSERT_EQ(socket.Connect(echo_.Port()), 0) << WSAGetLastError();
        EXPECT_NE(Proxy_GetDownstreamSocket(socket.Get()), socket.Get());
        EXPECT_EQ(socket.Echo("after the dead proxy"), "after the dead proxy");
    }
    {
        // SOCKS of unstated version is tried as 5, then as 4, on the same live proxy.
        Configure({ProxyType::kSocksUnknown, perl, "127.0.0.1"});
        ProxySocket socket;
        ASSERT_EQ(socket.Connect(echo_.Port()), 0) << WSAGetLastError();
        EXPECT_EQ(socket.Echo("second proxy of the list"), "second proxy of the list");
    }
}

// The older script engine, which hands back the script's whole list, is asked only while the legacy resolution is on.
class LegacyScriptEngine {
public:
    LegacyScriptEngine() {
        const VlmMemApi* memory = nullptr;
        VlmMem_GetApi(&memory);
        const SettingsApi* table = nullptr;
        Settings_GetApi(&table);
        const std::wstring folder(scratch_.Path().begin(), scratch_.Path().end());
        loaded_ = Settings_LoadText(
                      "[ApplicationServers]\nDesk=\n[Desk]\nAddress=srv\n"
                      "[QDClient]\nProxyDeprecateLegacyPacResolution=Off\n",
                      nullptr, "", folder.c_str()) == 0;
    }
    ~LegacyScriptEngine() {
        Settings_Release();
        Settings_SetConfigurationDirectory("", L"");
    }
    LegacyScriptEngine(const LegacyScriptEngine&) = delete;
    LegacyScriptEngine& operator=(const LegacyScriptEngine&) = delete;
    bool Loaded() const { return loaded_; }

private:
    ScratchFolder scratch_{"proxy-settings"};
    bool loaded_ = false;
};

TEST_F(ProxyLayer, AScriptsListIsWalkedInOrderPastADeadProxyWithoutTheFallBack) {
    const char* script = std::getenv("PROXY_TEST_WALK_SCRIPT");
    ASSERT_NE(script, nullptr) << "run this program through run-proxy-tests.sh";
    const LegacyScriptEngine engine;
    ASSERT_TRUE(engine.Loaded());
    // The script's list: a proxy that nobody runs, then the open squid.
    Configure({ProxyType::kScript, 0, nullptr, nullptr, false, 0, nullptr, nullptr, script});
    ProxySocket socket;
    ASSERT_EQ(socket.Connect(echo_.Port()), 0) << WSAGetLastError();
    // The refused first attempt left its socket behind: the second proxy got a fresh one.
    EXPECT_NE(Proxy_GetDownstreamSocket(socket.Get()), socket.Get());
    EXPECT_EQ(socket.Echo("through the script's second proxy"), "through the script's second proxy");
}

TEST_F(ProxyLayer, Socks4RepliesThatAreCutOrRefusedOrMissingFail) {
    struct Case {
        const char* name;
        std::string reply;
        bool closeAfter;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"rejected", std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8), false, ProxyError::kProxyNoAnswer},
        {"cut", std::string("\x00\x5A\x00\x00\x00\x00\x00", 7), true, ProxyError::kSocksFailed},
        {"silent", "", false, ProxyError::kProxyNoAnswer},
        {"closed", "", true, ProxyError::kSocksFailed},
    };
    Proxy_SetReplyWaits(300, 300);
    ExpectNoSocketLeft([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ScriptedPeer peer({{9, c.reply}}, c.closeAfter);
            Configure({ProxyType::kSocksV4, peer.Port(), "127.0.0.1"});
            {
                ProxySocket socket;
                EXPECT_EQ(socket.ConnectBeyondTheProxy(), -1);
                EXPECT_EQ(WSAGetLastError(), static_cast<int>(c.error));
            }
            peer.Wait();
            EXPECT_EQ(peer.Received(), std::string("\x04\x01\x01\xBB\xC0\x00\x02\x07\x00", 9));
        }
    });
}

// Plays a SOCKS5 proxy that accepts without login and answers the CONNECT with `reply`.
struct Socks5Case {
    const char* name;
    std::vector<PeerStep> steps;
    bool closeAfter;
    std::uint32_t error;  // 0: the connect succeeds
};

TEST_F(ProxyLayer, Socks5RepliesThatAreCutMalformedOrMissingFail) {
    const std::string accept("\x05\x00", 2);
    const std::string granted("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38", 10);
    const Socks5Case cases[] = {
        {"granted", {{4, accept}, {10, granted}}, false, 0},
        {"split reply",
         {{4, accept}, {10, granted.substr(0, 2)}, {0, granted.substr(2, 5)}, {0, granted.substr(7)}},
         false,
         0},
        {"bound name",
         {{4, accept}, {10, std::string("\x05\x00\x00\x03\x14", 5) + std::string(20, 'b') + "PP"}},
         false,
         0},
        {"no acceptable method", {{4, std::string("\x05\xFF", 2)}}, false, ProxyError::kSocksNoMethod},
        {"unknown method", {{4, std::string("\x05\x01", 2)}}, false, ProxyError::kSocksNoMethod},
        {"version 4 answer",
         {{4, std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8)}},
         false,
         ProxyError::kSocksFailed},
        {"silent", {{4, ""}}, false, ProxyError::kProxyNoAnswer},
        {"refused",
         {{4, accept}, {10, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)}},
         false,
         ProxyError::kSocksFailed},
        {"bound address cut", {{4, accept}, {10, granted.substr(0, 6)}}, true, ProxyError::kSocksFailed},
        {"bad address type",
         {{4, accept}, {10, std::string("\x05\x00\x00\x07\x00\x00", 6)}},
         true,
         ProxyError::kSocksFailed},
    };
    Socks5_SetMethodReplyWait(300);
    ExpectNoSocketLeft([&] {
        for (const Socks5Case& c : cases) {
            SCOPED_TRACE(c.name);
            ScriptedPeer peer(c.steps, c.closeAfter);
            Configure({ProxyType::kSocksV5, peer.Port(), "127.0.0.1"});
            {
                ProxySocket socket;
                const int result = socket.ConnectBeyondTheProxy();
                if (c.error == 0) {
                    EXPECT_EQ(result, 0) << WSAGetLastError();
                } else {
                    EXPECT_EQ(result, -1);
                    EXPECT_EQ(WSAGetLastError(), static_cast<int>(c.error));
                }
            }
            peer.Wait();
            if (c.error == 0) {
                EXPECT_EQ(peer.Received(), std::string("\x05\x02\x00\x02\x05\x01\x00\x01\xC0\x00\x02\x07\x01\xBB", 14));
            }
        }
    });
}

TEST_F(ProxyLayer, Socks5LoginRequestsHaveTheirLimits) {
    struct Case {
        std::size_t userLength, passwordLength;
        bool sent;
    };
    // The last, without a user name, sends the login that the proxy accepted before it.
    const Case cases[] = {{100, 27, false}, {100, 26, true}, {0, 0, true}};
    std::string accepted;
    for (const Case& c : cases) {
        const std::string user(c.userLength, 'u');
        const std::string password(c.passwordLength, 'p');
        std::string request = accepted;
        if (c.userLength != 0) {
            request.assign(1, '\x01');
            request += static_cast<char>(c.userLength);
            request += user;
            request += static_cast<char>(c.passwordLength);
            request += password;
        }
        // The proxy asks for a login; it answers the login and the CONNECT only when they come.
        std::vector<PeerStep> steps = {{4, std::string("\x05\x02", 2)}};
        if (c.sent) {
            steps.push_back({request.size(), std::string("\x01\x00", 2)});
            steps.push_back({10, std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38", 10)});
        }
        ScriptedPeer peer(steps, false);
        Configure({ProxyType::kSocksV5, peer.Port(), "127.0.0.1", nullptr, false, 0,
                   c.userLength != 0 ? user.c_str() : nullptr, password.c_str()});
        {
            ProxySocket socket;
            const int result = socket.ConnectBeyondTheProxy();
            const int error = WSAGetLastError();
            EXPECT_EQ(result, c.sent ? 0 : -1) << error;
            // A login that cannot be sent is a refusal of its own, not whatever failed before it.
            if (!c.sent) {
                EXPECT_EQ(error, static_cast<int>(ProxyError::kSocksAuthRejected));
            }
        }
        peer.Wait();
        EXPECT_EQ(peer.Received().substr(4, c.sent ? request.size() : std::string::npos), c.sent ? request : "");
        if (c.sent) accepted = request;
    }
}

// "user:password" is at most 255 characters in a Basic header; a longer one is refused with the Windows last error
// set, never cut and sent.
TEST(HttpBasic, CredentialsThatDoNotFitAreRefused) {
    struct Case {
        std::size_t userLength, passwordLength;
        bool sent;
    };
    const Case cases[] = {{100, 154, true}, {100, 155, false}, {255, 0, false}};
    for (const Case& c : cases) {
        HttpTunnelState state{};
        std::strcpy(state.offeredSchemes, "Basic");
        const std::string user(c.userLength, 'u');
        ProtectedBlob* password = ProtectPassword(std::string(c.passwordLength, 'p').c_str());
        char header[1024] = {};
        std::uint32_t proceed = 0;
        SetLastError(0);
        EXPECT_EQ(AddAuthorizationHeader(&state, header, sizeof(header), user.c_str(), password, &proceed),
                  c.sent ? 1u : 0u);
        EXPECT_EQ(GetLastError(), c.sent ? 0u : static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // Base64 of 255 bytes is 340 characters.
        EXPECT_EQ(std::strlen(header), c.sent ? std::strlen("Proxy-Authorization: Basic \r\n") + 340 : 0u);
        SecMem_Free(password);
    }
}

TEST_F(ProxyLayer, Socks5DomainNamesHaveTheirLimits) {
    std::uint8_t out[300] = {};
    EXPECT_EQ(Socks5PutDomainName(out, "Host.Example"), 14);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 14), std::string("\x03\x0Chost.example", 14));
    std::uint8_t untouched[300] = {};
    EXPECT_EQ(Socks5PutDomainName(untouched, std::string(256, 'a').c_str()), -1);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(ProxyError::kSocksFailed));
    EXPECT_EQ(untouched[0], 0);
}

TEST_F(ProxyLayer, Socks4aRequestCarriesTheLowerCasedName) {
    ScriptedPeer peer({{22, std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8)}}, false);
    Configure({ProxyType::kSocksV4, peer.Port(), "127.0.0.1"});
    {
        ProxySocket socket;
        const addrinfo* fake = _Proxy_GetFakeAddressInfoForHostname("Host.Example");
        ASSERT_NE(fake, nullptr);
        sockaddr_in destination{};
        std::memcpy(&destination, fake->ai_addr, sizeof(destination));
        destination.sin_port = htons(80);
        EXPECT_EQ(socket.Connect(reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)), 0);
    }
    peer.Wait();
    EXPECT_EQ(peer.Received(), std::string("\x04\x01\x00\x50\x00\x00\x00\x01\x00host.example\x00", 22));
}

TEST_F(ProxyLayer, AnOverLongNameOrAnAddressTheRequestCannotCarryIsNotSent) {
    ExpectNameRefusedUnsent(ProxyType::kSocksV4, std::string(300, 'a'), ProxyError::kSocksFailed);
    {
        // SOCKS5 names a host in 255 bytes at most: after the greeting nothing more goes out.
        ScriptedPeer peer({{4, std::string("\x05\x00", 2)}}, false);
        Configure({ProxyType::kSocksV5, peer.Port(), "127.0.0.1"});
        {
            ProxySocket socket;
            const addrinfo* fake = _Proxy_GetFakeAddressInfoForHostname(std::string(256, 'a').c_str());
            ASSERT_NE(fake, nullptr);
            EXPECT_EQ(socket.Connect(fake->ai_addr, static_cast<int>(fake->ai_addrlen)), -1);
            EXPECT_EQ(WSAGetLastError(), static_cast<int>(ProxyError::kSocksFailed));
        }
        peer.Wait();
        EXPECT_EQ(peer.Received(), std::string("\x05\x02\x00\x02", 4));
    }

    // SOCKS4 carries IPv4 only: an IPv6 destination that no name stands for gets nothing sent.
    ScriptedPeer peer({}, false);
    Configure({ProxyType::kSocksV4, peer.Port(), "127.0.0.1"});
    {
        ProxySocket socket;
        sockaddr_in6 destination{};
        destination.sin6_family = AF_INET6;
        destination.sin6_port = htons(443);
        inet_pton(AF_INET6, "2001:db8::7", &destination.sin6_addr);
        EXPECT_EQ(socket.Connect(reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)), -1);
        EXPECT_EQ(WSAGetLastError(), static_cast<int>(ProxyError::kSocksFailed));
    }
    peer.Wait();
    EXPECT_EQ(peer.Received(), "");
}

TEST_F(ProxyLayer, AHandleThatTheLayerDidNotMakePassesStraightDown) {
    const TransportHandle plain = TransportInterface_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_connection);
    ASSERT_NE(plain, kInvalidTransport);
    const sockaddr_in address = Loopback(echo_.Port());
    ASSERT_EQ(Proxy_Connect(plain, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(Proxy_GetDownstreamSocket(plain), plain);
    EXPECT_EQ(Proxy_Send(plain, "abc", 3, 0, 0, 0), 3);
    char buffer[8] = {};
    EXPECT_EQ(Proxy_Recv(plain, buffer, sizeof(buffer), 0, nullptr), 3);
    EXPECT_EQ(Proxy_GetSocketTransactionId(plain), nullptr);
    EXPECT_EQ(Proxy_CloseSocket(plain), 0);
}

TEST_F(ProxyLayer, TransactionIdIsCutTo255Characters) {
    Configure({ProxyType::kDirect});
    ProxySocket socket;
    EXPECT_EQ(Proxy_GetSocketTransactionId(socket.Get()), nullptr);
    Proxy_SetSocketTransactionId(socket.Get(), std::string(300, 'x').c_str());
    EXPECT_EQ(std::string(Proxy_GetSocketTransactionId(socket.Get())), std::string(255, 'x'));
}

TEST_F(ProxyLayer, SetConfigFillsTheDefaults) {
    ProxyCfgData data{};
    Proxy_SetConfig(&data);
    EXPECT_EQ(_Proxy_GetGlobalCfgData()->type, ProxyType::kDirect);
    EXPECT_EQ(_Proxy_GetGlobalCfgData()->timeoutMs, 30000u);
}

// Out of memory at any step of an authenticated CONNECT through a bypass list: the connect fails with the layer's
// no-memory code or succeeds, nothing is thrown at the caller, and no freed block holds the encoded login.
TEST_F(ProxyLayer, ZzOutOfMemoryDuringAnAuthenticatedConnectFailsCleanly) {
    Config config{
        ProxyType::kSecure, PortFromEnvironment("PROXY_TEST_SQUID_BASIC"), "127.0.0.1", nullptr, false, 0, "proxyuser",
        "open sesame"};
    config.bypass = "*.first-bypassed-domain.example; *.second-bypassed-domain.example";
    Configure(config);
    _Proxy_GetGlobalCfgData()->authSchemes = ProxyAuthScheme::kBasic;
    std::size_t refusedRuns = 0;
    for (std::size_t allowed = 0; allowed < 60; ++allowed) {
        ProxySocket socket;
        int result = 0;
        int error = 0;
        const FreedBlockWatch watch("cHJveHl1c2VyOm9wZW4gc2VzYW1l");
        const FailedAllocationRun run = RunWithFailingAllocations(allowed, [&](const FailingAllocations&) {
            result = socket.Connect(echo_.Port());
            error = WSAGetLastError();
        });
        EXPECT_FALSE(run.threw) << allowed;
        EXPECT_EQ(watch.Hits(), 0u) << allowed;
        if (run.refused) {
            ++refusedRuns;
            if (result != 0) {
                EXPECT_EQ(error, static_cast<int>(ProxyError::kNoMemory)) << allowed;
            }
        }
    }
    EXPECT_GT(refusedRuns, 0u);
}

}  // namespace
