/*
 * Moves a connection to another way of reaching its peer when the first one fails, and holds the
 * socket handling this needs. One path drops KPX and connects the same record to the caller's
 * port; another closes the record, builds a fresh one over TCP and publishes it through the
 * connection context; a third keeps the record and runs the reconnect on TCP. Replacing or closing
 * a record's active socket goes through the record lock and the record's closed mark, so a close
 * that comes in between still wins. Smaller helpers watch for MTU rediscovery and turn gateway
 * close reasons into Winsock errors.
 */
#include "Lib/Client/Kpx/Kpx_Fallback.h"

#include <cstdlib>
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_EngineCalls.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/Kpx/Kpx_RaceCommon.h"
#include "Lib/Client/Kpx/Kpx_Reconnect.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "Pal/Win32/Pal_Win32_Thread.h"
#include "runtime/net/NetStub.h"

using namespace kpx_race;

std::atomic<std::uint32_t> g_kpxTransportMode{0};

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr DWORD kFailedWaitPauseMs = 10;

// Both switches must be on. The TCP fall-backs below clear the flag, so a later fall-back to the
// original port takes the plain connect branch.
bool UdpRaceAllowed() { return TransportInterface_IsUdpEnabled() != 0 && TransportInterface_GetUdpFlag() != 0; }

// A socket that failed to connect cannot be connected again on every platform: the retry gets a fresh one.
SOCKET ReplaceSocket(KpxSock* record) {
    // The old socket goes first, then a new one is made with the record's own family, type and
    // protocol, through SOCKS5 when the configuration asks for it.
    CloseTaken(record->sock);
    const SOCKET fresh = Kpx_GetConfig()->useSocks5OverTls != 0
                             ? SslASocks5_Socket(record->addressFamily, record->socketType, record->protocol,
                                                 Kpx_TransportConnection(), 0)
                             : SslASock_Socket(record->addressFamily, record->socketType, record->protocol,
                                               Kpx_TransportConnection(), 0);
    // A record closed meanwhile has had the fresh socket closed by the install: nothing is left to connect.
    return Kpx_InstallSocket(record, fresh) ? fresh : INVALID_SOCKET;
}

}  // namespace

// Takes the record's active socket and closes it, clearing any race field that held the same handle. The close is
// made under the record lock, which the engine's writes hold while they send on that socket.
int Kpx_CloseActiveSocket(KpxSock* record) {
    NetStub_LockAcquire(&record->lock, "Kpx: closing the active socket");
    const SOCKET socket = TakeSocket(record->sock);
    int result = 0;
    if (IsValidSocket(socket)) {
        // A race field is cleared only if it still holds this very handle: with 40 being closed, a
        // field holding 40 becomes kNoSocket and one holding 52 is left alone. Otherwise a later
        // close through that field could hit a handle value the system has reused.
        for (SOCKET* field : {&record->raceUdtSock, &record->raceTcpSock, &record->udtRetrySock}) {
            SOCKET expected = socket;
            std::atomic_ref<SOCKET>(*field).compare_exchange_strong(expected, kNoSocket);
        }
        result = SslASock_CloseSocket(socket);
    }
    NetStub_LockRelease(&record->lock);
    return result;
}

bool Kpx_InstallSocket(KpxSock* record, SOCKET socket) {
    NetStub_LockAcquire(&record->lock, "Kpx: installing the active socket");
    std::atomic_ref<SOCKET>(record->sock).store(socket);
    const bool closed = Kpx_IsRecordClosed(record);
    // Kpx_CloseActiveSocket takes the record lock again while it is held here, so this path needs
    // a lock that its owner may enter twice.
    if (closed) Kpx_CloseActiveSocket(record);
    NetStub_LockRelease(&record->lock);
    return !closed;
}

int FallBackConnectionViaOriginalPort(KpxSock* record, int addressLength, const sockaddr* originalAddress,
                                      int originalAddressLength) {
    // New sockets of the process go without KPX from now on; this one too, since it goes to the plain port. The
    // other sessions keep the framing they were made with.
    g_fKpxFallenBack = 1;
    record->fKpxSession = 0;
    int result = -1;
    // With UDP allowed, the stored destination is set back to the caller's port before TryConnect,
    // since the record and not the address argument carries the target there. Without it, a fresh
    // socket is connected straight to `originalAddress`.
    if (UdpRaceAllowed()) {
        AllocateTempSocket(record);
        TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&record->destAddr),
                                           static_cast<std::uint16_t>(record->destPort));
        result = TryConnect(record, static_cast<std::uint64_t>(addressLength));
    } else {
        const SOCKET socket = ReplaceSocket(record);
        // The record was closed while its socket was being replaced: the caller sees the error of
        // a socket that is gone, and no connect is tried.
        if (socket == INVALID_SOCKET && Kpx_IsRecordClosed(record)) {
            ::WSASetLastError(WSAENOTSOCK);
            return -1;
        }
        result = SslASock_Connect(socket, originalAddress, originalAddressLength, 0);
    }
    if (result != 0) return result;

    // Read after the connect, because both branches may have put a different socket into the
    // record.
    record->realSock = SslASock_GetRealSocket(record->sock);
    NET_TRACE(kTraceModule, "FallBackConnectionViaOriginalPort: Fallback Connection Succeeded via QEL port");
    TransportInterface_SetQueuedIo(SslASock_GetTransportSocket(record->sock), 1);
    return 0;
}

