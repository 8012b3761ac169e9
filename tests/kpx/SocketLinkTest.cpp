// A KPX socket over a scripted transport: the TLS layer's send, receive and close are the test's own (link-time
// wraps), the engine is the real stand-in. Covers configuration, the engine callbacks' effects on the record, the
// blocked chain, and the send and receive answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "kpx/KpxLoopback.h"
#include "lease/LeaseMgr.h"

namespace {

struct Step {
    int result;
    int error;
};

struct Transport {
    std::deque<Step> sends;  // what the next sends answer; empty: the whole length
    std::deque<Step> recvs;  // what the next receives answer; empty: would-block
    std::vector<std::string> sent;
    std::vector<SOCKET> closed;
    volatile LONG reconnects = 0;
    // When set, the next receive signals `held` and waits (10 s at most) for `resume` before it answers.
    volatile LONG holdNextRecv = 0;
    HANDLE held = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE resume = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
};
Transport g_transport;
// Set by every reconnect thread that the receive path starts.
HANDLE g_reconnectStarted = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);

}  // namespace

extern "C" int __wrap_SslASock_Send(SOCKET, const char* buffer, std::uint32_t length, std::uint32_t, std::uint32_t,
                                    std::uint64_t) {
    Step step{static_cast<int>(length), 0};
    if (!g_transport.sends.empty()) {
        step = g_transport.sends.front();
        g_transport.sends.pop_front();
    }
    if (step.result > 0) g_transport.sent.emplace_back(buffer, static_cast<std::size_t>(step.result));
    ::WSASetLastError(step.error);
    return step.result;
}

extern "C" int __wrap_SslASock_Recv(SOCKET, char*, std::uint32_t, std::uint32_t, std::uint32_t* type) {
    if (::InterlockedExchange(&g_transport.holdNextRecv, 0) != 0) {
        ::SetEvent(g_transport.held);
        ::WaitForSingleObject(g_transport.resume, 10000);
    }
    if (type != nullptr) *type = 0;
    Step step{-1, WSAEWOULDBLOCK};
    if (!g_transport.recvs.empty()) {
        step = g_transport.recvs.front();
        g_transport.recvs.pop_front();
    }
    ::WSASetLastError(step.error);
    return step.result;
}

extern "C" int __real_SslASock_CloseSocket(SOCKET socket);
// The record whose lock a close of its transport is checked for, and whether each close held it.
KpxSock* g_lockWatched = nullptr;
std::vector<bool> g_closedUnderLock;

extern "C" int __wrap_SslASock_CloseSocket(SOCKET socket) {
    g_transport.closed.push_back(socket);
    if (g_lockWatched != nullptr) {
        bool free = false;
        std::thread other([&] {
            free = ::TryEnterCriticalSection(&g_lockWatched->lock.section) != FALSE;
            if (free) ::LeaveCriticalSection(&g_lockWatched->lock.section);
        });
        other.join();
        g_closedUnderLock.push_back(!free);
    }
    return 0;
}

// Whether another thread could take the record's direct-path lock while the receive path stopped the retry thread.
std::vector<bool> g_directLockFreeDuringStop;

extern "C" void __real_StopUdtRetryThread(KpxSock* record);
extern "C" void __wrap_StopUdtRetryThread(KpxSock* record) {
    bool free = false;
    std::thread other([&] {
        free = ::TryEnterCriticalSection(&record->zntDirectLock) != FALSE;
        if (free) ::LeaveCriticalSection(&record->zntDirectLock);
    });
    other.join();
    g_directLockFreeDuringStop.push_back(free);
    __real_StopUdtRetryThread(record);
}

extern "C" DWORD WINAPI __wrap__Kpx_ReconnectThread(void*) {
    ::InterlockedIncrement(&g_transport.reconnects);
    ::SetEvent(g_reconnectStarted);
    return 0;
}

namespace {

class KpxLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        KpxSettings settings{};
        settings.kpxPort = 443;
        ASSERT_EQ(Kpx_Configure(&settings), 1U);
    }

    void SetUp() override {
        g_transport.sends.clear();
        g_transport.recvs.clear();
        g_transport.sent.clear();
        g_transport.closed.clear();
        g_transport.reconnects = 0;
        g_transport.holdNextRecv = 0;
        ::ResetEvent(g_reconnectStarted);
        record_ = reinterpret_cast<KpxSock*>(Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context_));
        ASSERT_NE(reinterpret_cast<SOCKET>(record_), INVALID_SOCKET);
        record_->sock = 0x5000;
        record_->realSock = 0x5004;
        _Kpx_AssignStatus(record_, KPX_STAT_CONNECTED);
    }

    // An output buffer holding `text`, as the engine hands it to the write callback.
    KpxBuffer* Buffer(const std::string& text) {
        KpxBuffer* buffer = _Kpx_GetKpxOutputBuffer(record_);
        std::memcpy(buffer->dataStart, text.data(), text.size());
        buffer->dataEnd = buffer->dataStart + text.size();
        return buffer;
    }

    std::string Blocked() const {
        std::string text;
        for (KpxBuffer* b = record_->pBlockedChain; b != nullptr; b = b->next) {
            text.append(reinterpret_cast<const char*>(b->dataStart), b->dataEnd - b->dataStart);
            text += '|';
        }
        return text;
    }

    int Receive(char* buffer, int length) {
        std::uint32_t type = 0;
        return Kpx_Recv(record_, buffer, length, 0, nullptr, &type);
    }

    ConnectionContext context_{};
    KpxSock* record_ = nullptr;
};

