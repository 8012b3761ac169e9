// The proxied-socket registry, the entry points and the connect walk through a socket's proxy list.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Telemetry/VoqSink.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/net/NetStub.h"
#include "runtime/net/SocketError.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr std::uint32_t kDefaultTimeoutMs = 30000;

struct Registry {
    ProxiedSocket* head;
    NetLock lock;  // made once (InitOnce), whichever thread is first
    std::atomic<bool> ready;
};
Registry g_registry{};

// The process-wide settings. Every reader copies them out under the lock; detection, which may wait on the network,
// runs on a copy, and its result is written back only when no new configuration came in meanwhile.
struct SharedSettings {
    SRWLOCK lock = SRWLOCK_INIT;
    ProxyCfgData data{};
    std::uint64_t generation = 0;  // counts Proxy_SetConfig calls
};
SharedSettings g_settings;

// The relay host. A reader keeps the text it was given, so a replaced text is kept until the process ends; the
// host changes only with the TLS relay's configuration, so these stay few.
struct RetiredText {
    char* text;
    RetiredText* next;
};
struct RelaySettings {
    SRWLOCK lock = SRWLOCK_INIT;
    char* host = nullptr;
    RetiredText* retired = nullptr;
    std::atomic<std::uint16_t> port{0};
};
RelaySettings g_relay;

class RegistryHold {
public:
    explicit RegistryHold(const char* tag) { NetStub_LockAcquire(&g_registry.lock, tag); }
    ~RegistryHold() { NetStub_LockRelease(&g_registry.lock); }
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;
};

ProxiedSocket* FindLocked(TransportHandle socket) {
    for (ProxiedSocket* record = g_registry.head; record != nullptr; record = record->next) {
        if (record->current == socket || record->initial == socket) return record;
    }
    return nullptr;
}

void FreeDriver(ProxiedSocket* record) {
    if (record->driver != nullptr && record->driver->free != nullptr) record->driver->free(record->driver);
    record->driver = nullptr;
}

ProxyListEntry* ActiveEntry(const ProxiedSocket* record) {
    return record->cfg != nullptr ? record->cfg->active : nullptr;
}

// Keeps the last error across a call that might change it.
class LastErrorKeeper {
public:
    LastErrorKeeper() : error_(Sock_WSAGetLastError()) {}
    ~LastErrorKeeper() { Sock_WSASetLastError(error_); }
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    int error_;
};

// A fresh current socket for the record; on failure the old one stays.
void RenewCurrent(ProxiedSocket* record) {
    const LastErrorKeeper keep;
    const TransportHandle fresh =
        TransportInterface_Socket(static_cast<int>(record->family), static_cast<int>(record->socketType),
                                  static_cast<int>(record->protocol), record->connection);
    if (fresh == kInvalidTransport) return;
    const TransportHandle old = record->current;
    {
        // The registry finds records by this field.
        const RegistryHold hold("_Proxy_SocketRenew");
        record->current = fresh;
    }
    if (old != record->initial) TransportInterface_CloseSocket(old);
}

bool IsFakeAddress(const sockaddr* address) { return Proxy_LookupHostnameFromFakeIP(address) != nullptr; }

// An address shorter than its family's, refused with WSAEFAULT as Winsock refuses it, before any of it is read past
// the caller's length. A null address is left to the call that reads it.
bool AddressTooShort(const sockaddr* address, int length) {
    if (address == nullptr) return false;
    int needed = static_cast<int>(sizeof(address->sa_family));
    if (length >= needed) {
        if (address->sa_family == AF_INET) needed = sizeof(sockaddr_in);
        if (address->sa_family == AF_INET6) needed = sizeof(sockaddr_in6);
    }
    if (length >= needed) return false;
    Sock_WSASetLastError(WSAEFAULT);
    return true;
}

// The entries' answer to an allocation that failed inside: their failure, with the layer's no-memory code.
template <typename Result, typename Body>
Result Guarded(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        Sock_WSASetLastError(static_cast<int>(ProxyError::kNoMemory));
        return failed;
    }
}

int KeepError(int result) {
    const int error = Sock_WSAGetLastError();
    Sock_WSASetLastError(error);
    return result;
}