// Runs the reconnect on this same thread, whose exit code is the reconnect's result. The socket is
// closed and UDP turned off before that, and the protocol is already TCP when the reconnect starts
// to read the record.
DWORD WINAPI FallBackToTcpReconnectThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    Kpx_CloseActiveSocket(record);
    TransportInterface_SetUdpModes(0, 1);
    TransportInterface_SetUdpFlag(0);
    record->protocol = IPPROTO_TCP;
    return _Kpx_ReconnectThread(record);
}

// Both events must exist in the record before this call, or the watcher ends at once with
// ERROR_INVALID_PARAMETER. The fields are filled in before the thread starts.
HANDLE Kpx_MtuRediscovery_Init(KpxSock* record, std::uint32_t staticMss) {
    record->MtuRediscoveryEnabled = 1;
    record->staticMtu = staticMss;
    NET_TRACE(kTraceModule, "Creating re-discovery thread. Static Mss received from QVD: %d",
              static_cast<int>(staticMss));
    StartDetached(MtuRediscoveryRetryConnectionThread, record);
    return record->hMtuRetriggerEvent;
}

// Runs until the abort event is signalled, so the record and both handles must outlive it. If both
// events are signalled together, the wait reports the lower index, and the rediscovery request is
// noted before the abort is seen.
DWORD WINAPI MtuRediscoveryRetryConnectionThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    if (record == nullptr || record->hMtuRetriggerEvent == nullptr || record->hMtuRetriggerAbortEvent == nullptr) {
        NET_TRACE(kTraceModule, "MtuRediscoveryRetryConnectionThread: Invalid Parameters");
        return ERROR_INVALID_PARAMETER;
    }
    const HANDLE events[2] = {record->hMtuRetriggerEvent, record->hMtuRetriggerAbortEvent};
    for (;;) {
        switch (::WaitForMultipleObjects(2, events, FALSE, INFINITE)) {
            case WAIT_OBJECT_0:
                NET_TRACE(kTraceModule, "MtuRediscoveryRetryConnectionThread: Rediscovery event received.");
                std::atomic_ref<std::uint8_t>(record->MtuRediscoveryTriggered).store(1);
                break;
            case WAIT_OBJECT_0 + 1:
                NET_TRACE(kTraceModule, "MtuRediscoveryRetryConnectionThread: Abort event received.");
                return 0;
            default:
                NET_TRACE(kTraceModule, "MtuRediscoveryRetryConnectionThread: Invalid option");
                // A wait that fails does so again at once: give the processor back before the next one.
                ::Sleep(kFailedWaitPauseMs);
                break;
        }
    }
}

std::uint32_t Kpx_GetGlobalValue1() { return 0; }
std::uint32_t Kpx_GetGlobalValue2() { return 0; }
std::uint32_t Kpx_ZeroAnswer() { return 0; }

std::uint32_t Kpx_IsLeaseProcessingPending(const KpxSock* record) {
    if (record == nullptr) return 0;
    // Any one sign is enough: something queued, something received but not yet taken, or replies
    // outstanding. With 3 sent and 2 received the answer is 1; with 3 and 3, the other two
    // counters decide.
    const bool pending = record->nOrnVexPumpQueued > 0 || record->nOrnVexPumpSent != record->nOrnVexPumpReceived ||
                         record->nOrnVexPumpUntaken > 0;
    return pending ? 1 : 0;
}

// A `size` of 0 or a failed allocation gives null, and `text` is freed even then, so the caller
// must not use the old pointer again. The zeroed buffer supplies the terminator: "gateway" with
// length 7 and size 5 copies 4 characters and yields "gate".
char* Kpx_ResizeText(char* text, std::uint32_t length, std::uint32_t size) {
    auto* resized = size != 0 ? static_cast<char*>(std::calloc(size, 1)) : nullptr;
    if (resized != nullptr && text != nullptr) {
        const std::size_t available = ::strnlen(text, length);
        const std::size_t copied = available < size - 1 ? available : size - 1;
        std::memcpy(resized, text, copied);
    }
    std::free(text);
    return resized;
}

