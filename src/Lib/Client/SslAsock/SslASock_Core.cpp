// TLS sockets over the proxy layer: creation and close, connect with its handshakes, and the record input and
// output between the kit and the proxied socket.
#include "Lib/Client/SslAsock/SslASock_Core.h"

#include <cstdlib>
#include <cstring>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Socks5.h"
#include "runtime/net/NetStub.h"
#include "runtime/net/SocketError.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr long kConnectPollMs = 10;

void SetSocketError(SOCKET real, std::uint32_t code) {
    Net_SetSocketError(real, code, NetErrorTarget::kThread | NetErrorTarget::kSocket);
}

void SetLastError(int code) { ::WSASetLastError(code); }

// The proxy layer's read and write of a record's ciphertext.
int ProxyRead(SslSocketRecord* record, char* buffer, int length) {
    return Proxy_Recv(record->proxiedSocket, buffer, length, 0, nullptr);
}
int ProxyWrite(SslSocketRecord* record, const char* buffer, int length) {
    return Proxy_Send(record->proxiedSocket, buffer, length, 0, 0, 0);
}

}  // namespace

namespace {

const SslIo kProxyIo{ProxyRead, ProxyWrite};

// Decrypts what the relay sent after the exchange's last request, as a receive would.
JckStatus ReadReply(SslSocketRecord* record, std::uint8_t* reply, std::uint64_t capacity, std::uint64_t* received) {
    *received = 0;
    for (;;) {
        while (record->unconsumed != 0 && *received < capacity) {
            std::uint64_t made = 0;
            JckStatus status = SslDecryptHeld(record, reply + *received, capacity - *received, &made);
            *received += made;
            if (status != JckCode::kOk && status != JckCode::kWantMore) return status;
            if (made == 0 && status == JckCode::kWantMore) break;
        }
        if (*received >= capacity) return 0;
        if (record->unconsumed >= kSslReceiveBuffer && *received == 0) return SslStatus::kBufferFull;
        // The kit may hold plaintext of a record it has already taken whole.
        if (record->unconsumed == 0) {
            std::uint64_t made = 0;
            JckStatus status = SslDecryptHeld(record, reply + *received, capacity - *received, &made);
            *received += made;
            if (status != JckCode::kOk && status != JckCode::kWantMore) return status;
            if (made != 0) continue;
        }
        std::uint64_t count = 0;
        if (SslGetData(kProxyIo, &count, record) != 0) return *received != 0 ? 0 : SslStatus::kCallbackFailed;
        if (count == 0) return 0;
    }
}

// Keeps the plaintext that came after the relay's reply, for the next receive.
bool KeepSurplus(SslSocketRecord* record, const std::uint8_t* head, std::uint64_t headCount, const std::uint8_t* tail,
                 std::uint64_t tailCount) {
    std::uint64_t total = headCount + tailCount;
    if (total == 0) return true;
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(total));
    if (bytes == nullptr) return false;
    if (headCount != 0) std::memcpy(bytes, head, headCount);
    if (tailCount != 0) std::memcpy(bytes + headCount, tail, tailCount);
    record->surplus = bytes;
    record->surplusOffset = 0;
    record->surplusCount = total;
    return true;
}

}  // namespace

