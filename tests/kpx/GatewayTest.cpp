// KPX sessions through the loopback test gateway to a real HTTP server, plain or over TLS (run-kpx-tests.sh runs
// this program once for each and passes the ports in the environment). The session is opened and resumed here the
// way the connect and the reconnect thread do it, on the engine's own calls; everything else is the client's.
#include <gtest/gtest.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "imports/JCK.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"

namespace {

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::uint16_t Port(const char* name) { return static_cast<std::uint16_t>(std::atoi(Setting(name).c_str())); }

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One command line to the gateway's control port, and its one-line answer.
std::string Command(const std::string& line) {
    SOCKET control = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Loopback(Port("QDQEL_KPX_CONTROL_PORT"));
    std::string answer;
    if (::connect(control, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string text = line + "\n";
        ::send(control, text.data(), static_cast<int>(text.size()), 0);
        char byte = 0;
        while (::recv(control, &byte, 1, 0) == 1 && byte != '\n') answer += byte;
    }
    ::closesocket(control);
    return answer;
}

// A counter from the gateway's "stats" line.
long Stat(const std::string& name) {
    const std::string stats = Command("stats");
    const std::size_t at = stats.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::atol(stats.c_str() + at + name.size() + 4);
}

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return "";
    ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    ::BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
    ::BCryptFinishHash(hash, digest, sizeof(digest), 0);
    ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

// ---- The reconnect, as the reconnect thread makes it ----------------------------------------------------------------

struct Resumptions {
    std::mutex mutex;
    std::vector<std::string> tickets;  // the ticket that each resumption carried
    HANDLE done = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
};
Resumptions g_resumptions;

std::string CheckOutTicket(KpxSecurityTicket& ticket, std::uint8_t (&storage)[256]) {
    ticket = KpxSecurityTicket{0, sizeof(storage), storage};
    Kpx_CheckOutTicket(&ticket);
    return {reinterpret_cast<const char*>(storage), ticket.length};
}

// The transport reads without blocking, as the connect and the reconnect leave it.
void NonBlocking(SOCKET real) {
    u_long on = 1;
    ::ioctlsocket(real, FIONBIO, &on);
}

SOCKET ConnectToGateway() {
    const SOCKET socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, Kpx_TransportConnection(), 0);
    sockaddr_in gateway = Loopback(Port("QDQEL_KPX_GATEWAY_PORT"));
    if (socket == INVALID_SOCKET ||
        SslASock_Connect(socket, reinterpret_cast<sockaddr*>(&gateway), sizeof(gateway), 0) != 0) {
        return INVALID_SOCKET;
    }
    return socket;
}

}  // namespace

extern "C" DWORD WINAPI __wrap__Kpx_ReconnectThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    const SOCKET socket = ConnectToGateway();
    if (socket == INVALID_SOCKET) {
        _Kpx_AssignStatus(record, KPX_STAT_RECON_FAILED);
        ::SetEvent(g_resumptions.done);
        return 0;
    }
    record->realSock = SslASock_GetRealSocket(socket);
    NonBlocking(record->realSock);
    record->sock = socket;
    NetStub_LockAcquire(&record->lock, "test reconnect");
    KpxSecurityTicket ticket{};
    std::uint8_t storage[256];
    const std::string carried = CheckOutTicket(ticket, storage);
    ::InterlockedExchange(&g_kpxResumeLock, 1);
    KpxResumeParams params{};
    params.pSecurityTicket = &ticket;
    params.pReliabilityParams = &record->reliabilityParams;
    const KpxStatusCode status =
        KpxEngineCall<KPXResumeSession>(g_kpxEngine, KpxEngineSlot::kResumeSession)(record->hSession, &params);
    NetStub_LockRelease(&record->lock);
    {
        const std::lock_guard hold(g_resumptions.mutex);
        g_resumptions.tickets.push_back(carried);
    }
    _Kpx_AssignStatus(record, status < 0 ? KPX_STAT_RECON_FAILED : KPX_STAT_RECON1);
    record->dwTickCountWhenReadyToReconnect = ::GetTickCount();
    ::SetEvent(g_resumptions.done);
    return 0;
}

