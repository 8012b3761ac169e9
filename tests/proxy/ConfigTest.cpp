// Evaluating a configuration into its proxy list, and the bypass list.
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
#include "runtime/net/ProxyCfgData.h"
#include "Telemetry/VoqSink.h"
#include "support/FailingAllocations.h"
#include "support/proxy/LoopbackPeers.h"
#include "telemetry/RecorderClient.h"

namespace {

// Checks the configuration side of the proxy layer: matching hosts against bypass lists, turning a
// ProxyCfgData record into an ordered proxy list, overriding name resolution, and keeping records
// of proxied sockets. A record is reset, filled, then converted or made active with
// Proxy_SetConfig, and finally freed. The active configuration, the address override, the fake
// addresses and the sampling clock outlast a single call, so tests that open sockets set their own
// configuration first.
TEST(ProxyBypass, PatternsMatchAsTheBrowsersDo) {
    struct Case {
        const char* host;
        const char* list;
        std::uint32_t bypass;
    };
    const Case cases[] = {
        {"build01", "*.corp; <local>", 1},
        {"app.corp", "*.corp; <local>", 1},
        {"APP.CORP", "*.corp; <local>", 1},
        {"App.Corp", "*.corp; <local>", 0},
        {"anything.example", "*", 1},
        {"0.0.0.0", "", 1},
        {"0.0.0.00", "", 0},
        {"a.b", "x,\"a.?\";", 1},
        {"a.bc", "x,a.?", 0},
        {"host", "", 0},
        {"s.example", "\t \"s.example\" ,;", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_Proxy_HostInBypassList(c.host, c.list), c.bypass) << c.host << " in " << c.list;
    }
}

struct Evaluated {
    std::uint32_t result;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> entries;
};

// Runs one record through conversion and evaluation and returns plain values, so callers have
// nothing to free. A null host leaves the field null, while "" gives an allocated empty text.
Evaluated Evaluate(std::uint32_t type, const char* host, std::uint16_t port, bool fallback,
                   std::uint32_t alternative = 0) {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, type);
    data.host = host != nullptr ? _strdup(host) : nullptr;
    data.port = port;
    data.fallbackToDirect = fallback ? 1 : 0;
    data.alternativeType1 = alternative;
    ProxyCfg* cfg = _Proxy_GetCfgFromData(&data);
    Evaluated out{_Proxy_CfgEvaluate(cfg, "dest.example"), {}};
    // The list hangs on cfg, so its types and ports are copied out before _Proxy_CfgFree.
    for (const ProxyListEntry* e = cfg->list; e != nullptr; e = e->next) out.entries.emplace_back(e->type, e->port);
    _Proxy_CfgFree(cfg);
    ProxyCfgData_Free(&data);
    return out;
}

using Entries = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

TEST(ProxyEvaluation, ListsFollowTheTypeTheDefaultsAndTheFallBack) {
    // Port 0 asks for the default of the type: 1080 for SOCKS, 8080 for kSecure. SOCKS of unknown
    // version becomes two entries, version 5 before version 4.
    EXPECT_EQ(Evaluate(ProxyType::kSocksUnknown, "p", 0, false).entries,
              (Entries{{ProxyType::kSocksV5, 1080}, {ProxyType::kSocksV4, 1080}}));
    EXPECT_EQ(Evaluate(ProxyType::kSecure, "p", 0, false).entries, (Entries{{ProxyType::kSecure, 8080}}));
    EXPECT_EQ(Evaluate(ProxyType::kSocksV4, "p", 0, true).entries,
              (Entries{{ProxyType::kSocksV4, 1080}, {ProxyType::kDirect, 0}}));
    // An explicit port is kept, and the alternative type adds no entry while the first type is
    // usable.
    EXPECT_EQ(Evaluate(ProxyType::kSocksV5, "p", 9000, false, ProxyType::kSocksV4).entries,
              (Entries{{ProxyType::kSocksV5, 9000}}));

    // A missing host still yields a Direct entry, so only the result code tells this case from a
    // configured direct connection. As a socket error that code becomes 1200000, while a value
    // already in that range, 1200023, passes through unchanged.
    const Evaluated noHost = Evaluate(ProxyType::kSocksV5, "", 0, false);
    EXPECT_EQ(noHost.result, ProxyEvalResult::kNoProxyHost);
    EXPECT_EQ(noHost.entries, (Entries{{ProxyType::kDirect, 0}}));
    EXPECT_EQ(_Proxy_ResultToSocketError(noHost.result), 1200000u);
    EXPECT_EQ(_Proxy_ResultToSocketError(1200023), 1200023u);

    // A host-less first type falls through to its alternative.
    const Evaluated alternative = Evaluate(ProxyType::kSocksV5, "", 0, false, ProxyType::kDirect);
    EXPECT_EQ(alternative.result, 0u);
    EXPECT_EQ(alternative.entries, (Entries{{ProxyType::kDirect, 0}}));
}

