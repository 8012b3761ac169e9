// SOCKS5 (RFC 1928, login by RFC 1929): method negotiation, the login and its cache, the requests and replies, and
// the stream drivers, plain and over TLS.
#include <atomic>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Lib/Client/Proxy/CallsUp.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/Proxy/Proxy_DriverCommon.h"
#include "Lib/Client/Proxy/Proxy_Socks5.h"
#include "Lib/Client/Proxy/httpauth.h"
#include "runtime/SecMem.h"
#include "runtime/services/SocketWrappers.h"

namespace {

using namespace socks5;

constexpr const char* kKindTcp = "SocksV5 TCP";
constexpr const char* kKindTcpSsl = "SocksV5 TCP SSL";
constexpr std::uint8_t kMethodNone = 0;
constexpr std::uint8_t kMethodLogin = 2;
constexpr std::uint8_t kNoAcceptableMethod = 255;
constexpr std::uint32_t kPollStepMs = 10;
constexpr std::uint32_t kMethodReplyWaitMs = 30000;
constexpr std::uint32_t kLoginMax = 129;
constexpr std::uint32_t kLoginFieldMax = 255;
constexpr std::uint32_t kProtectMemory = 0x10000;

std::atomic<std::uint32_t> g_methodReplyWaitMs{kMethodReplyWaitMs};  // tests shorten it

// The last login that a proxy accepted, every byte inverted, in a locked block of the store.
struct LoginCache {
    ProtectedBlob* block;
    std::uint32_t length;
};
// Read and replaced by the connecting threads of any socket: the lock guards both, never across a network wait.
LoginCache g_loginCache{};
std::mutex g_loginCacheLock;

int Fail(std::uint32_t code) {
    Sock_WSASetLastError(static_cast<int>(code));
    return -1;
}

int Socks5NoAuthNegotiate(TransportHandle, ProxyListEntry*) { return 1; }
int Socks5TlsNoAuthNegotiate(TransportHandle, ProxyListEntry*) { return 1; }
int Socks5PlainSend(TransportHandle socket, const char* buffer, int length, int flags) {
    return TransportInterface_Send(socket, buffer, length, flags, 0, 0);
}
int Socks5PlainRecv(TransportHandle socket, char* buffer, int length, int flags) {
    return TransportInterface_Recv(socket, buffer, length, flags, nullptr);
}
int Socks5TlsSend(TransportHandle socket, const char* buffer, int length, int flags) {
    return SslASocks5_Send(socket, buffer, length, flags, 0, 0);
}
int Socks5TlsRecv(TransportHandle socket, char* buffer, int length, int flags) {
    return SslASocks5_Recv(socket, buffer, length, flags, nullptr);
}

const Socks5MethodTable kMethods[] = {
    {kMethodNone, Socks5NoAuthNegotiate, Socks5PlainSend, Socks5PlainRecv},
    {kMethodLogin, Neg02, Socks5PlainSend, Socks5PlainRecv},
    {kMethodNone, Socks5TlsNoAuthNegotiate, Socks5TlsSend, Socks5TlsRecv},
};

Socks5DriverData* DataOf(ProxySocketImpl* self) { return static_cast<Socks5DriverData*>(self->driverData); }

void SetBlocking(TransportHandle socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    Sock_IoctlSocket(TransportInterface_GetRealSocket(socket), FIONBIO, &nonBlocking);
}

// Polls for the method reply in steps of 10 ms: the count of bytes, 0 on time-out, -1 on an error.
int PollMethodReply(TransportHandle socket, std::uint8_t* reply, int capacity, bool overTls) {
    SetBlocking(socket, false);
    const std::uint32_t steps = g_methodReplyWaitMs.load() / kPollStepMs;
    for (std::uint32_t step = 0; step < steps; ++step) {
        Sleep(kPollStepMs);
        const int n = overTls ? SslASocks5_Recv(socket, reinterpret_cast<char*>(reply), capacity, 0, nullptr)
                              : TransportInterface_Recv(socket, reinterpret_cast<char*>(reply), capacity, 0, nullptr);
        if (n > 0) {
            SetBlocking(socket, true);
            return n;
        }
        if (n < 0 && Sock_WSAGetLastError() != WSAEWOULDBLOCK) return Fail(ProxyError::kSocksFailed);
    }
    return Fail(ProxyError::kProxyNoAnswer);
}

int Negotiate(TransportHandle socket, ProxyListEntry* entry, Socks5DriverData* data, bool overTls) {
    constexpr std::uint8_t kMethodCount = 2;
    const std::uint8_t request[] = {kVersion, kMethodCount, kMethodNone, kMethodLogin};
    constexpr int kLength = sizeof request;
    const int sent = overTls
                         ? SslASocks5_Send(socket, reinterpret_cast<const char*>(request), kLength, 0, 0, 0)
                         : TransportInterface_Send(socket, reinterpret_cast<const char*>(request), kLength, 0, 0, 0);
    if (sent != kLength) return Fail(ProxyError::kSocksFailed);
    std::uint8_t reply[8] = {};
    const int received = PollMethodReply(socket, reply, overTls ? 2 : 8, overTls);
    if (received < 0) return -1;
    if (received != 2) return Fail(ProxyError::kSocksFailed);
    const Socks5MethodTable* row = overTls ? Socks5TlsMethodFor(reply[1]) : Socks5MethodFor(reply[1]);
    if (row == nullptr) {
        if (reply[1] != kNoAcceptableMethod) data->method = nullptr;
        return Fail(ProxyError::kSocksNoMethod);
    }
    data->method = row;
    if (row->negotiate(socket, entry) == 0) {
        data->method = nullptr;
        return -1;
    }
    return 0;
}

// Builds the login request into `request`; 0 when the fields are missing or too long.
std::uint32_t BuildLogin(std::uint8_t* request, const char* userName, const char* password,
                         std::size_t passwordLength) {
    const std::size_t userLength = std::strlen(userName);
    if (userLength == 0 || passwordLength == 0 || userLength > kLoginFieldMax || passwordLength > kLoginFieldMax ||
        userLength + passwordLength + 3 > kLoginMax) {
        return 0;
    }
    request[0] = 1;
    request[1] = static_cast<std::uint8_t>(userLength);
    std::copy_n(userName, userLength, request + 2);
    request[2 + userLength] = static_cast<std::uint8_t>(passwordLength);
    std::copy_n(password, passwordLength, request + 3 + userLength);
    return static_cast<std::uint32_t>(userLength + passwordLength + 3);
}

std::uint32_t LoginFromCache(std::uint8_t* request) {
    const std::lock_guard hold(g_loginCacheLock);
    if (g_loginCache.block == nullptr || g_loginCache.length > kLoginMax) return 0;
    const auto* cached = static_cast<const std::uint8_t*>(SecMem_Unlock(g_loginCache.block));
    if (cached == nullptr) return 0;
    for (std::uint32_t i = 0; i < g_loginCache.length; ++i) request[i] = static_cast<std::uint8_t>(~cached[i]);
    g_loginCache.block = SecMem_Lock(const_cast<std::uint8_t*>(cached));
    return g_loginCache.length;
}

void RememberLogin(const std::uint8_t* request, std::uint32_t length) {
    const std::lock_guard hold(g_loginCacheLock);
    if (g_loginCache.block != nullptr) SecMem_Free(g_loginCache.block);
    g_loginCache = {};
    auto* copy = static_cast<std::uint8_t*>(SecMem_Alloc(length, kProtectMemory));
    if (copy == nullptr) return;
    for (std::uint32_t i = 0; i < length; ++i) copy[i] = static_cast<std::uint8_t>(~request[i]);
    g_loginCache.block = SecMem_Lock(copy);
    // A block that could not be protected stays in the store until its owner frees it.
    if (g_loginCache.block == nullptr) SecMem_Free(copy);
    g_loginCache.length = g_loginCache.block != nullptr ? length : 0;
}

// The login exchange; 1 accepted, 0 refused or not sent, with the socket error set.
int LoginExchange(TransportHandle socket, const std::uint8_t* request, std::uint32_t length) {
    const int sent =
        TransportInterface_Send(socket, reinterpret_cast<const char*>(request), static_cast<int>(length), 0, 0, 0);
    if (sent != static_cast<int>(length)) return Fail(ProxyError::kSocksFailed), 0;
    std::uint8_t reply[2] = {};
    int received = 0;
    while (received < 2) {
        const int n =
            TransportInterface_Recv(socket, reinterpret_cast<char*>(reply) + received, 2 - received, 0, nullptr);
        if (n <= 0) break;
        received += n;
    }
    if (received < 2) return Fail(ProxyError::kSocksFailed), 0;
    if (reply[1] != 0) return Fail(ProxyError::kSocksAuthRejected), 0;
    return 1;
}

// The CONNECT request with the destination as a domain name, in one send of the method's row: 0, or -1 with the
// socket error set (1200008 for a name the request cannot carry or a short send).
int SendSocksV5NameMesg(Socks5DriverData* data, TransportHandle socket, const char* name, std::uint16_t port) {
    std::uint8_t request[kNameMax + 7] = {kVersion, kCommandConnect, 0};
    const int nameBytes = Socks5PutDomainName(request + 3, name);
    if (nameBytes < 0) return -1;
    const int length = 3 + nameBytes + Socks_PutPort(request + 3 + nameBytes, port);
    if (data->method->send(socket, reinterpret_cast<const char*>(request), length, 0) != length) {
        return Fail(ProxyError::kSocksFailed);
    }
    return 0;
}

int Socks5Connect(ProxySocketImpl* self, ProxiedSocket* record, const sockaddr* address) {
    Socks5DriverData* data = DataOf(self);
    if (data == nullptr || data->method == nullptr) return Fail(WSAEINVAL);
    const std::uint16_t port =
        Proxy_GetRelayPort() != 0 ? Proxy_GetRelayPort() : TransportInterface_GetSockaddrPort(address);
    const char* name = _Proxy_GetHostnameForDest(address);
    if (name != nullptr) {
        if (SendSocksV5NameMesg(data, record->current, name, port) != 0) return -1;
    } else if (SendSocksV5AddrMesg(self, record->current, 1, address, port) != 0) {
        return -1;
    }
    if (SocksV5ReadReply(self, record->current) != 0) return -1;
    std::uint8_t type = 0;
    if (ReadAddr(self, record->current, nullptr, 0, &type) != 0) return -1;
    std::uint8_t boundPort[2];
    if (Socks5ReceiveAll(data->method, record->current, boundPort, 2) != 2) return Fail(ProxyError::kSocksFailed);
    return 0;
}

const char* SocksV5TcpGetName(ProxySocketImpl*) { return "SOCKS v5 (TCP)"; }

void SocksV5TcpFree(ProxySocketImpl* self) {
    std::free(self->driverData);
    self->driverData = nullptr;
    std::free(self);
}

int AttachWith(ProxySocketImpl* self, ProxyListEntry* entry, ProxiedSocket* record, bool overTls) {
    const char* kind = overTls ? kKindTcpSsl : kKindTcp;
    if (entry->port == 0) entry->port = kDefaultPort;
    auto* data = static_cast<Socks5DriverData*>(std::calloc(1, sizeof(Socks5DriverData)));
    if (data == nullptr) {
        if (!overTls) Sock_WSASetLastError(static_cast<int>(ProxyError::kNoMemory));
        _Proxy_LogAction(record->transactionId, kind, kAttachStep, -1);
        return -1;
    }
    data->entry = entry;
    self->driverData = data;
    int result = _Proxy_ConnectHelper(record, entry->host, entry->port);
    if (result == 0 && overTls) result = PerformSSLSocks5Handshake(record) == -1 ? -1 : 0;
    if (result == 0) result = Negotiate(record->current, entry, data, overTls);
    _Proxy_LogAction(record->transactionId, kind, kAttachStep, result);
    return result;
}

int SocksV5TcpAttach(ProxySocketImpl* self, ProxyListEntry* entry, ProxiedSocket* record) {
    return AttachWith(self, entry, record, false);
}
int SocksV5TcpSSLAttach(ProxySocketImpl* self, ProxyListEntry* entry, ProxiedSocket* record) {
    return AttachWith(self, entry, record, true);
}

int SocksV5TcpConnect(ProxySocketImpl* self, ProxyListEntry*, ProxiedSocket* record, const sockaddr* address, int) {
    const int result = Socks5Connect(self, record, address);
    const int error = Sock_WSAGetLastError();
    _Proxy_LogAction(record->transactionId, kKindTcp, kConnectStep, result);
    if (result != 0) Sock_WSASetLastError(error);
    return result;
}

int SocksV5TcpSend(ProxySocketImpl* self, ProxyListEntry*, TransportHandle socket, const char* buffer, int length,
                   int flags, std::uint32_t, std::uint64_t) {
    const Socks5DriverData* data = DataOf(self);
    if (data == nullptr || data->method == nullptr) return Fail(WSAEINVAL);
    const int result = data->method->send(socket, buffer, length, flags);
    if (result == -1) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKindTcp, "Sending data to the proxy (QVD)", -1);
    }
    return result;
}