std::uint32_t HandleKPXErrorFromGateway(int byteCount, int error, KpxSock* record, KpxBuffer* arrival) {
    NET_TRACE(kTraceModule,
              "HandleKPXErrorFromGateway - pKpxSock->nKpxLastRecvErr = %d nBytes=%d err=%d pKpxSock->nStatus = %d ",
              static_cast<int>(record->nKpxLastRecvErr), byteCount, error, static_cast<int>(record->nStatus));
    const bool open = record->nStatus == KPX_STAT_CONNECTING || record->nStatus == KPX_STAT_CONNECTED;
    const bool tcp = record->protocol == IPPROTO_TCP;
    bool engineFirst = false;
    // WSAENETDOWN goes straight to the reason check in every state. On an open TCP record only a
    // reset passes the data to the engine first, and other errors end here; on an open record of
    // another protocol every other error does so. A record that is not open takes nothing but
    // WSAENETDOWN.
    if (open && tcp) {
        if (error == WSAECONNRESET) {
            engineFirst = true;
        } else if (error != WSAENETDOWN) {
            return 0;
        }
    } else if (open) {
        engineFirst = error != WSAENETDOWN;
    } else if (error != WSAENETDOWN) {
        return 0;
    }

    if (engineFirst) {
        NetStub_LockAcquire(&record->lock, "Kpx_HandleKPXErrorFromGateway: KPXDataArrived");
        KpxEngine_DataArrived(record->hSession, arrival);
        NetStub_LockRelease(&record->lock);
    }
    // Read after the engine call, so a reason stored during that call is the one used. Reason 7
    // becomes error 2507, while 0 and 25 lie outside the range and set no error.
    const std::uint32_t reason = record->nKpxLastRecvErr;
    if (reason < 1 || reason > kKpxGatewayReasonMax) return 0;
    const int code = static_cast<int>(kKpxGatewayErrorBase + reason);
    // The trace comes before the error is set, so nothing it does can replace the code the caller
    // reads.
    NET_TRACE(kTraceModule,
              "Setting error here so that connection manager (zovozi32) can honor and show error message. Error Code "
              "= %d",
              code);
    ::WSASetLastError(code);
    return 1;
}

DWORD WINAPI FallBackToTcpThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    // The old handle stays its owner's, whose own close gives the record up.
    _Kpx_CloseRecord(record);
    TransportInterface_SetUdpModes(0, 1);
    TransportInterface_SetUdpFlag(0);
    // A failed destroy is only traced and the fall-back goes on; without a new session there is
    // nothing to go on with, so a failed create ends it.
    if (const KpxStatusCode destroyed = KpxEngine_DestroySession(record->hSession); destroyed < 0) {
        NET_TRACE(kTraceModule, "FallBackToTcpThread: KPXDestroySession failed 0x%x", static_cast<unsigned>(destroyed));
    }
    if (const KpxStatusCode created = KpxEngine_CreateSession(&record->hSession); created < 0) {
        NET_TRACE(kTraceModule, "FallBackToTcpThread: KPXCreateSession failed 0x%x", static_cast<unsigned>(created));
        Kpx_CloseActiveSocket(record);
        return 0;
    }

    record->protocol = IPPROTO_TCP;
    ConnectionContext* context = record->pConnContext;
    const SOCKET made = Kpx_Socket(record->addressFamily, record->socketType, IPPROTO_TCP, context);
    if (made == INVALID_SOCKET || made == 0) {
        NET_TRACE(kTraceModule, "FallBackToTcpThread: Kpx_Socket failed");
        return 0;
    }
    // The value returned by Kpx_Socket is the address of the new record, not a system socket; the
    // TLS socket is in its `sock` field.
    auto* fresh = reinterpret_cast<KpxSock*>(made);
    // A fresh record that does not take over is closed whole: nothing else would ever close its handle.
    if (fresh->sock == INVALID_SOCKET) {
        NET_TRACE(kTraceModule, "FallBackToTcpThread: no TLS socket for the new connection");
        Kpx_CloseSocket(fresh);
        return 0;
    }

    // The new connection goes where the old one went: its destination with the caller's own port, from which the
    // connect takes the KPX port again.
    sockaddr_storage destination = record->destAddr;
    TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&destination),
                                       static_cast<std::uint16_t>(record->destPort));
    const int length = fresh->addressFamily == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                                        : static_cast<int>(sizeof(sockaddr_in));
    if (Kpx_Connect(fresh, reinterpret_cast<const sockaddr*>(&destination), length) == -1) {
        NET_TRACE(kTraceModule, "FallBackToTcpThread: Kpx_Connect failed, error %d", ::WSAGetLastError());
        Kpx_CloseSocket(fresh);
        return 0;
    }

    // The context is switched to the new record only after the connect succeeded, so a failure
    // leaves it pointing at the old one.
    if (context != nullptr) {
        context->kpxSocket = fresh;
        g_kpxTransportMode = KpxTransport::kTcp;
        context->transportMode = KpxTransport::kTcp;
    }
    TransportInterface_SetQueuedIo(SslASock_GetTransportSocket(fresh->sock), 1);
    if (context != nullptr) {
        // The queue states belong to the old connection. They are cleared and the switch is marked
        // before the channel is notified, so whoever wakes up finds the new state complete.
        for (ConnectionQueueState& queue : context->queues) queue = {};
        context->switchedOver = 1;
        NetStub_NotifyChannel(context->notifyValue, 0);
    }
    return 0;
}