TEST_F(KpxLink, AConfigurationThatConfiguresNothingChangesNothingAndASecondDoesNotReload) {
    const KpxConfig before = *Kpx_GetConfig();
    const KpxEngineTable* engine = g_kpxEngine;
    KpxSettings none{};
    none.kpxPort = kKpxNoPort;
    KpxSettings notConfigured{};
    notConfigured.kpxPort = 8443;
    notConfigured.overridePort = kKpxOverrideNotConfigured;
    const KpxSettings* const arguments[] = {nullptr, &none, &notConfigured};
    for (const KpxSettings* settings : arguments) {
        EXPECT_EQ(Kpx_Configure(settings), 1U);
        const KpxConfig& now = *Kpx_GetConfig();
        EXPECT_EQ(now.kpxPort, before.kpxPort);
        EXPECT_EQ(now.overridePort, before.overridePort);
        EXPECT_EQ(now.reliabilityTimeout, before.reliabilityTimeout);
        EXPECT_EQ(now.warnTime, before.warnTime);
        EXPECT_EQ(now.hasSecurityTicket, before.hasSecurityTicket);
        EXPECT_EQ(now.dimmingPercent, before.dimmingPercent);
    }
    KpxSettings again{};
    again.kpxPort = 8443;
    again.reliabilityTimeout = 0;
    EXPECT_EQ(Kpx_Configure(&again), 1U);
    EXPECT_EQ(g_kpxEngine, engine);
    EXPECT_EQ(Kpx_GetConfig()->kpxPort, 8443U);
    EXPECT_EQ(Kpx_GetConfig()->mtu, 1500U);
    EXPECT_EQ(Kpx_GetConfig()->reliabilityTimeout, 180);
}

TEST_F(KpxLink, TheDimmingPolicyTakesValidPercentagesAndTheUsersOverTheMachines) {
    constexpr const char* kKey =
        "Software\\Policies\\Velmora\\QEL Client\\Engine\\Lockdown Profiles\\All Regions\\Lockdown\\Network\\"
        "Reconnection";
    struct Case {
        const char* machine;
        const char* user;
        std::uint32_t percent;
        std::uint16_t flags;  // from 3 configured
    };
    const Case cases[] = {
        {"100", nullptr, 100, 0}, {"101", nullptr, 80, 1},   {"-1", nullptr, 80, 1},
        {"20", "50", 50, 1},      {nullptr, nullptr, 80, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.machine ? test.machine : "-") + "/" + (test.user ? test.user : "-"));
        for (auto [root, value] :
             {std::pair{HKEY_LOCAL_MACHINE, test.machine}, std::pair{HKEY_CURRENT_USER, test.user}}) {
            if (value == nullptr) {
                ::RegDeleteKeyValueA(root, kKey, "NetDisruptBrightness");
            } else {
                ::RegSetKeyValueA(root, kKey, "NetDisruptBrightness", REG_SZ, value,
                                  static_cast<DWORD>(std::strlen(value) + 1));
            }
        }
        Kpx_GetConfig()->reliabilityUiFlags = 3;
        KpxSettings settings{};
        settings.kpxPort = 443;
        ASSERT_EQ(Kpx_Configure(&settings), 1U);
        EXPECT_EQ(Kpx_GetConfig()->dimmingPercent, test.percent);
        EXPECT_EQ(Kpx_GetConfig()->reliabilityUiFlags, test.flags);
    }
}

