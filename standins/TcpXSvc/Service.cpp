// The TCP proxy service: one relayed TCP connection per session, carried as channel frames of the session.
// Runs inside the engine calls of the client thread that drives the session; it keeps no lock.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "KpxCore/EngineStatus.h"
#include "KpxCore/Wire.h"
#include "imports/TcpXSvc.h"
#include "runtime/ByteReader.h"

namespace {

using kpxcore::kCallbackOk;
using kpxcore::kEngineBadArgument;
using kpxcore::kEngineBadState;
using kpxcore::kEngineNoMemory;
using kpxcore::kEngineOk;
using kpxcore::kEngineProtocol;

constexpr std::size_t kMaxTarget = 260;
constexpr std::uint16_t kConnectionId = 1;
// The most buffers one delivery takes: a frame of the largest payload in 1500-byte pieces.
constexpr std::size_t kMostBuffers = (KpxWire::kMaxPayload + kKpxBufferData - 1) / kKpxBufferData;

struct Connection {
    bool responded = false;
    bool open = false;
    bool closed = false;
};

struct ServiceState {
    TcpXHost host{};
    KpxConnectionCallbacks connectionCallbacks{};
};

ServiceState& State() {
    static ServiceState state;
    return state;
}

Connection* ConnectionOf(void* session) {
    void** word = State().host.ServiceWord != nullptr ? State().host.ServiceWord(session) : nullptr;
    return word != nullptr ? static_cast<Connection*>(*word) : nullptr;
}

KpxStatusCode SendStatusFrame(void* session, std::uint8_t type, std::uint32_t status) {
    const auto payload = KpxWire::Le32(status);
    return State().host.SendFrame(session, type, payload.data(), static_cast<std::uint32_t>(payload.size()));
}

// ---- The TCP proxy table --------------------------------------------------------------------------------------------

KpxStatusCode CloseConnection(void* session, void* connection, std::uint32_t reason) {
    auto* open = static_cast<Connection*>(connection);
    if (open == nullptr || open != ConnectionOf(session)) return kEngineBadArgument;
    if (open->closed) return kEngineOk;
    open->closed = true;
    return SendStatusFrame(session, KpxWire::kChannelClose, reason);
}

KpxStatusCode OpenConnection(void* session, const char* target, std::uint32_t, void** connection, std::uint16_t* id) {
    if (target == nullptr || connection == nullptr || id == nullptr) return kEngineBadArgument;
    void** word = State().host.ServiceWord(session);
    if (word == nullptr) return kEngineBadArgument;
    if (*word != nullptr) return kEngineBadState;  // one connection per session
    const std::string_view text(target, strnlen(target, kMaxTarget + 1));
    if (text.empty() || text.size() > kMaxTarget) return kEngineBadArgument;

    auto* made = new (std::nothrow) Connection{};
    if (made == nullptr) return kEngineNoMemory;
    const KpxStatusCode status =
        State().host.SendFrame(session, KpxWire::kConnect, reinterpret_cast<const std::uint8_t*>(text.data()),
                               static_cast<std::uint32_t>(text.size()));
    if (status < 0) {
        delete made;
        return status;
    }
    *word = made;
    *connection = made;
    *id = kConnectionId;
    return kEngineOk;
}

// The buffer is the engine's to give back in every case.
KpxStatusCode SendDataV2(void* session, void* connection, KpxBuffer* buffer, std::uint32_t) {
    const auto release = reinterpret_cast<KpxUpBufferRelease>(State().host.Callbacks()->bufferRelease);
    KpxStatusCode status = kEngineOk;
    auto* open = static_cast<Connection*>(connection);
    if (buffer == nullptr || buffer->dataStart == nullptr || buffer->dataEnd < buffer->dataStart) {
        status = kEngineBadArgument;
    } else if (open == nullptr || open != ConnectionOf(session) || open->closed || (open->responded && !open->open)) {
        // Data for a connection still being opened follows its connect frame, and the gateway relays it once the
        // connection stands; a refused or closed connection takes none.
        status = kEngineBadState;
    } else {
        const auto* bytes = buffer->dataStart;
        const auto total = static_cast<std::size_t>(buffer->dataEnd - buffer->dataStart);
        for (std::size_t offset = 0; offset < total && status >= 0;) {
            const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(KpxWire::kMaxData, total - offset));
            status = State().host.SendFrame(session, KpxWire::kData, bytes + offset, part);
            offset += part;
        }
    }
    if (buffer != nullptr && release != nullptr) release(session, buffer);
    return status;
}

KpxStatusCode ChannelClose(void* session, void* connection, std::uint32_t, std::uint32_t status) {
    return CloseConnection(session, connection, status);
}

KpxProxyTable MakeProxyTable() {
    KpxProxyTable table{};
    table.slots[KpxProxySlot::kCloseConnection] = reinterpret_cast<void*>(&CloseConnection);
    table.slots[KpxProxySlot::kOpenConnection] = reinterpret_cast<void*>(&OpenConnection);
    table.slots[KpxProxySlot::kSendDataV2] = reinterpret_cast<void*>(&SendDataV2);
    table.slots[KpxProxySlot::kChannelClose] = reinterpret_cast<void*>(&ChannelClose);
    return table;
}

