// TLS sockets of the layer against real openssl servers, connected directly through the proxy layer. The kit's run
// script makes the certificates, starts the servers on free loopback ports and passes their ports and the
// certificate folder in the environment.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"
#include "support/GuardedBuffer.h"
#include "tls/LayerFixture.h"

// While a race test runs, each close of a proxy-layer socket gives the other threads time before its caller goes on,
// so that a socket made meanwhile can take the closed one's handle as the layer's own close runs.
std::atomic<bool> g_slowCloses{false};
extern "C" int __real__Z17Proxy_CloseSockety(TransportHandle socket);
extern "C" int __wrap__Z17Proxy_CloseSockety(TransportHandle socket) {
    const int result = __real__Z17Proxy_CloseSockety(socket);
    if (g_slowCloses) ::Sleep(1);
    return result;
}

namespace {

using namespace layer_fixture;

class LayerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { StartDirectLayer(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LayerEnvironment);

using Connection = LayerConnection;

std::vector<std::string> g_kitSteps;
void RecordKitStep(const char* text) { g_kitSteps.emplace_back(text); }

// Connects on several threads at once, each with a name of its own: every context starts its handshake for the
// name its own connect bound.
TEST(TlsLayer, EachContextKeepsTheNameItsConnectBound) {
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    constexpr int kBindings = 20;  // a context may be bound again before its handshake; the last binding counts
    std::vector<SslSocketRecord*> records(kThreads * kRecords, nullptr);
    for (SslSocketRecord*& record : records) record = _SslASock_NewRecord(IPPROTO_TCP);
    std::atomic<int> ready{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < kBindings; ++round) {
                for (int i = t * kRecords; i < (t + 1) * kRecords; ++i) {
                    const std::string name = "host" + std::to_string(i) + ".example";
                    if (records[i] == nullptr || SslApplyPolicy(records[i], name.c_str()) != 0) ++refused;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);
    setTracingFunction(RecordKitStep);
    int wrong = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_NE(records[i], nullptr) << i;
        g_kitSteps.clear();
        std::uint8_t output[4096];
        std::uint64_t length = sizeof(output);
        doClientHandshake(records[i]->context, nullptr, 0, output, &length);
        const std::string started = "handshake started for host" + std::to_string(i) + ".example";
        bool found = false;
        for (const std::string& step : g_kitSteps) found = found || step == started;
        if (!found) ++wrong;
        SslDeleteRecord(records[i]);
    }
    setTracingFunction(Ssl_TracingFunction);
    EXPECT_EQ(wrong, 0);
}

TEST(TlsLayer, ABodyOfManyFullRecordsArrivesIntactInSmallPieces) {
    Connection connection(Port("QDQEL_TLS_PORT_BODY"));
    ASSERT_EQ(connection.result, 0) << connection.error << " " << SslASock_GetLastErrorText(connection.socket);
    ASSERT_NO_FATAL_FAILURE(
        ExpectWholeBodyInPieces([&](char* buffer, std::uint32_t size) { return connection.Receive(buffer, size); }));
    char buffer[16384];
    EXPECT_EQ(connection.Receive(buffer, sizeof(buffer)), 0);  // the server's close
    EXPECT_EQ(SslASock_Recv(connection.socket, buffer, sizeof(buffer), 0, nullptr), 0);
}

TEST(TlsLayer, KeepsTheSessionFactsAndTheServersCertificate) {
    Connection connection(Port("QDQEL_TLS_PORT_GOOD"));
    ASSERT_EQ(connection.result, 0) << connection.error << " " << SslASock_GetLastErrorText(connection.socket);
    SslASock_StoreConnectionInfoProperties(connection.socket);
    EXPECT_GE(SslASock_GetLastBitStrength(), 128);
    EXPECT_GT(SslASock_GetLastPacketOverhead(), 0);
    EXPECT_STREQ(SslASock_GetNegotiatedProtocolVersion(), SslASock_GetProtocolVersion(connection.socket));
    EXPECT_NE(std::string(SslASock_GetNegotiatedProtocolVersion()).find("1.2"), std::string::npos)
        << SslASock_GetNegotiatedProtocolVersion();
    EXPECT_STRNE(SslASock_GetNegotiatedCipherSuite(), "Unknown");
    EXPECT_STRNE(SslASock_GetNegotiatedCipherSuite(), "");
    EXPECT_STRNE(SslASock_GetLastComplianceMode(), "");
    EXPECT_EQ(SslASock_GetPeerCertificateCount(connection.socket), 1U);

    ExpectServerCertificateFiles();
}

TEST(TlsLayer, SendsAndReceivesOnOneSession) {
    Connection connection(Port("QDQEL_TLS_PORT_ECHO"));
    ASSERT_EQ(connection.result, 0) << connection.error;
    EXPECT_EQ(SslASock_Send(connection.socket, "", 0, 0, 0, 0), 0);
    const char line[] = "record layer\n";
    ASSERT_EQ(SslASock_Send(connection.socket, line, sizeof(line) - 1, 0, 0, 0), static_cast<int>(sizeof(line) - 1));
    std::string echoed;
    char buffer[64];
    while (echoed.find('\n') == std::string::npos) {
        int got = connection.Receive(buffer, sizeof(buffer));
        ASSERT_GT(got, 0);
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(echoed, "reyal drocer\n");
}

// A loopback listener that takes one connection and closes it at once.
class ClosingListener {
public:
    ClosingListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = Loopback(0);
        int length = sizeof(address);
        ready_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                 ::listen(listener_, 1) == 0;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            SOCKET accepted = ::accept(listener_, nullptr, nullptr);
            if (accepted != INVALID_SOCKET) ::closesocket(accepted);
        });
    }
    ~ClosingListener() {
        ::closesocket(listener_);
        thread_.join();
    }
    std::uint16_t Port() const { return port_; }
    bool Ready() const { return ready_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    bool ready_ = false;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::uint16_t ClosedPort() {
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Loopback(0);
    int length = sizeof(address);
    bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::closesocket(probe);
    return bound ? ntohs(address.sin_port) : 0;
}

TEST(TlsLayer, RefusesEachBadPeerWithItsCodeAndTextAndSendsNoApplicationByte) {
    ClosingListener closing;
    ASSERT_TRUE(closing.Ready());
    const std::uint16_t closedPort = ClosedPort();
    ASSERT_NE(closedPort, 0);
    struct Case {
        const char* what;
        std::uint16_t port;
        std::uint32_t revocation;
        std::uint32_t code;
        const char* text;  // the start of the socket's error text; null: the code's own sentence
    };
    const Case cases[] = {
        {"wrong name", Port("QDQEL_TLS_PORT_UNLISTED"), SslRevocation::kNoCheck, 1000045, "SSL Error 45: "},
        {"unknown issuer", Port("QDQEL_TLS_PORT_OTHER_CA"), SslRevocation::kNoCheck, 1000041, "SSL Error 41: "},
        {"unknown issuer with its chain", Port("QDQEL_TLS_PORT_OTHER_CA_CHAIN"), SslRevocation::kNoCheck, 1000041,
         "SSL Error 41: "},
        {"expired", Port("QDQEL_TLS_PORT_EXPIRED"), SslRevocation::kNoCheck, 1000042, "SSL Error 42: "},
        {"revoked", Port("QDQEL_TLS_PORT_REVOKED"), SslRevocation::kFullAccess, 1000043, "SSL Error 43: "},
        {"closed port", closedPort, SslRevocation::kNoCheck, SslError::kRefused, nullptr},
        {"close during the handshake", closing.Port(), SslRevocation::kNoCheck, SslError::kRefused, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SslASock_SetRevocationPolicy(c.revocation), 0U);
        Connection connection(c.port);
        ASSERT_NE(connection.socket, INVALID_SOCKET);
        EXPECT_EQ(connection.result, SOCKET_ERROR);
        EXPECT_EQ(static_cast<std::uint32_t>(connection.error), c.code);
        std::string text = SslASock_GetLastErrorText(connection.socket);
        if (c.text != nullptr) {
            EXPECT_EQ(text.rfind(c.text, 0), 0U) << text;
            EXPECT_GT(text.size(), std::strlen(c.text)) << text;
        } else {
            EXPECT_STRNE(SslASock_ErrorCodeToText(c.code), SslASock_ErrorCodeToText(0));
        }
        // Nothing of the caller's reaches the wire: the send is refused and no application record went out.
        EXPECT_EQ(SslASock_Send(connection.socket, "secret", 6, 0, 0, 0), SOCKET_ERROR);
        SslSocketRecord* record = SslFindRecord(connection.socket);
        ASSERT_NE(record, nullptr);
        EXPECT_LT(record->stage, SslStage::kDataSent);
    }
    SslASock_SetRevocationPolicy(SslRevocation::kNoCheck);
}

TEST(TlsLayer, HandlesThatAreNotTlsSocketsAreRefused) {
    char buffer[4];
    EXPECT_EQ(SslASock_CloseSocket(12345), SOCKET_ERROR);
    EXPECT_EQ(::WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(SslASock_Recv(12345, buffer, sizeof(buffer), 0, nullptr), SOCKET_ERROR);
    EXPECT_EQ(::WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(SslASock_Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 1), INVALID_SOCKET);
    EXPECT_EQ(::WSAGetLastError(), WSAESOCKTNOSUPPORT);
}

TEST(TlsLayer, AMultiplexedRelayOpensTheWayToTheDestinationAndKeepsTheBytesBehindItsReply) {
    SslASock_SetRelayHost("localhost", Port("QDQEL_TLS_PORT_RELAY"), 1);
    TransportConnection transport{};
    SOCKET socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 0);
    ASSERT_NE(socket, INVALID_SOCKET) << ::WSAGetLastError();
    sockaddr_in destination = Loopback(443);
    destination.sin_addr.s_addr = htonl(0xC0000207);  // 192.0.2.7, never dialled: the relay is
    int result = SslASock_Connect(socket, reinterpret_cast<sockaddr*>(&destination), sizeof(destination), 0);
    EXPECT_EQ(result, 0) << ::WSAGetLastError() << " " << SslASock_GetLastErrorText(socket);
    if (result == 0) {
        char buffer[64];
        std::string received;
        while (received.size() < 28) {
            int got = SslASock_Recv(socket, buffer, sizeof(buffer), 0, nullptr);
            if (got < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(SslASock_GetRealSocket(socket), &readable);
                timeval wait{5, 0};
                ASSERT_EQ(::select(0, &readable, nullptr, nullptr, &wait), 1);
                continue;
            }
            ASSERT_GT(got, 0) << ::WSAGetLastError();
            received.append(buffer, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(received, "first bytes behind the reply");
        const std::string request = ReadKitFile("relay-request.bin");
        EXPECT_EQ(request, std::string("\x05\x01\x00\x03\x09"
                                       "192.0.2.7\x01\xBB",
                                       16));
    }
    EXPECT_EQ(SslASock_CloseSocket(socket), 0);
    SslASock_SetRelayHost("!", 0, 1);
}

TEST(TlsLayer, ASocketMadeWithTlsOnIsReleasedWholeWhenClosedAfterTlsWentOff) {
    TransportConnection transport{};
    SOCKET socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 1);
    ASSERT_NE(socket, INVALID_SOCKET);
    ASSERT_NE(SslFindRecord(socket), nullptr);
    SslState().enabled = 0;
    EXPECT_EQ(SslASock_CloseSocket(socket), 0);
    SslState().enabled = 1;
    EXPECT_EQ(SslFindRecord(socket), nullptr);
}

// A SOCKS5-over-TLS socket's connect checks the caller's address as every TLS socket's does: an IPv6 family in an
// IPv4-sized address, its end at a guard page, is refused before the proxy layer reads it.
TEST(TlsLayer, ASocks5OverTlsConnectRefusesAnAddressShorterThanItsFamily) {
    TransportConnection transport{};
    const SOCKET socket = SslASocks5_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 1);
    ASSERT_NE(socket, INVALID_SOCKET);
    GuardedBuffer guarded(sizeof(sockaddr_in));
    ASSERT_TRUE(guarded.Ready());
    auto* address = reinterpret_cast<sockaddr*>(guarded.Tail(sizeof(sockaddr_in), 0));
    address->sa_family = AF_INET6;
    EXPECT_EQ(SslASock_Connect(socket, address, sizeof(sockaddr_in), 0), SOCKET_ERROR);
    EXPECT_EQ(::WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(SslASock_CloseSocket(socket), 0);
}

// Sockets made and closed on many threads at once: a close takes out its own socket's record and never one that
// another thread made meanwhile under a handle of the same value.
TEST(TlsLayer, ClosesOnManyThreadsTakeOutOnlyTheirOwnRecords) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    g_slowCloses = true;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&lost] {
            TransportConnection transport{};
            for (int round = 0; round < kRounds; ++round) {
                const SOCKET socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 1);
                if (socket == INVALID_SOCKET) {
                    ++lost;
                    continue;
                }
                if (SslASock_GetLowerSocket(socket) != socket) ++lost;
                if (SslASock_CloseSocket(socket) != 0) ++lost;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    g_slowCloses = false;
    EXPECT_EQ(lost.load(), 0);
}

// A count that the layer cannot return as a result is refused before the record loop reads it: the caller's buffer
// ends at a guard page, and the server's answer waits whole for a sound receive.
TEST(TlsLayer, ACountBeyondTheLargestResultIsRefusedOnAConnectedSocket) {
    Connection connection(Port("QDQEL_TLS_PORT_ECHO"));
    ASSERT_EQ(connection.result, 0) << connection.error;
    const std::string line = "guarded\n";
    ASSERT_EQ(SslASock_Send(connection.socket, line.data(), static_cast<std::uint32_t>(line.size()), 0, 0, 0),
              static_cast<int>(line.size()));
    GuardedBuffer guarded(16);
    ASSERT_TRUE(guarded.Ready());
    for (const std::uint32_t length : {0x80000000U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(length);
        char* buffer = guarded.Tail(4, 'c');
        EXPECT_EQ(SslASock_Recv(connection.socket, buffer, length, 0, nullptr), SOCKET_ERROR);
        EXPECT_EQ(::WSAGetLastError(), WSAEINVAL);
        EXPECT_EQ(SslASock_Send(connection.socket, buffer, length, 0, 0, 0), SOCKET_ERROR);
        EXPECT_EQ(::WSAGetLastError(), WSAEINVAL);
        EXPECT_EQ(std::string(buffer, 4), "cccc");
    }
    std::string answer;
    char buffer[64];
    while (answer.size() < line.size()) {
        const int got = connection.Receive(buffer, sizeof(buffer));
        ASSERT_GT(got, 0) << ::WSAGetLastError();
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(answer, "dedraug\n");
}

}  // namespace
