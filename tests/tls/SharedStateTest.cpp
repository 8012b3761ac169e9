// What the TLS layer's sessions share in one process: the socket list made by the first sockets of the process, the
// relay settings that several sessions save, set and restore, the common name that every context copies, and the
// address maps that one session frees while another connects.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/FailingAllocations.h"

// A list made on first use by each thread that finds none would stand in for the one that another thread made and
// filed its socket in a moment before. Here each making takes longer than the one before, so that the threads of a
// child run that all find no list do file their sockets in between.
std::atomic<int> g_listsMade{0};
extern "C" SslSocketList* __real__Z18SslSockList_Createv();
extern "C" SslSocketList* __wrap__Z18SslSockList_Createv() {
    ::Sleep(static_cast<DWORD>(5 * ++g_listsMade));
    return __real__Z18SslSockList_Createv();
}

// While armed, a connect of the proxy layer stands for the moment at which another session's reconnect drops the
// address maps and resolves a name of its own: the connect fails, and the fake index that the other name got is kept.
std::atomic<bool> g_dropMapsInConnect{false};
std::atomic<std::uint32_t> g_otherIndex{0};
std::atomic<int> g_connectsSeen{0};

std::uint32_t FakeIndex(const sockaddr* address) {
    std::uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(address) + 4, sizeof(value));
    return ntohl(value);
}

extern "C" int __real__Z13Proxy_ConnectyPK8sockaddri(std::uint64_t socket, const sockaddr* address, int length);
extern "C" int __wrap__Z13Proxy_ConnectyPK8sockaddri(std::uint64_t socket, const sockaddr* address, int length) {
    if (!g_dropMapsInConnect) return __real__Z13Proxy_ConnectyPK8sockaddri(socket, address, length);
    ++g_connectsSeen;
    Proxy_FreeAddressMaps();
    addrinfo* other = nullptr;
    if (SslASock_GetAddrInfo("other.invalid", nullptr, nullptr, &other) == 0 && other != nullptr) {
        g_otherIndex = FakeIndex(other->ai_addr);
    }
    ::WSASetLastError(WSAECONNREFUSED);
    return SOCKET_ERROR;
}

// Names under ".invalid" resolve nowhere, at once, without asking a name server.
extern "C" int __real__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(const char* name, const char* service,
                                                                 const addrinfo* hints, addrinfo** result);
extern "C" int __wrap__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(const char* name, const char* service,
                                                                 const addrinfo* hints, addrinfo** result) {
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length >= 8 && std::strcmp(name + length - 8, ".invalid") == 0) {
        ::WSASetLastError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    return __real__Z16Sock_GetAddrInfoPKcS0_PK8addrinfoPPS1_(name, service, hints, result);
}

namespace {

constexpr int kFirstSocketThreads = 8;

// The part of a child run: this many threads make the process's first TLS sockets at once; the exit code counts the
// sockets whose record the layer cannot find afterwards.
TEST(DISABLED_FirstSocketsChild, MakeTheProcesssFirstSockets) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    SslState().enabled = 1;
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::atomic<int> lost{0};
    std::vector<SOCKET> sockets(kFirstSocketThreads, INVALID_SOCKET);
    std::vector<std::thread> threads;
    for (int t = 0; t < kFirstSocketThreads; ++t) {
        threads.emplace_back([&, t] {
            ++waiting;
            while (!go.load()) {
            }
            TransportConnection connection{};
            sockets[t] = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection, 1);
        });
    }
    // The threads spin rather than wait on an event, whose waiters would wake one after another.
    while (waiting.load() < kFirstSocketThreads) {
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    for (SOCKET socket : sockets) {
        if (socket == INVALID_SOCKET || SslASock_GetLowerSocket(socket) == INVALID_SOCKET) ++lost;
        if (socket != INVALID_SOCKET && SslASock_CloseSocket(socket) != 0) ++lost;
    }
    ::ExitProcess(static_cast<UINT>(lost.load()));
}