int SocksV5TcpRecv(ProxySocketImpl* self, ProxyListEntry*, TransportHandle socket, char* buffer, int length, int flags,
                   std::uint32_t* reliability) {
    if (reliability != nullptr) *reliability = 0;
    const Socks5DriverData* data = DataOf(self);
    if (data == nullptr || data->method == nullptr || data->method->receive == nullptr) return Fail(WSAEINVAL);
    const int result = data->method->receive(socket, buffer, length, flags);
    if (result < 0) {
        _Proxy_LogAction(Proxy_GetSocketTransactionId(socket), kKindTcp, "Receiving data from the proxy (QVD)", -1);
        return -1;
    }
    return result;
}

int SocksV5TcpClose(ProxySocketImpl*, ProxyListEntry*, TransportHandle socket) {
    return TransportInterface_CloseSocket(socket);
}

const ProxySocketImpl kTcpTable = {nullptr,           SocksV5TcpGetName, SocksV5TcpFree, SocksV5TcpAttach,
                                   SocksV5TcpConnect, ProxyDefaultBind,  SocksV5TcpSend, nullptr,
                                   SocksV5TcpRecv,    nullptr,           SocksV5TcpClose};
const ProxySocketImpl kTlsTable = {nullptr,           SocksV5TcpGetName, SocksV5TcpFree, SocksV5TcpSSLAttach,
                                   SocksV5TcpConnect, ProxyDefaultBind,  SocksV5TcpSend, nullptr,
                                   SocksV5TcpRecv,    nullptr,           SocksV5TcpClose};