KpxStatusCode EntryPoint(const void* connectionCallbacks, const void** proxyTable) {
    if (connectionCallbacks == nullptr || proxyTable == nullptr) return kEngineBadArgument;
    const auto* given = static_cast<const KpxConnectionCallbacks*>(connectionCallbacks);
    if (given->size < sizeof(KpxConnectionCallbacks)) return kEngineBadArgument;
    State().connectionCallbacks = *given;
    static const KpxProxyTable table = MakeProxyTable();
    *proxyTable = &table;
    return kEngineOk;
}

// ---- Frames from the engine -----------------------------------------------------------------------------------------

// Hands the bytes to the client in fresh buffers of at most 1500 bytes, one chain per frame.
KpxStatusCode Deliver(void* session, Connection* connection, const std::uint8_t* bytes, std::uint32_t length) {
    const KpxSessionCallbacks* callbacks = State().host.Callbacks();
    const auto getBuffer = reinterpret_cast<KpxUpGetBuffer>(callbacks->getBuffer);
    const auto release = reinterpret_cast<KpxUpBufferRelease>(callbacks->bufferRelease);
    const auto arrived = reinterpret_cast<KpxUpDataArrived>(State().connectionCallbacks.dataArrived);
    if (getBuffer == nullptr || release == nullptr || arrived == nullptr) return kEngineBadState;

    std::array<KpxBuffer*, kMostBuffers> taken{};
    std::size_t count = 0;
    KpxBuffer* chain = nullptr;
    KpxBuffer** tail = &chain;
    KpxStatusCode status = kEngineOk;
    for (std::uint32_t offset = 0; offset < length;) {
        const auto size = static_cast<std::uint16_t>(std::min<std::uint32_t>(kKpxBufferData, length - offset));
        KpxBuffer* buffer = nullptr;
        if (getBuffer(session, 0, size, &buffer) != kCallbackOk || buffer == nullptr) {
            status = kEngineNoMemory;
            break;
        }
        std::memcpy(buffer->dataStart, bytes + offset, size);
        buffer->dataEnd = buffer->dataStart + size;
        buffer->transportType = 0;
        buffer->next = nullptr;
        *tail = buffer;
        tail = &buffer->next;
        taken[count++] = buffer;
        offset += size;
    }
    if (status >= 0 && chain != nullptr) arrived(session, connection, chain);
    for (std::size_t i = 0; i < count; ++i) release(session, taken[i]);
    return status;
}

void ReportClosed(void* session, Connection* connection) {
    if (connection->closed && !connection->open) return;
    connection->open = false;
    connection->closed = true;
    if (const auto closed = reinterpret_cast<KpxUpConnectionClosed>(State().connectionCallbacks.connectionClosed);
        closed != nullptr) {
        closed(session);
    }
}

KpxStatusCode OnFrame(void* session, std::uint8_t type, const std::uint8_t* payload, std::uint32_t length) {
    Connection* connection = ConnectionOf(session);
    if (connection == nullptr) return kEngineProtocol;
    ByteReader reader(payload, length);
    switch (type) {
        case KpxWire::kConnectResult: {
            const auto status = reader.Read<std::uint32_t>();
            if (!status || connection->responded) return kEngineProtocol;
            connection->responded = true;
            connection->open = *status == 0;
            if (const auto respond =
                    reinterpret_cast<KpxUpConnectionResponse>(State().connectionCallbacks.connectionResponse);
                respond != nullptr) {
                respond(session, connection, *status);
            }
            return kEngineOk;
        }
        case KpxWire::kData:
            if (!connection->open) return kEngineOk;  // data after our own close is dropped
            return Deliver(session, connection, payload, length);
        case KpxWire::kChannelClose:
            if (!reader.Read<std::uint32_t>()) return kEngineProtocol;
            ReportClosed(session, connection);
            return kEngineOk;
        default: return kEngineProtocol;
    }
}

void OnSessionEnded(void* session) {
    void** word = State().host.ServiceWord != nullptr ? State().host.ServiceWord(session) : nullptr;
    if (word == nullptr || *word == nullptr) return;
    auto* connection = static_cast<Connection*>(*word);
    ReportClosed(session, connection);
    *word = nullptr;
    delete connection;
}

constexpr TcpXService kService{sizeof(TcpXService), OnFrame, OnSessionEnded, EntryPoint};

}  // namespace

TCPXSVC_API KpxStatusCode TcpProxyServiceLoad(const TcpXHost* host, const TcpXService** service) {
    if (host == nullptr || service == nullptr || host->size < sizeof(TcpXHost) || host->SendFrame == nullptr ||
        host->Callbacks == nullptr || host->ServiceWord == nullptr) {
        return kEngineBadArgument;
    }
    State().host = *host;
    *service = &kService;
    return kEngineOk;
}
