#include "Lib/Client/TransportInterface/TransportInterface.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/Owners.h"
#include "runtime/net/NetStub.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr std::uint16_t kDataEntry = 2;
constexpr std::uint32_t kPollWakeAll = 65535;

// Written by the gateway client's sessions on their own threads and read by others: each is atomic, and the UDP mode
// pair is one value, so that a reader never sees half of a change.
struct TransportSettings {
    std::atomic<std::uint32_t> udpAllowed{0};
    std::atomic<std::uint64_t> udpModes{0};  // first mode in the low half, second in the high half
    std::atomic<std::uint32_t> udtRetryMs{0};
    std::atomic<std::uint32_t> tcpConnectDelayMs{0};
};
TransportSettings g_settings;

struct UdpModes {
    std::uint32_t first;
    std::uint32_t second;
};
UdpModes CurrentUdpModes() {
    const std::uint64_t modes = g_settings.udpModes.load();
    return {static_cast<std::uint32_t>(modes), static_cast<std::uint32_t>(modes >> 32)};
}

// Shared by every object: the removals left before the engine hears that the receive queue drained.
std::atomic<std::uint32_t> g_flowCountdown{0};

TransportSocket* FromHandle(TransportHandle handle) {
    if (handle == 0 || handle == kInvalidTransport) return nullptr;
    return reinterpret_cast<TransportSocket*>(static_cast<std::uintptr_t>(handle));
}

bool HasWinsockHandle(const TransportSocket* object) {
    return object->handle != 0 && object->handle != static_cast<std::uint64_t>(INVALID_SOCKET);
}

bool QueuesActive(const TransportSocket* object) {
    return object->connection != nullptr && object->queuedIo != 0 && object->connection->queueActive != 0;
}

