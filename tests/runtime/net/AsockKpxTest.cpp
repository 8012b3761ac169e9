// The KPX layer and the TLS layer are replaced at link time (see CMakeLists.txt), so that the facade's part can be
// watched on its own.
#include "runtime/net/AsockKpx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/net/NetSettingsRecords.h"

namespace {

struct Layers {
    std::int32_t kpxPort = -1;
    std::uint32_t configureAnswer = 1;
    const KpxSettings* configured = nullptr;
    std::string commonName = "gateway.example";
    std::string relayHost;
    std::uint16_t relayPort = 0;
    std::uint32_t relayForced = 0;
    ConnectionContext* socketContext = nullptr;
} g_layers;

}  // namespace

extern "C" {
std::int32_t __wrap_Kpx_GetPort() { return g_layers.kpxPort; }
std::uint32_t __wrap_Kpx_Configure(const KpxSettings* settings) {
    g_layers.configured = settings;
    return g_layers.configureAnswer;
}
void __wrap_SslASock_SetRelayHost(const char* host, std::uint16_t port, std::uint32_t forced) {
    g_layers.relayHost = host;
    g_layers.relayPort = port;
    g_layers.relayForced = forced;
    g_layers.commonName.clear();  // the relay change forgets the name, as the TLS layer may
}
void __wrap_SslASock_SetRelayHostKeepingCommonName(const char* host, std::uint16_t port, std::uint32_t forced) {
    g_layers.relayHost = host;
    g_layers.relayPort = port;
    g_layers.relayForced = forced;
}
SOCKET __wrap_Kpx_Socket(int, int, int, ConnectionContext* context) {
    g_layers.socketContext = context;
    ::WSASetLastError(WSAEWOULDBLOCK);
    return 42;
}
}

namespace {

class AsockKpx : public ::testing::Test {
protected:
    void SetUp() override {
        g_layers = Layers{};
        tls_.enabled = 1;
        tls_.relayPort = 8443;
        kpx_.kpxPort = 1;
    }

    SslSettings tls_{};
    KpxSettings kpx_{};
};

TEST_F(AsockKpx, RelayPointsAtTheKpxPortAndKeepsTheCommonName) {
    g_layers.kpxPort = 2598;
    EXPECT_EQ(Asock_ConfigureKpx(&tls_, &kpx_), 0u);
    EXPECT_EQ(kpx_.overridePort, 8443);
    EXPECT_EQ(g_layers.relayHost, "!");
    EXPECT_EQ(g_layers.relayPort, 8443);
    EXPECT_EQ(g_layers.relayForced, 1u);
    EXPECT_EQ(g_layers.commonName, "gateway.example");
    EXPECT_EQ(g_layers.configured, &kpx_);
}

TEST_F(AsockKpx, SecurityTicketAsksForTheDirectHandshake) {
    g_layers.kpxPort = 2598;
    kpx_.hasSecurityTicket = 1;
    std::strcpy(kpx_.securityTicket, "ticket");
    EXPECT_EQ(Asock_ConfigureKpx(&tls_, &kpx_), 0u);
    EXPECT_EQ(g_layers.relayHost, "#");

    kpx_.securityTicket[0] = '\0';  // the flag alone is not enough
    EXPECT_EQ(Asock_ConfigureKpx(&tls_, &kpx_), 0u);
    EXPECT_EQ(g_layers.relayHost, "!");
}

TEST_F(AsockKpx, RelayStaysWithoutTlsWithoutKpxOrWithoutAPort) {
    struct Case {
        std::uint32_t tlsEnabled;
        std::uint32_t kpxInUse;
        std::int32_t kpxPort;
    };
    for (const Case c : {Case{0, 1, 2598}, Case{1, 0, 2598}, Case{1, 1, -1}}) {
        g_layers = Layers{};
        g_layers.kpxPort = c.kpxPort;
        tls_.enabled = c.tlsEnabled;
        kpx_.kpxPort = c.kpxInUse;
        kpx_.overridePort = 0;
        EXPECT_EQ(Asock_ConfigureKpx(&tls_, &kpx_), 0u);
        EXPECT_TRUE(g_layers.relayHost.empty());
        EXPECT_EQ(kpx_.overridePort, 0);
        EXPECT_EQ(g_layers.configured, &kpx_);  // the KPX layer is configured all the same
    }
}

TEST_F(AsockKpx, RefusedConfigurationGivesTheFacadeCode) {
    g_layers.configureAnswer = 0;
    EXPECT_EQ(Asock_ConfigureKpx(&tls_, &kpx_), 1000u);
    EXPECT_EQ(Asock_ConfigureKpx(&tls_, nullptr), 0u);
}

TEST_F(AsockKpx, SocketsWithoutAContextGetTheZeroFilledOne) {
    ::WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(Asock_KpxSocketEx(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr), 42u);
    EXPECT_EQ(g_layers.socketContext, Asock_NoConnection());

    ConnectionContext own{};
    own.connection = 3;
    EXPECT_EQ(Asock_KpxSocketEx(AF_INET, SOCK_STREAM, IPPROTO_TCP, &own), 42u);
    EXPECT_EQ(g_layers.socketContext, &own);

    EXPECT_EQ(Asock_KpxSocketNoClear(AF_INET, SOCK_STREAM, IPPROTO_TCP), 42u);
    EXPECT_EQ(g_layers.socketContext, Asock_NoConnection());
    // The process's one connection context for sockets made without one is all zero, padding included.
    const auto* bytes = reinterpret_cast<const unsigned char*>(Asock_NoConnection());
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(ConnectionContext), [](unsigned char byte) { return byte == 0; }));
}

}  // namespace