namespace {

class GatewayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        ASSERT_NE(Port("QDQEL_KPX_GATEWAY_PORT"), 0) << "run through run-kpx-tests.sh";
        ProxyCfgData direct{};
        ProxyCfgData_Reset(&direct, 1);
        Proxy_SetConfig(&direct);
        ProxyCfgData_Free(&direct);

        SslSettings tls{};
        tls.enabled = Setting("QDQEL_KPX_TLS") == "1" ? 1 : 0;
        std::strcpy(tls.relayHost, "*");
        tls.cipherPolicy = SslCipherPolicy::kAll;
        tls.protocolVersions = TlsVersion::kTls12;
        std::strcpy(tls.policyOid, "2.5.29.32.0");
        std::strcpy(tls.clientAuthentication, "Off");
        tls.revocationPolicy = SslRevocation::kNoCheck;
        ASSERT_EQ(SslASock_SetConfig(&tls, nullptr, 0), 0U);
        if (tls.enabled != 0) {
            std::ifstream file(Setting("QDQEL_KPX_CA"), std::ios::binary);
            const std::string ca{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            ASSERT_FALSE(ca.empty());
            ASSERT_EQ(JSDKProvideSingleCA(ca.c_str(), 0), JckCode::kOk);
            SslASock_SetRelayHost("!", 0, 1);
        }

        KpxSettings settings{};
        settings.kpxPort = Port("QDQEL_KPX_GATEWAY_PORT");
        settings.reliabilityTimeout = 180;
        settings.hasSecurityTicket = 1;
        std::strcpy(settings.securityTicket, Setting("QDQEL_KPX_TICKET").c_str());
        ASSERT_EQ(Kpx_Configure(&settings), 1U);
        ASSERT_EQ(g_fKpxInitialized, 1U);
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GatewayEnvironment);

// A KPX socket with a session through the gateway to a loopback port.
class Session {
public:
    explicit Session(std::uint16_t target) {
        record_ = reinterpret_cast<KpxSock*>(Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context_));
        if (reinterpret_cast<SOCKET>(record_) == INVALID_SOCKET) return;
        record_->destPort = target;
        sockaddr_in gateway = Loopback(Port("QDQEL_KPX_GATEWAY_PORT"));
        if (SslASock_Connect(record_->sock, reinterpret_cast<sockaddr*>(&gateway), sizeof(gateway), 0) != 0) return;
        record_->realSock = SslASock_GetRealSocket(record_->sock);
        NonBlocking(record_->realSock);

