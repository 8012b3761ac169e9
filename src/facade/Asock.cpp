#include "facade/Asock.h"

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/net/AsockKpx.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/ServiceRegistry.h"
#include "runtime/Owners.h"

#include <new>
#include <unordered_map>

namespace {

// The transport connection of the facade's proxy sockets: zero-filled, since a caller of the facade has none.
TransportConnection g_noTransport{};

KpxSock* Record(SOCKET socket) { return reinterpret_cast<KpxSock*>(socket); }

// ---- Proxy half -----------------------------------------------------------------------------------------------------

// The proxy sockets that modules hold. A module gets a handle of the facade's own, numbered and never given out
// twice, so that a closed handle reaches no socket made after it: the proxy layer's handles are heap addresses,
// which a new socket may get again at once. A call holds the socket for its length, so that a close on another
// thread, as Winsock allows, frees nothing under it: the close takes the handle out at once, and the socket is
// closed by whoever lets go of it last. One lock, never held across a call into the proxy layer.
class ProxyHandles {
public:
    // A new handle for the socket; INVALID_SOCKET when there is no memory for it.
    SOCKET Add(TransportHandle socket) {
        const SrwExclusiveHold hold(lock_);
        try {
            const SOCKET handle = next_;
            sockets_.emplace(handle, Entry{socket, 0, false});
            next_ += kStep;
            return handle;
        } catch (const std::bad_alloc&) {
            return INVALID_SOCKET;
        }
    }
    // The socket behind an open handle, held until Release; kInvalidTransport for a handle that is not open.
    TransportHandle Use(SOCKET handle) {
        const SrwExclusiveHold hold(lock_);
        const auto found = sockets_.find(handle);
        if (found == sockets_.end() || found->second.closed) return kInvalidTransport;
        ++found->second.uses;
        return found->second.socket;
    }
    // Lets go of a socket that Use gave; the last holder of a closed handle gets its socket back to close, others
    // get kInvalidTransport.
    TransportHandle Release(SOCKET handle) {
        const SrwExclusiveHold hold(lock_);
        const auto found = sockets_.find(handle);
        if (found == sockets_.end() || --found->second.uses != 0 || !found->second.closed) return kInvalidTransport;
        const TransportHandle socket = found->second.socket;
        sockets_.erase(found);
        return socket;
    }
    // Closes the handle for every later call; the one close of a handle holds its socket (as Use does), every later
    // close gets kInvalidTransport. `inUse` tells whether calls on other threads hold it too.
    TransportHandle CloseAndUse(SOCKET handle, bool* inUse) {
        const SrwExclusiveHold hold(lock_);
        const auto found = sockets_.find(handle);
        if (found == sockets_.end() || found->second.closed) return kInvalidTransport;
        found->second.closed = true;
        *inUse = found->second.uses++ != 0;
        return found->second.socket;
    }

private:
    static constexpr SOCKET kFirst = 0x1000;
    static constexpr SOCKET kStep = 4;  // as Winsock's handles go

    struct Entry {
        TransportHandle socket;
        std::uint32_t uses;  // calls under way, the close among them
        bool closed;
    };

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::unordered_map<SOCKET, Entry> sockets_;
    SOCKET next_ = kFirst;
};
// Made while the module loads, before any thread can call the table.
ProxyHandles g_proxyHandles;

// Lets go of a held socket, closing it when it was the last holder of a closed handle: the close's result, else 0.
int ReleaseProxySocket(SOCKET handle) {
    const TransportHandle socket = g_proxyHandles.Release(handle);
    return socket != kInvalidTransport ? Proxy_CloseSocket(socket) : 0;
}

// The socket behind a module's handle, held for the call; a handle the facade did not give out, or one already
// closed, answers WSAENOTSOCK.
template <typename Result, typename Call>
Result WithProxySocket(SOCKET handle, Result notASocket, Call&& call) {
    const TransportHandle socket = g_proxyHandles.Use(handle);
    if (socket == kInvalidTransport) {
        ::WSASetLastError(WSAENOTSOCK);
        return notASocket;
    }
    const Result result = call(socket);
    // A close that came in meanwhile is finished here; the call's own error stays.
    const int error = ::WSAGetLastError();
    ReleaseProxySocket(handle);
    ::WSASetLastError(error);
    return result;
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
    bool inUse = false;
    const TransportHandle socket = g_proxyHandles.CloseAndUse(handle, &inUse);
    if (socket == kInvalidTransport) {
        ::WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    // A call under way on another thread ends as with Winsock's close: its waits on the connection are woken, and
    // it lets go of the socket, which is then closed by the last of them. Without one, the driver closes the
    // connection in its own way (a TLS proxy's close alert).
    if (inUse) {
        const SOCKET real = Proxy_GetRealSocket(socket);
        if (real != INVALID_SOCKET) ::shutdown(real, SD_BOTH);
    }
    return ReleaseProxySocket(handle);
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