struct MappedError {
    int winsock;
    std::uint32_t proxy;
};
constexpr MappedError kConnectErrors[] = {
    {WSAENETUNREACH, ProxyError::kProxyNetUnreachable},   {WSAETIMEDOUT, ProxyError::kProxyTimedOut},
    {WSAEHOSTDOWN, ProxyError::kProxyTimedOut},           {WSAECONNREFUSED, ProxyError::kProxyRefused},
    {WSAEHOSTUNREACH, ProxyError::kProxyHostUnreachable},
};

// Fills `out` with the address of one resolution and the port; 0 for a family that cannot be used.
int MakeProxyAddress(const addrinfo* info, std::uint16_t port, sockaddr_storage* out) {
    std::memset(out, 0, sizeof(*out));
    if (info->ai_addr == nullptr) return 0;
    if (info->ai_family == AF_INET && info->ai_addrlen >= sizeof(sockaddr_in)) {
        std::memcpy(out, info->ai_addr, sizeof(sockaddr_in));
        reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(port);
        return sizeof(sockaddr_in);
    }
    if (info->ai_family == AF_INET6 && info->ai_addrlen >= sizeof(sockaddr_in6)) {
        std::memcpy(out, info->ai_addr, sizeof(sockaddr_in6));
        reinterpret_cast<sockaddr_in6*>(out)->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

// Connects the current socket. A socket that was refused once cannot connect again everywhere (it reports
// WSAEISCONN or WSAECONNABORTED), so such a socket is replaced and the connect tried once more.
int ConnectFresh(ProxiedSocket* record, const sockaddr* address, int length) {
    if (TransportInterface_Connect(record->current, address, length) == 0) return 0;
    const int error = Sock_WSAGetLastError();
    if (error != WSAEISCONN && error != WSAECONNABORTED && error != WSAEINVAL) return -1;
    RenewCurrent(record);
    return TransportInterface_Connect(record->current, address, length);
}

// One event per successful connect of a proxied socket: which proxy was configured, which connected, and whether
// the fall-back to direct was on.
void SendSessionStart(const ProxiedSocket* record) {
    const ProxyCfg* cfg = record->cfg;
    const std::uint32_t firstType = cfg->list != nullptr ? cfg->list->type : 0;
    const AnalyticsPair pairs[] = {
        {"ProxyConfigured", Proxy_TypeDisplayName(firstType)},
        {"ProxyConnected", Proxy_TypeDisplayName(cfg->type)},
        {"ProxyFallbackEnabled", cfg->fallbackToDirect != 0 ? "YES" : "NO"},
    };
    SendTelemetryEvent("ZNT", "SESSION_START", pairs, 3);
}

// Takes the record of either handle out of the registry; null when there is none.
ProxiedSocket* UnlinkRecord(TransportHandle socket) {
    if (!g_registry.ready.load(std::memory_order_acquire)) return nullptr;
    const RegistryHold hold("_Proxy_SocketRemove");
    for (ProxiedSocket** link = &g_registry.head; *link != nullptr; link = &(*link)->next) {
        if ((*link)->current == socket || (*link)->initial == socket) {
            ProxiedSocket* record = *link;
            *link = record->next;
            return record;
        }
    }
    return nullptr;
}

// Frees an unlinked record with what it holds; the initial socket is closed when it is not the current one (the
// caller closed that).
void FreeRecord(ProxiedSocket* record) {
    if (record == nullptr) return;
    if (record->initial != record->current) TransportInterface_CloseSocket(record->initial);
    std::free(record->evaluatedDestination);
    FreeDriver(record);
    _Proxy_CfgFree(record->cfg);
    WipeMemory(record, sizeof(*record));
    std::free(record);
}

}  // namespace

ProxyCfgData* _Proxy_GetGlobalCfgData() { return &g_settings.data; }

void _Proxy_CopyGlobalCfgData(ProxyCfgData* copy) {
    const SrwExclusiveHold hold(g_settings.lock);
    ProxyCfgData_Copy(copy, &g_settings.data);
}

std::uint32_t _Proxy_GlobalProxyType() {
    const SrwExclusiveHold hold(g_settings.lock);
    return g_settings.data.type;
}

ProxyCfg* _Proxy_GetCfgFromGlobalData() {
    ProxyCfgData copy{};
    std::uint64_t generation = 0;
    {
        const SrwExclusiveHold hold(g_settings.lock);
        ProxyCfgData_Copy(&copy, &g_settings.data);
        generation = g_settings.generation;
    }
    const std::uint32_t type = copy.type;
    ProxyCfg* cfg = _Proxy_GetCfgFromData(&copy);
    // What detection found stays for later sockets, unless the settings were replaced while it ran.
    if (type == ProxyType::kAuto || type == ProxyType::kWpad) {
        const SrwExclusiveHold hold(g_settings.lock);
        if (g_settings.generation == generation) ProxyCfgData_Copy(&g_settings.data, &copy);
    }
    ProxyCfgData_Free(&copy);
    return cfg;
}

void _Proxy_ListInit() {
    if (g_registry.ready.load(std::memory_order_acquire)) return;
    // The lock is made once whichever thread comes first; the list itself starts empty and is never reset here.
    NetStub_LockCreate(&g_registry.lock, "ProxyList", 0);
    g_registry.ready.store(true, std::memory_order_release);
}

void Proxy_SetConfig(const ProxyCfgData* data) {
    OutputDebugStringA("Proxy_SetConfig ENTRY\n");
    {
        const SrwExclusiveHold hold(g_settings.lock);
        ProxyCfgData_Copy(&g_settings.data, data);
        if (g_settings.data.type == ProxyType::kNotSet) g_settings.data.type = ProxyType::kDirect;
        if (g_settings.data.timeoutMs == 0) g_settings.data.timeoutMs = kDefaultTimeoutMs;
        ++g_settings.generation;
    }
    _Proxy_ListInit();
    OutputDebugStringA("Proxy_SetConfig EXIT\n");
}

ProxiedSocket* _Proxy_SocketAdd(TransportHandle socket, std::uint32_t type, std::uint32_t family,
                                std::uint32_t protocol, TransportConnection* connection) {
    _Proxy_ListInit();
    ProxyCfg* cfg = _Proxy_GetCfgFromGlobalData();
    if (cfg == nullptr) return nullptr;
    auto* record = static_cast<ProxiedSocket*>(std::calloc(1, sizeof(ProxiedSocket)));
    if (record == nullptr) {
        _Proxy_CfgFree(cfg);
        return nullptr;
    }
    record->current = socket;
    record->initial = socket;
    record->socketType = type;
    record->family = family;
    record->protocol = protocol;
    record->cfg = cfg;
    record->connection = connection;
    const RegistryHold hold("_Proxy_SocketAdd");
    record->next = g_registry.head;
    g_registry.head = record;
    return record;
}

ProxiedSocket* _Proxy_SocketFind(TransportHandle socket) {
    if (!g_registry.ready.load(std::memory_order_acquire)) return nullptr;
    const RegistryHold hold("_Proxy_SocketFind");
    return FindLocked(socket);
}

void _Proxy_SocketRemove(TransportHandle socket) { FreeRecord(UnlinkRecord(socket)); }

void _Proxy_SocketDetach(ProxiedSocket* record) {
    // Closing the driver's own sockets must not wipe the error of the step that failed.
    const LastErrorKeeper keep;
    FreeDriver(record);
}

void _Proxy_SocketReset(ProxiedSocket* record) {
    std::free(record->evaluatedDestination);
    record->evaluatedDestination = nullptr;
    FreeDriver(record);
}

void _Proxy_SocketRenew(ProxiedSocket* record) { RenewCurrent(record); }

void _Proxy_SetSocketError(TransportHandle /*socket*/, std::uint32_t code) {
    Sock_WSASetLastError(static_cast<int>(code));
}

int _Proxy_GetLastError() { return Sock_WSAGetLastError(); }

void _Proxy_LogAction(const char* transactionId, const char* kindName, const char* operation, int result) {
    if (g_netTraceLevel == 0) return;
    const int error = Sock_WSAGetLastError();
    const char* id = transactionId != nullptr ? transactionId : "";
    char line[1024];
    if (result != -1) {
        FormatBounded(line, "(Transaction: %s) %s%s Proxy: %s: %s completed successfully.", id,
                      "PQX-POSTLAUNCH::", "SessionLaunch:", kindName, operation);
    } else if (error == WSAEWOULDBLOCK) {
        return;
    } else if (error == WSAEINVAL) {
        FormatBounded(line,
                      "(Transaction: %s) %s%s Proxy: %s: %s failed. This issue is generally caused by network "
                      "configuration issues, firewall settings, or system resource limitations.",
                      id, "PQX-POSTLAUNCH::", "SessionLaunch:", kindName, operation);
    } else {
        char message[512] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error),
                       0, message, sizeof(message), nullptr);
        for (char& c : message) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        FormatBounded(line, "(Transaction: %s) %s%s Proxy: %s: %s failed. %s", id,
                      "PQX-POSTLAUNCH::", "SessionLaunch:", kindName, operation, message);
    }
    NetStub_TraceWrite("VLMPROXY", __FILE__, __LINE__, __func__, "%s", line);
    Sock_WSASetLastError(error);
}