TEST_F(KpxLink, AWriteThatBlocksOrComesUpShortKeepsTheRestFirstOnTheBlockedChainInOrder) {
    struct Case {
        const char* name;
        std::deque<Step> sends;
        const char* sent;
        const char* blocked;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"the second would block", {{3, 0}, {-1, WSAEWOULDBLOCK}}, "one", "two|three|", KPX_STAT_CONNECTED},
        {"the first goes out in part", {{1, 0}}, "o", "ne|two|three|", KPX_STAT_CONNECTED},
        {"the transport broke", {{-1, WSAECONNRESET}}, "", "", KPX_STAT_RECON1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        KpxBuffer* one = Buffer("one");
        KpxBuffer* two = Buffer("two");
        KpxBuffer* three = Buffer("three");
        one->next = two;
        two->next = three;
        g_transport.sends = test.sends;
        EXPECT_EQ(_Kpx_UPWriteData(record_->hSession, one), kKpxCallbackOk);
        std::string sent;
        for (const std::string& part : g_transport.sent) sent += part;
        EXPECT_EQ(sent, test.sent);
        EXPECT_EQ(Blocked(), test.blocked);
        EXPECT_EQ(record_->nStatus, test.status);
        for (KpxBuffer* b = record_->pBlockedChain; b != nullptr; b = b->next) EXPECT_EQ(b->refCount, 2U);

        // The next write sends what waited first.
        record_->nStatus = KPX_STAT_CONNECTED;
        g_transport.sent.clear();
        KpxBuffer* four = Buffer("four");
        EXPECT_EQ(_Kpx_UPWriteData(record_->hSession, four), kKpxCallbackOk);
        std::string after;
        for (const std::string& part : g_transport.sent) after += part;
        std::string expected = test.blocked;
        std::erase(expected, '|');
        EXPECT_EQ(after, expected + "four");
        EXPECT_EQ(record_->pBlockedChain, nullptr);
    }
}

TEST_F(KpxLink, TheConnectionCallbacksMoveTheStatus) {
    struct Case {
        std::uint32_t before;
        std::uint32_t after;
    };
    for (const Case& test : {Case{KPX_STAT_CONNECTING, KPX_STAT_RECON_FAILED}, Case{KPX_STAT_CLOSING, KPX_STAT_CLOSED},
                             Case{KPX_STAT_CONNECTED, KPX_STAT_CLOSED}}) {
        record_->nStatus = test.before;
        EXPECT_EQ(_Kpx_UPConnectionClosed(record_->hSession), kKpxCallbackOk);
        EXPECT_EQ(record_->nStatus, test.after) << Kpx_StatusName(test.before);
    }
    record_->nStatus = KPX_STAT_CONNECTED;
    EXPECT_EQ(_Kpx_UPConnectionResponse(record_->hSession, nullptr, 10061), 0x80000000U);
    EXPECT_EQ(record_->nStatus, KPX_STAT_PROXY_FAILED);
    EXPECT_EQ(record_->fTcpProxyConnOpen, 0U);
    EXPECT_EQ(_Kpx_UPConnectionResponse(record_->hSession, nullptr, 0), kKpxCallbackOk);
    EXPECT_EQ(record_->fTcpProxyConnOpen, 1U);
}

TEST_F(KpxLink, AnAcceptanceInTheFecExitModeOnlySetsItsFlagAndAZeroWarningDelayTurnsWarningsOff) {
    record_->nStatus = KPX_STAT_CONNECTING;
    EXPECT_EQ(_Kpx_UPSessionAccepted(record_->hSession, nullptr, nullptr, nullptr, nullptr, 0, 0, 2), kKpxCallbackOk);
    EXPECT_EQ(g_fReliableBasicFecExit.load(), 1U);
    EXPECT_EQ(record_->nStatus, KPX_STAT_CONNECTING);

    // A block without the server's own settings keeps the local ones.
    Kpx_GetConfig()->warnTime = 30;
    Kpx_GetConfig()->reliabilityTimeout = 77;
    std::uint8_t params[280] = {};
    params[8] = 5;
    params[268] = 0;
    params[270] = 200;
    const std::uint32_t warnPair[2] = {0, 0};
    _Kpx_UPSessionAccepted(record_->hSession, nullptr, params, warnPair, nullptr, 0, 0, 0);
    EXPECT_EQ(Kpx_GetConfig()->reliabilityVersion, 5U);
    EXPECT_EQ(Kpx_GetConfig()->reliabilityTimeout, 77);
    EXPECT_EQ(Kpx_GetConfig()->warnTime, 0);
    EXPECT_EQ(record_->hWarnTimer, nullptr);
}

TEST_F(KpxLink, ATraceLosesOnlyItsLastLineFeed) {
    for (auto [text, expected] :
         {std::pair{"one line\n", "one line"}, std::pair{"two\nlines\n", "two\nlines"}, std::pair{"none", "none"}}) {
        char buffer[32];
        std::strcpy(buffer, text);
        EXPECT_EQ(_Kpx_UPTrace(record_->hSession, buffer), kKpxCallbackOk);
        EXPECT_STREQ(buffer, expected);
    }
}