// Runs this program's child test in a process of its own; its exit code.
DWORD RunChild() {
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) +
                           L"\" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_FirstSocketsChild.*";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    ::SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) ==
        FALSE) {
        ::CloseHandle(nul);
        return ~0U;
    }
    DWORD code = ~0U;
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(nul);
    return code;
}

// Each round is a fresh process, whose first sockets find no list yet.
TEST(FirstSockets, EightThreadsMakingAFreshProcesssFirstSocketsEachKeepTheirRecord) {
    constexpr int kRounds = 12;
    int failedRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        const DWORD lost = RunChild();
        ASSERT_NE(lost, ~0U) << "the child did not run or did not end";
        if (lost != 0) ++failedRounds;
    }
    EXPECT_EQ(failedRounds, 0) << "rounds that lost a socket's record, of " << kRounds;
}

// The layer started with the kit and TLS on, its relay given by the configuration, as a launch leaves it.
class SharedSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        SslState().enabled = 1;
        ASSERT_EQ(_SslASock_EnsureStarted(0, 0), JckCode::kOk);
    }
    void SetUp() override {
        SslASock_SetRelayHost("gateway.velmora.test", 443, 1);
        SslASock_SetCommonName("gateway.velmora.test");
    }
};

std::string RelayNow(std::uint16_t* port) {
    char host[kSslRelayHostText] = {};
    SslASock_CopyRelayAddress(host, sizeof(host), port);
    return host;
}

// Two sessions try the direct path at once, each pointing the layer at its own session host and putting the saved
// relay back when its attempt ends; the order A save, A set, B save, B set, A restore, B restore leaves the gateway.
TEST_F(SharedSettings, TwoDirectPathAttemptsLeaveTheConfiguredRelayBehind) {
    SslASock_CacheOriginalSSLGatewayInfo();
    SslASock_SetDirectPathRelayHost("hosta.velmora.test", 3389);
    SslASock_CacheOriginalSSLGatewayInfo();
    SslASock_SetDirectPathRelayHost("hostb.velmora.test", 3389);
    setCachedGatewayInfo();
    setCachedGatewayInfo();
    std::uint16_t port = 0;
    EXPECT_EQ(RelayNow(&port), "gateway.velmora.test");
    EXPECT_EQ(port, 443);
    char name[kSslRelayHostText] = {};
    SslASock_CopyCommonName(name, sizeof(name));
    EXPECT_STREQ(name, "gateway.velmora.test");
}

std::vector<std::string> g_kitSteps;
void RecordKitStep(const char* text) { g_kitSteps.emplace_back(text); }

// The name of the session host that a context's handshake starts for, from the kit's trace.
std::string HandshakeName(SslSocketRecord* record) {
    g_kitSteps.clear();
    std::uint8_t output[4096];
    std::uint64_t length = sizeof(output);
    doClientHandshake(record->context, nullptr, 0, output, &length);
    constexpr std::string_view kStarted = "handshake started for ";
    for (const std::string& step : g_kitSteps) {
        if (step.starts_with(kStarted)) return step.substr(kStarted.size());
    }
    return {};
}

// One thread changes the common name while others bind contexts to the policy: each context holds one of the two
// names whole.
TEST_F(SharedSettings, ACommonNameChangedWhileContextsAreBoundIsNeverTorn) {
    constexpr int kBinders = 3;
    constexpr int kRecords = 300;
    constexpr int kBindings = 10;
    const std::string first = "first.velmora.test";
    const std::string second = "the-second-and-longer-name.velmora.example";
    std::vector<SslSocketRecord*> records(kBinders * kRecords, nullptr);
    for (SslSocketRecord*& record : records) record = _SslASock_NewRecord(IPPROTO_TCP);
    std::atomic<int> binding{kBinders};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int round = 0; binding.load() != 0; ++round) {
            SslASock_SetCommonName(round % 2 == 0 ? first.c_str() : second.c_str());
        }
    });
    for (int t = 0; t < kBinders; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kBindings; ++round) {
                for (int i = t * kRecords; i < (t + 1) * kRecords; ++i) {
                    if (records[i] != nullptr) SslApplyPolicy(records[i], nullptr);
                }
            }
            --binding;
        });
    }
    for (std::thread& thread : threads) thread.join();
    setTracingFunction(RecordKitStep);
    setTracingLevel(3);
    int torn = 0;
    for (SslSocketRecord* record : records) {
        ASSERT_NE(record, nullptr);
        const std::string name = HandshakeName(record);
        if (name != first && name != second) ++torn;
        SslDeleteRecord(record);
    }
    setTracingFunction(Ssl_TracingFunction);
    EXPECT_EQ(torn, 0) << "of " << records.size() << " contexts";
}