namespace {

TransportHandle SocketUnguarded(int family, int type, int protocol, TransportConnection* connection) {
    const TransportHandle socket = TransportInterface_Socket(family, type, protocol, connection);
    if (socket == kInvalidTransport) return kInvalidTransport;
    if (_Proxy_SocketAdd(socket, static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(family),
                         static_cast<std::uint32_t>(protocol), connection) == nullptr) {
        TransportInterface_CloseSocket(socket);
        return kInvalidTransport;
    }
    return socket;
}

}  // namespace

int Proxy_CloseSocket(TransportHandle socket) {
    // Out of the registry before its socket is freed: another thread's new socket may get the same handle at once,
    // and its record must not be the one taken out.
    ProxiedSocket* record = UnlinkRecord(socket);
    if (record == nullptr) return TransportInterface_CloseSocket(socket);
    ProxyListEntry* active = ActiveEntry(record);
    const int result = active != nullptr && record->driver != nullptr
                           ? record->driver->close(record->driver, active, record->current)
                           : TransportInterface_CloseSocket(record->current);
    {
        // Only the initial socket is closed now, and only when it is not the one just closed.
        const LastErrorKeeper keep;
        FreeRecord(record);
    }
    return result;
}

namespace {

int ConnectUnguarded(TransportHandle socket, const sockaddr* address, int length) {
    if (AddressTooShort(address, length)) return -1;
    ProxiedSocket* record = _Proxy_SocketFind(socket);
    if (record == nullptr) {
        if (IsFakeAddress(address)) {
            Sock_WSASetLastError(WSAHOST_NOT_FOUND);
            return -1;
        }
        return KeepError(TransportInterface_Connect(socket, address, length));
    }
    const int result = _Proxy_Connect(record, address, length);
    const int error = Sock_WSAGetLastError();
    if (result == 0) SendSessionStart(record);
    Sock_WSASetLastError(error);
    return result;
}

int BindUnguarded(TransportHandle socket, const sockaddr* address, int length) {
    if (AddressTooShort(address, length)) return -1;
    ProxiedSocket* record = _Proxy_SocketFind(socket);
    if (record == nullptr) return TransportInterface_Bind(socket, address, length);
    const std::uint32_t evaluated = _Proxy_EvaluateForDest(record, address);
    if (evaluated != 0) {
        _Proxy_SetSocketError(record->current, _Proxy_ResultToSocketError(evaluated));
        return -1;
    }
    if (ProxyListEntry* active = ActiveEntry(record); active != nullptr && record->driver != nullptr) {
        return record->driver->bind(record->driver, active, record->current, address, length);
    }
    for (ProxyListEntry* entry = record->cfg->list; entry != nullptr; entry = entry->next) {
        if (_Proxy_SocketAttach(record, entry) != 0) continue;
        if (record->driver->bind(record->driver, entry, record->current, address, length) != -1) {
            record->cfg->active = entry;
            return 0;
        }
        _Proxy_SocketDetach(record);
    }
    return -1;
}

int SendUnguarded(TransportHandle socket, const char* buffer, int length, int flags, std::uint32_t transportType,
                  std::uint64_t context) {
    if (!TransportInterface_LengthAccepted(length)) return -1;
    ProxiedSocket* record = _Proxy_SocketFind(socket);
    if (record == nullptr) return TransportInterface_Send(socket, buffer, length, flags, transportType, context);
    ProxyListEntry* active = ActiveEntry(record);
    if (active == nullptr) {
        return KeepError(TransportInterface_Send(record->current, buffer, length, flags, transportType, context));
    }
    if (record->driver == nullptr) return -1;
    return KeepError(
        record->driver->send(record->driver, active, record->current, buffer, length, flags, transportType, context));
}

int RecvUnguarded(TransportHandle socket, char* buffer, int length, int flags, std::uint32_t* reliability) {
    if (!TransportInterface_LengthAccepted(length)) return -1;
    ProxiedSocket* record = _Proxy_SocketFind(socket);
    if (record == nullptr) return TransportInterface_Recv(socket, buffer, length, flags, reliability);
    ProxyListEntry* active = ActiveEntry(record);
    if (active == nullptr) {
        return KeepError(TransportInterface_Recv(record->current, buffer, length, flags, reliability));
    }
    if (record->driver == nullptr) return -1;
    return KeepError(record->driver->recv(record->driver, active, record->current, buffer, length, flags, reliability));
}

int SendToUnguarded(TransportHandle socket, const char* buffer, int length, int flags, const sockaddr* to,
                    int toLength) {
    if (!TransportInterface_LengthAccepted(length)) return -1;
    ProxiedSocket* record = _Proxy_SocketFind(socket);
    if (record == nullptr) {
        if (IsFakeAddress(to)) {
            Sock_WSASetLastError(WSAHOST_NOT_FOUND);
            return -1;
        }
        return TransportInterface_SendTo(socket, buffer, length, flags, to, toLength);
    }
    if (record->socketType == SOCK_STREAM) return Proxy_Send(socket, buffer, length, flags, 0, 0);
    // A stream ignores the address; a datagram's driver reads it whole.
    if (AddressTooShort(to, toLength)) return -1;
    ProxyListEntry* active = ActiveEntry(record);
    if (active == nullptr) return TransportInterface_SendTo(record->current, buffer, length, flags, to, toLength);
    if (record->driver == nullptr || record->driver->sendto == nullptr) {
        Sock_WSASetLastError(WSAEOPNOTSUPP);
        return -1;
    }
    return record->driver->sendto(record->driver, active, record->current, buffer, length, flags, to, toLength);
}

int RecvFromUnguarded(TransportHandle socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    if (!TransportInterface_LengthAccepted(length)) return -1;
    ProxiedSocket* record = _Proxy_SocketFind(socket);
    if (record == nullptr) return TransportInterface_RecvFrom(socket, buffer, length, flags, from, fromLength);
    if (record->socketType == SOCK_STREAM) return Proxy_Recv(socket, buffer, length, flags, nullptr);
    ProxyListEntry* active = ActiveEntry(record);
    if (active == nullptr) {
        return TransportInterface_RecvFrom(record->current, buffer, length, flags, from, fromLength);
    }
    if (record->driver == nullptr || record->driver->recvfrom == nullptr) {
        Sock_WSASetLastError(WSAEOPNOTSUPP);
        return -1;
    }
    return record->driver->recvfrom(record->driver, active, record->current, buffer, length, flags, from, fromLength);
}

}  // namespace