TEST_F(KpxLink, ASendAnswersByStatusAndSizeAndNeverLosesItsBuffer) {
    struct Case {
        std::uint32_t status;
        int length;
        int result;
        int error;
    };
    const Case cases[] = {
        {KPX_STAT_CONNECTING, 10, 0, 0},
        {KPX_STAT_DISCON, 10, 0, 0},
        {KPX_STAT_RECON1, 10, 0, 0},
        {KPX_STAT_CLOSING, 10, 0, 0},
        {KPX_STAT_RECON_FAILED, 10, -1, 2798},
        {KPX_STAT_CONNECTED, 1501, -1, WSAEMSGSIZE},
        // No proxy connection is open: the service refuses, and the buffer still comes back.
        {KPX_STAT_CONNECTED, 1500, -1, WSAENOTCONN},
    };
    std::vector<char> data(1501, 'x');
    for (const Case& test : cases) {
        record_->nStatus = test.status;
        ::WSASetLastError(0);
        EXPECT_EQ(Kpx_Send(record_, data.data(), test.length, 0), test.result) << Kpx_StatusName(test.status);
        if (test.result < 0) {
            EXPECT_EQ(::WSAGetLastError(), test.error) << Kpx_StatusName(test.status);
        }
        EXPECT_EQ(record_->nBusyOutBufs, 0U);
    }
    // The header's room in front of the data: 7 bytes when data and header fit the MTU of 1500, none when not.
    record_->nStatus = KPX_STAT_CONNECTED;
    for (auto [length, offset] : {std::pair{1493, 7}, std::pair{1494, 0}}) {
        Kpx_Send(record_, data.data(), length, 0);
        KpxBuffer* used = record_->freeOutputList.last;
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(used->dataStart - used->bufStart, offset) << length;
    }
}

TEST_F(KpxLink, AReceiveAnswersByStatusAndRefusesDataThatDoesNotFit) {
    char buffer[1000];
    struct Case {
        std::uint32_t status;
        int result;
        int error;
    };
    // A gateway's close of the relayed connection (CLOSED) ends the stream; DISCON waits for the reconnect.
    for (const Case& test : {Case{KPX_STAT_DISCON, -1, WSAEWOULDBLOCK}, Case{KPX_STAT_PROXY_FAILED, 0, 0},
                             Case{KPX_STAT_RECON_FAILED, -1, 2798}, Case{KPX_STAT_CLOSED, 0, 0}}) {
        record_->nStatus = test.status;
        EXPECT_EQ(Receive(buffer, sizeof(buffer)), test.result) << Kpx_StatusName(test.status);
        EXPECT_EQ(::WSAGetLastError(), test.error) << Kpx_StatusName(test.status);
    }

    // 1200 queued bytes do not fit 1000: -2, the caller's buffer zeroed, the queue's copy wiped and given back.
    record_->nStatus = KPX_STAT_CONNECTED;
    KpxBuffer* engine = nullptr;
    ASSERT_EQ(_Kpx_UPGetBuffer(record_->hSession, 0, 1200, &engine), kKpxCallbackOk);
    std::memset(engine->dataStart, 'q', 1200);
    engine->dataEnd = engine->dataStart + 1200;
    const long before = _Kpx_EngineBuffersInUse();
    _Kpx_AddDataToQueue(record_, engine);
    _Kpx_FreeOutputBuffer(record_->hSession, engine);
    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(Receive(buffer, sizeof(buffer)), -2);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '\0'));
    EXPECT_EQ(_Kpx_EngineBuffersInUse(), before - 1);
}

// A length below 1 never reaches the transport: a negative one would be read as a huge count into the 1500-byte
// buffer, and a zero-byte read as the peer's close of the live session.
TEST_F(KpxLink, AReceiveLengthBelowOneIsRefusedWithoutReadingTheTransport) {
    char buffer[64];
    for (const int length : {0, -1, -1500, INT_MIN}) {
        SCOPED_TRACE(length);
        g_transport.recvs = {{0, 0}};
        ::WSASetLastError(0);
        EXPECT_EQ(Receive(buffer, length), -1);
        EXPECT_EQ(::WSAGetLastError(), WSAEINVAL);
        EXPECT_EQ(g_transport.recvs.size(), 1U);
        EXPECT_EQ(record_->nStatus, KPX_STAT_CONNECTED);
        EXPECT_EQ(g_transport.reconnects, 0);
    }
}

// A resumption reports the server's reliability settings but keeps those in force, which were taken at acceptance.
TEST_F(KpxLink, AResumptionLeavesTheReliabilitySettingsAsTheAcceptanceSetThem) {
    Kpx_GetConfig()->reliabilityTimeout = 77;
    Kpx_GetConfig()->dimmingPercent = 40;
    std::uint8_t params[280] = {};
    params[8] = 3;
    params[268] = 1;  // the server supplies its own settings
    params[270] = 5;
    params[274] = 90;
    record_->nStatus = KPX_STAT_RECON1;
    EXPECT_EQ(_Kpx_UPSessionResumed(record_->hSession, nullptr, params, 0), kKpxCallbackOk);
    EXPECT_EQ(record_->nStatus, KPX_STAT_CONNECTED);
    EXPECT_EQ(Kpx_GetConfig()->reliabilityTimeout, 77);
    EXPECT_EQ(Kpx_GetConfig()->dimmingPercent, 40U);
    EXPECT_EQ(record_->reliabilityParams.bytes[270], 5U);  // the block itself is kept with the record
}

