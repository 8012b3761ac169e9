// The transport sockets: handle rules, address helpers and the process-wide UDP modes.
#include <gtest/gtest.h>

#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DriverCommon.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "support/proxy/LoopbackPeers.h"

namespace {

TEST(Transport, InvalidHandlesFailWithoutTouchingAnything) {
    for (const TransportHandle bad : {TransportHandle{0}, kInvalidTransport}) {
        EXPECT_EQ(TransportInterface_CloseSocket(bad), -1);
        EXPECT_EQ(TransportInterface_Send(bad, "x", 1, 0, 0, 0), -1);
        EXPECT_EQ(TransportInterface_Recv(bad, nullptr, 0, 0, nullptr), -1);
        EXPECT_EQ(TransportInterface_IsTcpSocket(bad), 0u);
        EXPECT_EQ(TransportInterface_GetQueuedIo(bad), 0u);
        EXPECT_EQ(TransportInterface_GetRealSocket(bad), INVALID_SOCKET);
    }
}

TEST(Transport, SocketsAreMadeClosedAndNeedAConnectionToReceive) {
    proxytest::StartWinsock();
    EXPECT_EQ(TransportInterface_Socket(12345, SOCK_STREAM, 0, nullptr), kInvalidTransport);
    const TransportHandle socket = TransportInterface_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr);
    ASSERT_NE(socket, kInvalidTransport);
    EXPECT_EQ(TransportInterface_IsTcpSocket(socket), 1u);
    EXPECT_EQ(TransportInterface_IsUdtSocket(socket), 0u);
    char buffer[4];
    std::uint32_t reliability = 7;
    EXPECT_EQ(TransportInterface_Recv(socket, buffer, sizeof(buffer), 0, &reliability), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(reliability, 0u);
    EXPECT_EQ(TransportInterface_CloseSocket(socket), 0);

    // Queued I/O with the engine's queues empty asks the caller to come back later.
    TransportConnection connection{};
    connection.queueActive = 1;
    const TransportHandle queued = TransportInterface_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection);
    TransportInterface_SetQueuedIo(queued, 1);
    EXPECT_EQ(TransportInterface_Send(queued, "abc", 3, 0, 0, 0), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(TransportInterface_Recv(queued, buffer, sizeof(buffer), 0, nullptr), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(TransportInterface_HasQueuedData(queued), 0u);
    EXPECT_EQ(TransportInterface_CloseSocket(queued), 0);
}

TEST(Transport, AddressHelpersKnowOnlyTheInternetFamilies) {
    sockaddr_in v4 = proxytest::Loopback(1080);
    EXPECT_EQ(TransportInterface_GetSockaddrPort(reinterpret_cast<sockaddr*>(&v4)), 1080);
    TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&v4), 443);
    EXPECT_EQ(ntohs(v4.sin_port), 443);
    EXPECT_EQ(TransportInterface_GetSockaddrAddress(reinterpret_cast<sockaddr*>(&v4)), &v4.sin_addr);

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    EXPECT_EQ(TransportInterface_GetSockaddrAddress(reinterpret_cast<sockaddr*>(&v6)), &v6.sin6_addr);

    sockaddr other{};
    other.sa_family = AF_UNIX;
    other.sa_data[0] = 0x12;
    EXPECT_EQ(TransportInterface_GetSockaddrPort(&other), 0);
    TransportInterface_SetSockaddrPort(&other, 80);
    EXPECT_EQ(other.sa_data[0], 0x12);
    EXPECT_EQ(other.sa_data[1], 0);
    EXPECT_EQ(TransportInterface_GetSockaddrAddress(&other), nullptr);
    EXPECT_EQ(TransportInterface_GetSockaddrAddress(nullptr), nullptr);
}

TEST(Transport, UdpModePairs) {
    struct Case {
        std::uint32_t first, second, enabled, secondOn, notDefault, firstOn;
    };
    const Case cases[] = {
        {2, 0, 1, 0, 1, 1},
        {0, 3, 1, 1, 1, 0},
        {0, 1, 0, 0, 1, 0},
        {1, 2, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        TransportInterface_SetUdpModes(c.first, c.second);
        EXPECT_EQ(TransportInterface_IsUdpEnabled(), c.enabled) << c.first << "," << c.second;
        EXPECT_EQ(TransportInterface_IsUdpSecondModeOn(), c.secondOn) << c.first << "," << c.second;
        EXPECT_EQ(TransportInterface_IsUdpModeNotDefault(), c.notDefault) << c.first << "," << c.second;
        EXPECT_EQ(TransportInterface_IsUdpFirstModeOn(), c.firstOn) << c.first << "," << c.second;
    }
}

TEST(SocksCodecs, FieldsAreWrittenHighByteFirst) {
    std::uint8_t bytes[16] = {};
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0x0A010203);
    EXPECT_EQ(Socks_PutAddr(bytes, reinterpret_cast<sockaddr*>(&v4)), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{10, 1, 2, 3}));
    sockaddr other{};
    other.sa_family = AF_UNIX;
    std::uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(Socks_PutAddr(untouched, &other), 0);
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(Socks_PutPort(bytes, 1080), 2);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[1], 0x38);
    std::uint16_t port = 0;
    Socks_GetPort(bytes, &port);
    EXPECT_EQ(port, 1080);
    EXPECT_EQ(ProxySocks4SocketImpl(SOCK_DGRAM), nullptr);
    EXPECT_STREQ(ProxySocks4SocketImpl(SOCK_STREAM)->getName(nullptr), "SOCKS v4a (TCP)");
    EXPECT_STREQ(ProxyNullSocketImpl()->getName(nullptr), "Direct");
}

}  // namespace
