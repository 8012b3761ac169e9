// Datagrams through SOCKS5 UDP associate: echoed through Dante, and the relay header checked against a relay of the
// test's own behind a scripted control connection.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/Proxy/Proxy_Socks5.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/GuardedBuffer.h"
#include "support/proxy/LoopbackPeers.h"

namespace {

using proxytest::Loopback;
using proxytest::PeerStep;
using proxytest::ScriptedPeer;

TransportConnection g_udpConnection{};

// A UDP socket of the test's own on 127.0.0.1 (or another loopback address).
class UdpPort {
public:
    explicit UdpPort(std::uint32_t address = INADDR_LOOPBACK) : socket_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
        sockaddr_in local = Loopback(0);
        local.sin_addr.s_addr = htonl(address);
        if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) ADD_FAILURE() << "bind";
        int length = sizeof(address_);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address_), &length);
        const DWORD wait = 5000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof(wait));
    }
    ~UdpPort() { closesocket(socket_); }
    UdpPort(const UdpPort&) = delete;
    UdpPort& operator=(const UdpPort&) = delete;

    SOCKET Get() const { return socket_; }
    const sockaddr_in& Address() const { return address_; }
    std::uint16_t Port() const { return ntohs(address_.sin_port); }

    std::string Receive(sockaddr_in* from) {
        char buffer[2048];
        int length = sizeof(*from);
        const int n = recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(from), &length);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    void SendTo(const std::string& bytes, const sockaddr_in& to) {
        sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
    }

private:
    SOCKET socket_;
    sockaddr_in address_{};
};

// Echoes every datagram back to its sender until destroyed.
class UdpEcho {
public:
    UdpEcho() {
        worker_ = std::thread([this] {
            while (!stopping_) {
                sockaddr_in from{};
                const std::string datagram = port_.Receive(&from);
                if (!datagram.empty() && !stopping_) port_.SendTo(datagram, from);
            }
        });
    }
    ~UdpEcho() {
        stopping_ = true;
        UdpPort wake;
        wake.SendTo("", port_.Address());
        worker_.join();
    }
    UdpEcho(const UdpEcho&) = delete;
    UdpEcho& operator=(const UdpEcho&) = delete;
    sockaddr_in Address() const { return port_.Address(); }

private:
    UdpPort port_;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

void ConfigureSocks5(std::uint16_t port) {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kSocksV5);
    data.port = port;
    data.host = _strdup("127.0.0.1");
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
}

class DatagramSocket {
public:
    DatagramSocket() : handle_(Proxy_Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &g_udpConnection)) {}
    ~DatagramSocket() { Proxy_CloseSocket(handle_); }
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;
    TransportHandle Get() const { return handle_; }

    int Bind() {
        const sockaddr_in local = Loopback(0);
        const int result = Proxy_Bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        const int error = WSAGetLastError();
        // A datagram that never comes fails the test instead of hanging it.
        const DWORD wait = 10000;
        setsockopt(Proxy_GetRealSocket(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
                   sizeof(wait));
        WSASetLastError(error);
        return result;
    }
    int SendTo(const std::string& bytes, const sockaddr_in& to) {
        return Proxy_SendTo(handle_, bytes.data(), static_cast<int>(bytes.size()), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    int RecvFrom(char* buffer, int length, sockaddr_in* from) {
        int fromLength = sizeof(*from);
        return Proxy_RecvFrom(handle_, buffer, length, 0, reinterpret_cast<sockaddr*>(from), &fromLength);
    }
    sockaddr_in LocalAddress() const {
        sockaddr_in local{};
        int length = sizeof(local);
        getsockname(Proxy_GetRealSocket(handle_), reinterpret_cast<sockaddr*>(&local), &length);
        return local;
    }

private:
    TransportHandle handle_;
};

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

std::string PortBytes(std::uint16_t port) { return Bytes({port >> 8, port & 0xFF}); }

TEST(Socks5Udp, DatagramsAreEchoedIntactThroughDante) {
    const char* dante = std::getenv("PROXY_TEST_DANTE");
    ASSERT_NE(dante, nullptr) << "run this program through run-proxy-tests.sh";
    ConfigureSocks5(static_cast<std::uint16_t>(std::atoi(dante)));
    Socks5_SetUdpRebindWait(300);  // Dante keeps its first association and never answers a second one
    UdpEcho echo;
    DatagramSocket socket;
    ASSERT_EQ(socket.Bind(), 0) << WSAGetLastError();

    for (const std::size_t size : {1u, 512u, 1400u}) {
        std::string payload(size, '\0');
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>((i * 7 + size) & 0xFF);
        ASSERT_EQ(socket.SendTo(payload, echo.Address()), static_cast<int>(size));
        char buffer[2048] = {};
        sockaddr_in from{};
        ASSERT_EQ(socket.RecvFrom(buffer, sizeof(buffer), &from), static_cast<int>(size)) << WSAGetLastError();
        EXPECT_EQ(std::string(buffer, size), payload);
        EXPECT_EQ(from.sin_port, echo.Address().sin_port);  // the sender, not the relay
        EXPECT_EQ(from.sin_addr.s_addr, echo.Address().sin_addr.s_addr);
    }
    Socks5_SetUdpRebindWait(1000);
}

// A control connection that accepts the association and names `relay`; it then swallows the second ASSOCIATE.
std::vector<PeerStep> AssociateSteps(const UdpPort& relay) {
    return {{4, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 127, 0, 0, 1}) + PortBytes(relay.Port())}, {10, ""}};
}

