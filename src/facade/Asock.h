// The socket facade "VLMASOCK": the one table through which modules loaded at run time reach the proxy and gateway
// sockets. The first half forwards to the proxy layer, the second half to the KPX layer, whose slots clear the
// calling thread's socket error first. KPX sockets are the handles of the KPX layer; proxy sockets are handles of
// the facade's own, numbered and never given out twice, behind which it keeps the proxy layer's socket (one lock,
// never held across a call into a layer). A proxy slot given a handle that is not open answers -1 (INVALID_SOCKET
// for the real socket) with WSAENOTSOCK and touches nothing. Any thread may call; a proxy socket closed while another
// thread's call uses it is shut down at once and closed when that call returns.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>

struct KpxSettings;
struct ProxyCfgData;
struct SslSettings;

// The table, slots in order; the socket calls take and return what the Winsock calls of the same name do.
struct VlmAsockApi {
    SOCKET (*ProxySocket)(int family, int type, int protocol);
    int (*ProxyConnect)(SOCKET socket, const sockaddr* address, int length);
    int (*ProxyBind)(SOCKET socket, const sockaddr* address, int length);
    int (*ProxySend)(SOCKET socket, const char* buffer, int length, int flags);
    int (*ProxySendTo)(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
    int (*ProxyRecv)(SOCKET socket, char* buffer, int length, int flags);
    int (*ProxyRecvFrom)(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
    int (*ProxyCloseSocket)(SOCKET socket);
    int (*ProxyGetAddrInfo)(const char* name, const char* service, const addrinfo* hints, addrinfo** result);
    const char* (*ProxyHostOfPlaceholder)(const sockaddr* address);
    SOCKET (*ProxyGetRealSocket)(SOCKET socket);
    void (*ProxySetConfig)(const ProxyCfgData* configuration);
    void* empty12;
    std::uint32_t (*ReturnTrue)();
    void* empty14;
    SOCKET (*KpxSocket)(int family, int type, int protocol);
    int (*KpxConnect)(SOCKET socket, const sockaddr* address, int length);
    int (*KpxBind)(SOCKET socket, const sockaddr* address, int length);
    int (*KpxSend)(SOCKET socket, const char* buffer, int length, int flags);
    int (*KpxSendTo)(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
    int (*KpxRecv)(SOCKET socket, char* buffer, int length, int flags);
    int (*KpxRecvFrom)(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
    int (*KpxCloseSocket)(SOCKET socket);
    int (*GetAddrInfo)(const char* name, const char* service, const addrinfo* hints, addrinfo** result);
    const char* (*PseudoAddrToHost)(const sockaddr* address);
    SOCKET (*KpxGetRealSocket)(SOCKET socket);
};
static_assert(sizeof(VlmAsockApi) == 26 * sizeof(void*));
static_assert(offsetof(VlmAsockApi, KpxSocket) == 15 * sizeof(void*));

// Registers the facade table under "VLMASOCK" and returns it.
const VlmAsockApi* VlmAsock_Register();

// Configures the TLS layer (with the proxy record's time-out), the proxy layer and, given a KPX record, the KPX
// layer: 0, the TLS layer's code, or 1000 when the KPX layer refuses its configuration.
std::uint32_t Asock_Configure(const ProxyCfgData* proxy, const SslSettings* tls, const char* keystore,
                              KpxSettings* kpx);
