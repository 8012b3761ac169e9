// Transport sockets: the bottom of the socket stack. A TransportSocket wraps one Winsock socket; every layer above
// passes it as an opaque u64 handle (0 and all ones are invalid). All Winsock calls go through the socket wrappers.
//
// No locks: one object is driven by one thread at a time and never closed while another thread uses it. The
// process-wide transport settings are atomic: the gateway client's sessions change them on their own threads.
#pragma once

#include <winsock2.h>

#include <climits>
#include <cstdint>

namespace TransportKind {
inline constexpr std::uint32_t kWinsock = 1;  // the only kind made here
inline constexpr std::uint32_t kUdp = 2;
inline constexpr std::uint32_t kUdt = 3;
}  // namespace TransportKind

// The fields of a transport connection that the queued I/O reads and writes; the record belongs to its creator.
struct TransportConnection {
    std::uint32_t queueActive;
    void* receiveQueue;
    void* sendQueue;
    std::uint64_t lastDeliveredId;
    std::uint16_t notifyHandle;
    std::uint32_t* ownerFlag1;  // cleared when the connection fails
    std::uint32_t* ownerFlag2;
};

struct TransportSocket {
    std::uint64_t handle;  // the Winsock SOCKET
    std::uint32_t kind;    // TransportKind
    TransportConnection* connection;
    std::uint32_t queuedIo;
};
static_assert(sizeof(TransportSocket) == 32);

using TransportHandle = std::uint64_t;
inline constexpr TransportHandle kInvalidTransport = ~static_cast<TransportHandle>(0);

// A queued send entry: length, transport type and context, then at most kTransportQueueData bytes.
inline constexpr std::uint32_t kTransportQueueData = 1536;

// A receive-queue entry of the engine.
struct TransportQueueEntry {
    std::uint64_t id;
    std::uint32_t errorCode;
    std::uint16_t length;
    std::uint16_t entryKind;    // 2: data
    std::uint32_t reliability;  // 0 reliable, 1 unreliable
    std::uint8_t data[kTransportQueueData];
};

// A send-queue entry of the engine.
struct TransportSendEntry {
    std::uint16_t length;
    std::uint32_t transportType;
    std::uint64_t context;
    std::uint8_t data[kTransportQueueData];
};

// False, with WSAEINVAL as the thread's last error, for a caller's count that a socket call cannot take: a negative
// one, which an unsigned count would read as some 4 GiB, and one beyond INT_MAX, whose result could not be returned.
// Every send and receive entry of the socket stack asks this first.
inline bool TransportInterface_LengthAccepted(std::int64_t length) {
    if (length >= 0 && length <= INT_MAX) return true;
    ::WSASetLastError(WSAEINVAL);
    return false;
}

TransportHandle TransportInterface_Socket(int family, int type, int protocol, TransportConnection* connection);
int TransportInterface_CloseSocket(TransportHandle socket);
int TransportInterface_Bind(TransportHandle socket, const sockaddr* address, int length);
int TransportInterface_Connect(TransportHandle socket, const sockaddr* address, int length);
int TransportInterface_Send(TransportHandle socket, const char* buffer, int length, int flags,
                            std::uint32_t transportType, std::uint64_t context);
int TransportInterface_Recv(TransportHandle socket, char* buffer, int length, int flags, std::uint32_t* reliability);
int TransportInterface_SendTo(TransportHandle socket, const char* buffer, int length, int flags, const sockaddr* to,
                              int toLength);
int TransportInterface_RecvFrom(TransportHandle socket, char* buffer, int length, int flags, sockaddr* from,
                                int* fromLength);
SOCKET TransportInterface_GetRealSocket(TransportHandle socket);
int TransportInterface_GetPeerName(TransportHandle socket, sockaddr* address, int* length);
std::uintptr_t TransportInterface_GetUdtSocket(TransportHandle socket);
std::int32_t TransportInterface_SetUdtLinger(std::uintptr_t udt, std::uint16_t on, std::uint16_t seconds);
std::int32_t TransportInterface_GetUdtLinger(std::uintptr_t udt, std::uint16_t* on, std::uint16_t* seconds);
std::int32_t TransportInterface_GetUdtSockName(std::uintptr_t udt, void* address, std::int32_t* length);
void TransportInterface_ConfigureUdt(std::uintptr_t udt, std::uint32_t option);
std::int32_t TransportInterface_UdtConnectTo(std::uintptr_t udt, std::uintptr_t socket);
int TransportInterface_SetProxyConfig(TransportHandle socket);
std::uint32_t TransportInterface_IsTcpSocket(TransportHandle socket);
std::uint32_t TransportInterface_IsUdpSocket(TransportHandle socket);
std::uint32_t TransportInterface_IsUdtSocket(TransportHandle socket);
void TransportInterface_SetQueuedIo(TransportHandle socket, std::uint32_t value);
std::uint32_t TransportInterface_GetQueuedIo(TransportHandle socket);
std::uint32_t TransportInterface_HasQueuedData(TransportHandle socket);

void TransportInterface_SetUdpFlag(std::uint32_t allowed);
std::uint32_t TransportInterface_GetUdpFlag();
void TransportInterface_SetUdpModes(std::uint32_t first, std::uint32_t second);
std::uint32_t TransportInterface_IsUdpEnabled();
std::uint32_t TransportInterface_IsUdpSecondModeOn();
std::uint32_t TransportInterface_IsUdpModeNotDefault();
std::uint32_t TransportInterface_IsUdpFirstModeOn();
void TransportInterface_SetConnectTimings(std::uint32_t udtRetryMs, std::uint32_t tcpConnectDelayMs);
std::uint32_t TransportInterface_GetUdtRetryTimeout();
std::uint32_t TransportInterface_GetTcpConnectDelay();

// Socket address helpers for families 2 and 23; other families and null give null, 0, or are left alone.
const void* TransportInterface_GetSockaddrAddress(const sockaddr* address);
std::uint16_t TransportInterface_GetSockaddrPort(const sockaddr* address);
void TransportInterface_SetSockaddrPort(sockaddr* address, std::uint16_t port);