TEST(Socks5Udp, TheRelayHeaderIsAddedAndTakenOffAndBadDatagramsAreRefused) {
    UdpPort relay;
    ScriptedPeer control(AssociateSteps(relay), false);
    ConfigureSocks5(control.Port());
    Socks5_SetUdpRebindWait(50);
    DatagramSocket socket;
    ASSERT_EQ(socket.Bind(), 0) << WSAGetLastError();

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(5000);
    inet_pton(AF_INET, "198.51.100.4", &destination.sin_addr);
    EXPECT_EQ(socket.SendTo("abc", destination), 3);  // the caller's length, not header and all
    sockaddr_in client{};
    EXPECT_EQ(relay.Receive(&client), Bytes({0, 0, 0, 1, 0xC6, 0x33, 0x64, 0x04, 0x13, 0x88}) + "abc");
    EXPECT_EQ(client.sin_port, socket.LocalAddress().sin_port);

    // A name longer than the header's length byte can carry: nothing reaches the relay.
    const addrinfo* fake = _Proxy_GetFakeAddressInfoForHostname(std::string(256, 'n').c_str());
    ASSERT_NE(fake, nullptr);
    sockaddr_in longName{};
    std::memcpy(&longName, fake->ai_addr, sizeof(longName));
    longName.sin_port = htons(53);
    EXPECT_EQ(socket.SendTo("lost", longName), -1);
    EXPECT_EQ(WSAGetLastError(), 1200008);
    // Lengths near the largest count: refused whole before a size is added to them, and nothing is read beyond the
    // caller's buffer.
    GuardedBuffer guarded(16);
    ASSERT_TRUE(guarded.Ready());
    for (const int length : {INT_MAX, INT_MAX - 300, 65507}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Proxy_SendTo(socket.Get(), guarded.Tail(16, 'g'), length, 0,
                               reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)),
                  -1);
        EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    }
    EXPECT_EQ(socket.SendTo("def", destination), 3);
    EXPECT_EQ(relay.Receive(&client), Bytes({0, 0, 0, 1, 0xC6, 0x33, 0x64, 0x04, 0x13, 0x88}) + "def");
    Proxy_FreeAddressMaps();

    const std::string header = Bytes({0, 0, 0, 1, 0xC6, 0x33, 0x64, 0x04, 0x13, 0x88});
    char buffer[16] = {};
    sockaddr_in from{};
    relay.SendTo(header + "hello", client);
    EXPECT_EQ(socket.RecvFrom(buffer, sizeof(buffer), &from), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // A caller's length near the largest count takes the datagram as any other.
    relay.SendTo(header + "large", client);
    EXPECT_EQ(socket.RecvFrom(buffer, INT_MAX, &from), 5);
    EXPECT_EQ(std::string(buffer, 5), "large");
    EXPECT_EQ(from.sin_addr.s_addr, destination.sin_addr.s_addr);
    EXPECT_EQ(from.sin_port, htons(5000));

    struct Refused {
        std::string datagram;
        int length;
        int error;
    };
    const Refused refused[] = {
        {Bytes({0, 1, 0, 1, 0xC6, 0x33, 0x64, 0x04, 0x13, 0x88}) + "x", 16, 1200008},  // RSV not zero
        {Bytes({0, 0, 0, 3, 1, 'a', 0, 80}) + "x", 16, 1200008},                       // a name from the relay
        {Bytes({0, 0, 0, 1, 0xC6, 0x33}), 16, 1200008},                                // cut header
        {header + "0123456789", 4, WSAEMSGSIZE},                                       // longer than the buffer
    };
    for (const Refused& r : refused) {
        relay.SendTo(r.datagram, client);
        EXPECT_EQ(socket.RecvFrom(buffer, r.length, &from), -1);
        EXPECT_EQ(WSAGetLastError(), r.error);
    }

    relay.SendTo(Bytes({0, 0, 1, 1, 0xC6, 0x33, 0x64, 0x04, 0x13, 0x88}) + "frag", client);
    EXPECT_EQ(socket.RecvFrom(buffer, sizeof(buffer), &from), 0);  // a fragment is consumed

    Socks5_SetUdpRebindWait(1000);
}