        NetStub_LockAcquire(&record_->lock, "test open");
        KpxSecurityTicket ticket{};
        std::uint8_t storage[256];
        CheckOutTicket(ticket, storage);
        KpxSessionParams params{};
        params.securityTicket = &ticket;
        params.reliabilityParams = &record_->reliabilityParams;
        params.version = 1;
        params.tcpProxyService = g_hKpxTcpProxyService;
        opened_ = KpxEngineCall<KPXOpenSession>(g_kpxEngine, KpxEngineSlot::kOpenSession)(record_->hSession, &params);
        NetStub_LockRelease(&record_->lock);
        if (opened_ >= 0) _Kpx_AssignStatus(record_, KPX_STAT_CONNECTING);
    }
    ~Session() {
        if (!closed_ && record_ != nullptr && reinterpret_cast<SOCKET>(record_) != INVALID_SOCKET) Close();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    KpxSock* record() const { return record_; }
    bool opened() const { return record_ != nullptr && opened_ >= 0; }

    // One receive that waits while there is nothing yet (or the session is being resumed); the last error in `error`.
    int Receive(char* buffer, int length, int& error) {
        for (int turn = 0; turn < 200; ++turn) {
            std::uint32_t type = 0;
            const int got = Kpx_Recv(record_, buffer, length, 0, nullptr, &type);
            error = ::WSAGetLastError();
            if (got >= 0 || (error != WSAEWOULDBLOCK && error != 63 && error != 64 && error != 70)) return got;
            if (record_->nStatus == KPX_STAT_DISCON) {
                ::WaitForSingleObject(g_resumptions.done, 10000);
                continue;
            }
            WaitReadable(200);
        }
        return -1;
    }

    void WaitReadable(long ms) const {
        const SOCKET real = Kpx_GetRealSocket(reinterpret_cast<SOCKET>(record_));
        if (real == INVALID_SOCKET) return;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(real, &readable);
        timeval wait{0, ms * 1000};
        ::select(0, &readable, nullptr, nullptr, &wait);
    }

    // Receives until the session is accepted and its relayed connection is open (or failed).
    bool AwaitOpen() {
        char scratch[64];
        for (int turn = 0; turn < 200; ++turn) {
            if (record_->nStatus == KPX_STAT_CONNECTED && record_->fTcpProxyConnOpen != 0) return true;
            std::uint32_t type = 0;
            if (Kpx_Recv(record_, scratch, sizeof(scratch), 0, nullptr, &type) != -1 ||
                ::WSAGetLastError() != WSAEWOULDBLOCK) {
                return false;
            }
            WaitReadable(200);
        }
        return false;
    }

    // An HTTP/1.0 GET through the session: the body, when the whole of it came.
    bool Get(const std::string& path, std::vector<std::uint8_t>& body) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (Kpx_Send(record_, request.data(), static_cast<int>(request.size()), 0) !=
            static_cast<int>(request.size())) {
            return false;
        }
        std::string head;
        std::vector<std::uint8_t> received;
        std::size_t expected = SIZE_MAX;
        std::vector<char> buffer(4096);
        while (received.size() < expected) {
            int error = 0;
            const int got = Receive(buffer.data(), static_cast<int>(buffer.size()), error);
            if (got <= 0) {
                ADD_FAILURE() << "receive " << got << " error " << error << " after " << received.size() << " bytes";
                return false;
            }
            if (expected == SIZE_MAX) {
                head.append(buffer.data(), static_cast<std::size_t>(got));
                const std::size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const std::size_t length = head.find("Content-Length: ");
                if (length == std::string::npos) return false;
                expected = static_cast<std::size_t>(std::atoll(head.c_str() + length + 16));
                received.assign(head.begin() + static_cast<std::ptrdiff_t>(end) + 4, head.end());
            } else {
                received.insert(received.end(), buffer.data(), buffer.data() + got);
            }
        }
        body = std::move(received);
        return body.size() == expected;
    }

    int Close() {
        closed_ = true;
        return Kpx_CloseSocket(record_);
    }

private:
    ConnectionContext context_{};
    KpxSock* record_ = nullptr;
    KpxStatusCode opened_ = -1;
    bool closed_ = false;
};

// Every buffer the session used is back where it belongs once the session is closed.
void ExpectEveryBufferReturned(const KpxSock* record) {
    EXPECT_EQ(record->nBusyOutBufs, 0U);
    EXPECT_EQ(record->nFreeOutBufs, record->nOutBufAllocated);
    EXPECT_EQ(record->nFreeInBufs, record->nInBufAllocated);
    EXPECT_EQ(record->nQueued, 0U);
    EXPECT_EQ(record->pBlockedChain, nullptr);
    EXPECT_EQ(_Kpx_EngineBuffersInUse(), 0);
}

TEST(KpxGateway, AMegabyteFromAnHttpServerArrivesWholeInSplitFramesAndEveryBufferComesBack) {
    // Frames cut in their head, in their sequence number and in their data.
    for (const char* split : {"split 0", "split 2", "split 5", "split 700"}) {
        SCOPED_TRACE(split);
        ASSERT_EQ(Command(split), "ok");
        Session session(Port("QDQEL_KPX_HTTP_PORT"));
        ASSERT_TRUE(session.opened());
        ASSERT_TRUE(session.AwaitOpen()) << Kpx_StatusName(session.record()->nStatus);
        std::vector<std::uint8_t> body;
        ASSERT_TRUE(session.Get("/blob.bin", body));
        EXPECT_EQ(body.size(), 1048576U);
        EXPECT_EQ(Sha256Hex(body), Setting("QDQEL_KPX_BLOB_SHA256"));

        EXPECT_EQ(session.Close(), 0);
        // The gateway answered the close: the session ended without waiting out the drain.
        EXPECT_EQ(session.record()->fSessionClosed, 1U);
        ExpectEveryBufferReturned(session.record());
    }
    ASSERT_EQ(Command("split 0"), "ok");
}

