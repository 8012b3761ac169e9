// Every send and receive slot of the socket facade refuses a negative length with WSAEINVAL before any layer under it
// reads it as a count of 4 GiB. The caller's buffer ends at a guard page, so a layer that reads or writes past it
// faults at once; the peer on the other end shows that nothing went out and that what it sent is still there.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <climits>
#include <cstring>
#include <string>

#include "facade/Asock.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/GuardedBuffer.h"

namespace {

constexpr int kPeerBytes = 64;  // more than the caller's buffer holds
constexpr std::size_t kCallerBuffer = 16;

// A connected pair: the facade's socket and the plain socket of a loopback listener.
struct Peer {
    SOCKET listener = INVALID_SOCKET;
    SOCKET accepted = INVALID_SOCKET;

    Peer() {
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 1);
    }
    ~Peer() {
        if (accepted != INVALID_SOCKET) ::closesocket(accepted);
        ::closesocket(listener);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    sockaddr_in Address() const {
        sockaddr_in address{};
        int length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        return address;
    }
    bool Accept() {
        accepted = ::accept(listener, nullptr, nullptr);
        const DWORD wait = 5000;
        ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof(wait));
        return accepted != INVALID_SOCKET;
    }
    // What has arrived from the facade's socket, without waiting for more.
    std::string Arrived() const {
        u_long on = 1;
        ::ioctlsocket(accepted, FIONBIO, &on);
        std::string bytes;
        char chunk[256];
        for (int got = 0; (got = ::recv(accepted, chunk, sizeof(chunk), 0)) > 0;) bytes.append(chunk, got);
        u_long off = 0;
        ::ioctlsocket(accepted, FIONBIO, &off);
        return bytes;
    }
};

enum class Half { kProxy, kKpx };
enum class Direction { kSend, kReceive };

struct Entry {
    const char* name;
    Half half;
    Direction direction;
    int (*call)(const VlmAsockApi& table, SOCKET socket, char* buffer, int length);
};

const Entry kEntries[] = {
    {"ProxySend", Half::kProxy, Direction::kSend,
     [](const VlmAsockApi& t, SOCKET s, char* b, int n) { return t.ProxySend(s, b, n, 0); }},
    {"ProxySendTo", Half::kProxy, Direction::kSend,
     [](const VlmAsockApi& t, SOCKET s, char* b, int n) { return t.ProxySendTo(s, b, n, 0, nullptr, 0); }},
    {"ProxyRecv", Half::kProxy, Direction::kReceive,
     [](const VlmAsockApi& t, SOCKET s, char* b, int n) { return t.ProxyRecv(s, b, n, 0); }},
    {"ProxyRecvFrom", Half::kProxy, Direction::kReceive,
     [](const VlmAsockApi& t, SOCKET s, char* b, int n) { return t.ProxyRecvFrom(s, b, n, 0, nullptr, nullptr); }},
    {"KpxSend", Half::kKpx, Direction::kSend,
     [](const VlmAsockApi& t, SOCKET s, char* b, int n) { return t.KpxSend(s, b, n, 0); }},
    {"KpxSendTo", Half::kKpx, Direction::kSend,
     [](const VlmAsockApi& t, SOCKET s, char* b, int n) { return t.KpxSendTo(s, b, n, 0, nullptr, 0); }},
    {"KpxRecv", Half::kKpx, Direction::kReceive,
     [](const VlmAsockApi& t, SOCKET s, char* b, int n) { return t.KpxRecv(s, b, n, 0); }},
    {"KpxRecvFrom", Half::kKpx, Direction::kReceive,
     [](const VlmAsockApi& t, SOCKET s, char* b, int n) { return t.KpxRecvFrom(s, b, n, 0, nullptr, nullptr); }},
};

class FacadeLengths : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        // Proxy sockets connect directly; the KPX half, with the gateway client off, runs on the same sockets.
        ProxyCfgData direct{};
        ProxyCfgData_Reset(&direct, 1);
        table_ = VlmAsock_Register();
        table_->ProxySetConfig(&direct);
        ProxyCfgData_Free(&direct);
    }

    static inline const VlmAsockApi* table_ = nullptr;
};