int QueuedSend(TransportSocket* object, const char* buffer, int length, std::uint32_t transportType,
               std::uint64_t context) {
    auto* entry = static_cast<TransportSendEntry*>(NetStub_HpcQueueAlloc());
    if (entry == nullptr) {
        NetStub_PollWakeup(kPollWakeAll);
        Sock_WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
    // Longer data is cut, not split: the engine's entries carry no more.
    const int queued = length > static_cast<int>(kTransportQueueData) ? static_cast<int>(kTransportQueueData)
                                                                      : (length < 0 ? 0 : length);
    entry->length = static_cast<std::uint16_t>(queued);
    entry->transportType = transportType;
    entry->context = context;
    if (queued > 0) std::memcpy(entry->data, buffer, static_cast<std::size_t>(queued));
    NetStub_HpcQueueSignal(object->connection->sendQueue);
    NetStub_PollWakeup(kPollWakeAll);
    return queued;
}

void RemoveReceived(TransportConnection* connection, TransportQueueEntry* entry, std::uint32_t allocationCount) {
    std::uint32_t becameNotFull = 0;
    NetStub_HpcQueueRemove(connection->receiveQueue, entry, &becameNotFull);
    if (becameNotFull != 0) {
        g_flowCountdown.store(allocationCount / 4);
        return;
    }
    // Lowers a nonzero countdown by one; the removal that takes it to 0 notifies.
    std::uint32_t left = g_flowCountdown.load();
    while (left != 0 && !g_flowCountdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) NetStub_NotifyChannel(connection->notifyHandle, 0);
}

// The engine's queues carry no allocation count through the hooks; with the hooks empty it reads as 0.
std::uint32_t QueueAllocationCount(void* /*queue*/) { return 0; }

int WouldBlockEmpty(TransportConnection* connection) {
    if (QueueAllocationCount(connection->receiveQueue) == 0) {
        NetStub_NotifyChannel(connection->notifyHandle, 0);
    }
    Sock_WSASetLastError(WSAEWOULDBLOCK);
    return -1;
}

int FailConnection(TransportConnection* connection, TransportQueueEntry* first) {
    const std::uint32_t error = first->errorCode;
    connection->queueActive = 0;
    if (connection->ownerFlag1 != nullptr) *connection->ownerFlag1 = 0;
    if (connection->ownerFlag2 != nullptr) *connection->ownerFlag2 = 0;
    std::uint32_t ignored = 0;
    NetStub_HpcQueueRemove(connection->receiveQueue, first, &ignored);
    NetStub_HpcQueueSignal(connection->receiveQueue);
    while (void* rest = NetStub_HpcQueueFirst(connection->receiveQueue)) {
        NetStub_HpcQueueRemove(connection->receiveQueue, rest, &ignored);
    }
    Sock_WSASetLastError(static_cast<int>(error));
    return -1;
}

int QueuedRecv(TransportConnection* connection, char* buffer, int length, std::uint32_t* reliability) {
    auto* first = static_cast<TransportQueueEntry*>(NetStub_HpcQueueFirst(connection->receiveQueue));
    if (first == nullptr) return WouldBlockEmpty(connection);
    if (first->errorCode != 0) return FailConnection(connection, first);
    if (first->entryKind != kDataEntry) {
        Sock_WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }

    const std::uint32_t allocationCount = QueueAllocationCount(connection->receiveQueue);
    int total = 0;
    bool isFirst = true;
    std::uint32_t reported = 0;
    for (auto* entry = first; entry != nullptr;
         entry = static_cast<TransportQueueEntry*>(NetStub_HpcQueueFirst(connection->receiveQueue))) {
        if (entry->errorCode != 0 || entry->entryKind != kDataEntry) break;
        if (entry->length > length - total) break;
        // Only entries of the same reliability merge, and only when the caller can learn which it was.
        if (!isFirst && (reliability == nullptr || entry->reliability != reported)) break;
        std::memcpy(buffer + total, entry->data, entry->length);
        total += entry->length;
        reported = entry->reliability;
        if (reliability != nullptr) *reliability = reported;
        if (isFirst) connection->lastDeliveredId = entry->id;
        isFirst = false;
        const bool unreliable = entry->reliability != 0;
        RemoveReceived(connection, entry, allocationCount);
        if (unreliable) break;  // an unreliable packet is always delivered alone
    }
    if (total == 0) {
        Sock_WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
    Sock_WSASetLastError(0);
    return total;
}

}  // namespace

TransportHandle TransportInterface_Socket(int family, int type, int protocol, TransportConnection* connection) {
    const SOCKET winsock = Sock_Socket(family, type, protocol);
    if (winsock == INVALID_SOCKET) return kInvalidTransport;
    auto* object = static_cast<TransportSocket*>(std::calloc(1, sizeof(TransportSocket)));
    if (object == nullptr) {
        Sock_CloseSocket(winsock);
        return kInvalidTransport;
    }
    object->handle = winsock;
    object->kind = TransportKind::kWinsock;
    object->connection = connection;
    return reinterpret_cast<std::uintptr_t>(object);
}

int TransportInterface_CloseSocket(TransportHandle socket) {
    TransportSocket* object = FromHandle(socket);
    if (object == nullptr) return -1;
    const int result = HasWinsockHandle(object) ? Sock_CloseSocket(static_cast<SOCKET>(object->handle)) : -1;
    WipeMemory(object, sizeof(*object));
    std::free(object);
    return result;
}

int TransportInterface_Bind(TransportHandle socket, const sockaddr* address, int length) {
    TransportSocket* object = FromHandle(socket);
    return object == nullptr ? -1 : Sock_Bind(static_cast<SOCKET>(object->handle), address, length);
}

int TransportInterface_Connect(TransportHandle socket, const sockaddr* address, int length) {
    TransportSocket* object = FromHandle(socket);
    return object == nullptr ? -1 : Sock_Connect(static_cast<SOCKET>(object->handle), address, length);
}

int TransportInterface_Send(TransportHandle socket, const char* buffer, int length, int flags,
                            std::uint32_t transportType, std::uint64_t context) {
    if (!TransportInterface_LengthAccepted(length)) return -1;
    TransportSocket* object = FromHandle(socket);
    if (object == nullptr) return -1;
    if (QueuesActive(object)) return QueuedSend(object, buffer, length, transportType, context);
    const int result = Sock_Send(static_cast<SOCKET>(object->handle), buffer, length, flags);
    const int error = Sock_WSAGetLastError();
    Sock_WSASetLastError(error);
    return result;
}

int TransportInterface_Recv(TransportHandle socket, char* buffer, int length, int flags, std::uint32_t* reliability) {
    if (reliability != nullptr) *reliability = 0;
    if (!TransportInterface_LengthAccepted(length)) return -1;
    TransportSocket* object = FromHandle(socket);
    if (object == nullptr || object->handle == static_cast<std::uint64_t>(INVALID_SOCKET)) return -1;
    if (object->connection == nullptr) {
        Sock_WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
    if (!QueuesActive(object)) {
        const int result = Sock_Recv(static_cast<SOCKET>(object->handle), buffer, length, flags);
        const int error = Sock_WSAGetLastError();
        Sock_WSASetLastError(error);
        return result;
    }
    return QueuedRecv(object->connection, buffer, length, reliability);
}

int TransportInterface_SendTo(TransportHandle socket, const char* buffer, int length, int flags, const sockaddr* to,
                              int toLength) {
    if (!TransportInterface_LengthAccepted(length)) return -1;
    TransportSocket* object = FromHandle(socket);
    return object == nullptr ? -1
                             : Sock_SendTo(static_cast<SOCKET>(object->handle), buffer, length, flags, to, toLength);
}

int TransportInterface_RecvFrom(TransportHandle socket, char* buffer, int length, int flags, sockaddr* from,
                                int* fromLength) {
    if (!TransportInterface_LengthAccepted(length)) return -1;
    TransportSocket* object = FromHandle(socket);
    return object == nullptr
               ? -1
               : Sock_RecvFrom(static_cast<SOCKET>(object->handle), buffer, length, flags, from, fromLength);
}

SOCKET TransportInterface_GetRealSocket(TransportHandle socket) {
    TransportSocket* object = FromHandle(socket);
    return object == nullptr ? INVALID_SOCKET : static_cast<SOCKET>(object->handle);
}

int TransportInterface_GetPeerName(TransportHandle socket, sockaddr* address, int* length) {
    TransportSocket* object = FromHandle(socket);
    if (object == nullptr || !HasWinsockHandle(object)) return -1;
    if (object->kind == TransportKind::kWinsock)
        return getpeername(static_cast<SOCKET>(object->handle), address, length);
    if (object->kind == TransportKind::kUdt) {
        return Udt_GetPeerName(static_cast<std::uintptr_t>(object->handle), address, length);
    }
    return -1;
}

std::uintptr_t TransportInterface_GetUdtSocket(TransportHandle socket) {
    TransportSocket* object = FromHandle(socket);
    if (object == nullptr || !HasWinsockHandle(object)) return static_cast<std::uintptr_t>(-1);
    return Udt_GetDescriptor(static_cast<std::uintptr_t>(object->handle));
}

std::int32_t TransportInterface_SetUdtLinger(std::uintptr_t udt, std::uint16_t on, std::uint16_t seconds) {
    return Udt_SetLingerOption(udt, on, seconds);
}
std::int32_t TransportInterface_GetUdtLinger(std::uintptr_t udt, std::uint16_t* on, std::uint16_t* seconds) {
    return Udt_GetLingerOption(udt, on, seconds);
}
std::int32_t TransportInterface_GetUdtSockName(std::uintptr_t udt, void* address, std::int32_t* length) {
    return Udt_GetSockName(udt, address, length);
}
void TransportInterface_ConfigureUdt(std::uintptr_t udt, std::uint32_t option) { Udt_Configure(udt, option); }
std::int32_t TransportInterface_UdtConnectTo(std::uintptr_t udt, std::uintptr_t socket) {
    return Udt_ConnectTo(udt, socket);
}

// There is no UDP transport to take the SOCKS5 header.
int TransportInterface_SetProxyConfig(TransportHandle /*socket*/) { return -1; }

std::uint32_t TransportInterface_IsTcpSocket(TransportHandle socket) {
    const TransportSocket* object = FromHandle(socket);
    return object != nullptr && object->kind == TransportKind::kWinsock ? 1 : 0;
}
std::uint32_t TransportInterface_IsUdpSocket(TransportHandle socket) {
    const TransportSocket* object = FromHandle(socket);
    return object != nullptr && object->kind == TransportKind::kUdp ? 1 : 0;
}
std::uint32_t TransportInterface_IsUdtSocket(TransportHandle socket) {
    const TransportSocket* object = FromHandle(socket);
    return object != nullptr && object->kind == TransportKind::kUdt ? 1 : 0;
}

void TransportInterface_SetQueuedIo(TransportHandle socket, std::uint32_t value) {
    if (TransportSocket* object = FromHandle(socket)) object->queuedIo = value;
}
std::uint32_t TransportInterface_GetQueuedIo(TransportHandle socket) {
    const TransportSocket* object = FromHandle(socket);
    return object == nullptr ? 0 : object->queuedIo;
}
std::uint32_t TransportInterface_HasQueuedData(TransportHandle socket) {
    const TransportSocket* object = FromHandle(socket);
    if (object == nullptr || object->connection == nullptr || object->connection->queueActive == 0) return 0;
    const auto* first =
        static_cast<const TransportQueueEntry*>(NetStub_HpcQueueFirst(object->connection->receiveQueue));
    return first != nullptr && first->entryKind == kDataEntry ? 1 : 0;
}

void TransportInterface_SetUdpFlag(std::uint32_t allowed) { g_settings.udpAllowed.store(allowed); }
std::uint32_t TransportInterface_GetUdpFlag() { return g_settings.udpAllowed.load(); }
void TransportInterface_SetUdpModes(std::uint32_t first, std::uint32_t second) {
    g_settings.udpModes.store(std::uint64_t{first} | (std::uint64_t{second} << 32));
}
std::uint32_t TransportInterface_IsUdpEnabled() {
    const UdpModes modes = CurrentUdpModes();
    return modes.first == 2 || modes.second == 3 ? 1 : 0;
}
std::uint32_t TransportInterface_IsUdpSecondModeOn() {
    const UdpModes modes = CurrentUdpModes();
    return modes.second == 2 || modes.second == 3 ? 1 : 0;
}
std::uint32_t TransportInterface_IsUdpModeNotDefault() {
    const UdpModes modes = CurrentUdpModes();
    return modes.first == 1 && modes.second == 2 ? 0 : 1;
}
std::uint32_t TransportInterface_IsUdpFirstModeOn() {
    const UdpModes modes = CurrentUdpModes();
    return modes.first == 1 || modes.first == 2 ? 1 : 0;
}
void TransportInterface_SetConnectTimings(std::uint32_t udtRetryMs, std::uint32_t tcpConnectDelayMs) {
    g_settings.udtRetryMs.store(udtRetryMs);
    g_settings.tcpConnectDelayMs.store(tcpConnectDelayMs);
}
std::uint32_t TransportInterface_GetUdtRetryTimeout() { return g_settings.udtRetryMs.load(); }
std::uint32_t TransportInterface_GetTcpConnectDelay() { return g_settings.tcpConnectDelayMs.load(); }

const void* TransportInterface_GetSockaddrAddress(const sockaddr* address) {
    if (address == nullptr) return nullptr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
    if (address->sa_family == AF_INET) return bytes + 4;
    if (address->sa_family == AF_INET6) return bytes + 8;
    return nullptr;
}

std::uint16_t TransportInterface_GetSockaddrPort(const sockaddr* address) {
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return 0;
    std::uint16_t port = 0;
    std::memcpy(&port, reinterpret_cast<const std::uint8_t*>(address) + 2, sizeof(port));
    return ntohs(port);
}

void TransportInterface_SetSockaddrPort(sockaddr* address, std::uint16_t port) {
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return;
    const std::uint16_t network = htons(port);
    std::memcpy(reinterpret_cast<std::uint8_t*>(address) + 2, &network, sizeof(network));
}