TEST(KpxGateway, ATransferCutAgainAndAgainResumesWithRotatedTicketsAndLosesOrDoublesNoByte) {
    ASSERT_EQ(Command("split 0"), "ok");
    const long cutsBefore = Stat("cuts");
    const long resumesBefore = Stat("resumes");
    ASSERT_EQ(Command("cut-every 150000"), "ok");
    Session session(Port("QDQEL_KPX_HTTP_PORT"));
    ASSERT_TRUE(session.opened());
    ASSERT_TRUE(session.AwaitOpen());
    std::vector<std::uint8_t> body;
    const bool whole = session.Get("/blob.bin", body);
    ASSERT_EQ(Command("cut-every 0"), "ok");
    ASSERT_TRUE(whole);
    EXPECT_EQ(body.size(), 1048576U);
    EXPECT_EQ(Sha256Hex(body), Setting("QDQEL_KPX_BLOB_SHA256"));

    const long cuts = Stat("cuts") - cutsBefore;
    EXPECT_GE(cuts, 5);
    EXPECT_EQ(Stat("resumes") - resumesBefore, cuts);
    EXPECT_EQ(Stat("refusals"), 0);
    {
        // Each resumption carried the ticket the gateway issued last, so no two carried the same one.
        const std::lock_guard hold(g_resumptions.mutex);
        EXPECT_EQ(static_cast<long>(g_resumptions.tickets.size()), cuts);
        const std::set<std::string> distinct(g_resumptions.tickets.begin(), g_resumptions.tickets.end());
        EXPECT_EQ(distinct.size(), g_resumptions.tickets.size());
        EXPECT_EQ(distinct.count(Setting("QDQEL_KPX_TICKET")), 0U);
    }
    EXPECT_EQ(session.Close(), 0);
    ExpectEveryBufferReturned(session.record());
}

// What a receive reports when the gateway refuses or ends a session, or cannot reach the named port.
TEST(KpxGateway, RefusalsAndClosesWithAReasonReachTheReceiverAsTheirCodes) {
    struct Case {
        const char* name;
        const char* before;  // a command before the session opens
        const char* after;   // a command once it is open
        bool dead;           // the relayed port has no listener
        int result;
        int error;
        std::uint32_t status;
        std::uint16_t reason;
    };
    const Case cases[] = {
        {"refused with reason 19", "refuse 19", nullptr, false, -1, 2519, KPX_STAT_RECON_FAILED, 19},
        {"closed with reason 5", nullptr, "close 5", false, -1, 2700, KPX_STAT_RECON_FAILED, 5},
        {"the named port is dead", nullptr, nullptr, true, 0, 0, KPX_STAT_PROXY_FAILED, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.before != nullptr) {
            ASSERT_EQ(Command(test.before), "ok");
        }
        std::uint16_t target = Port("QDQEL_KPX_HTTP_PORT");
        if (test.dead) {
            SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in address = Loopback(0);
            ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            int size = sizeof(address);
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
            target = ntohs(address.sin_port);
            ::closesocket(probe);
        }
        Session session(target);
        ASSERT_TRUE(session.opened());
        if (test.after != nullptr) {
            ASSERT_TRUE(session.AwaitOpen());
            ASSERT_EQ(Command(test.after), "ok");
        }
        char buffer[256];
        int error = 0;
        int got = 0;
        do {
            got = session.Receive(buffer, sizeof(buffer), error);
        } while (got == -1 && error == WSAEWOULDBLOCK);
        EXPECT_EQ(got, test.result);
        EXPECT_EQ(error, test.error);
        EXPECT_EQ(session.record()->nStatus, test.status);
        std::uint16_t reason = 0xFFFF;
        EXPECT_EQ(Kpx_GetSessionCloseReason(session.record(), &reason), 1U);
        EXPECT_EQ(reason, test.reason);
        if (test.status == KPX_STAT_RECON_FAILED) {
            EXPECT_EQ(session.Receive(buffer, sizeof(buffer), error), -1);
            EXPECT_EQ(error, 2798);
        }
    }
}

}  // namespace
