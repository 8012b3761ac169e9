// The transport race: a KPX connection to the gateway (or, on the direct path, to the session host) is opened on a
// TCP and a UDT socket at once, each connected on a thread of its own, and the connecting thread keeps one of them.
// The UDT socket wins whenever it connected. A connection that is kept on TCP gets a background thread that keeps
// trying UDT and, when it gets through, marks the record (`fSwitchPending`) for the receive and reconnect paths.
//
// Threads: `TryConnect` and `TryConnectZntDirect` run on the connecting thread and block until they decide; the legs,
// the detached clean-up threads and the retry thread run beside it. Each record has its own race slot, so that
// sessions racing at the same moment never share one; the slot has no lock: each leg writes only its own result and
// error, and socket fields that two threads may close are taken by an atomic exchange with -1.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

struct KpxSock;

// One race: the record's own slot (a connection number beyond the table's five is refused all the same).
struct ParallelConnectInfo {
    KpxSock* pKpxSock;
    std::uint64_t addrLen;   // handed to each leg's first connect attempt
    std::int32_t udtResult;  // 0 connected, -1 not (yet)
    std::int32_t tcpResult;
    HANDLE hUdtThread;  // 0 when not started or already closed
    HANDLE hTcpThread;
    std::uint32_t udtLastError;  // Winsock error of the leg's last failed attempt
    std::uint32_t tcpLastError;
};
static_assert(sizeof(ParallelConnectInfo) == 48);

inline constexpr std::uint16_t kKpxRaceSlots = 5;

// The waits of the race and the retry thread. The defaults are the product's; tests shorten them.
struct KpxRaceTimings {
    std::uint32_t udtRetryPauseMs;    // between two UDT attempts of a leg while TCP still runs (100)
    std::uint32_t retryStopWaitMs;    // how long stopping the retry thread waits for it (25000)
    std::uint32_t defaultUdtRetryMs;  // retry thread's wait when the transport settings give none (30000)
};
extern KpxRaceTimings g_kpxRaceTimings;

// C names, so that a test can replace one at link time (-Wl,--wrap=StartUdtRetryThread).
extern "C" {
// Makes the record's two race sockets (a socket that cannot be made stays -1) and invalidates `sock`; 0.
std::uint32_t AllocateTempSocket(KpxSock* record);
// Races the record's race sockets to `destAddr`: 0 with a socket kept in `sock`, else -1. Sets the Winsock error.
// A connection number outside the race table gives -1 with WSAEINVAL.
int TryConnect(KpxSock* record, std::uint64_t addressLength);
DWORD WINAPI TcpConnectThread(void* slot);
DWORD WINAPI UdtConnectThread(void* slot);
DWORD WINAPI TcpCleanupThread(void* record);

// The background UDT retry: 1 when started or already running; 0 for a null record or when it cannot start.
// Mode 1 tries at once, mode 0 waits one retry period first.
std::uint32_t StartUdtRetryThread(KpxSock* record, std::uint32_t mode);
// Stops a running retry thread and waits for it (bounded); the events stay for the next start.
void StopUdtRetryThread(KpxSock* record);
DWORD WINAPI UdtRetryThread(void* record);

// The direct-path race of one session host address: sets zntDirectInfo.chosenSock, protocol and transportKind.
int TryConnectZntDirect(KpxSock* record, std::uint64_t addressLength);
DWORD WINAPI TcpZntDirectConnectThread(void* slot);
DWORD WINAPI UdtZntDirectConnectThread(void* slot);
DWORD WINAPI TcpZntDirectCleanupThread(void* record);
}

// The system's message text for an error code, from the local heap (LocalFree); an empty text when there is none.
char* GetSystemErrorText(DWORD code);

// The retry address length for a destination: 28 for IPv6, else 16.
int Kpx_AddressLength(const sockaddr_storage& address);
