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

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"

// A list made on first use by each thread that finds none would stand in for the one that another thread made and
// filed its socket in a moment before. Here each making takes longer than the one before, so that the threads of a
// child run that all find no list do file their sockets in between.
std::atomic<int> g_listsMade{0};
extern "C" SslSocketList* __real__Z18SslSockList_Createv();
extern "C" SslSocketList* __wrap__Z18SslSockList_Createv() {
    ::Sleep(static_cast<DWORD>(5 * ++g_listsMade));
    return __real__Z18SslSockList_Createv();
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

}  // namespace