// A confirmation that comes late, when the session's resumption no longer holds the resume lock, leaves the lock to
// the session whose resumption holds it now; the confirmation of the holder's own resumption frees it.
TEST_F(KpxLink, ALateConfirmationLeavesAnotherSessionsResumeLockHeld) {
    std::uint8_t params[280] = {};
    KpxSock other{};
    Kpx_GiveBackResumeLock(record_);
    ASSERT_TRUE(Kpx_TakeResumeLock(&other));
    record_->nStatus = KPX_STAT_RECON1;
    EXPECT_EQ(_Kpx_UPSessionResumed(record_->hSession, nullptr, params, 0), kKpxCallbackOk);
    EXPECT_EQ(g_kpxResumeLock, 1);
    Kpx_GiveBackResumeLock(&other);

    ASSERT_TRUE(Kpx_TakeResumeLock(record_));
    record_->nStatus = KPX_STAT_RECON1;
    EXPECT_EQ(_Kpx_UPSessionResumed(record_->hSession, nullptr, params, 0), kKpxCallbackOk);
    EXPECT_EQ(g_kpxResumeLock, 0);
}

TEST_F(KpxLink, ABrokenTransportStartsTheReconnectUnlessOneAwaitsItsResumption) {
    struct Case {
        const char* name;
        std::uint32_t status;
        std::uint32_t readyTick;
        Step recv;
        int result;
        int error;
        int reconnects;
        std::uint32_t after;
    };
    const Case cases[] = {
        {"a clean close of a live session", KPX_STAT_CONNECTED, 0, {0, 0}, -1, 63, 1, KPX_STAT_DISCON},
        {"a clean close while closing", KPX_STAT_CLOSING, 0, {0, 0}, 0, 0, 0, KPX_STAT_CLOSING},
        {"a reset while a resumption is awaited",
         KPX_STAT_RECON1,
         1,
         {-1, WSAECONNRESET},
         -1,
         WSAECONNRESET,
         0,
         KPX_STAT_RECON1},
        {"a reset after a failed write", KPX_STAT_RECON1, 0, {-1, WSAECONNRESET}, -1, 63, 1, KPX_STAT_DISCON},
        {"an error that is not the network's",
         KPX_STAT_CONNECTED,
         0,
         {-1, WSAEINVAL},
         -1,
         WSAEINVAL,
         0,
         KPX_STAT_CONNECTED},
        // No error is not one of the network's either; only a clean end of the data is the peer's close.
        {"a failed read with no error", KPX_STAT_CONNECTED, 0, {-1, 0}, -1, 0, 0, KPX_STAT_CONNECTED},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        record_->nStatus = test.status;
        record_->dwTickCountWhenReadyToReconnect = test.readyTick != 0 ? ::GetTickCount() : 0;
        g_transport.recvs = {test.recv};
        char buffer[64];
        EXPECT_EQ(Receive(buffer, sizeof(buffer)), test.result);
        EXPECT_EQ(::WSAGetLastError(), test.error);
        if (test.reconnects != 0) {
            EXPECT_EQ(::WaitForSingleObject(g_reconnectStarted, 10000), WAIT_OBJECT_0);
        }
        EXPECT_EQ(g_transport.reconnects, test.reconnects);
        EXPECT_EQ(record_->nStatus, test.after);
        if (test.reconnects != 0) {
            EXPECT_EQ(record_->sock, INVALID_SOCKET);
            EXPECT_EQ(record_->realSock, INVALID_SOCKET);
        }
    }
}

// Each way out of an awaited resumption other than its confirmation gives the resume lock back, when the record is
// the one that holds it; without that, the next reconnect in the process waits for the lock for ever.
TEST_F(KpxLink, AResumptionThatCannotComeGivesTheResumeLockBack) {
    enum class WayOut { kReset, kClose, kSessionClosed, kRecordClosed };
    struct Case {
        const char* name;
        WayOut wayOut;
        bool holder;  // the record holds the lock, else another record does
    };
    const Case cases[] = {
        {"the gateway resets the new transport", WayOut::kReset, true},
        {"the gateway closes the new transport", WayOut::kClose, true},
        {"the engine reports the session closed", WayOut::kSessionClosed, true},
        {"the record closes", WayOut::kRecordClosed, true},
        {"another record's resumption holds it", WayOut::kReset, false},
    };
    KpxSock other{};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        Kpx_ClearResumeLock();
        record_->nStatus = KPX_STAT_RECON1;
        record_->dwTickCountWhenReadyToReconnect = ::GetTickCount();
        Kpx_TakeResumeLock(test.holder ? record_ : &other);
        char buffer[64];
        switch (test.wayOut) {
            case WayOut::kReset:
            case WayOut::kClose:
                g_transport.recvs = {test.wayOut == WayOut::kReset ? Step{-1, WSAECONNRESET} : Step{0, 0}};
                EXPECT_EQ(Receive(buffer, sizeof(buffer)), -1);
                EXPECT_EQ(::WSAGetLastError(), WSAECONNRESET);
                break;
            case WayOut::kSessionClosed: _Kpx_UPSessionClosed(record_->hSession, 0, 0, 0); break;
            case WayOut::kRecordClosed:
                record_->realSock = INVALID_SOCKET;  // nothing to drain
                Kpx_CloseSocket(record_);
                break;
        }
        EXPECT_EQ(g_kpxResumeLock, test.holder ? 0 : 1);
        EXPECT_EQ(g_transport.reconnects, 0);
    }
    Kpx_ClearResumeLock();
}

