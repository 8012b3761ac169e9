#include "facade/Asock.h"

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/net/AsockKpx.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/ServiceRegistry.h"

#include <new>
#include <unordered_map>

namespace {

// The transport connection of the facade's proxy sockets: zero-filled, since a caller of the facade has none.
TransportConnection g_noTransport{};

KpxSock* Record(SOCKET socket) { return reinterpret_cast<KpxSock*>(socket); }

// ---- Proxy half -----------------------------------------------------------------------------------------------------

// The proxy sockets that modules hold. A module gets a handle of the facade's own, numbered and never given out
// twice, so that a closed handle reaches no socket made after it: the proxy layer's handles are heap addresses,
// which a new socket may get again at once. One lock, never held across a call into the proxy layer.
class ProxyHandles {
public:
    // A new handle for the socket; INVALID_SOCKET when there is no memory for it.
    SOCKET Add(TransportHandle socket) {
        const Hold hold(&lock_);
        try {
            const SOCKET handle = next_;
            sockets_.emplace(handle, socket);
            next_ += kStep;
            return handle;
        } catch (const std::bad_alloc&) {
            return INVALID_SOCKET;
        }
    }
    // The socket behind a handle, or kInvalidTransport.
    TransportHandle Find(SOCKET handle) {
        const Hold hold(&lock_);
        const auto found = sockets_.find(handle);
        return found != sockets_.end() ? found->second : kInvalidTransport;
    }
    // Takes the handle out: the one close of a handle gets its socket, every later call gets kInvalidTransport.
    TransportHandle Take(SOCKET handle) {
        const Hold hold(&lock_);
        const auto found = sockets_.find(handle);
        if (found == sockets_.end()) return kInvalidTransport;
        const TransportHandle socket = found->second;
        sockets_.erase(found);
        return socket;
    }

private:
    static constexpr SOCKET kFirst = 0x1000;
    static constexpr SOCKET kStep = 4;  // as Winsock's handles go

