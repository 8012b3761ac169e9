// Session reliability: when the transport of a KPX session breaks, a reconnect thread makes a new transport
// connection to the gateway within the reliability time-out and resumes the engine session on it.
//
// At most one reconnect thread works at a time in the process (the reconnect gate). The record's engine lock is held
// from the ticket check-out to the end of the engine's resume call; the order is record lock, ticket lock, resume
// lock. Path-machine events are dispatched without the record lock.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct KpxSock;

// The parameters of the engine's resume (KpxResumeParams) are the engine's contract.

// The reconnect gate: 0 free, 1 a reconnect runs, -1 a reconnect failed (for the rest of the process).
inline constexpr std::int32_t kKpxGateFree = 0;
inline constexpr std::int32_t kKpxGateBusy = 1;
inline constexpr std::int32_t kKpxGateFailed = -1;
extern std::atomic<std::int32_t> g_kpxReconnectGate;

// Source lines of the reconnect failures, as reported in traces and the engine event.
namespace KpxReconnectLine {
inline constexpr std::uint32_t kGateFailed = 3051;
inline constexpr std::uint32_t kSuspendedBeyondTimeout = 3109;
inline constexpr std::uint32_t kTimedOut = 3116;
inline constexpr std::uint32_t kNonBlocking = 3428;
inline constexpr std::uint32_t kKeepAlive = 3435;
inline constexpr std::uint32_t kNoDelay = 3442;
inline constexpr std::uint32_t kResumeRefused = 3549;
}  // namespace KpxReconnectLine

// The waits of the reconnect. The defaults are the product's; tests shorten them.
struct KpxReconnectTimings {
    std::uint32_t firstAttemptDelayMs;  // after the start (500)
    std::uint32_t passPauseMs;          // between passes (100)
    std::uint32_t directUdtSettleMs;    // before a direct UDT reconnect (3000)
};
extern KpxReconnectTimings g_kpxReconnectTimings;

// The transport driver's settings that a reconnect reads. Nothing in this system fills them, so their switches read
// 0; a driver that resolves the gateway's name itself turns the name-resolution switch on and names the host. Read
// and written by the one reconnect thread of the process.
inline constexpr std::size_t kKpxDriverHostChars = 256;
inline constexpr std::size_t kKpxDriverAddressChars = 65;
struct KpxDriverSettings {
    std::uint32_t nameResolution;  // resolve the gateway's name before each attempt
    char gatewayHost[kKpxDriverHostChars];
    std::uint32_t tls;                             // the gateway is reached over TLS
    char resolvedAddress[kKpxDriverAddressChars];  // the first address the name gave; empty until resolved
    sockaddr_storage lastUsedAddress;              // the address of the last connected attempt
};
extern KpxDriverSettings g_kpxDriverSettings;

// Whether the reconnect resolves the gateway's name before its attempts (never on a direct connection).
bool Kpx_ReconnectResolvesNames(const KpxSock* record);
// The gateway's addresses for the next attempts: the engine's look-up, else the gateway's name (resolved once and
// kept); empty when there are none. False when the engine's look-up fails.
bool Kpx_ResolveReconnectAddresses(KpxSock* record, std::vector<sockaddr_storage>& addresses);
// Aims the record at `address`: its own port kept in destPort, the chosen port (connectPort) in destAddr.
void Kpx_AimReconnect(KpxSock* record, const sockaddr_storage& address);
// After an attempt connected to the address in destAddr: keeps it as the last used and leaves the trust evidence
// of the connection (its address, the TLS common name, the name it stands for).
void Kpx_RecordReconnectEvidence(KpxSock* record);

// C names, so that a test can replace one at link time (-Wl,--wrap=_Kpx_TryReconnect).
extern "C" {
DWORD WINAPI _Kpx_ReconnectThread(void* record);
// 0 when a new transport connection is up; else -1 or the race's result.
std::int32_t _Kpx_TryReconnect(KpxSock* record);
}