// The retry thread may take up to 25 s to end: the direct path must be able to take its lock meanwhile.
TEST_F(KpxLink, TheReconnectStopsTheRetryThreadWithoutHoldingTheDirectPathLock) {
    g_directLockFreeDuringStop.clear();
    g_transport.recvs = {{0, 0}};
    char buffer[64];
    EXPECT_EQ(Receive(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(::WSAGetLastError(), 63);
    EXPECT_EQ(g_directLockFreeDuringStop, std::vector<bool>{true});
    EXPECT_EQ(::WaitForSingleObject(g_reconnectStarted, 10000), WAIT_OBJECT_0);
}

// The engine's writes send on the transport under the record lock, so the reconnect closes it under that lock.
TEST_F(KpxLink, TheReconnectClosesTheTransportUnderTheRecordLock) {
    g_closedUnderLock.clear();
    g_lockWatched = record_;
    g_transport.recvs = {{-1, WSAECONNRESET}};
    char buffer[64];
    EXPECT_EQ(Receive(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(::WSAGetLastError(), 63);
    g_lockWatched = nullptr;
    EXPECT_EQ(g_transport.closed, std::vector<SOCKET>{0x5000});
    EXPECT_EQ(g_closedUnderLock, std::vector<bool>{true});
    EXPECT_EQ(::WaitForSingleObject(g_reconnectStarted, 10000), WAIT_OBJECT_0);
}

// The close stops the UDT retry thread and waits for it: no thread of the record outlives its close.
TEST_F(KpxLink, ClosingStopsTheRetryThreadAndWaitsForIt) {
    ASSERT_NE(record_->hUdtRetryStopEvent, nullptr);
    ::ResetEvent(record_->hUdtRetryStopEvent);
    HANDLE stop = record_->hUdtRetryStopEvent;
    const HANDLE retry = ::CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
            ::WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
            return 0;
        },
        stop, 0, nullptr);
    ASSERT_NE(retry, nullptr);
    HANDLE watch = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), retry, ::GetCurrentProcess(), &watch, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    record_->hUdtRetryThread = retry;
    EXPECT_EQ(Kpx_CloseSocket(record_), 0);
    EXPECT_EQ(::WaitForSingleObject(watch, 0), WAIT_OBJECT_0);
    if (::WaitForSingleObject(watch, 0) != WAIT_OBJECT_0) {
        ::SetEvent(stop);
        ::WaitForSingleObject(watch, 10000);
    }
    ::CloseHandle(watch);
}

// A timer service that only records: a timer it has destroyed can never fire.
struct RecordedTimers {
    static inline std::vector<std::uintptr_t> live;
    static int Create(std::uint32_t, std::uint32_t, void*, PalTimerCallback, void** timer) {
        static std::uintptr_t next = 0x7000;
        live.push_back(++next);
        *timer = reinterpret_cast<void*>(next);
        return 1;
    }
    static void Destroy(void** timer) {
        std::erase(live, reinterpret_cast<std::uintptr_t>(*timer));
        *timer = nullptr;
    }
    static void Enable(void*, std::uint32_t) {}
};

TEST_F(KpxLink, ClosingTheRecordDisposesOfItsPendingLeaseTimer) {
    PalTimerService recorded{RecordedTimers::Create, RecordedTimers::Destroy, RecordedTimers::Enable};
    PalTimerService* const installed = g_palTimerService;
    g_palTimerService = &recorded;
    RecordedTimers::live.clear();
    lease::OrnvexPlatformCallbacks table{};
    lease::LeaseMgr_FillOrnvexCallbacks(&table);
    lease::OrnvexConnectionContext connection{record_};
    ASSERT_TRUE(table.StartTimer(
        &connection, [](void*) {}, nullptr, 60000));
    ASSERT_NE(record_->pLeaseTimer, nullptr);
    ASSERT_EQ(RecordedTimers::live.size(), 1U);

    record_->realSock = INVALID_SOCKET;      // nothing to drain
    EXPECT_EQ(Kpx_CloseSocket(record_), 0);  // the last reference: the record is freed
    EXPECT_TRUE(RecordedTimers::live.empty());
    g_palTimerService = installed;
}

// With a lease pump attached, a reset while its work is outstanding is left for the pump to report.
TEST_F(KpxLink, AResetWhileLeaseWorkIsOutstandingIsDeferredToThePump) {
    for (const bool outstanding : {true, false}) {
        SCOPED_TRACE(outstanding ? "outstanding" : "idle");
        SetUp();
        context_.statusDeferred = 0;
        record_->fOrnVexPump = 1;
        record_->nOrnVexPumpSent = outstanding ? 3 : 2;
        record_->nOrnVexPumpReceived = 2;
        g_transport.recvs = {{-1, WSAECONNRESET}};
        char buffer[64];
        EXPECT_EQ(Receive(buffer, sizeof(buffer)), -1);
        EXPECT_EQ(::WSAGetLastError(), WSAECONNRESET);
        EXPECT_EQ(record_->nOrnVexPumpState, 5U);
        EXPECT_EQ(context_.statusDeferred, outstanding ? 1U : 0U);
        EXPECT_EQ(record_->nOrnVexPumpError, outstanding ? static_cast<std::uint32_t>(WSAECONNRESET) : 0U);
        EXPECT_EQ(g_transport.reconnects, 0);
        EXPECT_EQ(record_->nStatus, KPX_STAT_CONNECTED);
    }
}

// While UDP is enabled and allowed a new socket gets the race's two sockets, both under the launch transaction,
// and no active one until the race keeps one; with UDP not allowed it gets its one socket at once.
TEST_F(KpxLink, WithUdpOnASocketGetsTheTwoRaceSocketsAndNoActiveOneYet) {
    Kpx_SetTransactionId("launch-51c2", 11);
    TransportInterface_SetUdpModes(2, 0);
    TransportInterface_SetUdpFlag(1);
    ConnectionContext context{};
    auto* raced = reinterpret_cast<KpxSock*>(Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context));
    TransportInterface_SetUdpFlag(0);
    auto* single = reinterpret_cast<KpxSock*>(Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context));
    TransportInterface_SetUdpModes(0, 0);
    Kpx_SetTransactionId(nullptr, 0);
    ASSERT_NE(reinterpret_cast<SOCKET>(raced), INVALID_SOCKET);
    ASSERT_NE(reinterpret_cast<SOCKET>(single), INVALID_SOCKET);

    EXPECT_EQ(raced->sock, INVALID_SOCKET);
    EXPECT_EQ(raced->realSock, INVALID_SOCKET);
    ASSERT_NE(raced->raceTcpSock, INVALID_SOCKET);
    EXPECT_NE(raced->raceUdtSock, raced->raceTcpSock);
    for (const SOCKET leg : {raced->raceTcpSock, raced->raceUdtSock}) {
        if (leg == INVALID_SOCKET) continue;  // the system has no UDT transport: that leg may not be made at all
        const char* transaction = Proxy_GetSocketTransactionId(leg);
        EXPECT_STREQ(transaction != nullptr ? transaction : "", "launch-51c2");
    }
    EXPECT_EQ(raced->pConnContext, &context);
    EXPECT_EQ(raced->nStatus, KPX_STAT_INITIALIZED);

    EXPECT_NE(single->sock, INVALID_SOCKET);
    EXPECT_EQ(single->realSock, INVALID_SOCKET);
    for (const SOCKET made : {raced->raceTcpSock, raced->raceUdtSock, single->sock}) {
        if (made != INVALID_SOCKET) __real_SslASock_CloseSocket(made);
    }
}