TEST_F(FacadeLengths, EverySendAndReceiveSlotRefusesANegativeLengthAndTouchesNothing) {
    ASSERT_NE(table_, nullptr);
    GuardedBuffer guarded(kCallerBuffer);
    ASSERT_TRUE(guarded.Ready());
    for (const Entry& entry : kEntries) {
        for (const int length : {-1, INT_MIN}) {
            SCOPED_TRACE(std::string(entry.name) + " " + std::to_string(length));
            const VlmAsockApi& t = *table_;
            Peer peer;
            const SOCKET socket = entry.half == Half::kProxy ? t.ProxySocket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                                                             : t.KpxSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            ASSERT_NE(socket, INVALID_SOCKET);
            const sockaddr_in address = peer.Address();
            const auto* to = reinterpret_cast<const sockaddr*>(&address);
            const int connected = entry.half == Half::kProxy ? t.ProxyConnect(socket, to, sizeof(address))
                                                             : t.KpxConnect(socket, to, sizeof(address));
            ASSERT_EQ(connected, 0) << ::WSAGetLastError();
            ASSERT_TRUE(peer.Accept());
            const std::string sent(kPeerBytes, 'p');
            if (entry.direction == Direction::kReceive) {
                ASSERT_EQ(::send(peer.accepted, sent.data(), kPeerBytes, 0), kPeerBytes);
            }

            char* buffer = guarded.Tail(kCallerBuffer, 'c');
            ::WSASetLastError(0);
            EXPECT_EQ(entry.call(t, socket, buffer, length), SOCKET_ERROR);
            EXPECT_EQ(::WSAGetLastError(), WSAEINVAL);
            EXPECT_EQ(std::string(buffer, kCallerBuffer), std::string(kCallerBuffer, 'c'));

            if (entry.direction == Direction::kSend) {
                // A byte that crossed would have come from the caller's buffer or beyond it.
                const char mark = 'm';
                ASSERT_EQ(entry.call(t, socket, const_cast<char*>(&mark), 1), 1);
                std::string arrived;
                for (int turn = 0; turn < 100 && arrived.empty(); ++turn) {
                    arrived = peer.Arrived();
                    if (arrived.empty()) ::Sleep(10);
                }
                EXPECT_EQ(arrived, "m");
            } else {
                // The peer's bytes wait whole for a receive with a sound length.
                std::string received;
                char chunk[kPeerBytes];
                while (received.size() < sent.size()) {
                    const int got = entry.call(t, socket, chunk, kPeerBytes);
                    ASSERT_GT(got, 0) << ::WSAGetLastError();
                    received.append(chunk, static_cast<std::size_t>(got));
                }
                EXPECT_EQ(received, sent);
            }
            if (entry.half == Half::kProxy) {
                EXPECT_EQ(t.ProxyCloseSocket(socket), 0);
            } else {
                EXPECT_EQ(t.KpxCloseSocket(socket), 0);
            }
        }
    }
}

// An address shorter than its family's (an IPv6 family in an IPv4-sized address whose end is a guard page) is
// refused with WSAEFAULT by the connect and bind slots of both halves, before a layer reads it to its family's size.
TEST_F(FacadeLengths, ConnectAndBindSlotsRefuseAnAddressShorterThanItsFamily) {
    ASSERT_NE(table_, nullptr);
    struct AddressEntry {
        const char* name;
        Half half;
        int (*call)(const VlmAsockApi& table, SOCKET socket, const sockaddr* address, int length);
    };
    const AddressEntry entries[] = {
        {"ProxyConnect", Half::kProxy,
         [](const VlmAsockApi& t, SOCKET s, const sockaddr* a, int n) { return t.ProxyConnect(s, a, n); }},
        {"ProxyBind", Half::kProxy,
         [](const VlmAsockApi& t, SOCKET s, const sockaddr* a, int n) { return t.ProxyBind(s, a, n); }},
        {"KpxConnect", Half::kKpx,
         [](const VlmAsockApi& t, SOCKET s, const sockaddr* a, int n) { return t.KpxConnect(s, a, n); }},
        {"KpxBind", Half::kKpx,
         [](const VlmAsockApi& t, SOCKET s, const sockaddr* a, int n) { return t.KpxBind(s, a, n); }},
    };
    GuardedBuffer guarded(sizeof(sockaddr_in));
    ASSERT_TRUE(guarded.Ready());
    for (const AddressEntry& entry : entries) {
        SCOPED_TRACE(entry.name);
        const VlmAsockApi& t = *table_;
        const SOCKET socket = entry.half == Half::kProxy ? t.ProxySocket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                                                         : t.KpxSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(socket, INVALID_SOCKET);
        auto* address = reinterpret_cast<sockaddr*>(guarded.Tail(sizeof(sockaddr_in), 0));
        address->sa_family = AF_INET6;
        ::WSASetLastError(0);
        EXPECT_EQ(entry.call(t, socket, address, sizeof(sockaddr_in)), SOCKET_ERROR);
        EXPECT_EQ(::WSAGetLastError(), WSAEFAULT);
        if (entry.half == Half::kProxy) {
            EXPECT_EQ(t.ProxyCloseSocket(socket), 0);
        } else {
            EXPECT_EQ(t.KpxCloseSocket(socket), 0);
        }
    }
}

}  // namespace