ProxySocketImpl* CopyTable(const ProxySocketImpl& table) {
    auto* copy = static_cast<ProxySocketImpl*>(std::malloc(sizeof(ProxySocketImpl)));
    if (copy == nullptr) return nullptr;
    *copy = table;
    copy->driverData = nullptr;
    return copy;
}

}  // namespace

const Socks5MethodTable* Socks5MethodFor(std::uint8_t method) {
    if (method == kMethodNone) return &kMethods[0];
    if (method == kMethodLogin) return &kMethods[1];
    return nullptr;
}

const Socks5MethodTable* Socks5TlsMethodFor(std::uint8_t method) {
    return method == kMethodNone ? &kMethods[2] : nullptr;
}

int Socks5OfferedMethods(std::uint8_t* out, std::size_t capacity) {
    if (capacity < 2) return 0;
    out[0] = kMethodNone;
    out[1] = kMethodLogin;
    return 2;
}

void Socks5_SetMethodReplyWait(std::uint32_t waitMs) { g_methodReplyWaitMs.store(waitMs); }

int ServerProtocolSocks5(TransportHandle socket, ProxyListEntry* entry, Socks5DriverData* data) {
    return Negotiate(socket, entry, data, false);
}

int ServerProtocolSSLSocks5(TransportHandle socket, ProxyListEntry* entry, Socks5DriverData* data) {
    return Negotiate(socket, entry, data, true);
}