TEST(ProxyEvaluation, TimeOutIsAtLeastOneSecond) {
    for (const std::uint32_t configured : {0u, 500u}) {
        ProxyCfgData data{};
        ProxyCfgData_Reset(&data, ProxyType::kDirect);
        data.timeoutMs = configured;
        ProxyCfg* cfg = _Proxy_GetCfgFromData(&data);
        EXPECT_EQ(cfg->timeoutMs, 1000u);
        _Proxy_CfgFree(cfg);
    }
}

// The address that a name resolves to while the ZNT Direct override is on, as text; "" when it does not resolve.
std::string ResolvedText(const char* name) {
    addrinfo* chain = nullptr;
    if (_Proxy_CachingGetTcpAddrInfo(name, &chain) != 0 || chain == nullptr) return "";
    char text[INET6_ADDRSTRLEN] = {};
    // NI_NUMERICHOST prints the address itself instead of looking up a name for it, so the text
    // can be compared with the override.
    getnameinfo(chain->ai_addr, static_cast<int>(chain->ai_addrlen), text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
    return text;
}

TEST(ZntDirect, TheOverrideAnswersEveryNameAndOneThatDoesNotFitStaysOff) {
    proxytest::StartWinsock();
    // Names under .invalid never resolve by themselves, so an answer for one proves that the
    // override supplied it; localhost shows that it also replaces a name that does resolve.
    Proxy_SetZntDirectAddress(1, "127.0.0.3", 443, AF_INET);
    EXPECT_EQ(ResolvedText("no-such-gateway.invalid"), "127.0.0.3");
    EXPECT_EQ(ResolvedText("localhost"), "127.0.0.3");
    // Without a text only the switch changes.
    Proxy_SetZntDirectAddress(1, nullptr, 0, 0);
    EXPECT_EQ(ResolvedText("no-such-gateway.invalid"), "127.0.0.3");

    // The field holds 67 characters: a longer text would overrun it.
    Proxy_SetZntDirectAddress(1, std::string(68, '1').c_str(), 443, AF_INET);
    EXPECT_EQ(ResolvedText("no-such-gateway.invalid"), "");

    addrinfo* chain = nullptr;
    // With address family 0 the text cannot be used, and the lookup fails even for localhost
    // instead of falling back to normal resolution.
    Proxy_SetZntDirectAddress(1, "127.0.0.3", 443, 0);
    EXPECT_EQ(_Proxy_CachingGetTcpAddrInfo("localhost", &chain), -1);
    Proxy_SetZntDirectAddress(0, nullptr, 0, 0);
    EXPECT_EQ(ResolvedText("no-such-gateway.invalid"), "");
    Proxy_FreeAddressMaps();
}

// The gateway client's transport race makes, finds and closes proxied sockets and fake addresses on two threads.
TEST(ProxyRegistry, TwoThreadsMakeAndCloseSocketsAndFakeAddressesAtOnce) {
    proxytest::StartWinsock();
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kSocksV5);
    data.host = _strdup("127.0.0.1");
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
    TransportConnection connection{};
    std::atomic<int> wrong{0};
    auto work = [&](int thread) {
        for (int i = 0; i < 400; ++i) {
            const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection);
            char name[32] = {};
            // Each thread has names of its own, and i % 100 brings every name back four times in
            // 400 rounds, so the fake address table is asked for new and for known names while the
            // other thread changes it.
            std::snprintf(name, sizeof(name), "t%d-%d.invalid", thread, i % 100);
            const addrinfo* fake = _Proxy_GetFakeAddressInfoForHostname(name);
            const char* behind = fake != nullptr ? Proxy_LookupHostnameFromFakeIP(fake->ai_addr) : nullptr;
            if (behind == nullptr || std::strcmp(name, behind) != 0) ++wrong;
            Proxy_SetSocketTransactionId(socket, name);
            const char* id = Proxy_GetSocketTransactionId(socket);
            // No connect has been made, so the downstream socket is still the handle itself.
            if (id == nullptr || std::strcmp(name, id) != 0 || Proxy_GetDownstreamSocket(socket) != socket) ++wrong;
            if (Proxy_CloseSocket(socket) != 0) ++wrong;
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    EXPECT_EQ(wrong.load(), 0);
    Proxy_FreeAddressMaps();
}

// A closed socket's memory may go to another thread's new socket at once, with the same handle: the close takes
// its own record out of the registry, never the new socket's.
TEST(ProxyRegistry, AClosedHandleThatComesBackAtOnceKeepsItsNewRecord) {
    proxytest::StartWinsock();
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kDirect);
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
    TransportConnection connection{};
    std::atomic<int> lost{0};
    auto work = [&](int thread) {
        for (int i = 0; i < 10000; ++i) {
            const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection);
            const std::string id = std::to_string(thread) + "-" + std::to_string(i);
            Proxy_SetSocketTransactionId(socket, id.c_str());
            // The id is read back between open and close, the span in which another thread's late
            // removal could take this socket's record. Ids are unique across the eight threads, so
            // a record mixed up with another one shows as well.
            const char* kept = Proxy_GetSocketTransactionId(socket);
            if (kept == nullptr || id != kept) ++lost;
            Proxy_CloseSocket(socket);
        }
    };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread) threads.emplace_back(work, thread);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(lost.load(), 0);
}

