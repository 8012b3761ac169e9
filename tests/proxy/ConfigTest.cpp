// Evaluating a configuration into its proxy list, and the bypass list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib/Client/Proxy/Proxy_Core.h"
#include "runtime/net/ProxyCfgData.h"

namespace {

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
    for (const ProxyListEntry* e = cfg->list; e != nullptr; e = e->next) out.entries.emplace_back(e->type, e->port);
    _Proxy_CfgFree(cfg);
    ProxyCfgData_Free(&data);
    return out;
}

using Entries = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

TEST(ProxyEvaluation, ListsFollowTheTypeTheDefaultsAndTheFallBack) {
    EXPECT_EQ(Evaluate(ProxyType::kSocksUnknown, "p", 0, false).entries,
              (Entries{{ProxyType::kSocksV5, 1080}, {ProxyType::kSocksV4, 1080}}));
    EXPECT_EQ(Evaluate(ProxyType::kSecure, "p", 0, false).entries, (Entries{{ProxyType::kSecure, 8080}}));
    EXPECT_EQ(Evaluate(ProxyType::kSocksV4, "p", 0, true).entries,
              (Entries{{ProxyType::kSocksV4, 1080}, {ProxyType::kDirect, 0}}));
    EXPECT_EQ(Evaluate(ProxyType::kSocksV5, "p", 9000, false, ProxyType::kSocksV4).entries,
              (Entries{{ProxyType::kSocksV5, 9000}}));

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

}  // namespace