int Rfc1929Auth(TransportHandle socket, const char* userName, ProtectedBlob* password) {
    const char* clear = password != nullptr ? static_cast<const char*>(SecMem_Unlock(password)) : nullptr;
    // The clear copy need not end in a zero: its size bounds it.
    const std::size_t passwordLength = clear != nullptr ? strnlen(clear, password->plainSize) : 0;
    auto* request = static_cast<std::uint8_t*>(SecMem_Alloc(kLoginMax, kProtectMemory));
    int accepted = 0;
    if (request != nullptr) {
        const std::uint32_t length = userName == nullptr || *userName == '\0'
                                         ? LoginFromCache(request)
                                         : BuildLogin(request, userName, clear, passwordLength);
        if (length == 0) {
            // Nothing to send is a refusal of its own, not whatever failed last.
            Sock_WSASetLastError(static_cast<int>(ProxyError::kSocksAuthRejected));
        } else {
            accepted = LoginExchange(socket, request, length);
            if (accepted != 0) RememberLogin(request, length);
        }
        SecMem_Free(request);
    }
    if (clear != nullptr) SecMem_Lock(const_cast<char*>(clear));
    return accepted;
}

int Neg02(TransportHandle socket, ProxyListEntry* entry) {
    if (Rfc1929Auth(socket, entry->userName, entry->password) != 0) return 1;
    if (ProxyCredentialPrompt(entry, "SOCKS") != kProxyPromptNewCredentials) return 0;
    return Rfc1929Auth(socket, entry->userName, entry->password);
}

