// A gateway session whose transport is SOCKS5 spoken over TLS: the KPX client makes its socket for that mode, the
// proxy layer speaks TLS to stunnel and SOCKS5 inside it to Dante, and Dante connects to the plain test gateway, which
// relays to a real HTTP server. run-gateway-tunnel-tests.sh starts every server and passes their ports and logs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/RunSettings.h"
#include "support/kpx/GatewaySetUp.h"
#include "support/tls/TestTlsSettings.h"

namespace {

using namespace run_settings;

// A file of the run script's work folder, read through the drive that maps the host's root.
std::string WorkFile(const std::string& name) {
    std::string path = "Z:" + Setting("QDQEL_TUNNEL_LOGS") + "/" + name;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Waits until the server's log holds the text (servers write their logs as they please).
bool LogShows(const std::string& name, const std::string& text) {
    const ULONGLONG deadline = GetTickCount64() + 15000;
    while (WorkFile(name).find(text) == std::string::npos) {
        if (GetTickCount64() > deadline) return false;
        Sleep(20);
    }
    return true;
}

class TunnelEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kpxtest::StartWinsockForGateway("run-gateway-tunnel-tests.sh"));
        ProxyCfgData proxy{};
        ProxyCfgData_Reset(&proxy, ProxyType::kSslSocksV5);
        proxy.host = _strdup("127.0.0.1");
        proxy.port = Port("QDQEL_TUNNEL_STUNNEL");
        Proxy_SetConfig(&proxy);
        ProxyCfgData_Free(&proxy);

        const SslSettings tls = TestTlsSettings();
        ASSERT_EQ(SslASock_SetConfig(&tls, nullptr, 0), 0U);
        ASSERT_NO_FATAL_FAILURE(kpxtest::TrustGatewayCa());

        KpxSettings settings = kpxtest::GatewaySettings();
        settings.useSocks5OverTls = 1;
        ASSERT_EQ(Kpx_Configure(&settings), 1U);
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new TunnelEnvironment);

// One receive of the session that waits, within a bound, while there is nothing yet.
int Receive(KpxSock* record, char* buffer, int length) {
    for (int turn = 0; turn < 200; ++turn) {
        std::uint32_t type = 0;
        const int got = Kpx_Recv(record, buffer, length, 0, nullptr, &type);
        if (got >= 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return got;
        kpxtest::WaitForBytes(Kpx_GetRealSocket(reinterpret_cast<SOCKET>(record)), 100);
    }
    return -1;
}

// The body of an HTTP/1.0 response read through the session; empty when it did not come whole.
std::string ReadBody(KpxSock* record) {
    std::string response;
    std::vector<char> buffer(4096);
    std::size_t expected = std::string::npos;
    std::size_t bodyStart = 0;
    while (expected == std::string::npos || response.size() < bodyStart + expected) {
        const int got = Receive(record, buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0) {
            ADD_FAILURE() << "receive " << got << " error " << ::WSAGetLastError() << " after " << response.size();
            return "";
        }
        response.append(buffer.data(), static_cast<std::size_t>(got));
        if (expected == std::string::npos) {
            const std::size_t end = response.find("\r\n\r\n");
            const std::size_t length = response.find("Content-Length: ");
            if (end == std::string::npos || length == std::string::npos) continue;
            expected = static_cast<std::size_t>(std::atoll(response.c_str() + length + 16));
            bodyStart = end + 4;
        }
    }
    return response.substr(bodyStart, expected);
}

// The session goes through stunnel and Dante to the gateway, and the file arrives whole and unchanged: each send and
// each receive runs the TLS record once, on the session with the proxy.
TEST(GatewayOverSocks5Tls, ASessionFetchesAFileThroughStunnelAndDante) {
    ConnectionContext context{};
    auto* record = reinterpret_cast<KpxSock*>(Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context));
    ASSERT_NE(reinterpret_cast<SOCKET>(record), INVALID_SOCKET);
    ASSERT_NE(SslFindRecord(record->sock), nullptr) << "the socket is not one of SOCKS5 over TLS";
    const sockaddr_in destination = Loopback(Port("QDQEL_KPX_HTTP_PORT"));
    ASSERT_EQ(Kpx_Connect(record, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)), 0)
        << ::WSAGetLastError() << " " << SslASock_GetLastErrorText(record->sock);
    u_long nonBlocking = 1;
    ::ioctlsocket(record->realSock, FIONBIO, &nonBlocking);

    // Receives until the gateway accepted the session and its relayed connection is open.
    bool open = false;
    for (int turn = 0; turn < 200 && !open; ++turn) {
        open = record->nStatus == KPX_STAT_CONNECTED && record->fTcpProxyConnOpen != 0;
        if (open) break;
        char scratch[64];
        std::uint32_t type = 0;
        if (Kpx_Recv(record, scratch, sizeof(scratch), 0, nullptr, &type) != -1 ||
            ::WSAGetLastError() != WSAEWOULDBLOCK) {
            break;
        }
        kpxtest::WaitForBytes(record->realSock, 100);
    }
    ASSERT_TRUE(open) << "status " << record->nStatus << " error " << ::WSAGetLastError();
    const std::string request = "GET /blob.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(Kpx_Send(record, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()))
        << ::WSAGetLastError();
    const std::string served = WorkFile("www/blob.bin");
    ASSERT_EQ(served.size(), 524288U);
    const std::string body = ReadBody(record);
    EXPECT_EQ(body.size(), served.size());
    EXPECT_TRUE(body == served);
    EXPECT_EQ(Kpx_CloseSocket(record), 0);

    // The proxies carried it: stunnel handed the TLS session's stream to Dante, which connected to the gateway.
    EXPECT_TRUE(LogShows("stunnel.log", "Service [socks] connected remote server"));
    EXPECT_TRUE(LogShows("danted.log", "127.0.0.1." + std::to_string(Port("QDQEL_KPX_GATEWAY_PORT"))));
}

}  // namespace