const char* Proxy_GetHostnameForAddress(const sockaddr* address) { return Proxy_LookupHostnameFromFakeIP(address); }

addrinfo* Proxy_GetFakeAddressInfo(const char* hostName) { return _Proxy_GetFakeAddressInfoForHostname(hostName); }

SOCKET Proxy_GetRealSocket(TransportHandle socket) {
    return TransportInterface_GetRealSocket(Proxy_GetDownstreamSocket(socket));
}

TransportHandle Proxy_GetDownstreamSocket(TransportHandle socket) {
    const ProxiedSocket* record = _Proxy_SocketFind(socket);
    return record == nullptr ? socket : record->current;
}

void Proxy_SetSocketTransactionId(TransportHandle socket, const char* text) {
    ProxiedSocket* record = _Proxy_SocketFind(socket);
    if (record == nullptr || text == nullptr) return;
    const std::size_t length = strnlen(text, kProxyTransactionIdSize - 1);
    std::memcpy(record->transactionId, text, length);
    record->transactionId[length] = '\0';
}

const char* Proxy_GetSocketTransactionId(TransportHandle socket) {
    const ProxiedSocket* record = _Proxy_SocketFind(socket);
    return record == nullptr || record->transactionId[0] == '\0' ? nullptr : record->transactionId;
}

