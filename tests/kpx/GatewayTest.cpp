// KPX sessions through the loopback test gateway to a real HTTP server, plain or over TLS (run-kpx-tests.sh runs
// this program once for each and passes the ports in the environment). The connect, the reconnect thread, the engine
// and the gateway are all real.
#include <gtest/gtest.h>
#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Reconnect.h"
#include "Lib/Client/Kpx/Kpx_TimerService.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Telemetry/LaunchTelemetry.h"
#include "facade/Asock.h"
#include "kpx/KpxLoopback.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/ProcessUsage.h"
#include "support/RunSettings.h"
#include "support/kpx/GatewaySetUp.h"
#include "support/kpx/ProcessLeftovers.h"

namespace {

using namespace run_settings;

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

// The transport reads without blocking, as the reconnect leaves it.
void NonBlocking(SOCKET real) {
    u_long on = 1;
    ::ioctlsocket(real, FIONBIO, &on);
}

class GatewayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kpxtest::StartWinsockForGateway("run-kpx-tests.sh"));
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
            ASSERT_NO_FATAL_FAILURE(kpxtest::TrustGatewayCa());
        }

        KpxSettings settings = kpxtest::GatewaySettings();
        ASSERT_EQ(Kpx_Configure(&settings), 1U);
        ASSERT_EQ(g_fKpxInitialized, 1U);
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GatewayEnvironment);

