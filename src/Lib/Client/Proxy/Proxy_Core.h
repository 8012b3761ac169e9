// The proxy layer's records and its inner steps: the proxied-socket registry, the evaluated configuration and its
// proxy list, the connect walk through that list, and the driver table that every proxy kind fills in.
//
// The registry is guarded by the "ProxyList" lock, never held across a connect. A record, its configuration and its
// driver are used by the one thread that drives the socket.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>

#include "Lib/Client/TransportInterface/TransportInterface.h"

struct ProtectedBlob;
struct ProxyCfgData;
struct ProxiedSocket;

// One proxy to try.
struct ProxyListEntry {
    std::uint32_t type;  // ProxyType 1 to 5 (8 only while evaluating)
    char* host;          // null for Direct
    std::uint16_t port;
    char* bypass;
    char* text;
    char* userName;
    ProtectedBlob* password;
    std::uint32_t authSchemes;  // ProxyAuthScheme bits
    ProxyListEntry* next;
};
static_assert(offsetof(ProxyListEntry, next) == 64);

// A socket's own evaluated configuration.
struct ProxyCfg {
    std::uint32_t type;
    std::uint16_t port;
    std::uint32_t timeoutMs;  // at least 1000
    char* host;
    char* scriptUrl;
    char* autoConfigUrl;
    char* bypass;
    char* userName;
    ProtectedBlob* password;
    ProxyListEntry* list;
    ProxyListEntry* active;
    std::uint8_t fallbackToDirect;
    std::uint32_t authSchemes;
    std::uint32_t alternativeType1;
    std::uint32_t alternativeType2;
};

// The driver table of a proxy kind: 11 pointer-sized slots. Slot 0 holds the per-socket driver data in the copies
// that the SOCKS5 getters make; it stays null in the shared tables.
struct ProxySocketImpl {
    void* driverData;
    const char* (*getName)(ProxySocketImpl* self);
    void (*free)(ProxySocketImpl* self);
    int (*attach)(ProxySocketImpl* self, ProxyListEntry* entry, ProxiedSocket* record);
    int (*connect)(ProxySocketImpl* self, ProxyListEntry* entry, ProxiedSocket* record, const sockaddr* address,
                   int length);
    int (*bind)(ProxySocketImpl* self, ProxyListEntry* entry, TransportHandle socket, const sockaddr* address,
                int length);
    int (*send)(ProxySocketImpl* self, ProxyListEntry* entry, TransportHandle socket, const char* buffer, int length,
                int flags, std::uint32_t transportType, std::uint64_t context);
    int (*sendto)(ProxySocketImpl* self, ProxyListEntry* entry, TransportHandle socket, const char* buffer, int length,
                  int flags, const sockaddr* to, int toLength);
    int (*recv)(ProxySocketImpl* self, ProxyListEntry* entry, TransportHandle socket, char* buffer, int length,
                int flags, std::uint32_t* reliability);
    int (*recvfrom)(ProxySocketImpl* self, ProxyListEntry* entry, TransportHandle socket, char* buffer, int length,
                    int flags, sockaddr* from, int* fromLength);
    int (*close)(ProxySocketImpl* self, ProxyListEntry* entry, TransportHandle socket);
};
static_assert(sizeof(ProxySocketImpl) == 11 * sizeof(void*));

inline constexpr std::size_t kProxyTransactionIdSize = 256;

struct ProxiedSocket {
    ProxiedSocket* next;
    TransportHandle current;
    TransportHandle initial;
    std::uint32_t socketType;  // 1 SOCK_STREAM, 2 SOCK_DGRAM
    std::uint32_t family;      // of the current socket
    std::uint32_t protocol;
    ProxyCfg* cfg;
    char* evaluatedDestination;
    ProxySocketImpl* driver;
    TransportConnection* connection;
    char transactionId[kProxyTransactionIdSize];
    const ProxyListEntry* attaching;  // the entry whose driver attaches now; null outside an attach
};

// Evaluation results (0 = success); the connect walk turns them into socket errors.
namespace ProxyEvalResult {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kNoMemory = 1;
inline constexpr std::uint32_t kNoProxyHost = 8;
inline constexpr std::uint32_t kCannotEvaluate = 9;
inline constexpr std::uint32_t kAttachFailed = 10;
inline constexpr std::uint32_t kNoDriver = 13;
}  // namespace ProxyEvalResult