void Proxy_SetRelayHost(const char* host) {
    if (host == nullptr) return;
    AcquireSRWLockExclusive(&g_relay.lock);
    if (g_relay.host == nullptr || std::strcmp(g_relay.host, host) != 0) {
        char* copy = _strdup(host);
        auto* retired = g_relay.host != nullptr ? static_cast<RetiredText*>(std::malloc(sizeof(RetiredText))) : nullptr;
        if (copy != nullptr && (g_relay.host == nullptr || retired != nullptr)) {
            if (retired != nullptr) *retired = {g_relay.host, g_relay.retired};
            g_relay.retired = retired;
            g_relay.host = copy;
        } else {
            std::free(copy);
            std::free(retired);
        }
    }
    ReleaseSRWLockExclusive(&g_relay.lock);
}
const char* Proxy_GetRelayHost() {
    AcquireSRWLockShared(&g_relay.lock);
    const char* host = g_relay.host;
    ReleaseSRWLockShared(&g_relay.lock);
    return host;
}
void Proxy_SetRelayPort(std::uint16_t port) { g_relay.port.store(port); }
std::uint16_t Proxy_GetRelayPort() { return g_relay.port.load(); }

std::uint32_t _Proxy_ResultToSocketError(std::uint32_t result) {
    if (result >= ProxyError::kFirst) return result;
    constexpr std::uint32_t kErrors[] = {0,       1200002, 1200015, 1200016, 1200022, 1200024, 1200025, 1200023,
                                         1200000, 1200013, 1200012, 1200009, 1200010, 1200001, 1200017, 1200018,
                                         1200019, 1200020, 1200021, 1200008, 1200011, 1200026, 1200030};
    return result < std::size(kErrors) ? kErrors[result] : 0;
}

