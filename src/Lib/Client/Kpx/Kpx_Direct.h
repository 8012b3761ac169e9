// The direct path: while a KPX session runs through the gateway, try to reach the session host itself, first on its
// private addresses and then on its public ones, and when one answers mark the record so that the receive and
// reconnect paths move the session onto the direct socket. The gateway hears the outcome by a channel close.
//
// The attempt runs on a thread of its own (`Kpx_ZntDirect_ConnectThread`). The receive path sets `fZntDirectAbort`
// when a session-reliability reconnect starts; the attempt reads it under the record's `zntDirectLock` before each
// address and once more after a connection. The channel close is sent under the record's engine lock.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

struct KpxSock;

inline constexpr std::size_t kZntIpTextSize = 46;
// The Udt_Configure option that makes a UDT socket run over a UDP socket of its own.
inline constexpr std::uint32_t kUdtOptionBoundSocket = 10;

// One address of the session host; each entry is a heap block of its own (malloc) that the record frees.
struct ZntDirectIpEntry {
    ZntDirectIpEntry* pNext;         // null at the end
    std::uint8_t family;             // AF_INET or AF_INET6
    std::uint16_t port;              // host order
    char ipAddress[kZntIpTextSize];  // dotted IPv4 or IPv6 text, terminated
};

// Direct-path modes of ZntDirectData::mode.
namespace ZntDirectMode {
inline constexpr std::uint8_t kPrivateOnly = 1;
inline constexpr std::uint8_t kPrivateThenPublic = 2;
inline constexpr std::uint8_t kPublicOnly = 4;
}  // namespace ZntDirectMode

inline constexpr std::size_t kZntHostNameSize = 260;

// The session host's direct-connection information; the record keeps its own copy (malloc).
struct ZntDirectData {
    char hostName[kZntHostNameSize];  // relay host of every attempt and the reconnect host name
    std::uint8_t mode;                // ZntDirectMode; other values attempt nothing
    ZntDirectIpEntry* pPrivateIpList;
    ZntDirectIpEntry* pPublicIpList;
};

// What the gateway is told by the channel close.
namespace ZntDirectStatus {
inline constexpr std::uint32_t kConnected = 2;
inline constexpr std::uint32_t kNotConnected = 3;
}  // namespace ZntDirectStatus

// Phases of KpxSock::zntDirectPhase.
namespace ZntDirectPhase {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kAttempting = 1;
inline constexpr std::uint32_t kConnected = 2;
}  // namespace ZntDirectPhase

// The session host CA record handed to the engine with the launch parameters.
struct KpxQvdCaCertRecord {
    std::uint16_t length;  // certificate bytes
    std::uint8_t reserved1[6];
    std::uint8_t* certificate;  // decoded DER, malloc'd; the caller frees it
    std::uint16_t port;
    std::uint8_t flag;  // 1 when the policy's flag is nonzero
    std::uint8_t reserved2[5];
};
static_assert(offsetof(KpxQvdCaCertRecord, certificate) == 8);
static_assert(offsetof(KpxQvdCaCertRecord, port) == 16);
static_assert(offsetof(KpxQvdCaCertRecord, flag) == 18);
static_assert(sizeof(KpxQvdCaCertRecord) == 24);

// The session host CA policy of the direct path: nothing in this system sets it, so it reads off.
struct KpxQvdCaPolicy {
    std::uint32_t enabled;        // 1: on
    const char* certificateText;  // base64 of one DER certificate
    std::uint16_t port;
    std::uint32_t flag;
};
extern KpxQvdCaPolicy g_kpxQvdCaPolicy;

// Process-wide state that a direct connection leaves for later connections and reconnects.
inline constexpr std::size_t kZntReconnectHostSize = 260;
struct KpxReconnectSettings {
    sockaddr_storage address;
    char hostName[kZntReconnectHostSize];
    std::uint16_t port;
    std::uint16_t portCopy;
};
extern KpxReconnectSettings g_kpxReconnectSettings;
// The direct-path version (g_kpxZntDirectVersion of the socket set-up) is reported to the engine and taken over by
// every new record.
// The direct-path policy value handed to the engine ("usZntDirectEnabled"); nothing sets it.
extern std::uint32_t g_kpxZntDirectPolicyValue;

// C names, so that a test can replace one at link time (-Wl,--wrap=ZntDirectPublicIpConnect).
extern "C" {
// Copies `data` (null: zero-filled) into the record and starts the attempt thread; 0.
int Kpx_ZntDirect_Connect(KpxSock* record, const ZntDirectData* data);
DWORD WINAPI Kpx_ZntDirect_ConnectThread(void* record);
// 1 when the session host answered on one of the addresses.
std::uint32_t ZntDirectPrivateIpConnect(KpxSock* record);
std::uint32_t ZntDirectPublicIpConnect(KpxSock* record);
// 0 when the sockets that the transport preference asks for were made (or none was asked for), else -1.
int Kpx_Allocate_ZntDirect_Socket(KpxSock* record, int family);
DWORD WINAPI Kpx_Retrigger_ZntDirect(void* record);
void sendChannelCloseToTqsForZntDirect(KpxSock* record, std::uint32_t status);
void clearZntDirectStates(KpxSock* record);
// Stops and joins the attempt thread, then frees the record's direct-path data and closes its handles.
// Call it without the record's engine lock: the attempt takes that lock to report to the gateway.
void cleanupZntDirectData(KpxSock* record);
void setCachedGatewayInfo();
std::uint32_t setReconnectSettings(KpxSock* record);
std::uint32_t isParallelConnectEnabled(KpxSock* record);
}

// Connects one of the direct path's sockets to the session host at the record's peer address (`length` bytes of it):
// the socket carries the host's name, so that another session's direct path, which points the TLS layer's relay at
// its own host meanwhile, does not change what this connect checks. SslASock_Connect's answer.
int Kpx_ConnectDirectSessionHost(KpxSock* record, SOCKET socket, int length);

// Fills `out` from the session host CA policy; 1 when filled, else 0 and `out` untouched.
std::uint32_t _Kpx_GetQvdCaCert(KpxQvdCaCertRecord* out);