TEST_F(KpxLink, ClosingCutsTheActiveHandleOnceWhereverTheRaceKeptIt) {
    record_->raceTcpSock = record_->sock;
    record_->udtRetrySock = record_->sock;
    record_->raceUdtSock = 0x6000;
    record_->realSock = INVALID_SOCKET;
    Kpx_RecordAddRef(record_);  // read after the close
    EXPECT_EQ(Kpx_CloseSocket(record_), 0);
    EXPECT_EQ(g_transport.closed, std::vector<SOCKET>{0x5000});
    EXPECT_EQ(record_->sock, INVALID_SOCKET);
    EXPECT_EQ(record_->raceTcpSock, INVALID_SOCKET);
    EXPECT_EQ(record_->udtRetrySock, INVALID_SOCKET);
    EXPECT_EQ(record_->raceUdtSock, 0x6000U);
    EXPECT_EQ(record_->nStatus, KPX_STAT_CLOSING);
    // The race socket that the record still holds goes with the record.
    Kpx_RecordRelease(record_);
    EXPECT_EQ(g_transport.closed, (std::vector<SOCKET>{0x5000, 0x6000}));
}

// A closed handle is no socket any more: a second close and each entry answer -1 with WSAENOTSOCK, and the second
// close gives up no reference that another holder still has.
TEST_F(KpxLink, AClosedHandleAnswersNotASocketAndASecondCloseFreesNothing) {
    record_->realSock = INVALID_SOCKET;
    Kpx_RecordAddRef(record_);  // another thread's hold
    EXPECT_EQ(Kpx_CloseSocket(record_), 0);
    char buffer[16] = {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    int length = sizeof(address);
    std::uint32_t type = 0;
    struct Entry {
        const char* name;
        std::function<int()> call;
    };
    const Entry entries[] = {
        {"close", [&] { return Kpx_CloseSocket(record_); }},
        {"send", [&] { return Kpx_Send(record_, "x", 1, 0); }},
        {"receive", [&] { return Kpx_Recv(record_, buffer, sizeof(buffer), 0, nullptr, &type); }},
        {"send to", [&] { return Kpx_SendTo(record_, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), length); }},
        {"receive from",
         [&] {
             return Kpx_RecvFrom(record_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&address), &length);
         }},
        {"bind", [&] { return Kpx_Bind(record_, reinterpret_cast<sockaddr*>(&address), sizeof(address)); }},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        ::WSASetLastError(0);
        EXPECT_EQ(entry.call(), -1);
        EXPECT_EQ(::WSAGetLastError(), WSAENOTSOCK);
    }
    EXPECT_EQ(g_transport.closed, std::vector<SOCKET>{0x5000});  // the transport was closed once
    EXPECT_NE(record_->hSession, nullptr) << "the record was destroyed under its holder";
    Kpx_RecordRelease(record_);
    EXPECT_TRUE(kpxtest::HeapsValid());
}