    class Hold {
    public:
        explicit Hold(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
        ~Hold() { ReleaseSRWLockExclusive(lock_); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        SRWLOCK* lock_;
    };

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::unordered_map<SOCKET, TransportHandle> sockets_;
    SOCKET next_ = kFirst;
};
// Made while the module loads, before any thread can call the table.
ProxyHandles g_proxyHandles;

// The socket behind a module's handle; a handle the facade did not give out, or one already closed, answers
// WSAENOTSOCK.
template <typename Result, typename Call>
Result WithProxySocket(SOCKET handle, Result notASocket, Call&& call) {
    const TransportHandle socket = g_proxyHandles.Find(handle);
    if (socket == kInvalidTransport) {
        ::WSASetLastError(WSAENOTSOCK);
        return notASocket;
    }
    return call(socket);
}

SOCKET Asock_ProxySocket(int family, int type, int protocol) {
    const TransportHandle socket = Proxy_Socket(family, type, protocol, &g_noTransport);
    if (socket == kInvalidTransport) return INVALID_SOCKET;
    const SOCKET handle = g_proxyHandles.Add(socket);
    if (handle == INVALID_SOCKET) {
        Proxy_CloseSocket(socket);
        ::WSASetLastError(WSAENOBUFS);
    }
    return handle;
}
int ProxyConnect(SOCKET handle, const sockaddr* address, int length) {
    return WithProxySocket(handle, -1, [&](TransportHandle s) { return Proxy_Connect(s, address, length); });
}
int ProxyBind(SOCKET handle, const sockaddr* address, int length) {
    return WithProxySocket(handle, -1, [&](TransportHandle s) { return Proxy_Bind(s, address, length); });
}
int ProxySend(SOCKET handle, const char* buffer, int length, int flags) {
    return WithProxySocket(handle, -1, [&](TransportHandle s) { return Proxy_Send(s, buffer, length, flags, 0, 0); });
}
int ProxySendTo(SOCKET handle, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
    return WithProxySocket(handle, -1,
                           [&](TransportHandle s) { return Proxy_SendTo(s, buffer, length, flags, to, toLength); });
}
int ProxyRecv(SOCKET handle, char* buffer, int length, int flags) {
    return WithProxySocket(handle, -1,
                           [&](TransportHandle s) { return Proxy_Recv(s, buffer, length, flags, nullptr); });
}
int ProxyRecvFrom(SOCKET handle, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    return WithProxySocket(
        handle, -1, [&](TransportHandle s) { return Proxy_RecvFrom(s, buffer, length, flags, from, fromLength); });
}
int ProxyCloseSocket(SOCKET handle) {
    const TransportHandle socket = g_proxyHandles.Take(handle);
    if (socket == kInvalidTransport) {
        ::WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    return Proxy_CloseSocket(socket);
}
SOCKET ProxyGetRealSocket(SOCKET handle) {
    return WithProxySocket(handle, INVALID_SOCKET, [](TransportHandle s) { return Proxy_GetRealSocket(s); });
}
std::uint32_t Asock_ReturnTrue() { return 1; }

// ---- KPX half: each clears the thread's socket error first ---------------------------------------------------------

// A module calls the table as it would Winsock: an allocation that fails in a layer below answers the slot's failure
// with WSAENOBUFS instead of an exception.
template <typename Result, typename Body>
Result Guarded(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ::WSASetLastError(WSAENOBUFS);
        return failed;
    }
}

SOCKET Asock_KpxSocket(int family, int type, int protocol) {
    return Guarded(INVALID_SOCKET, [&] { return Asock_KpxSocketEx(family, type, protocol, nullptr); });
}
int Asock_KpxConnect(SOCKET socket, const sockaddr* address, int length) {
    ::WSASetLastError(0);
    return Guarded(-1, [&] { return Kpx_Connect(Record(socket), address, length); });
}
int Asock_KpxBind(SOCKET socket, const sockaddr* address, int length) {
    ::WSASetLastError(0);
    return Guarded(-1, [&] { return Kpx_Bind(Record(socket), address, length); });
}
int Asock_KpxSend(SOCKET socket, const char* buffer, int length, int flags) {
    ::WSASetLastError(0);
    return Guarded(-1, [&] { return Kpx_Send(Record(socket), buffer, length, flags); });
}
int Asock_KpxSendTo(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
    ::WSASetLastError(0);
    return Guarded(-1, [&] { return Kpx_SendTo(Record(socket), buffer, length, flags, to, toLength); });
}
int Asock_KpxRecv(SOCKET socket, char* buffer, int length, int flags) {
    ::WSASetLastError(0);
    std::uint32_t transportType = 0;
    return Guarded(-1, [&] { return Kpx_Recv(Record(socket), buffer, length, flags, nullptr, &transportType); });
}
int Asock_KpxRecvFrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    ::WSASetLastError(0);
    return Guarded(-1, [&] { return Kpx_RecvFrom(Record(socket), buffer, length, flags, from, fromLength); });
}
int Asock_KpxCloseSocket(SOCKET socket) {
    ::WSASetLastError(0);
    return Guarded(-1, [&] { return Kpx_CloseSocket(Record(socket)); });
}
int Asock_GetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) {
    ::WSASetLastError(0);
    return Guarded(static_cast<int>(EAI_MEMORY), [&] { return SslASock_GetAddrInfo(name, service, hints, result); });
}
const char* Asock_PseudoAddrToHost(const sockaddr* address) {
    ::WSASetLastError(0);
    return Proxy_LookupHostnameFromFakeIP(address);
}
SOCKET Asock_KpxGetRealSocket(SOCKET socket) {
    ::WSASetLastError(0);
    return Guarded(INVALID_SOCKET, [&] { return Kpx_GetRealSocket(socket); });
}
int ProxyGetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) {
    return Guarded(static_cast<int>(EAI_MEMORY), [&] { return Proxy_GetAddrInfo(name, service, hints, result); });
}

const VlmAsockApi kTable = {
    Asock_ProxySocket,
    ProxyConnect,
    ProxyBind,
    ProxySend,
    ProxySendTo,
    ProxyRecv,
    ProxyRecvFrom,
    ProxyCloseSocket,
    ProxyGetAddrInfo,
    Proxy_LookupHostnameFromFakeIP,
    ProxyGetRealSocket,
    Proxy_SetConfig,
    nullptr,
    Asock_ReturnTrue,
    nullptr,
    Asock_KpxSocket,
    Asock_KpxConnect,
    Asock_KpxBind,
    Asock_KpxSend,
    Asock_KpxSendTo,
    Asock_KpxRecv,
    Asock_KpxRecvFrom,
    Asock_KpxCloseSocket,
    Asock_GetAddrInfo,
    Asock_PseudoAddrToHost,
    Asock_KpxGetRealSocket,
};

}  // namespace

const VlmAsockApi* VlmAsock_Register() {
    if (const ModRegApi* registry = ModReg_KnownApi(); registry != nullptr) {
        registry->Register("VLMASOCK", 0, const_cast<VlmAsockApi*>(&kTable), nullptr);
    }
    return &kTable;
}

std::uint32_t Asock_Configure(const ProxyCfgData* proxy, const SslSettings* tls, const char* keystore,
                              KpxSettings* kpx) {
    const std::uint32_t tlsResult = SslASock_SetConfig(tls, keystore, proxy != nullptr ? proxy->timeoutMs : 0);
    if (tlsResult != 0) return tlsResult;
    Proxy_SetConfig(proxy);
    if (kpx == nullptr) return 0;
    return Asock_ConfigureKpx(tls, kpx);
}