// Two sessions try the direct path at once: A points the layer at its session host and makes its socket, B points
// it at its own, then A connects. A's context checks A's session host, whatever the layer's relay is by then.
TEST_F(SharedSettings, ADirectPathConnectChecksItsOwnSessionHostWhileAnotherSessionAimsAtItsOwn) {
    TransportConnection connection{};
    const SOCKET socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection, 1);
    ASSERT_NE(socket, INVALID_SOCKET);
    SslASock_CacheOriginalSSLGatewayInfo();
    SslASock_SetDirectPathRelayHost("hosta.velmora.test", 3389);
    ASSERT_EQ(SslASock_SetSessionHost(socket, "hosta.velmora.test"), 0);
    SslASock_SetDirectPathRelayHost("hostb.velmora.test", 3389);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_port = htons(1);
    closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&closed), sizeof(closed), 1);
    SslSocketRecord* record = SslFindRecord(socket);
    ASSERT_NE(record, nullptr);
    setTracingFunction(RecordKitStep);
    setTracingLevel(3);
    const std::string name = HandshakeName(record);
    setTracingFunction(Ssl_TracingFunction);
    EXPECT_EQ(name, "hosta.velmora.test");
    EXPECT_EQ(SslASock_CloseSocket(socket), 0);
    EXPECT_EQ(SslASock_RestoreCachedSSLGatewayInfo(), 1u);
    EXPECT_EQ(RelayNow(nullptr), "gateway.velmora.test");
}

// Two sessions' failing handshakes write the layer's last error text while a third copies it under the settings
// lock: each copy is one writer's text whole.
TEST_F(SharedSettings, TheLastErrorTextOfTwoFailingSessionsIsNeverTorn) {
    SslSocketRecord* sessions[2] = {_SslASock_NewRecord(IPPROTO_TCP), _SslASock_NewRecord(IPPROTO_TCP)};
    ASSERT_NE(sessions[0], nullptr);
    ASSERT_NE(sessions[1], nullptr);
    const JckStatus statuses[2] = {JckCode::kNoNameToCheck, SslStatus::kBadArgument};
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        _SslASock_handleError(sessions[i], statuses[i]);
        texts[i] = sessions[i]->lastErrorText;
    }
    ASSERT_NE(texts[0], texts[1]);
    constexpr int kWrites = 4000;
    std::atomic<int> writing{2};
    std::atomic<int> torn{0};
    std::atomic<int> copies{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < kWrites; ++round) _SslASock_handleError(sessions[i], statuses[i]);
            --writing;
        });
    }
    threads.emplace_back([&] {
        while (writing.load() != 0) {
            char copy[kSslErrorText];
            {
                const CriticalSectionLock hold(SslState().lock);
                std::memcpy(copy, SslState().lastErrorText, sizeof(copy));
            }
            copy[sizeof(copy) - 1] = '\0';
            if (copy != texts[0] && copy != texts[1]) ++torn;
            ++copies;
        }
    });
    for (std::thread& thread : threads) thread.join();
    SslDeleteRecord(sessions[0]);
    SslDeleteRecord(sessions[1]);
    EXPECT_EQ(torn.load(), 0) << "of " << copies.load() << " copies";
}