// Reads an HTTP/1.0 response through `receive` (one receive that waits a while: a byte count, or 0 or less with the
// error): the body, when the whole of it came.
template <typename Receive>
bool ReadHttpBody(Receive receive, std::vector<std::uint8_t>& body) {
    std::string head;
    std::vector<std::uint8_t> received;
    std::size_t expected = SIZE_MAX;
    std::vector<char> buffer(4096);
    while (received.size() < expected) {
        int error = 0;
        const int got = receive(buffer.data(), static_cast<int>(buffer.size()), error);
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

// A KPX socket with a session through the gateway to a loopback port.
class Session {
public:
    explicit Session(std::uint16_t target) {
        record_ = reinterpret_cast<KpxSock*>(Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context_));
        if (reinterpret_cast<SOCKET>(record_) == INVALID_SOCKET) return;
        Kpx_RecordAddRef(record_);  // the test reads the record after its close
        // The destination is the relayed port; the connect dials the gateway on the KPX port instead.
        sockaddr_in destination = Loopback(target);
        opened_ = Kpx_Connect(record_, reinterpret_cast<sockaddr*>(&destination), sizeof(destination));
        if (opened_ == 0) NonBlocking(record_->realSock);
    }
    ~Session() {
        if (record_ == nullptr || reinterpret_cast<SOCKET>(record_) == INVALID_SOCKET) return;
        if (!closed_) Close();
        Kpx_RecordRelease(record_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    KpxSock* record() const { return record_; }
    bool opened() const { return record_ != nullptr && opened_ == 0; }

    // One receive that waits while there is nothing yet (or the session is being resumed); the last error in `error`.
    int Receive(char* buffer, int length, int& error) {
        for (int turn = 0; turn < 200; ++turn) {
            std::uint32_t type = 0;
            const int got = Kpx_Recv(record_, buffer, length, 0, nullptr, &type);
            error = ::WSAGetLastError();
            if (got >= 0 || (error != WSAEWOULDBLOCK && error != 63 && error != 64 && error != 70)) return got;
            // While the reconnect thread works there is no transport to wait on: look again shortly.
            for (int wait = 0; wait < 1000 && record_->nStatus == KPX_STAT_DISCON; ++wait) ::Sleep(10);
            if (record_->realSock != INVALID_SOCKET) NonBlocking(record_->realSock);
            WaitReadable(200);
        }
        return -1;
    }

    void WaitReadable(long ms) const {
        kpxtest::WaitForBytes(Kpx_GetRealSocket(reinterpret_cast<SOCKET>(record_)), ms);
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
        return ReadHttpBody([this](char* buffer, int length, int& error) { return Receive(buffer, length, error); },
                            body);
    }

    int Close() {
        closed_ = true;
        return Kpx_CloseSocket(record_);
    }

private:
    ConnectionContext context_{};
    KpxSock* record_ = nullptr;
    int opened_ = -1;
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

// The accepted session reports the TLS session it runs on to launch telemetry: the version and the suite that the
// gateway agreed to (a plain gateway has neither).
TEST(KpxGateway, TheAcceptedSessionReportsItsTlsSessionToTelemetry) {
    SetTelemetryContextProperty("znt_session_connection_info", "");
    Session session(Port("QDQEL_KPX_HTTP_PORT"));
    ASSERT_TRUE(session.opened());
    ASSERT_TRUE(session.AwaitOpen()) << Kpx_StatusName(session.record()->nStatus);
    const std::string info = GetTelemetryContext().GetProperty("znt_session_connection_info").value_or("");
    if (Setting("QDQEL_KPX_TLS") == "1") {
        EXPECT_EQ(info.rfind("TLSv1.2-", 0), 0U) << info;
        EXPECT_GT(info.size(), std::strlen("TLSv1.2-")) << info;
    } else {
        EXPECT_EQ(info, "cipher_suite_info_unavailable");
    }
    EXPECT_EQ(session.Close(), 0);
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
        // The server closes after its response, and so the gateway the relayed connection: the stream ends.
        char rest[64];
        int error = -1;
        EXPECT_EQ(session.Receive(rest, sizeof(rest), error), 0);
        EXPECT_EQ(error, 0);

        EXPECT_EQ(session.Close(), 0);
        // The gateway answered the close: the session ended without waiting out the drain.
        EXPECT_EQ(session.record()->fSessionClosed, 1U);
        ExpectEveryBufferReturned(session.record());
    }
    ASSERT_EQ(Command("split 0"), "ok");
}

// Fetches the megabyte through `session` while the gateway cuts its transport each time `cutEvery` more bytes went
// to it: every byte arrives, once.
void ExpectWholeBlobWhileCut(Session& session, int cutEvery) {
    ASSERT_TRUE(session.opened());
    ASSERT_TRUE(session.AwaitOpen());
    ASSERT_EQ(Command("cut-every " + std::to_string(cutEvery)), "ok");
    std::vector<std::uint8_t> body;
    const bool whole = session.Get("/blob.bin", body);
    ASSERT_EQ(Command("cut-every 0"), "ok");
    ASSERT_TRUE(whole);
    EXPECT_EQ(body.size(), 1048576U);
    EXPECT_EQ(Sha256Hex(body), Setting("QDQEL_KPX_BLOB_SHA256"));
}

TEST(KpxGateway, ATransferCutAgainAndAgainResumesWithRotatedTicketsAndLosesOrDoublesNoByte) {
    ASSERT_EQ(Command("split 0"), "ok");
    const long cutsBefore = Stat("cuts");
    const long resumesBefore = Stat("resumes");
    const long ticketsBefore = Stat("tickets_issued");
    Session session(Port("QDQEL_KPX_HTTP_PORT"));
    ExpectWholeBlobWhileCut(session, 150000);

    const long cuts = Stat("cuts") - cutsBefore;
    EXPECT_GE(cuts, 5);
    EXPECT_EQ(Stat("resumes") - resumesBefore, cuts);
    // The gateway refuses a resumption that does not bring the ticket it issued last, so none was refused.
    EXPECT_EQ(Stat("refusals"), 0);
    EXPECT_EQ(Stat("tickets_issued") - ticketsBefore, cuts + 1);
    EXPECT_EQ(session.Close(), 0);
    ExpectEveryBufferReturned(session.record());
}

// A closed socket gives back its record, its events, locks and buffers and the engine's session: after a warm-up,
// 200 sessions opened, used and closed leave the process's handles and heap where they were.
TEST(KpxGateway, TwoHundredSessionsOpenedUsedAndClosedLeaveNoHandleOrHeapBehind) {
    ASSERT_EQ(Command("split 0"), "ok");
    const auto cycle = [] {
        Session session(Port("QDQEL_KPX_HTTP_PORT"));
        std::vector<std::uint8_t> body;
        const bool fetched = session.opened() && session.AwaitOpen() && session.Get("/small.bin", body);
        return session.Close() == 0 && fetched && body.size() == 4096;
    };
    for (int warmUp = 0; warmUp < 3; ++warmUp) ASSERT_TRUE(cycle());
    // The timer service's thread ends by itself some time after its last timer, and keeps its handle until the next
    // start: both counts are taken with it stopped, so that they do not depend on how far it has got.
    KpxTimerService_Stop();
    const std::set<std::uintptr_t> handlesBefore = kpxtest::OpenHandles();
    const std::size_t handles = process_usage::HandlesInUse();
    const std::size_t heap = process_usage::HeapBytesInUse();
    const std::string tlsBefore = kpxtest::DescribeTlsList();
    for (int round = 0; round < 200; ++round) ASSERT_TRUE(cycle()) << "round " << round;
    KpxTimerService_Stop();
    // The sessions start no thread of their own here (no transport is cut, and UDP is off); what can still run after
    // a close is the engine's and the TLS layer's own work, which the counts wait for.
    kpxtest::Eventually([&] {
        return process_usage::HandlesInUse() <= handles && process_usage::HeapBytesInUse() <= heap + 16 * 1024;
    });
    const std::size_t after = process_usage::HeapBytesInUse();
    const bool same = process_usage::HandlesInUse() == handles && after <= heap + 16 * 1024;
    EXPECT_EQ(process_usage::HandlesInUse(), handles);
    EXPECT_LE(after, heap + 16 * 1024) << "heap grew from " << heap << " to " << after << " bytes";
    if (!same) {
        ADD_FAILURE() << "before the rounds:\n"
                      << tlsBefore << "after them:\n"
                      << kpxtest::DescribeTlsList() << kpxtest::DescribeNewHandles(handlesBefore);
    }
}

// Sessions of one process on threads of their own, at the same moments: each is accepted, moves a megabyte through
// transports that the gateway cuts again and again (each resumption with the process's one ticket), and all close
// together. Round after round, they leave the heaps valid and the process's handles and heap where they were.
TEST(KpxGateway, SessionsOnTheirOwnThreadsAreCutResumedAndClosedTogetherRoundAfterRound) {
    constexpr int kSessions = 3;
    constexpr int kRounds = 3;
    ASSERT_EQ(Command("split 0"), "ok");
    const std::uint32_t firstAttemptDelay = g_kpxReconnectTimings.firstAttemptDelayMs;
    g_kpxReconnectTimings.firstAttemptDelayMs = 50;  // the cuts are many; the waits before each attempt add up

    // Each round: every thread opens its session; once all are open the gateway starts cutting; every thread fetches
    // and then waits for the others, so that the closes come together.
    const auto round = [&] {
        std::atomic<int> open{0};
        std::atomic<bool> cutting{false};
        std::atomic<int> fetched{0};
        std::atomic<int> whole{0};
        // Threads of the system's own kind, as the host's and the engine's are: the C++ runtime's threads keep
        // handles of their own for reuse, which would blur the count of what the sessions leave.
        std::vector<HANDLE> threads;
        auto body = [&] {
            Session session(Port("QDQEL_KPX_HTTP_PORT"));
            const bool opened = session.opened() && session.AwaitOpen();
            ++open;
            kpxtest::Eventually([&] { return cutting.load(); });
            std::vector<std::uint8_t> body;
            const bool got = opened && session.Get("/blob.bin", body) && body.size() == 1048576U &&
                             Sha256Hex(body) == Setting("QDQEL_KPX_BLOB_SHA256");
            ++fetched;
            kpxtest::Eventually([&] { return fetched.load() == kSessions; });
            if (session.Close() == 0 && got) ++whole;
        };
        using Body = decltype(body);
        for (int i = 0; i < kSessions; ++i) {
            threads.push_back(::CreateThread(
                nullptr, 0,
                [](void* argument) -> DWORD {
                    (*static_cast<Body*>(argument))();
                    return 0;
                },
                &body, 0, nullptr));
        }
        kpxtest::Eventually([&] { return open.load() == kSessions; });
        const bool commanded = Command("cut-every 300000") == "ok";
        cutting = true;
        for (HANDLE thread : threads) {
            ::WaitForSingleObject(thread, INFINITE);
            ::CloseHandle(thread);
        }
        return Command("cut-every 0") == "ok" && commanded && whole.load() == kSessions;
    };
    ASSERT_TRUE(round());  // the warm-up
    KpxTimerService_Stop();
    const std::set<std::uintptr_t> handlesBefore = kpxtest::OpenHandles();
    const std::size_t heap = process_usage::HeapBytesInUse();
    const std::size_t threads = kpxtest::ThreadsInProcess();
    const long cutsBefore = Stat("cuts");
    const long resumesBefore = Stat("resumes");
    for (int turn = 0; turn < kRounds; ++turn) {
        EXPECT_TRUE(round()) << "round " << turn;
        EXPECT_TRUE(kpxtest::HeapsValid()) << "round " << turn;
    }
    g_kpxReconnectTimings.firstAttemptDelayMs = firstAttemptDelay;
    const long cuts = Stat("cuts") - cutsBefore;
    EXPECT_GE(cuts, kSessions * kRounds * 3);
    EXPECT_EQ(Stat("resumes") - resumesBefore, cuts);
    EXPECT_EQ(Stat("refusals"), 0);
    EXPECT_EQ(g_kpxReconnectGate.load(), kKpxGateFree);
    EXPECT_EQ(g_kpxResumeLock, 0);

    KpxTimerService_Stop();
    kpxtest::Eventually([&] {
        return kpxtest::OnlyLazyMutexEvents(handlesBefore, kSessions - 1) &&
               process_usage::HeapBytesInUse() <= heap + 16 * 1024 && kpxtest::ThreadsInProcess() <= threads;
    });
    const std::size_t after = process_usage::HeapBytesInUse();
    EXPECT_EQ(kpxtest::ThreadsInProcess(), threads);
    // Layers under the sessions guard some of their state with the C++ runtime's mutex, which keeps an event from
    // the first time two threads contend for it: sessions at the same moments may do that in any round (measured:
    // one such event, in some runs). What one session or one round leaves would be more, or another kind.
    EXPECT_TRUE(kpxtest::OnlyLazyMutexEvents(handlesBefore, kSessions - 1))
        << kpxtest::DescribeNewHandles(handlesBefore) << kpxtest::DescribeTlsList();
    EXPECT_LE(after, heap + 16 * 1024) << "heap grew from " << heap << " to " << after << " bytes";
}

// A client of the socket facade's KPX half, as a run-time loaded module is one: it has the table and nothing else.
class FacadeClient {
public:
    explicit FacadeClient(const VlmAsockApi& asock) : asock_(asock) {}

    // An HTTP/1.0 GET of `path` from the loopback port `target` through a KPX socket of the facade: the body, when
    // the whole of it came.
    bool Get(std::uint16_t target, const std::string& path, std::vector<std::uint8_t>& body) {
        const SOCKET socket = asock_.KpxSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket == INVALID_SOCKET) {
            ADD_FAILURE() << "no socket, error " << ::WSAGetLastError();
            return false;
        }
        const sockaddr_in destination = Loopback(target);
        bool whole = false;
        if (asock_.KpxConnect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)) != 0) {
            ADD_FAILURE() << "connect error " << ::WSAGetLastError();
        } else {
            u_long on = 1;
            ::ioctlsocket(asock_.KpxGetRealSocket(socket), FIONBIO, &on);
            whole = SendRequest(socket, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n") &&
                    ReadResponse(socket, body);
        }
        EXPECT_EQ(asock_.KpxCloseSocket(socket), 0);
        return whole;
    }

private:
    // Waits (at most `ms`) until the socket's transport has something to read.
    void WaitReadable(SOCKET socket, long ms) const { kpxtest::WaitForBytes(asock_.KpxGetRealSocket(socket), ms); }

    // A send answers 0 until the gateway accepted the session: the socket is read meanwhile, which lets the
    // acceptance in.
    bool SendRequest(SOCKET socket, const std::string& request) {
        const int length = static_cast<int>(request.size());
        for (int turn = 0; turn < 100; ++turn) {
            const int sent = asock_.KpxSend(socket, request.data(), length, 0);
            if (sent == length) return true;
            if (sent != 0) {
                ADD_FAILURE() << "send " << sent << " error " << ::WSAGetLastError();
                return false;
            }
            char scratch[64];
            const int got = asock_.KpxRecv(socket, scratch, sizeof(scratch), 0);
            if (got != -1 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
                ADD_FAILURE() << "receive before the acceptance " << got << " error " << ::WSAGetLastError();
                return false;
            }
            WaitReadable(socket, 100);
        }
        return false;
    }

    // One receive that waits while there is nothing yet (10 s at most).
    int Receive(SOCKET socket, char* buffer, int length, int& error) {
        for (int turn = 0; turn < 100; ++turn) {
            const int got = asock_.KpxRecv(socket, buffer, length, 0);
            error = ::WSAGetLastError();
            if (got != -1 || error != WSAEWOULDBLOCK) return got;
            WaitReadable(socket, 100);
        }
        return -1;
    }

    bool ReadResponse(SOCKET socket, std::vector<std::uint8_t>& body) {
        return ReadHttpBody(
            [this, socket](char* buffer, int length, int& error) { return Receive(socket, buffer, length, error); },
            body);
    }

    const VlmAsockApi& asock_;
};

// A module that has only the facade's table fetches the megabyte through the gateway with the table's KPX half.
TEST(KpxGateway, TheFacadesKpxHalfFetchesAMegabyteThroughTheGateway) {
    const VlmAsockApi* asock = VlmAsock_Register();
    ASSERT_NE(asock, nullptr);
    FacadeClient client(*asock);
    std::vector<std::uint8_t> body;
    ASSERT_TRUE(client.Get(Port("QDQEL_KPX_HTTP_PORT"), "/blob.bin", body));
    EXPECT_EQ(body.size(), 1048576U);
    EXPECT_EQ(Sha256Hex(body), Setting("QDQEL_KPX_BLOB_SHA256"));
    EXPECT_EQ(_Kpx_EngineBuffersInUse(), 0);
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
            ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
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

// Once `session` is open, gives the gateway `command` and then has it cut the session's transport.
void CutOnceOpen(Session& session, const std::string& command) {
    ASSERT_TRUE(session.opened());
    ASSERT_TRUE(session.AwaitOpen());
    ASSERT_EQ(Command(command), "ok");
    ASSERT_EQ(Command("cut"), "ok");
}

// A gateway that answers a resumption by closing the session gives no confirmation: the resume lock must still come
// back, or the next reconnect in the process waits for it for ever.
TEST(KpxGateway, AResumptionTheGatewayRefusesLeavesTheNextSessionFreeToResume) {
    ASSERT_EQ(Command("split 0"), "ok");
    {
        Session refused(Port("QDQEL_KPX_HTTP_PORT"));
        ASSERT_NO_FATAL_FAILURE(CutOnceOpen(refused, "refuse 19"));
        char buffer[64];
        int error = 0;
        int got = 0;
        do {
            got = refused.Receive(buffer, sizeof(buffer), error);
        } while (got == -1 && error == WSAEWOULDBLOCK);
        EXPECT_EQ(got, -1);
        EXPECT_EQ(error, 2519);
        EXPECT_EQ(refused.record()->nStatus, KPX_STAT_RECON_FAILED);
        EXPECT_EQ(g_kpxResumeLock, 0);
    }
    Session next(Port("QDQEL_KPX_HTTP_PORT"));
    ExpectWholeBlobWhileCut(next, 300000);
}

// A gateway that says nothing more after the close's request cannot hold the close beyond its 5 s drain, also on a
// transport that blocks.
TEST(KpxGateway, AGatewaySilentAtTheCloseHoldsItNoLongerThanTheDrain) {
    ASSERT_EQ(Command("split 0"), "ok");
    Session session(Port("QDQEL_KPX_HTTP_PORT"));
    ASSERT_TRUE(session.opened());
    ASSERT_TRUE(session.AwaitOpen());
    u_long blocking = 0;
    ::ioctlsocket(session.record()->realSock, FIONBIO, &blocking);
    ASSERT_EQ(Command("stall 30000"), "ok");
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread closer([&] {
        session.Close();
        ::SetEvent(done);
    });
    const DWORD waited = ::WaitForSingleObject(done, 20000);
    ASSERT_EQ(Command("stall 0"), "ok");
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    closer.join();
    ::CloseHandle(done);
    EXPECT_EQ(session.record()->fSessionClosed, 0U);  // the drain ended without the gateway's answer
}

// A session closed while it reconnects ends its reconnect: the process's reconnect gate comes back free (and not
// failed), so that the next session that is cut still resumes.
TEST(KpxGateway, ASessionClosedWhileItReconnectsLeavesTheNextSessionFreeToResume) {
    ASSERT_EQ(Command("split 0"), "ok");
    {
        Session cut(Port("QDQEL_KPX_HTTP_PORT"));
        // The gateway takes no connection now: the reconnect's attempts fail until the session is closed.
        ASSERT_NO_FATAL_FAILURE(CutOnceOpen(cut, "listen off"));
        char buffer[64];
        const bool reconnecting = kpxtest::Eventually([&] {
            std::uint32_t type = 0;
            Kpx_Recv(cut.record(), buffer, sizeof(buffer), 0, nullptr, &type);
            cut.WaitReadable(20);
            return g_kpxReconnectGate.load() == kKpxGateBusy;
        });
        EXPECT_TRUE(reconnecting);
        EXPECT_EQ(cut.Close(), 0);
        const bool ended = kpxtest::Eventually([] { return g_kpxReconnectGate.load() == kKpxGateFree; });
        ASSERT_EQ(Command("listen on"), "ok");
        ASSERT_TRUE(reconnecting);
        ASSERT_TRUE(ended) << "the reconnect gate holds " << g_kpxReconnectGate.load();
    }
    EXPECT_EQ(g_kpxResumeLock, 0);
    Session next(Port("QDQEL_KPX_HTTP_PORT"));
    ExpectWholeBlobWhileCut(next, 300000);
    EXPECT_TRUE(kpxtest::HeapsValid());
}

// One session's connect that cannot reach the gateway falls back to plain TLS for the sessions made after it (for
// the rest of the process, so this runs in a process of its own). A live session keeps its framing: every byte of
// its transfer arrives exactly, and its close still ends its session at the gateway.
TEST(KpxGatewayFallBack, ALiveSessionKeepsItsFramingWhileAnotherSessionFallsBack) {
    ASSERT_EQ(Command("split 0"), "ok");
    Session live(Port("QDQEL_KPX_HTTP_PORT"));
    ASSERT_TRUE(live.opened());
    ASSERT_TRUE(live.AwaitOpen());
    const std::string request = "GET /blob.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(Kpx_Send(live.record(), request.data(), static_cast<int>(request.size()), 0),
              static_cast<int>(request.size()));

    // A port with no listener, for the second session's gateway.
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Loopback(0);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    int size = sizeof(address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::closesocket(probe);
    const std::uint32_t dead = ntohs(address.sin_port);

    std::size_t seen = 0;
    bool fellBack = false;
    std::vector<std::uint8_t> body;
    const bool whole = ReadHttpBody(
        [&](char* buffer, int length, int& error) {
            if (!fellBack && seen >= 128 * 1024) {
                fellBack = true;
                const std::uint32_t port = Kpx_GetConfig()->kpxPort;
                Kpx_GetConfig()->kpxPort = dead;
                {
                    Session other(Port("QDQEL_KPX_HTTP_PORT"));
                    // A plain gateway's fall-back reaches the HTTP server itself; a TLS one finds no TLS there.
                    if (Setting("QDQEL_KPX_TLS") != "1") {
                        EXPECT_TRUE(other.opened());
                    }
                }
                Kpx_GetConfig()->kpxPort = port;
                EXPECT_EQ(g_fKpxFallenBack, 1U);
            }
            const int got = live.Receive(buffer, length, error);
            if (got > 0) seen += static_cast<std::size_t>(got);
            return got;
        },
        body);
    EXPECT_TRUE(fellBack);
    ASSERT_TRUE(whole);
    EXPECT_EQ(body.size(), 1048576U);
    EXPECT_EQ(Sha256Hex(body), Setting("QDQEL_KPX_BLOB_SHA256"));
    EXPECT_EQ(live.Close(), 0);
    EXPECT_EQ(live.record()->fSessionClosed, 1U);  // the gateway answered the session's close
}

}  // namespace
