#include "runtime/net/SocketError.h"

#include <gtest/gtest.h>

#include "runtime/Owners.h"

namespace {

class SocketError : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data_), 0); }
    void TearDown() override { ::WSACleanup(); }

private:
    WSADATA data_{};
};

TEST_F(SocketError, ThreadBitSetsTheThreadErrorOnly) {
    const UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(socket);
    ::WSASetLastError(0);
    Net_SetSocketError(socket.Get(), WSAECONNRESET, NetErrorTarget::kThread);
    EXPECT_EQ(::WSAGetLastError(), WSAECONNRESET);

    ::WSASetLastError(0);
    Net_SetSocketError(socket.Get(), WSAECONNRESET, NetErrorTarget::kSocket);
    EXPECT_EQ(::WSAGetLastError(), 0);
}

TEST_F(SocketError, SocketBitOnAnInvalidSocketIsIgnored) {
    Net_SetSocketError(INVALID_SOCKET, WSAETIMEDOUT, NetErrorTarget::kSocket | NetErrorTarget::kThread);
    EXPECT_EQ(::WSAGetLastError(), WSAETIMEDOUT);
}

}  // namespace