TEST(Socks5Udp, AnAssociationThatIsCutOrRefusedFails) {
    UdpPort relay;
    const std::vector<std::vector<PeerStep>> scripts = {
        {{4, Bytes({5, 0})}, {10, Bytes({5, 1, 0})}},                      // refused
        {{4, Bytes({5, 0})}, {10, Bytes({5, 0})}},                         // head cut
        {{4, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 9, 1, 2, 3, 4})}},       // unknown address type
        {{4, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 127, 0})}},           // address cut
        {{4, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 127, 0, 0, 1, 9})}},  // port cut
    };
    for (const auto& script : scripts) {
        ScriptedPeer control(script, true);
        ConfigureSocks5(control.Port());
        DatagramSocket socket;
        EXPECT_EQ(socket.Bind(), -1);
        EXPECT_EQ(WSAGetLastError(), 1200008);
        control.Wait();
    }
}

TEST(Socks5Udp, HeadersNameTheDestinationAndCutHeadersAreMalformed) {
    const std::string v4 = Bytes({0, 0, 0, 1, 0xC6, 0x33, 0x64, 0x04, 0x13, 0x88, 'p'});
    char text[64] = {};
    std::uint16_t port = 0;
    std::uint32_t type = 0;
    EXPECT_EQ(DecodeUdpHeader(reinterpret_cast<const std::uint8_t*>(v4.data()), 11, text, sizeof(text), &port, &type),
              10);
    EXPECT_STREQ(text, "198.51.100.4");
    EXPECT_EQ(port, 5000);
    EXPECT_EQ(type, 1u);

    std::string v6 = Bytes({0, 0, 0, 4}) + std::string(15, '\0') + Bytes({1, 0x1F, 0x90});
    EXPECT_EQ(DecodeUdpHeader(reinterpret_cast<const std::uint8_t*>(v6.data()), 22, text, sizeof(text), &port, &type),
              22);
    EXPECT_STREQ(text, "::1");
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(DecodeUdpHeader(reinterpret_cast<const std::uint8_t*>(v6.data()), 21, text, sizeof(text), &port, &type),
              -1);
    EXPECT_EQ(DecodeUdpHeader(reinterpret_cast<const std::uint8_t*>(v4.data()), 2, text, sizeof(text), &port, &type),
              -1);
}

}  // namespace