std::uint32_t _Proxy_EvaluateForDest(ProxiedSocket* record, const sockaddr* destination) {
    char* text = nullptr;
    if (destination == nullptr) {
        text = _strdup("");
    } else {
        text = _Proxy_IP2HostName(destination);
    }
    if (text == nullptr) return ProxyEvalResult::kNoMemory;
    if (record->evaluatedDestination != nullptr && std::strcmp(record->evaluatedDestination, text) == 0) {
        std::free(text);
        return ProxyEvalResult::kOk;
    }
    std::free(record->evaluatedDestination);
    record->evaluatedDestination = nullptr;
    FreeDriver(record);
    {
        const SrwExclusiveHold hold(g_settings.lock);
        if (g_settings.data.type == ProxyType::kWpad) {
            _Proxy_CfgRelease(record->cfg);
            _Proxy_SetCfgDataToCfg(record->cfg, &g_settings.data);
        }
    }
    const std::uint32_t result = _Proxy_CfgEvaluate(record->cfg, text);
    if (result == 0) {
        record->evaluatedDestination = text;
    } else {
        std::free(text);
    }
    return result;
}

std::uint32_t _Proxy_SocketAttach(ProxiedSocket* record, ProxyListEntry* entry) {
    FreeDriver(record);
    ProxySocketImpl* driver = _Proxy_GetSocketImpl(entry->type, record->socketType, record->protocol);
    if (driver == nullptr) {
        Sock_WSASetLastError(static_cast<int>(ProxyError::kNoDriver));
        return ProxyEvalResult::kNoDriver;
    }
    // A driver that speaks TLS to the proxy checks the proxy's certificate against this entry's host.
    record->attaching = entry;
    const int attached = driver->attach(driver, entry, record);
    record->attaching = nullptr;
    if (attached == -1) {
        const LastErrorKeeper keep;
        driver->free(driver);
        return ProxyEvalResult::kAttachFailed;
    }
    record->driver = driver;
    return ProxyEvalResult::kOk;
}

ProxySocketImpl* _Proxy_GetSocketImpl(std::uint32_t entryType, std::uint32_t socketType, std::uint32_t protocol) {
    switch (entryType) {
        case ProxyType::kSecure: return ProxyTunnelSocketImpl(socketType);
        case ProxyType::kSocksV4: return ProxySocks4SocketImpl(socketType);
        case ProxyType::kSocksV5: return ProxySocks5SocketImpl(protocol);
        case ProxyType::kSslSocksV5: return ProxySSLSocks5SocketImpl(protocol);
        default: return ProxyNullSocketImpl();
    }
}