// The sampling clock is set as a plain function pointer, which cannot carry state, so the second
// it reports is kept in a global.
std::time_t g_keptSecond = 0;
std::time_t KeptSecond() { return g_keptSecond; }

// Every connect of a proxied socket is reported to the analytics library: here a Direct one, without fall-back.
TEST(ProxyTelemetry, AProxiedConnectReportsItsSessionStart) {
    proxytest::StartWinsock();
    const InstallFolderValue install((ProgramFolder() / "telemetry" / "install").string());
    g_keptSecond = SamplingSecond(true);
    Telemetry::VOQ::SetSamplingClock(&KeptSecond);
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kDirect);
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
    proxytest::EchoServer echo;
    TransportConnection connection{};
    const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection);
    const sockaddr_in address = echo.Address();
    EXPECT_EQ(Proxy_Connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    Proxy_CloseSocket(socket);
    // The real clock returns before the first ASSERT, since a failed ASSERT leaves the test at
    // once and would keep the fixed second for later tests.
    Telemetry::VOQ::SetSamplingClock(nullptr);

    // GetModuleHandleW finds a module only if it is already loaded and never loads it, so a null
    // handle means that the connect did not bring the library in.
    HMODULE library =
        GetModuleHandleW((ProgramFolder() / "telemetry" / "install" / "Pellucor" / "Morvantis.dll").c_str());
    ASSERT_NE(library, nullptr) << "the connect reached no analytics library";
    const std::vector<std::string> lines = TakeRecordedEvents(library);
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the line is compared; what follows "config=" is left open.
    EXPECT_TRUE(
        lines[0].starts_with("V2 name=ZNT.SESSION_START classZero=0 "
                             "pairs=ProxyConfigured=Direct,ProxyConnected=Direct,ProxyFallbackEnabled=NO "
                             "config="))
        << lines[0];
}

// A bypass pattern that cannot be allocated matches nothing, and the failure stays inside.
TEST(BypassList, APatternThatCannotBeAllocatedMatchesNothing) {
    const char* list = "*.a-domain-long-enough-to-need-the-heap.example;<local>";
    EXPECT_EQ(_Proxy_HostInBypassList("app.a-domain-long-enough-to-need-the-heap.example", list), 1u);
    // Starts at 1, the answer without failures, so the 0 expected below has to come from the call.
    std::uint32_t result = 1;
    const FailedAllocationRun run = RunWithFailingAllocations([&](const FailingAllocations&) {
        result = _Proxy_HostInBypassList("app.a-domain-long-enough-to-need-the-heap.example", list);
    });
    // Shows that an allocation really was refused during the call; without it the test could pass
    // without reaching the failure path.
    EXPECT_TRUE(run.refused);
    EXPECT_FALSE(run.threw);
    EXPECT_EQ(result, 0u);
}

}  // namespace