// A receive still working when its owner closes the socket keeps the record: the close leaves its end to that
// receive, which answers and gives it up, and nothing is written into freed memory.
TEST_F(KpxLink, AReceiveUnderWayWhenTheOwnerClosesKeepsTheRecordUntilItLeaves) {
    record_->realSock = INVALID_SOCKET;
    g_transport.holdNextRecv = 1;
    int got = 0;
    std::thread receiver([&] {
        char buffer[64];
        got = Receive(buffer, sizeof(buffer));
    });
    const bool held = ::WaitForSingleObject(g_transport.held, 10000) == WAIT_OBJECT_0;
    EXPECT_TRUE(held);
    EXPECT_EQ(Kpx_CloseSocket(record_), 0);
    EXPECT_NE(record_->hSession, nullptr) << "the record was destroyed under the receive";
    ::SetEvent(g_transport.resume);
    receiver.join();
    EXPECT_EQ(got, -1);
    EXPECT_TRUE(kpxtest::HeapsValid());
}

// The engine's session making, paused while a stale handle is used on another thread: the storage of a closed
// socket is then being set up for the next one.
KPXCreateSession g_realCreate = nullptr;
std::function<void()> g_duringCreate;
KpxStatusCode PausedCreate(std::uint32_t role, const KpxCreateSessionBlock* block, void** session) {
    const std::function<void()> hook = std::exchange(g_duringCreate, nullptr);
    if (hook) hook();
    return g_realCreate(role, block, session);
}

// A closed handle used on another thread while its storage is set up for a new socket is refused, and takes no
// reference of the new socket: the new socket's close still finds it.
TEST_F(KpxLink, AStaleHandleUsedWhileItsStorageServesANewSocketIsRefusedAndTakesNothingOfIt) {
    KpxSock* const stale = record_;
    record_->sock = INVALID_SOCKET;
    record_->realSock = INVALID_SOCKET;
    ASSERT_EQ(Kpx_CloseSocket(record_), 0);

    const KpxEngineTable* const engine = g_kpxEngine;
    KpxEngineTable paused = *engine;
    g_realCreate = KpxEngineCall<KPXCreateSession>(engine, KpxEngineSlot::kCreateSession);
    paused.slots[KpxEngineSlot::kCreateSession] = reinterpret_cast<void*>(&PausedCreate);
    int staleResult = 0;
    int staleError = 0;
    std::thread user;
    g_duringCreate = [&] {
        g_transport.holdNextRecv = 1;  // a receive that gets through waits until the new socket is made
        user = std::thread([&] {
            char buffer[16];
            std::uint32_t type = 0;
            staleResult = Kpx_Recv(stale, buffer, sizeof(buffer), 0, nullptr, &type);
            staleError = ::WSAGetLastError();
        });
        // Only a receive that got through signals; a refused one is over at once.
        ::WaitForSingleObject(g_transport.held, 500);
    };
    g_kpxEngine = &paused;
    auto* made = reinterpret_cast<KpxSock*>(Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context_));
    g_kpxEngine = engine;
    ::SetEvent(g_transport.resume);
    if (user.joinable()) user.join();
    g_transport.holdNextRecv = 0;
    ::ResetEvent(g_transport.resume);

    ASSERT_EQ(made, stale) << "the closed socket's storage was not the one reused";
    EXPECT_EQ(staleResult, -1);
    EXPECT_EQ(staleError, WSAENOTSOCK);
    __real_SslASock_CloseSocket(std::exchange(made->sock, INVALID_SOCKET));
    EXPECT_EQ(Kpx_CloseSocket(made), 0) << "the new socket lost its reference to the stale handle's user";
    EXPECT_TRUE(kpxtest::HeapsValid());
}

}  // namespace