JckStatus _performSocks5ClientHandshake(SslSocketRecord* record, const char* targetHost, std::uint16_t targetPort) {
    Socks5TlsExchange* exchange = nullptr;
    if (std::uint32_t status = socks5HandshakeStart(&exchange, targetHost, targetPort); status != 0) return status;
    std::uint8_t reply[4096];
    std::uint64_t received = 0;
    std::uint8_t output[4096];
    JckStatus result = 0;
    for (;;) {
        // Feed the reply no faster than the exchange's queue takes it, so that what follows its end is known.
        std::uint64_t fed = 0;
        std::uint32_t status = 0;
        do {
            std::uint64_t room = exchange->input.capacity - exchange->input.count;
            std::uint64_t chunk = received - fed < room ? received - fed : room;
            std::uint32_t outputLength = sizeof(output);
            status =
                socks5HandshakeProcess(exchange, reply + fed, static_cast<std::uint32_t>(chunk), output, &outputLength);
            fed += chunk;
            std::uint32_t taken = 0;
            if (outputLength != 0) {
                JckStatus sent = SslEncryptAndSend(kProxyIo, output, outputLength, &taken, record);
                if (sent != 0) {
                    socks5HandshakeEnd(&exchange);
                    return sent;
                }
            }
        } while (status == 0 && fed < received);
        if (status == Socks5Result::kComplete) {
            bool kept = KeepSurplus(record, exchange->input.bytes + exchange->input.readOffset, exchange->input.count,
                                    reply + fed, received - fed);
            result = kept ? 0 : SslStatus::kBufferFull;
            break;
        }
        if (status != 0) {
            result = status;
            break;
        }
        JckStatus read = ReadReply(record, reply, sizeof(reply), &received);
        if (read != 0 && read != JckCode::kWantMore) {
            result = read;
            break;
        }
    }
    socks5HandshakeEnd(&exchange);
    return result;
}

// Sockets.

