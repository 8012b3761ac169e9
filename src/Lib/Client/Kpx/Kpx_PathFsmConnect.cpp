// The proactive switch's connect: a thread that dials the chosen PoP through the TLS layer (whose relay host the
// machine pointed at it) and dispatches the outcome back to the machine. The job keeps the instance alive.
#include <winsock2.h>
#include <windows.h>

#include <new>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"

namespace {

struct AsyncConnectJob {
    PathFsmCore* fsm;
    PathCandidate candidate;
    std::int32_t protocol;
    KpxSock* record;
};

int AddressLength(std::int32_t family) {
    if (family == 0) return 0;
    return family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6)) : static_cast<int>(sizeof(sockaddr_in));
}

DWORD WINAPI PathFsm_AsyncConnectThread(void* argument) {
    auto* job = static_cast<AsyncConnectJob*>(argument);
    PathFsmEvent event{};
    event.type = PATH_EVENT_CONNECT_FAIL;
    // The transport driver's connection record is not the TLS layer's; the dial goes without one.
    const SOCKET socket =
        SslASock_Socket(job->candidate.ipFamily, SOCK_STREAM, job->protocol, Kpx_TransportConnection(), 0);
    if (socket != INVALID_SOCKET) {
        if (SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&job->candidate.ipAddress),
                             AddressLength(job->candidate.ipFamily), 0) == 0) {
            event.type = PATH_EVENT_CONNECT_SUCCESS;
            event.payload.socket = socket;
        } else {
            SslASock_CloseSocket(socket);
        }
    }
    PathFsmCore_Dispatch(job->fsm, &event);
    PathFsm_Release(job->fsm);
    delete job;
    return 0;
}

}  // namespace

void PathFsm_StartAsyncConnect(PathFsmCore* fsm, const PathCandidate* candidate) {
    auto* job =
        new (std::nothrow) AsyncConnectJob{fsm, *candidate, fsm->sessionGateway.protocol, fsm->sessionGateway.pKpxSock};
    if (job == nullptr) return;
    fsm->asyncActive = 1;
    fsm->asyncCancelled = 0;
    ::InterlockedIncrement(&fsm->refCount);
    HANDLE thread = Kpx_StartModuleThread(PathFsm_AsyncConnectThread, job);
    if (thread == nullptr) {
        delete job;
        fsm->asyncActive = 0;
        fsm->asyncCancelled = 0;
        ::InterlockedDecrement(&fsm->refCount);
        return;
    }
    ::CloseHandle(thread);
}

void PathFsm_CloseSocket(SOCKET socket) {
    if (socket != 0 && socket != INVALID_SOCKET) SslASock_CloseSocket(socket);
}