// Another session's reconnect drops the address maps and resolves a name of its own while this connect walks the
// addresses of a name that only the proxy resolves: the connect reads nothing freed, and the fake address it holds
// is not given to the other name.
TEST_F(SharedSettings, ADropOfTheAddressMapsDuringAConnectGivesItsFakeAddressToNoOtherName) {
    ProxyCfgData socks{};
    ProxyCfgData_Reset(&socks, ProxyType::kSocksV5);
    socks.host = _strdup("127.0.0.1");
    socks.port = 1;
    Proxy_SetConfig(&socks);
    ProxyCfgData_Free(&socks);
    SslASock_SetRelayHost("*", 0, 1);
    constexpr int kRounds = 20;
    int reissued = 0;
    for (int round = 0; round < kRounds; ++round) {
        addrinfo* held = nullptr;
        ASSERT_EQ(SslASock_GetAddrInfo("held.invalid", nullptr, nullptr, &held), 0);
        sockaddr_storage destination{};
        std::memcpy(&destination, held->ai_addr, held->ai_addrlen);
        const int length = static_cast<int>(held->ai_addrlen);
        const std::uint32_t heldIndex = FakeIndex(held->ai_addr);
        TransportConnection connection{};
        const SOCKET socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection, 1);
        ASSERT_NE(socket, INVALID_SOCKET);
        g_otherIndex = 0;
        g_connectsSeen = 0;
        g_dropMapsInConnect = true;
        EXPECT_NE(SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), length, 0), 0);
        g_dropMapsInConnect = false;
        EXPECT_EQ(g_connectsSeen.load(), 1);
        EXPECT_NE(g_otherIndex.load(), 0U);
        if (g_otherIndex.load() == heldIndex) ++reissued;
        SslASock_CloseSocket(socket);
        Proxy_FreeAddressMaps();
    }
    EXPECT_EQ(reissued, 0) << "rounds whose held fake address went to another name, of " << kRounds;
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) EXPECT_NE(::HeapValidate(heaps[i], 0, nullptr), FALSE);
    ProxyCfgData direct{};
    ProxyCfgData_Reset(&direct, ProxyType::kDirect);
    Proxy_SetConfig(&direct);
    ProxyCfgData_Free(&direct);
}

// The proxy layer matches a bypass list with texts of its own, and out of memory there reaches the TLS layer's
// entries: each answers its failure with WSAENOBUFS, and nothing leaves it.
TEST_F(SharedSettings, OutOfMemoryUnderAnEntryAnswersItsFailure) {
    ProxyCfgData socks{};
    ProxyCfgData_Reset(&socks, ProxyType::kSslSocksV5);
    socks.host = _strdup("127.0.0.1");
    socks.port = 1;
    socks.bypass = _strdup("*.velmora.example; 10.*;<local>");
    Proxy_SetConfig(&socks);
    ProxyCfgData_Free(&socks);
    SslASock_SetRelayHost("*", 0, 1);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(1);
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t allowed = 0; allowed < 8; ++allowed) {
        SCOPED_TRACE(allowed);
        TransportConnection connection{};
        const SOCKET socket = SslASocks5_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &connection, 1);
        ASSERT_NE(socket, INVALID_SOCKET);
        int result = 0;
        int error = 0;
        const FailedAllocationRun run = RunWithFailingAllocations(allowed, [&](const FailingAllocations&) {
            result = SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination), 0);
            error = ::WSAGetLastError();
        });
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(result, SOCKET_ERROR);
        // The TLS layer answers its own allocations with WSAENOBUFS; one refused inside the proxy layer under it
        // comes back with that layer's out-of-memory code.
        if (run.refused) {
            EXPECT_TRUE(error == WSAENOBUFS || error == static_cast<int>(ProxyError::kNoMemory)) << error;
        }
        EXPECT_EQ(SslASock_CloseSocket(socket), 0);
    }
    ProxyCfgData direct{};
    ProxyCfgData_Reset(&direct, ProxyType::kDirect);
    Proxy_SetConfig(&direct);
    ProxyCfgData_Free(&direct);
}

}  // namespace