int _Proxy_Connect(ProxiedSocket* record, const sockaddr* address, int length) {
    const std::uint32_t evaluated = _Proxy_EvaluateForDest(record, address);
    if (evaluated != 0) {
        _Proxy_SetSocketError(record->current, _Proxy_ResultToSocketError(evaluated));
        return -1;
    }
    if (ProxyListEntry* active = ActiveEntry(record); active != nullptr && record->driver != nullptr) {
        const int result = record->driver->connect(record->driver, active, record, address, length);
        if (result != -1) Sock_WSASetLastError(0);
        return result;
    }
    int lastError = 0;
    int result = -1;
    for (ProxyListEntry* entry = record->cfg->list; entry != nullptr; entry = entry->next) {
        if (_Proxy_SocketAttach(record, entry) != 0) {
            lastError = Sock_WSAGetLastError();
        } else {
            result = record->driver->connect(record->driver, entry, record, address, length);
            if (result != -1) {
                record->cfg->active = entry;
                Sock_WSASetLastError(0);
                return result;
            }
            lastError = Sock_WSAGetLastError();
            FreeDriver(record);
        }
        if (entry->next == nullptr) break;
        Sock_WSASetLastError(lastError);
        RenewCurrent(record);
    }
    Sock_WSASetLastError(lastError);
    return -1;
}

int _Proxy_ConnectHelper(ProxiedSocket* record, const char* proxyHost, std::uint16_t port) {
    addrinfo* addresses = nullptr;
    if (_Proxy_CachingGetTcpAddrInfo(proxyHost, &addresses) != 0) {
        if (Sock_WSAGetLastError() == WSAHOST_NOT_FOUND) {
            Net_SetSocketError(TransportInterface_GetRealSocket(record->current), ProxyError::kProxyNotFound,
                               NetErrorTarget::kThread | NetErrorTarget::kSocket);
        }
        return -1;
    }
    int lastError = WSAHOST_NOT_FOUND;
    for (const addrinfo* info = addresses; info != nullptr; info = info->ai_next) {
        sockaddr_storage address;
        const int length = MakeProxyAddress(info, port, &address);
        if (length == 0) continue;
        if (static_cast<std::uint32_t>(info->ai_family) != record->family) {
            record->family = static_cast<std::uint32_t>(info->ai_family);
            RenewCurrent(record);
        }
        if (ConnectFresh(record, reinterpret_cast<const sockaddr*>(&address), length) == 0) return 0;
        lastError = Sock_WSAGetLastError();
        for (const MappedError& mapped : kConnectErrors) {
            if (mapped.winsock == lastError) lastError = static_cast<int>(mapped.proxy);
        }
        Sock_WSASetLastError(lastError);
        // The next address gets a socket that has not been refused.
        if (info->ai_next != nullptr) RenewCurrent(record);
    }
    Sock_WSASetLastError(lastError);
    return -1;
}

TransportHandle Proxy_Socket(int family, int type, int protocol, TransportConnection* connection) {
    return Guarded(kInvalidTransport, [&] { return SocketUnguarded(family, type, protocol, connection); });
}

int Proxy_Connect(TransportHandle socket, const sockaddr* address, int length) {
    return Guarded(-1, [&] { return ConnectUnguarded(socket, address, length); });
}

int Proxy_Bind(TransportHandle socket, const sockaddr* address, int length) {
    return Guarded(-1, [&] { return BindUnguarded(socket, address, length); });
}

int Proxy_Send(TransportHandle socket, const char* buffer, int length, int flags, std::uint32_t transportType,
               std::uint64_t context) {
    return Guarded(-1, [&] { return SendUnguarded(socket, buffer, length, flags, transportType, context); });
}

int Proxy_Recv(TransportHandle socket, char* buffer, int length, int flags, std::uint32_t* reliability) {
    return Guarded(-1, [&] { return RecvUnguarded(socket, buffer, length, flags, reliability); });
}

int Proxy_SendTo(TransportHandle socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
    return Guarded(-1, [&] { return SendToUnguarded(socket, buffer, length, flags, to, toLength); });
}

int Proxy_RecvFrom(TransportHandle socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    return Guarded(-1, [&] { return RecvFromUnguarded(socket, buffer, length, flags, from, fromLength); });
}