// The process-wide configuration that Proxy_SetConfig fills, under a lock of its own that no network wait holds
// (innermost but for the protected store's). Readers take a copy: `copy` is a record of the caller's (zeroed, or
// holding what may be freed), released with ProxyCfgData_Free.
void _Proxy_CopyGlobalCfgData(ProxyCfgData* copy);
std::uint32_t _Proxy_GlobalProxyType();
// A socket's configuration made from a copy of the process-wide one; for the Auto and WPAD types detection runs on
// that copy, outside the lock, and what it found is kept for later sockets. Null when it cannot be allocated.
ProxyCfg* _Proxy_GetCfgFromGlobalData();
// The record itself, for tests that adjust one field while no socket is being made. Product code copies it out.
ProxyCfgData* _Proxy_GetGlobalCfgData();

// Registry.
void _Proxy_ListInit();
ProxiedSocket* _Proxy_SocketAdd(TransportHandle socket, std::uint32_t type, std::uint32_t family,
                                std::uint32_t protocol, TransportConnection* connection);
ProxiedSocket* _Proxy_SocketFind(TransportHandle socket);
void _Proxy_SocketRemove(TransportHandle socket);
void _Proxy_SocketDetach(ProxiedSocket* record);
void _Proxy_SocketReset(ProxiedSocket* record);
void _Proxy_SocketRenew(ProxiedSocket* record);
void _Proxy_SetSocketError(TransportHandle socket, std::uint32_t code);
int _Proxy_GetLastError();
void _Proxy_LogAction(const char* transactionId, const char* kindName, const char* operation, int result);

// Configuration and evaluation.
ProxyCfg* _Proxy_GetCfgFromData(ProxyCfgData* data);
void _Proxy_SetCfgDataToCfg(ProxyCfg* cfg, const ProxyCfgData* data);
std::uint32_t _Proxy_CfgEvaluate(ProxyCfg* cfg, const char* destination);
std::uint32_t _Proxy_SimpleProxyEvaluate(ProxyListEntry** list, const char* destination, std::uint32_t type,
                                         const char* proxyHost, std::uint16_t port, const char* bypass,
                                         const char* userName, const ProtectedBlob* password);
std::uint32_t _Proxy_HostInBypassList(const char* host, const char* bypass);
std::uint32_t _Proxy_HostMatchesPattern(char* pattern, const char* host);
ProxyListEntry* _Proxy_EntryNew(std::uint32_t type, const char* host, std::uint16_t port, const char* bypass,
                                const char* text, const char* userName, const ProtectedBlob* password);
void _Proxy_ListFree(ProxyListEntry* list);
ProxyListEntry* _Proxy_ListAppend(ProxyListEntry* list, ProxyListEntry* tail);
ProxyListEntry* _Proxy_CfgGetList(const ProxyCfg* cfg);
ProxyListEntry* _Proxy_EntryNext(const ProxyListEntry* entry);
ProxyListEntry* _Proxy_CfgGetActive(const ProxyCfg* cfg);
void _Proxy_CfgSetActive(ProxyCfg* cfg, ProxyListEntry* entry);
void _Proxy_CfgFree(ProxyCfg* cfg);
void _Proxy_CfgRelease(ProxyCfg* cfg);  // frees what the configuration holds, keeps the record
std::uint16_t _Proxy_DefaultPort(std::uint32_t type);
void ProxyListDump(const ProxyListEntry* list, const ProxyListEntry* active);
void _Proxy_CfgDataDump(const ProxyCfgData* data);
void _Proxy_CfgDump(const ProxyCfg* cfg);

// Connecting through the list.
std::uint32_t _Proxy_EvaluateForDest(ProxiedSocket* record, const sockaddr* destination);
int _Proxy_Connect(ProxiedSocket* record, const sockaddr* address, int length);
std::uint32_t _Proxy_SocketAttach(ProxiedSocket* record, ProxyListEntry* entry);
ProxySocketImpl* _Proxy_GetSocketImpl(std::uint32_t entryType, std::uint32_t socketType, std::uint32_t protocol);
int _Proxy_ConnectHelper(ProxiedSocket* record, const char* proxyHost, std::uint16_t port);
// The socket error of an evaluation or attach result.
std::uint32_t _Proxy_ResultToSocketError(std::uint32_t result);

// Driver getters.
ProxySocketImpl* ProxyNullSocketImpl();
ProxySocketImpl* ProxyTunnelSocketImpl(std::uint32_t socketType);
ProxySocketImpl* ProxySocks4SocketImpl(std::uint32_t socketType);
ProxySocketImpl* ProxySocks5SocketImpl(std::uint32_t protocol);
ProxySocketImpl* ProxySSLSocks5SocketImpl(std::uint32_t protocol);

// The SOCKS4a request by name; 0 when all of it went out, else -1 with 1200008.
int SendSocksNameMesg(TransportHandle socket, std::uint8_t command, const char* hostName, std::uint16_t port);
