// The ways a KPX connection gives up on what it first tried and carries on: to the caller's own port without KPX,
// onto TCP when UDP is blocked (with a new engine session and record, or within a running reconnect), and the MTU
// rediscovery watcher. Also the gateway's close reasons that a failed receive turns into user-facing codes.
//
// The fall-back threads run on their own while `Kpx_Recv` has returned; they change process-wide transport
// settings that every new connection reads. Socket fields are taken by atomic exchange, so nothing closes twice.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdint>

struct KpxSock;
struct KpxBuffer;

// Gateway close reasons 1..24 reach the caller as 2500 + the reason.
inline constexpr std::uint32_t kKpxGatewayErrorBase = 2500;
inline constexpr std::uint32_t kKpxGatewayReasonMax = 24;

// The transport mode of the process, set by the fall-back and the reconnect; nothing reads it.
extern std::atomic<std::uint32_t> g_kpxTransportMode;

// C names, so that a test can replace one at link time (-Wl,--wrap=FallBackConnectionViaOriginalPort).
extern "C" {
// Connects the record to the caller's original port, and turns KPX off for later connections: 0, or the failed
// connect's result with its Winsock error.
int FallBackConnectionViaOriginalPort(KpxSock* record, int addressLength, const sockaddr* originalAddress,
                                      int originalAddressLength);
DWORD WINAPI FallBackToTcpThread(void* record);
DWORD WINAPI FallBackToTcpReconnectThread(void* record);
// Enables rediscovery, starts the watcher and answers the event that requests a rediscovery.
HANDLE Kpx_MtuRediscovery_Init(KpxSock* record, std::uint32_t staticMss);
DWORD WINAPI MtuRediscoveryRetryConnectionThread(void* record);
// 1 when a gateway close reason was set as the Winsock error, else 0.
std::uint32_t HandleKPXErrorFromGateway(int byteCount, int error, KpxSock* record, KpxBuffer* arrival);
}

// Takes the record's active socket and closes it once, under the record lock, clearing any race field that held
// the same handle: the TLS layer's close result, 0 when there was no socket.
int Kpx_CloseActiveSocket(KpxSock* record);

// Makes a socket that only the caller knew the record's active one, under the record lock: a close that took the
// record's socket before closes this one too, since the close marks the record first and this looks at the mark
// after the store (false then). The close and every installer take the lock, so a socket put in is closed once.
bool Kpx_InstallSocket(KpxSock* record, SOCKET socket);

// Small questions about a record and the launch.
std::uint32_t Kpx_GetGlobalValue1();
std::uint32_t Kpx_GetGlobalValue2();
std::uint32_t Kpx_ZeroAnswer();
// 1 while connection-lease processing is outstanding on the record.
std::uint32_t Kpx_IsLeaseProcessingPending(const KpxSock* record);
// A new heap text of `size` bytes holding at most `length` characters of `text`; the old text is freed always.
char* Kpx_ResizeText(char* text, std::uint32_t length, std::uint32_t size);
