// Two sessions configure KPX over the one TLS layer at the same moment: the common name that the layer's handshakes
// check outlives both. The KPX layer is replaced at link time; the TLS layer is the real one.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/AsockKpx.h"
#include "runtime/net/NetSettingsRecords.h"

namespace {

// The second session's configure runs while the first is between its relay change and the name it puts back.
struct Interleave {
    bool armed = false;
    DWORD first = 0;
    DWORD second = 0;
    HANDLE secondSetRelay = nullptr;
    HANDLE firstPutNameBack = nullptr;
    std::thread secondSession;
} g_interleave;

SslSettings g_tls{};
KpxSettings g_kpx[2]{};

}  // namespace

extern "C" {
std::int32_t __wrap_Kpx_GetPort() { return 2598; }
std::uint32_t __wrap_Kpx_Configure(const KpxSettings*) { return 1; }
void __real_SslASock_SetRelayHost(const char* host, std::uint16_t port, std::uint32_t forced);
std::uint32_t __real_SslASock_SetCommonName(const char* name);

void __wrap_SslASock_SetRelayHost(const char* host, std::uint16_t port, std::uint32_t forced) {
    __real_SslASock_SetRelayHost(host, port, forced);
    const DWORD self = ::GetCurrentThreadId();
    if (g_interleave.armed && self == g_interleave.first) {
        g_interleave.armed = false;
        g_interleave.secondSession = std::thread([] {
            g_interleave.second = ::GetCurrentThreadId();
            Asock_ConfigureKpx(&g_tls, &g_kpx[1]);
        });
        ::WaitForSingleObject(g_interleave.secondSetRelay, 20000);
    } else if (g_interleave.second != 0 && self == g_interleave.second) {
        ::SetEvent(g_interleave.secondSetRelay);
    }
}

std::uint32_t __wrap_SslASock_SetCommonName(const char* name) {
    const DWORD self = ::GetCurrentThreadId();
    if (g_interleave.second != 0 && self == g_interleave.second) {
        ::WaitForSingleObject(g_interleave.firstPutNameBack, 20000);
    }
    const std::uint32_t result = __real_SslASock_SetCommonName(name);
    if (self == g_interleave.first) ::SetEvent(g_interleave.firstPutNameBack);
    return result;
}
}

TEST(AsockKpxShared, TwoSessionsConfiguringKpxAtOnceKeepTheCommonName) {
    SslState().enabled = 1;
    SslASock_SetRelayHost("gateway.velmora.test", 443, 1);
    SslASock_SetCommonName("cn.velmora.test");
    g_tls.enabled = 1;
    g_tls.relayPort = 443;
    for (KpxSettings& kpx : g_kpx) {
        kpx.kpxPort = 1;
        kpx.hasSecurityTicket = 1;
        std::strcpy(kpx.securityTicket,
                    "ticket");  // "#": the relay host stays, and the layer names its handshakes by it
    }
    g_interleave.secondSetRelay = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_interleave.firstPutNameBack = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_interleave.first = ::GetCurrentThreadId();
    g_interleave.armed = true;
    EXPECT_EQ(Asock_ConfigureKpx(&g_tls, &g_kpx[0]), 0u);
    // Configured in one step, the first session leaves no moment for the second to come in between: it follows.
    if (!g_interleave.secondSession.joinable()) {
        g_interleave.secondSession = std::thread([] { Asock_ConfigureKpx(&g_tls, &g_kpx[1]); });
    }
    g_interleave.secondSession.join();
    char name[kSslRelayHostText] = {};
    SslASock_CopyCommonName(name, sizeof(name));
    EXPECT_STREQ(name, "cn.velmora.test");
    ::CloseHandle(g_interleave.secondSetRelay);
    ::CloseHandle(g_interleave.firstPutNameBack);
}