namespace {

void _SslASock_FreeRecord(SslSocketRecord* record);

// The record close path, also for a record left over from before TLS was turned off. The record leaves the list
// before its socket is closed: a socket made meanwhile on another thread may get the freed handle's value, and its
// entry must not be the one taken out.
int CloseRecord(SOCKET socket, SslSocketRecord* record) {
    if (!SslSockList_Unlink(SslSocketListOf(), socket, record)) {
        SetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    int result = Proxy_CloseSocket(record->proxiedSocket);
    int kept = ::WSAGetLastError();
    record->proxiedSocket = kSslNoSocket;
    _SslASock_FreeRecord(record);
    SetLastError(kept);
    return result;
}

// The release of a record that is out of the list already (the list unlinks an entry before it releases it).
void _SslASock_FreeRecord(SslSocketRecord* record) {
    if (record->protocol == IPPROTO_TCP && record->context != nullptr) destroyContext(&record->context);
    if (record->proxiedSocket != kSslNoSocket) {
        std::uint64_t proxied = record->proxiedSocket;
        record->proxiedSocket = kSslNoSocket;
        Proxy_CloseSocket(proxied);
    }
    // The caller's first handle stays open while a later address carries the session; it ends with the record.
    if (record->firstSocket != kSslNoSocket && record->firstSocket != record->proxiedSocket) {
        Proxy_CloseSocket(record->firstSocket);
    }
    Proxy_FreeAddrInfoCopy(record->resolved);
    record->resolved = nullptr;
    SslDeleteRecord(record);
}

}  // namespace

SOCKET _SslASock_CreateSocket(int family, int type, int protocol, TransportConnection* connection,
                              std::uint32_t skipRelay, std::uint32_t proxyIsPeer) {
    SslSocketRecord* record = _SslASock_NewRecord(static_cast<std::uint32_t>(protocol));
    if (record == nullptr) {
        SetLastError(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    const SslRelayView relay = SslRelaySnapshot();
    if (skipRelay == 0 && std::strcmp(relay.host, "*") != 0 && std::strcmp(relay.host, "!") != 0) {
        addrinfo* resolved = nullptr;
        if (Proxy_GetAddrInfoCopy(relay.host, nullptr, nullptr, &resolved) != 0 || resolved == nullptr) {
            SslDeleteRecord(record);
            return INVALID_SOCKET;
        }
        family = resolved->ai_family;
        type = resolved->ai_socktype != 0 ? resolved->ai_socktype : type;
        Proxy_FreeAddrInfoCopy(resolved);
    }
    record->family = static_cast<std::uint32_t>(family);
    record->socketType = static_cast<std::uint32_t>(type);
    record->connection = connection;
    record->connected = 0;
    record->proxyIsPeer = proxyIsPeer;
    record->proxiedSocket = Proxy_Socket(family, type, protocol, connection);
    if (record->proxiedSocket == kSslNoSocket) {
        SslDeleteRecord(record);
        return INVALID_SOCKET;
    }
    if (SslSockList_Add(SslSocketListOf(), record->proxiedSocket, record, _SslASock_FreeRecord) != 0) {
        Proxy_CloseSocket(record->proxiedSocket);
        SslDeleteRecord(record);
        SetLastError(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(record->proxiedSocket);
}

static SOCKET SslASock_SocketUnguarded(int family, int type, int protocol, TransportConnection* connection,
                                       std::uint32_t skipRelay) {
    if (SslState().enabled == 0) return static_cast<SOCKET>(Proxy_Socket(family, type, protocol, connection));
    if (type != SOCK_STREAM) {
        SetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    return _SslASock_CreateSocket(family, SOCK_STREAM, protocol, connection, skipRelay, 0);
}

SOCKET SslASock_Socket(int family, int type, int protocol, TransportConnection* connection, std::uint32_t skipRelay) {
    return SslGuardEntry<SOCKET>(
        INVALID_SOCKET, [&] { return SslASock_SocketUnguarded(family, type, protocol, connection, skipRelay); });
}

static int SslASock_CloseSocketUnguarded(SOCKET socket) {
    SslSocketRecord* record = SslFindRecord(socket);
    if (record != nullptr) return CloseRecord(socket, record);
    if (SslState().enabled == 0) return Proxy_CloseSocket(socket);
    SetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
}

int SslASock_CloseSocket(SOCKET socket) {
    return SslGuardEntry<int>(SOCKET_ERROR, [&] { return SslASock_CloseSocketUnguarded(socket); });
}

SOCKET SslASock_GetLowerSocket(SOCKET socket) {
    if (SslState().enabled == 0) return socket;
    SslSocketRecord* record = SslFindRecord(socket);
    if (record == nullptr) {
        SetLastError(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(record->proxiedSocket);
}

static SOCKET SslASock_GetRealSocketUnguarded(SOCKET socket) {
    SOCKET lower = SslASock_GetLowerSocket(socket);
    return lower == INVALID_SOCKET ? INVALID_SOCKET : Proxy_GetRealSocket(lower);
}

SOCKET SslASock_GetRealSocket(SOCKET socket) {
    return SslGuardEntry<SOCKET>(INVALID_SOCKET, [&] { return SslASock_GetRealSocketUnguarded(socket); });
}

static SOCKET SslASock_GetTransportSocketUnguarded(SOCKET socket) {
    SOCKET lower = SslASock_GetLowerSocket(socket);
    return lower == INVALID_SOCKET ? INVALID_SOCKET : static_cast<SOCKET>(Proxy_GetDownstreamSocket(lower));
}

SOCKET SslASock_GetTransportSocket(SOCKET socket) {
    return SslGuardEntry<SOCKET>(INVALID_SOCKET, [&] { return SslASock_GetTransportSocketUnguarded(socket); });
}

static int SslASock_BindUnguarded(SOCKET socket, const sockaddr* address, int length) {
    return Proxy_Bind(socket, address, length);
}

int SslASock_Bind(SOCKET socket, const sockaddr* address, int length) {
    return SslGuardEntry<int>(SOCKET_ERROR, [&] { return SslASock_BindUnguarded(socket, address, length); });
}

static void SslASock_SetSocketTransactionIdUnguarded(SOCKET socket, const char* text) {
    Proxy_SetSocketTransactionId(socket, text);
}

void SslASock_SetSocketTransactionId(SOCKET socket, const char* text) {
    SslGuardVoidEntry([&] { SslASock_SetSocketTransactionIdUnguarded(socket, text); });
}

static void SslASock_SetZntDirectAddressUnguarded(std::uint32_t enabled, const char* addressText, std::uint32_t port,
                                                  std::uint32_t family) {
    Proxy_SetZntDirectAddress(enabled, addressText, port, static_cast<std::uint8_t>(family));
}

void SslASock_SetZntDirectAddress(std::uint32_t enabled, const char* addressText, std::uint32_t port,
                                  std::uint32_t family) {
    SslGuardVoidEntry([&] { SslASock_SetZntDirectAddressUnguarded(enabled, addressText, port, family); });
}

static void SslASock_FreeAddressMapsUnguarded() { Proxy_FreeAddressMaps(); }

void SslASock_FreeAddressMaps() {
    SslGuardVoidEntry([&] { SslASock_FreeAddressMapsUnguarded(); });
}

static const char* SslASock_LookupHostnameFromFakeIPUnguarded(const sockaddr* address) {
    return Proxy_GetHostnameForAddress(address);
}

const char* SslASock_LookupHostnameFromFakeIP(const sockaddr* address) {
    return SslGuardEntry<const char*>(nullptr, [&] { return SslASock_LookupHostnameFromFakeIPUnguarded(address); });
}

static int SslASock_GetAddrInfoUnguarded(const char* name, const char* service, const addrinfo* hints,
                                         addrinfo** result) {
    if (SslState().enabled == 0) return Proxy_GetAddrInfo(name, service, hints, result);
    char local[257] = {};
    if (::gethostname(local, sizeof(local)) != 0) return SOCKET_ERROR;
    if (name != nullptr && (std::strcmp(name, local) == 0 || std::strcmp(name, "localhost") == 0)) {
        return Proxy_GetAddrInfo(name, service, hints, result);
    }
    addrinfo* fake = name != nullptr ? Proxy_GetFakeAddressInfo(name) : nullptr;
    if (fake == nullptr) {
        SetLastError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    *result = fake;
    return 0;
}

int SslASock_GetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) {
    return SslGuardEntry<int>(WSAENOBUFS, [&] { return SslASock_GetAddrInfoUnguarded(name, service, hints, result); });
}

// Connect.

namespace {

void NameError(SslSocketRecord* record, const char* name) {
    std::size_t length = ::strnlen(name, kSslErrorText - 1);
    std::memcpy(record->lastErrorText, name, length);
    record->lastErrorText[length] = '\0';
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    std::memcpy(state.lastErrorText, record->lastErrorText, length + 1);
}

int ConnectFailure(SslSocketRecord* record, JckStatus pending) {
    int error = ::WSAGetLastError();
    std::uint32_t code = static_cast<std::uint32_t>(error);
    if (error == WSAENETUNREACH) code = SslError::kUnreachable;
    if (error == WSAETIMEDOUT) code = SslError::kTimedOut;
    if (error == WSAECONNREFUSED) code = SslError::kRefused;
    SetSocketError(static_cast<SOCKET>(record->realSocket), code);
    if (pending != 0) _SslASock_handleError(record, pending);
    SetLastError(static_cast<int>(code));
    return SOCKET_ERROR;
}

int HandshakeFailure(SslSocketRecord* record, JckStatus status) {
    std::uint32_t code = record->peerClosed != 0 ? SslError::kRefused : SslError::kKitBase + status;
    SetSocketError(static_cast<SOCKET>(record->realSocket), code);
    _SslASock_handleError(record, status);
    SetLastError(static_cast<int>(code));
    return SOCKET_ERROR;
}

// Waits for a pending connect while the thread's window messages keep flowing; true once it is connected.
bool WaitForConnect(SOCKET real) {
    for (;;) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(real, &writable);
        FD_SET(real, &failed);
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        timeval wait{0, kConnectPollMs * 1000};
        int ready = ::select(0, nullptr, &writable, &failed, &wait);
        if (ready == 0) continue;
        if (ready == SOCKET_ERROR) return false;
        if (FD_ISSET(real, &failed)) {
            int error = 0;
            int size = sizeof(error);
            ::getsockopt(real, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
            SetLastError(error != 0 ? error : WSAECONNREFUSED);
            return false;
        }
        return true;
    }
}

// A SOCKS5-over-TLS socket: its TLS session is the proxy's, made by the proxy layer's connect, which goes on to the
// caller's destination unchanged. Connected, it reads without blocking, as every TLS socket does.
int ConnectThroughProxy(SslSocketRecord* record, const sockaddr* address, int length) {
    const int connected = Proxy_Connect(record->proxiedSocket, address, length);
    const int error = ::WSAGetLastError();
    record->realSocket = Proxy_GetRealSocket(record->proxiedSocket);
    if (connected != 0) {
        SetLastError(error);
        return connected;
    }
    if (!SslProxyCarriesTls(record->proxiedSocket)) {
        // The proxy list went on past the TLS proxy, which could not be reached, to an entry that speaks no TLS. The
        // connect is refused, and the socket's sends and receives meet a TLS session that never began rather than
        // going out in clear.
        record->proxyIsPeer = 0;
        SetLastError(WSAECONNREFUSED);
        return ConnectFailure(record, 0);
    }
    record->connected = 1;
    u_long nonBlocking = 1;
    if (::ioctlsocket(static_cast<SOCKET>(record->realSocket), FIONBIO, &nonBlocking) != 0) {
        return ConnectFailure(record, 0);
    }
    SetLastError(0);
    return 0;
}

}  // namespace

namespace {

// Where a connect goes and how, chosen from the relay as the connect found it: the TLS peer's host name (null: the
// destination address is the peer), its port, the mode, and the name that the server's certificate must carry when
// the destination itself is the peer. A fake destination is held for the whole connect, so that its name stays its
// own even when another session drops the address maps meanwhile.
struct ConnectPlan {
    SslRelayView relay{};
    char destinationName[kSslRelayHostText] = {};
    std::uint32_t heldDestination = 0;  // the fake index of the destination, 0 for a real address
    std::uint32_t heldRelay = 0;        // the fake index that the relay's name resolved to, 0 for real addresses
    const char* hostName = nullptr;
    std::uint16_t port = kSslDefaultRelayPort;
    bool multiplexed = true;
    bool destinationIsPeer = false;
    char addressText[65] = {};
    const char* peerName = nullptr;

    ConnectPlan() = default;
    ConnectPlan(const ConnectPlan&) = delete;
    ConnectPlan& operator=(const ConnectPlan&) = delete;
    ~ConnectPlan() {
        Proxy_ReleaseFakeAddress(heldRelay);
        Proxy_ReleaseFakeAddress(heldDestination);
    }

    // The name behind the destination, or its address as text; null when neither can be had.
    const char* DestinationText(const sockaddr* address) {
        if (heldDestination != 0) return destinationName;
        return Sock_InetNtop(address->sa_family, TransportInterface_GetSockaddrAddress(address), addressText,
                             sizeof(addressText));
    }
};

// Holds a fake address for as long as it lives; nothing for a real one.
struct FakeAddressHold {
    std::uint32_t index;
    explicit FakeAddressHold(const sockaddr* address) : index(Proxy_HoldFakeAddress(address, nullptr, 0)) {}
    ~FakeAddressHold() { Proxy_ReleaseFakeAddress(index); }
    FakeAddressHold(const FakeAddressHold&) = delete;
    FakeAddressHold& operator=(const FakeAddressHold&) = delete;
};

// Chooses the peer; false when the destination is the peer and no name for its certificate can be had.
bool ChoosePeer(SslSocketRecord* record, const sockaddr* address, std::uint32_t direct, ConnectPlan& plan) {
    plan.relay = SslRelaySnapshot();
    plan.heldDestination = Proxy_HoldFakeAddress(address, plan.destinationName, sizeof(plan.destinationName));
    const char* fakeName = plan.heldDestination != 0 ? plan.destinationName : nullptr;
    plan.port = plan.relay.port;
    if (std::strcmp(plan.relay.host, "*") == 0) {
        plan.hostName = fakeName;
        plan.destinationIsPeer = true;
    } else if (std::strcmp(plan.relay.host, "!") == 0) {
        plan.hostName = fakeName;
        plan.port = TransportInterface_GetSockaddrPort(address);
        plan.multiplexed = false;
        plan.destinationIsPeer = true;
    } else {
        plan.hostName = plan.relay.host;
        plan.multiplexed = plan.relay.directHandshake == 0;
    }
    if (direct != 0) plan.multiplexed = false;
    if (plan.destinationIsPeer && record->protocol == IPPROTO_TCP) {
        plan.peerName = plan.DestinationText(address);
        if (plan.peerName == nullptr || plan.peerName[0] == '\0') return false;
    }
    // A session host given to this socket is the peer, as the relay the direct path set was when this attempt set it.
    if (record->sessionHost[0] != '\0') {
        std::memcpy(plan.relay.host, record->sessionHost, sizeof(plan.relay.host));
        if (!plan.destinationIsPeer) plan.hostName = plan.relay.host;
        if (record->protocol == IPPROTO_TCP) plan.peerName = plan.relay.host;
    }
    return true;
}

// Walks the record's own copy of the resolved addresses on the chosen port: the first on the caller's socket, each
// further one on a new proxied socket. The result of the last Proxy_Connect.
int WalkAddresses(SslSocketRecord* record, const ConnectPlan& plan, std::uint32_t direct) {
    int connected = SOCKET_ERROR;
    bool first = true;
    for (const addrinfo* entry = record->resolved; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(record->peerStorage)) continue;
        std::memcpy(&record->peerStorage, entry->ai_addr, entry->ai_addrlen);
        auto* target = reinterpret_cast<sockaddr*>(&record->peerStorage);
        if (direct == 0) TransportInterface_SetSockaddrPort(target, plan.port);
        if (!first) {
            std::uint64_t fresh = Proxy_Socket(entry->ai_family, entry->ai_socktype, static_cast<int>(record->protocol),
                                               record->connection);
            if (fresh == kSslNoSocket) continue;
            if (record->firstSocket == kSslNoSocket) {
                record->firstSocket = record->proxiedSocket;  // the caller's handle stays open
            } else {
                Proxy_CloseSocket(record->proxiedSocket);
            }
            record->proxiedSocket = fresh;
        }
        first = false;
        connected = Proxy_Connect(record->proxiedSocket, target, static_cast<int>(entry->ai_addrlen));
        if (connected == 0) {
            record->connected = 1;
            record->family = static_cast<std::uint32_t>(entry->ai_family);
            record->socketType = static_cast<std::uint32_t>(entry->ai_socktype);
            record->peerAddress = target;
            record->peerAddressLength = entry->ai_addrlen;
            break;
        }
    }
    return connected;
}

// Connects to the caller's address (its port replaced unless direct); the kit first learns the peer. The result of
// Proxy_Connect; a kit status of the peer step goes to `handshake`.
int ConnectToAddress(SslSocketRecord* record, const sockaddr* address, const ConnectPlan& plan, std::uint32_t direct,
                     JckStatus& handshake) {
    sockaddr_storage copy{};
    const int copyLength =
        static_cast<int>(address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    std::memcpy(&copy, address, static_cast<std::size_t>(copyLength));
    if (direct == 0) TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&copy), plan.port);
    if (direct == 0 && record->protocol == IPPROTO_TCP) {
        if (copy.ss_family == AF_INET6) {
            record->family = AF_INET6;
            const auto* bytes = reinterpret_cast<const sockaddr_in6*>(&copy)->sin6_addr.s6_addr;
            std::uint32_t words[4];
            for (int word = 0; word < 4; ++word) std::memcpy(&words[word], bytes + word * 4, 4);
            handshake = setRemotePeerForContextV6(record->context, words, plan.port);
        } else {
            record->family = AF_INET;
            handshake = setRemotePeerForContext(
                record->context, ntohl(reinterpret_cast<const sockaddr_in*>(&copy)->sin_addr.s_addr), plan.port);
        }
    }
    const int connected = Proxy_Connect(record->proxiedSocket, reinterpret_cast<const sockaddr*>(&copy), copyLength);
    if (connected == 0) record->connected = 1;
    return connected;
}

// The TLS handshake with the peer and, through a multiplexed relay, the SOCKS5 exchange to the destination.
JckStatus RunHandshakes(SslSocketRecord* record, const sockaddr* address, ConnectPlan& plan) {
    JckStatus handshake = SslClientHandshake(kProxyIo, record);
    if (handshake == 0 && plan.multiplexed) {
        const char* targetText = plan.DestinationText(address);
        handshake = targetText != nullptr
                        ? _performSocks5ClientHandshake(record, targetText, TransportInterface_GetSockaddrPort(address))
                        : SslStatus::kBadArgument;
    }
    record->handshakeDone = 1;
    record->waitPolls = 0;
    return handshake;
}

}  // namespace

static int SslASock_ConnectUnguarded(SOCKET socket, const sockaddr* address, int length, std::uint32_t direct) {
    if (SslState().enabled == 0) return Proxy_Connect(socket, address, length);
    SslSocketRecord* record = SslFindRecord(socket);
    if (record == nullptr) {
        SetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6) ||
        length < static_cast<int>(address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in))) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (record->proxyIsPeer != 0) {
        // The proxy layer maps a fake destination back to its name for the proxy: it stays held meanwhile.
        const FakeAddressHold held(address);
        if (SslProxyIsTlsPeer(record->proxiedSocket, address)) return ConnectThroughProxy(record, address, length);
        // No TLS proxy on the way to this destination: the socket's TLS session is its own, as any TLS socket's.
        record->proxyIsPeer = 0;
    }
    ConnectPlan plan;
    if (!ChoosePeer(record, address, direct, plan)) return HandshakeFailure(record, JckCode::kNoNameToCheck);

    const bool walk = direct == 0 && plan.hostName != nullptr;
    if (walk) {
        Proxy_FreeAddrInfoCopy(record->resolved);
        record->resolved = nullptr;
        if (Proxy_GetAddrInfoCopy(plan.hostName, nullptr, nullptr, &record->resolved, &plan.heldRelay) != 0 ||
            record->resolved == nullptr) {
            NameError(record, plan.hostName);
            SetLastError(WSAHOST_NOT_FOUND);
            return ConnectFailure(record, 0);
        }
    }

    JckStatus handshake = 0;
    if (record->protocol == IPPROTO_TCP) handshake = SslApplyPolicy(record, plan.peerName, plan.relay.host);
    if (handshake == 0) {
        const int connected =
            walk ? WalkAddresses(record, plan, direct) : ConnectToAddress(record, address, plan, direct, handshake);
        record->realSocket = Proxy_GetRealSocket(record->proxiedSocket);
        if (record->protocol != IPPROTO_TCP) {
            if (connected != 0) return ConnectFailure(record, handshake);
            if (handshake != 0) return HandshakeFailure(record, handshake);
            record->established = 1;
            return 0;
        }
        if (connected != 0) {
            int error = ::WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                if (!WaitForConnect(static_cast<SOCKET>(record->realSocket))) return ConnectFailure(record, handshake);
            } else if (error != WSAEALREADY && error != WSAEISCONN) {
                return ConnectFailure(record, handshake);
            }
            record->connected = 1;
        }
        if (handshake == 0) {
            u_long nonBlocking = 1;
            if (::ioctlsocket(static_cast<SOCKET>(record->realSocket), FIONBIO, &nonBlocking) != 0) {
                return ConnectFailure(record, handshake);
            }
            handshake = RunHandshakes(record, address, plan);
        }
    }
    if (handshake != 0) return HandshakeFailure(record, handshake);
    record->established = 1;
    NetStub_LockCreate(SslSdkLock(), "SslSdkLock", 0);
    return 0;
}

static int SslASock_SetSessionHostUnguarded(SOCKET socket, const char* host) {
    SslSocketRecord* record = SslFindRecord(socket);
    if (record == nullptr) {
        if (SslState().enabled == 0) return 0;
        SetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    const char* text = host != nullptr ? host : "";
    const std::size_t length = ::strnlen(text, sizeof(record->sessionHost) - 1);
    std::memcpy(record->sessionHost, text, length);
    record->sessionHost[length] = '\0';
    return 0;
}

int SslASock_SetSessionHost(SOCKET socket, const char* host) {
    return SslGuardEntry<int>(SOCKET_ERROR, [&] { return SslASock_SetSessionHostUnguarded(socket, host); });
}

int SslASock_Connect(SOCKET socket, const sockaddr* address, int length, std::uint32_t direct) {
    return SslGuardEntry<int>(SOCKET_ERROR, [&] { return SslASock_ConnectUnguarded(socket, address, length, direct); });
}

// Receive and send.

std::uint32_t SslASock_GetDataFn(std::uint64_t* count, SslSocketRecord* record) {
    return SslGetData(kProxyIo, count, record);
}

std::uint32_t SslASock_PutDataFn(const std::uint8_t* bytes, std::uint64_t length, SslSocketRecord* record) {
    return SslPutData(kProxyIo, bytes, length, record);
}

JckStatus encrypt_and_send_stun_message(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* taken,
                                        SslSocketRecord* record) {
    return SslEncryptAndSend(kProxyIo, bytes, length, taken, record);
}

JckStatus performClientHandshake(SslSocketRecord* record) { return SslClientHandshake(kProxyIo, record); }

static int SslASock_RecvUnguarded(SOCKET socket, char* buffer, std::uint32_t length, std::uint32_t flags,
                                  std::uint32_t* reliability) {
    if (!TransportInterface_LengthAccepted(length)) return SOCKET_ERROR;
    if (SslState().enabled == 0)
        return Proxy_Recv(socket, buffer, static_cast<int>(length), static_cast<int>(flags), reliability);
    SslSocketRecord* record = SslFindRecord(socket);
    if (record == nullptr) {
        SetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    // The proxy layer's row decrypts what a SOCKS5-over-TLS socket receives; run here too, the record would be
    // read twice.
    if (record->protocol == IPPROTO_UDP || record->proxyIsPeer != 0) {
        return Proxy_Recv(record->proxiedSocket, buffer, static_cast<int>(length), static_cast<int>(flags),
                          reliability);
    }
    return SslReceive(kProxyIo, record, buffer, length);
}

int SslASock_Recv(SOCKET socket, char* buffer, std::uint32_t length, std::uint32_t flags, std::uint32_t* reliability) {
    return SslGuardEntry<int>(SOCKET_ERROR,
                              [&] { return SslASock_RecvUnguarded(socket, buffer, length, flags, reliability); });
}

int SslASock_RecvFrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* /*from*/, int* /*fromLength*/) {
    if (!TransportInterface_LengthAccepted(length)) return SOCKET_ERROR;
    return SslASock_Recv(socket, buffer, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(flags),
                         nullptr);
}

static int SslASock_SendUnguarded(SOCKET socket, const char* buffer, std::uint32_t length, std::uint32_t flags,
                                  std::uint32_t reliability, std::uint64_t extra) {
    if (!TransportInterface_LengthAccepted(length)) return SOCKET_ERROR;
    if (SslState().enabled == 0) {
        return Proxy_Send(socket, buffer, static_cast<int>(length), static_cast<int>(flags), reliability, extra);
    }
    SslSocketRecord* record = SslFindRecord(socket);
    if (record == nullptr) {
        SetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    if (record->protocol == IPPROTO_UDP) {
        return Proxy_Send(record->proxiedSocket, buffer, static_cast<int>(length), static_cast<int>(flags), reliability,
                          0);
    }
    // The proxy layer's row encrypts what a SOCKS5-over-TLS socket sends; run here too, the record would be
    // encrypted twice.
    if (record->proxyIsPeer != 0) {
        return Proxy_Send(record->proxiedSocket, buffer, static_cast<int>(length), static_cast<int>(flags), reliability,
                          extra);
    }
    return SslSendRecord(kProxyIo, record, buffer, length, "SslASock_Send");
}

int SslASock_Send(SOCKET socket, const char* buffer, std::uint32_t length, std::uint32_t flags,
                  std::uint32_t reliability, std::uint64_t extra) {
    return SslGuardEntry<int>(
        SOCKET_ERROR, [&] { return SslASock_SendUnguarded(socket, buffer, length, flags, reliability, extra); });
}

int SslASock_SendTo(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* /*to*/,
                    int /*toLength*/) {
    if (!TransportInterface_LengthAccepted(length)) return SOCKET_ERROR;
    return SslASock_Send(socket, buffer, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(flags), 0, 0);
}