int SendSocksV5AddrMesg(ProxySocketImpl* self, TransportHandle socket, std::uint8_t command, const sockaddr* address,
                        std::uint16_t port) {
    const Socks5DriverData* data = DataOf(self);
    if (data == nullptr || data->method == nullptr) return Fail(WSAEINVAL);
    std::uint8_t request[22] = {kVersion, command, 0};
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
        // The request has no form for another family: nothing is sent.
        return Fail(ProxyError::kSocksFailed);
    }
    request[3] = address->sa_family == AF_INET ? kAddressIpv4 : kAddressIpv6;
    const int addressBytes = Socks_PutAddr(request + 4, address);
    const int length = 4 + addressBytes + Socks_PutPort(request + 4 + addressBytes, port);
    const int sent = data->method->send(socket, reinterpret_cast<const char*>(request), length, 0);
    return sent == length ? 0 : Fail(ProxyError::kSocksFailed);
}

int Socks5ReceiveAll(const Socks5MethodTable* row, TransportHandle socket, std::uint8_t* buffer, int length) {
    int total = 0;
    while (total < length) {
        const int n = row->receive(socket, reinterpret_cast<char*>(buffer) + total, length - total, 0);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int Socks5PutDomainName(std::uint8_t* out, const char* hostName) {
    const std::size_t length = std::strlen(hostName);
    // The length byte cannot carry a longer name.
    if (length == 0 || length > kNameMax) return Fail(ProxyError::kSocksFailed);
    out[0] = kAddressName;
    out[1] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[2 + i] = static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(hostName[i])));
    }
    return static_cast<int>(length + 2);
}

int SocksV5ReadReply(ProxySocketImpl* self, TransportHandle socket) {
    const Socks5DriverData* data = DataOf(self);
    if (data == nullptr || data->method == nullptr) return Fail(WSAEINVAL);
    std::uint8_t head[3] = {};
    if (Socks5ReceiveAll(data->method, socket, head, 3) != 3 || head[1] != 0) return Fail(ProxyError::kSocksFailed);
    return 0;
}

int ReadAddr(ProxySocketImpl* self, TransportHandle socket, char* text, std::size_t capacity, std::uint8_t* type) {
    const Socks5DriverData* data = DataOf(self);
    if (data == nullptr || data->method == nullptr) return Fail(WSAEINVAL);
    const Socks5MethodTable* row = data->method;
    std::uint8_t atyp = 0;
    if (Socks5ReceiveAll(row, socket, &atyp, 1) != 1) return Fail(ProxyError::kSocksFailed);
    if (type != nullptr) *type = atyp;
    std::uint8_t bytes[256] = {};
    char formatted[INET6_ADDRSTRLEN] = "";
    const char* result = "";
    if (atyp == 1 || atyp == 4) {
        const int size = atyp == 1 ? 4 : 16;
        if (Socks5ReceiveAll(row, socket, bytes, size) != size) return Fail(ProxyError::kSocksFailed);
        if (Sock_InetNtop(atyp == 1 ? AF_INET : AF_INET6, bytes, formatted, sizeof(formatted)) != nullptr) {
            result = formatted;
        }
    } else if (atyp == 3) {
        std::uint8_t length = 0;
        if (Socks5ReceiveAll(row, socket, &length, 1) != 1) return -1;
        if (Socks5ReceiveAll(row, socket, bytes, length) != length) return Fail(ProxyError::kSocksFailed);
        bytes[length] = 0;
        result = reinterpret_cast<const char*>(bytes);
    } else {
        return Fail(ProxyError::kSocksFailed);
    }
    if (text != nullptr && capacity > 0) {
        const std::size_t length = std::strlen(result);
        if (length < capacity) {
            std::memcpy(text, result, length + 1);
        } else {
            text[0] = '\0';
        }
    }
    return 0;
}

int PerformSSLSocks5Handshake(ProxiedSocket* record) {
    if (SslASocks5_InitConnect(record) == -1) return -1;
    return SslASocks5_HandShake(record);
}

ProxySocketImpl* ProxySocks5SocketImpl(std::uint32_t protocol) {
    return protocol == IPPROTO_UDP ? Socks5UdpTableCopy() : CopyTable(kTcpTable);
}

ProxySocketImpl* ProxySSLSocks5SocketImpl(std::uint32_t protocol) {
    return protocol == IPPROTO_UDP ? Socks5UdpTableCopy() : CopyTable(kTlsTable);
}
