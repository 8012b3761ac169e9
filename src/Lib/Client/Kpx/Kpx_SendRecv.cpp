// Sending and receiving on a KPX socket. A send wraps the caller's bytes in an output buffer for the engine's TCP
// proxy connection; what the transport cannot take waits on the record's blocked chain, which every send flushes
// first. A receive pumps the transport into the engine and hands back the session data that the engine queued; a
// broken transport suspends the session and starts the reconnect there.
//
// Threads: the facade's callers. The record lock brackets every engine call; the callbacks that those calls make
// run inside them.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Fallback.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Lib/Client/Kpx/Kpx_Reconnect.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "WindowsTarnwickLib/TarnwickApi.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr std::size_t kKpxHeader = 7;
constexpr std::uint32_t kRefusedClosing = 0xC0000000;
constexpr std::uint32_t kRefusedReconnecting = 0xC0000010;
constexpr std::uint32_t kCloseReasonTicketExpired = 19;
constexpr int kReconnectStarted = 63;
constexpr int kSwitchedWhileBlocked = 64;
constexpr int kFlowingAgain = 70;
constexpr int kSessionFailed = 2798;
constexpr int kClosedReason19 = 2519;
constexpr std::uint32_t kReadyReconnectLimitMs = 245000;
constexpr std::uint32_t kResumedStatus = 70;
constexpr std::uint32_t kSendFailureLine = 3830;
constexpr std::uint32_t kArrivalFailureLine = 2477;
constexpr std::uint32_t kSuspendFailureLine = 5468;
constexpr const char* kDisruptedSentence =
    "Transport.Connect.Fail: Keplane Protocol (KPX) connection disrupted, causing session disconnect. Check network "
    "stability.";

std::uint16_t ConnectionNumber(const KpxSock* record) {
    return record->pConnContext != nullptr ? record->pConnContext->connection : 0;
}

bool IsNetworkError(int error) {
    switch (error) {
        case WSAENETDOWN:
        case WSAENETUNREACH:
        case WSAENETRESET:
        case WSAECONNABORTED:
        case WSAECONNRESET:
        case WSAENOTCONN:
        case WSAESHUTDOWN:
        case WSAETIMEDOUT: return true;
        default: return false;
    }
}

// Sends the blocked chain in order, under the record lock. A buffer written whole is unlinked and released; the rest
// of a short write stays first on the chain. Answers whether a send returned a negative value other than -1.
bool FlushBlocked(KpxSock* record) {
    bool odd = false;
    NetStub_LockAcquire(&record->lock, "Kpx_FlushOutBufs");
    while (KpxBuffer* buffer = record->pBlockedChain) {
        const auto length = static_cast<std::uint32_t>(buffer->dataEnd - buffer->dataStart);
        const int sent = length == 0 ? 0
                                     : SslASock_Send(record->sock, reinterpret_cast<const char*>(buffer->dataStart),
                                                     length, 0, buffer->transportType, 0);
        if (sent < 0) {
            if (sent != -1) odd = true;
            record->nPrevSendErr = record->nLastSendErr;
            record->nLastSendErr = static_cast<std::uint32_t>(::WSAGetLastError());
            break;
        }
        if (static_cast<std::uint32_t>(sent) < length) {
            buffer->dataStart += sent;
            break;
        }
        record->pBlockedChain = buffer->next;
        buffer->next = nullptr;
        _Kpx_BufferRelease(record, buffer);
    }
    NetStub_LockRelease(&record->lock);
    return odd;
}

// Copies a queued entry to the caller and gives its buffer back, wiped. Answers the bytes copied, or -2 when they
// did not fit (the caller's buffer is then zeroed).
int CopyQueued(KpxSock* record, const KpxBuffer& entry, KpxBuffer* buffer, char* out, int length) {
    const auto n = static_cast<int>(entry.dataEnd - entry.dataStart);
    NET_TRACE(kTraceModule, "KPX: Kpx_Recv read %d bytes from queue, transport type %d", n, entry.transportType);
    bool copied = false;
    if (out != nullptr) {
        if (length < n || entry.dataStart == nullptr) {
            if (length > 0) std::memset(out, 0, static_cast<std::size_t>(length));
        } else {
            if (n > 0) std::memcpy(out, entry.dataStart, static_cast<std::size_t>(n));
            copied = true;
        }
    }
    if (entry.dataStart != nullptr && n > 0) SecureZeroMemory(entry.dataStart, static_cast<std::size_t>(n));
    _Kpx_BufferRelease(record, buffer);
    return copied ? n : -2;
}

// What the receive ends with.
struct Ending {
    int result;
    int error;
    bool restartWarning;
};

void ReportRecvTelemetry(const KpxSock* record, int error) {
    _KPX_ReportLaunchTelemKPXRecvError(record->nStatus, static_cast<std::uint32_t>(error), record->nKpxLastRecvErr);
}

void RecordFailedPop(const KpxSock* record) {
    if (record->pPathFsm == nullptr) return;
    char fqdn[256] = {};
    PathFsm_GetActiveFqdn(record->pPathFsm, fqdn, sizeof(fqdn));
    if (fqdn[0] == '\0') return;
    NET_TRACE(kTraceModule, "KPX_RECV: Adding failed PoP %s to quarantine list", fqdn);
    Kpx_RecordFailedPop(fqdn);
}

bool ReadyReconnectWaitedTooLong(const KpxSock* record) {
    return record->dwTickCountWhenReadyToReconnect != 0 &&
           ::GetTickCount() - record->dwTickCountWhenReadyToReconnect >= kReadyReconnectLimitMs;
}

bool SuspendedTooLong() { return g_fKpxSuspendedBeyondTimeout != 0; }

// The transport to the gateway works but the gateway cannot reach the session host over UDP: fall back to TCP.
Ending FallBackToTcp(KpxSock* record) {
    NET_TRACE(kTraceModule, "KPX_RECV : Detected case of UDP blocked between Gateway and QVD. Falling back to TCP");
    if (SuspendedTooLong()) {
        NET_TRACE(kTraceModule, "KPX_RECV: Aborting due to machine being suspended for long time SR elapsed.");
        return {-1, WSAETIMEDOUT, false};
    }
    Kpx_GiveBackResumeLock(record);
    NET_TRACE(kTraceModule, "KPX_RECV: released the lock...");
    SignalTDRx_ClearHpcQueueEntry(record->pConnContext);
    SignalTcpTx_ClearHpcQueueEntry(record->pConnContext);
    LPTHREAD_START_ROUTINE procedure = FallBackToTcpThread;
    int error = 0;
    if (record->nStatus == KPX_STAT_RECON1) {
        NetStub_LockAcquire(&record->lock, "Kpx_Recv: SuspendSession");
        KpxEngineCall<KPXSuspendSession>(g_kpxEngine, KpxEngineSlot::kSuspendSession)(record->hSession,
                                                                                      "Kpx_Recv: SuspendSession");
        NetStub_LockRelease(&record->lock);
        procedure = FallBackToTcpReconnectThread;
        error = kReconnectStarted;
    }
    HANDLE thread = Kpx_StartRecordThread(procedure, record);
    if (thread == nullptr) {
        NET_TRACE(kTraceModule, "KPX_RECV: Failed to create fallback thread");
    } else {
        ::CloseHandle(thread);
    }
    NET_TRACE(kTraceModule, "KPX_RECV: returning -1; GLE 0x%x (%d)", error, error);
    return {-1, error, false};
}

// A read that brought nothing: would-block goes back to the caller, a broken transport suspends the session.
Ending OnReceiveFailure(KpxSock* record, KpxBuffer* buffer, int got, int error) {
    const bool mustSuspend = ReadyReconnectWaitedTooLong(record) || SuspendedTooLong();
    if (got < 0 && error == WSAEWOULDBLOCK && !mustSuspend) {
        NET_TRACE(kTraceModule, "KPX_RECV: Received EWOULDBLOCK");
        _Kpx_BufferRelease(record, buffer);
        return {-1, WSAEWOULDBLOCK, true};
    }
    _Kpx_BufferRelease(record, buffer);
    NET_TRACE(kTraceModule, "KPX_RECV: Read %d bytes, Socket error %d, KPX Status %d", got, error, record->nStatus);
    // Only a network error of the list, or the peer's clean end of a live session, suspends it; any other error,
    // no error at all among them, ends the receive as it is.
    const bool cleanEnd = got == 0 && error == 0;
    const bool closing = record->nStatus == KPX_STAT_CLOSING || record->fSessionClosing != 0;
    if (((!cleanEnd && !IsNetworkError(error)) || (cleanEnd && closing)) && !mustSuspend) {
        return {got, error, true};
    }

    ReportRecvTelemetry(record, error);
    if (record->fOrnVexPump != 0) {
        record->nOrnVexPumpState = 5;
        NetStub_LockAcquire(&record->lock, "Kpx_Recv: Checking for Deferred Processing");
        if (error == WSAECONNRESET && Kpx_IsLeaseProcessingPending(record) != 0) {
            NET_TRACE(kTraceModule, "ORNVEX processing is outstanding - deferring status reporting");
            if (record->pConnContext != nullptr) record->pConnContext->statusDeferred = 1;
            record->nOrnVexPumpError = WSAECONNRESET;
        }
        NetStub_LockRelease(&record->lock);
        return {-1, error, false};
    }

    NET_TRACE(kTraceModule, "KPX_RECV: Suspending Connection. Current Status %d, Previous Status %d", record->nStatus,
              record->nPrevStatus);
    NET_TRACE(kTraceModule, "[%d] Kpx_Recv: Start reconnect err=%d", ConnectionNumber(record), error);
    // A reconnect that is waiting for the engine's resumption has the ready tick; a failed write also leaves the
    // record in RECON1 but starts nothing, and that transport is reconnected here like any other.
    if (record->nStatus == KPX_STAT_RECON1 && record->dwTickCountWhenReadyToReconnect != 0) {
        NET_TRACE(kTraceModule,
                  "KPX_RECV: Read error while reconnecting!! Peer closed connection?? Returning ECONNRESET.");
        // The gateway refused the resumption by closing: it will never confirm it.
        Kpx_GiveBackResumeLock(record);
        return {-1, WSAECONNRESET, false};
    }
    if (SuspendedTooLong()) {
        NET_TRACE(kTraceModule, "KPX_RECV: Aborting due to machine being suspended for long time SR elapsed.");
        return {-1, WSAETIMEDOUT, false};
    }
    record->isSRReconnect = 1;
    int reconnectError = error;
    int started = -1;
    // The retry thread is joined (up to 25 s) before the direct-path lock is taken: a direct-path attempt that
    // waits for the lock must not sit out that join.
    StopUdtRetryThread(record);
    {
        ::EnterCriticalSection(&record->zntDirectLock);
        // A driver that resolves the gateway's name itself has the name resolved afresh for the reconnect.
        if (g_kpxDriverSettings.nameResolution != 0) Proxy_FreeAddressMaps();
        started = ReconnectEngine(record, &reconnectError);
        ::LeaveCriticalSection(&record->zntDirectLock);
    }
    return {-1, started == 0 ? reconnectError : ::WSAGetLastError(), false};
}

bool UdpBlocked(const KpxSock* record, std::uint32_t arrival) {
    const std::uint32_t mode = record->pConnContext != nullptr ? record->pConnContext->transportMode : 0;
    if ((mode != TransportMode::kUdp && mode != TransportMode::kUdt) || TransportInterface_IsUdpEnabled() == 0) {
        return false;
    }
    if (record->nStatus == KPX_STAT_CONNECTED && record->fSessionClosing != 0) return true;
    if (record->fSessionClosing != 0) return false;
    return (arrival == kRefusedClosing && record->nStatus == KPX_STAT_PROXY_FAILED) ||
           (arrival == kRefusedReconnecting && record->nStatus == KPX_STAT_RECON1);
}

// The engine refused what arrived: the session ends, and the PoP in use is quarantined.
Ending OnEngineRefusal(KpxSock* record, KpxBuffer* buffer, int got, int error, std::uint32_t arrival) {
    if (HandleKPXErrorFromGateway(got, error, record, buffer) != 0) return {-1, ::WSAGetLastError(), false};
    int code = static_cast<int>(Kpx_CloseReasonToError(arrival & 0xFF));
    if (arrival == kRefusedClosing && record->nKpxLastRecvErr == kCloseReasonTicketExpired) {
        code = kClosedReason19;
    } else if (SuspendedTooLong()) {
        code = WSAETIMEDOUT;
    }
    NET_TRACE(kTraceModule, "KPX_RECV: KPXDataArrived() error 0x%x", arrival);
    Kpx_GiveBackResumeLock(record);  // the session ends: a resumption it awaited will not come
    _Kpx_BufferRelease(record, buffer);
    record->nLastKpxError = arrival;
    record->nLastKpxErrorLine = kArrivalFailureLine;
    RecordFailedPop(record);
    _Kpx_AssignStatus(record, KPX_STAT_RECON_FAILED);
    return {-1, code, true};
}

// Pumps the transport into the engine until the queue has data or the transport has nothing more.
Ending PumpTransport(KpxSock* record, char* out, int length, int flags, std::uint32_t* type, bool& warningStopped) {
    const auto dataArrived = KpxEngineCall<KPXDataArrived>(g_kpxEngine, KpxEngineSlot::kDataArrived);
    for (;;) {
        const DWORD passTick = ::GetTickCount();
        NetStub_LockAcquire(&record->lock, "Kpx_Recv: calling _Kpx_GetKpxInputBuffer");
        KpxBuffer* buffer = _Kpx_GetKpxInputBuffer(record);
        NetStub_LockRelease(&record->lock);
        int got = 0;
        int error = 0;
        if (buffer != nullptr) {
            const auto room = static_cast<std::uint32_t>(std::min<int>(length, static_cast<int>(kKpxBufferData)));
            got = SslASock_Recv(record->sock, reinterpret_cast<char*>(buffer->bufStart), room,
                                static_cast<std::uint32_t>(flags), type);
            error = ::WSAGetLastError();
        }
        if (got <= 0) return OnReceiveFailure(record, buffer, got, error);
        if (got > length) {
            NET_TRACE(kTraceModule, "KPX_RECV: Invalid lenth; return error");
            _Kpx_BufferRelease(record, buffer);
            return {-2, 0, true};
        }
        record->nBytesReceived += static_cast<std::uint32_t>(got);
        record->dwLastRecvTick = passTick;
        if (!warningStopped && record->hWarnTimer != nullptr && g_palTimerService != nullptr) {
            g_palTimerService->PalTimer_Enable(record->hWarnTimer, 0);
            warningStopped = true;
        }
        if (record->fWarningRaised != 0) {
            record->fWarningRaised = 0;
            record->fReportResumed = 1;
        }
        buffer->bufEnd = buffer->bufStart + got;
        if (*type > 2) {
            NET_TRACE(kTraceModule, "KPX_RECV: Invalid transport type 0x%x; return error", *type);
            _Kpx_BufferRelease(record, buffer);
            return {-2, 0, true};
        }
        buffer->transportType = *type;

        NetStub_LockAcquire(&record->lock, "Kpx_Recv: KPXDataArrived");
        const auto arrival = static_cast<std::uint32_t>(dataArrived(record->hSession, buffer));
        NetStub_LockRelease(&record->lock);

        if (UdpBlocked(record, arrival)) {
            if (static_cast<std::int32_t>(arrival) < 0) _Kpx_BufferRelease(record, buffer);
            return FallBackToTcp(record);
        }
        if (static_cast<std::int32_t>(arrival) < 0 || SuspendedTooLong()) {
            if (static_cast<std::int32_t>(arrival) >= 0) buffer = nullptr;  // the engine took it
            return OnEngineRefusal(record, buffer, got, error, arrival);
        }
        if (record->nStatus == KPX_STAT_RECON_FAILED) return {-1, kSessionFailed, false};
        if (record->nStatus == KPX_STAT_PROXY_FAILED) {
            NET_TRACE(kTraceModule, "KPX: Kpx_Recv FAILED <Proxy_Failed>");
            NET_TRACE(kTraceModule, "KPX_RECV: FAILED <Proxy_Failed>");
            return {0, 0, false};
        }
        KpxBuffer entry{};
        KpxBuffer* queued = nullptr;
        if (_Kpx_GetDataFromQueue(record, &entry, &queued, type) != 0) {
            return {CopyQueued(record, entry, queued, out, length), 0, true};
        }
        if (record->nStatus == KPX_STAT_CLOSED) return {0, 0, false};
    }
}

// The common ending: news of a resumption or a switch-over rides on the result.
int Finish(KpxSock* record, Ending ending, std::uint32_t* switched, std::uint32_t type, bool warningStopped) {
    if (record->fReportResumed != 0) {
        if ((ending.result == -1 || ending.result == -2) && ending.error == WSAEWOULDBLOCK) {
            ending.error = kFlowingAgain;
            record->fReportResumed = 0;
        } else if (ending.result > 0) {
            NetStub_ReportActivity(2, 0, kResumedStatus, ConnectionNumber(record));
            record->fReportResumed = 0;
        }
    }
    if (record->fSuspendedForSwitch != 0) {
        if (ending.result < 0 && ending.error == WSAEWOULDBLOCK) {
            ending.error = kSwitchedWhileBlocked;
            record->fSuspendedForSwitch = 0;
        } else if (ending.result > 0) {
            NET_TRACE(kTraceModule, "KPX_RECV: received data and detected reconnect simultaneously");
            record->fSuspendedForSwitch = 0;
        }
        if (switched != nullptr) *switched = 1;
    }
    if (warningStopped && ending.restartWarning && record->hWarnTimer != nullptr && g_palTimerService != nullptr) {
        g_palTimerService->PalTimer_Enable(record->hWarnTimer, 1);
    }
    NET_TRACE(kTraceModule, "KPX: Kpx_Recv returning recv bytes %d, error %d, transport type %d", ending.result,
              ending.error, type);
    ::WSASetLastError(ending.error);
    return ending.result;
}

}  // namespace

extern "C" {

int Kpx_Send(KpxSock* record, const char* data, int length, int flags, std::uint32_t transportType, std::uint64_t tag) {
    const KpxRecordHold hold(record);
    if (!hold) return -1;
    if (!TransportInterface_LengthAccepted(length)) return -1;
    if (transportType == 1) NET_TRACE(kTraceModule, "Kpx_Send: unreliable data!!!! %d bytes", length);
    if (record->fKpxSession == 0) {
        return SslASock_Send(record->sock, data, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(flags),
                             transportType, tag);
    }
    switch (record->nStatus) {
        case KPX_STAT_CONNECTING:
        case KPX_STAT_DISCON:
        case KPX_STAT_RECON1:
        case KPX_STAT_CLOSING: return 0;
        case KPX_STAT_RECON_FAILED: ::WSASetLastError(kSessionFailed); return -1;
        default: break;
    }
    if ((transportType == 2 && g_fReliableBasicFecExit == 0) || (transportType == 1 && g_fKpxSessionFlag1 == 0)) {
        return 0;
    }
    if (record->pBlockedChain != nullptr) {
        FlushBlocked(record);
        if (record->pBlockedChain != nullptr) {
            ::WSASetLastError(WSAEWOULDBLOCK);
            return -1;
        }
    }
    if (transportType > 2) {
        NET_TRACE(kTraceModule, "Kpx_Send: invalid transport type 0x%x", transportType);
        ::WSASetLastError(WSAENOTCONN);
        return -1;
    }
    if (length < 0 || (length > 0 && data == nullptr)) {
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    const std::size_t offset = static_cast<std::size_t>(length) + kKpxHeader <= Kpx_GetConfig()->mtu ? kKpxHeader : 0;
    // More than the buffer holds is refused whole: a datagram-style send never goes out cut.
    if (static_cast<std::size_t>(length) > kKpxBufferData - offset) {
        ::WSASetLastError(WSAEMSGSIZE);
        return -1;
    }
    KpxBuffer* buffer = _Kpx_GetKpxOutputBuffer(record);
    if (buffer == nullptr) {
        ::WSASetLastError(WSAENOBUFS);
        return -1;
    }
    buffer->dataStart = buffer->bufStart + offset;
    if (length > 0) std::memcpy(buffer->dataStart, data, static_cast<std::size_t>(length));
    buffer->dataEnd = buffer->dataStart + length;
    buffer->transportType = transportType;
    buffer->tag = tag;

    NetStub_LockAcquire(&record->lock, "Kpx_Send: TcpProxySendDataV2");
    const auto send = reinterpret_cast<TcpProxySendDataV2>(
        g_kpxTcpProxy != nullptr ? g_kpxTcpProxy->slots[KpxProxySlot::kSendDataV2] : nullptr);
    // The service gives the buffer back whatever it answers.
    const KpxStatusCode status = send != nullptr ? send(record->hSession, record->hTcpProxyConn, buffer, 1) : -1;
    if (send == nullptr) _Kpx_BufferRelease(record, buffer);
    NetStub_LockRelease(&record->lock);
    if (status < 0) {
        record->nLastKpxError = static_cast<std::uint32_t>(status);
        record->nLastKpxErrorLine = kSendFailureLine;
        ::WSASetLastError(WSAENOTCONN);
        return -1;
    }
    NET_TRACE(kTraceModule, "kpx: Kpx_Send - sent (%p) %d bytes, including KPX overhead", static_cast<void*>(record),
              length + static_cast<int>(kKpxHeader));
    return length;
}

int Kpx_SendTo(KpxSock* record, const char* data, int length, int flags, const sockaddr* to, int toLength) {
    const KpxRecordHold hold(record);
    if (!hold) return -1;
    if (!TransportInterface_LengthAccepted(length)) return -1;
    return SslASock_SendTo(record->sock, data, length, flags, to, toLength);
}

int Kpx_RecvFrom(KpxSock* record, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    const KpxRecordHold hold(record);
    if (!hold) return -1;
    if (!TransportInterface_LengthAccepted(length)) return -1;
    return SslASock_RecvFrom(record->sock, buffer, length, flags, from, fromLength);
}

std::uint32_t Kpx_FlushOutBufs(KpxSock* record) {
    if (!Kpx_IsRecordHandle(record) || record->fKpxSession == 0) return 0;
    FlushBlocked(record);
    return record->pBlockedChain != nullptr ? 1 : 0;
}

std::uint32_t Kpx_FlushOutBufsStrict(KpxSock* record) {
    if (!Kpx_IsRecordHandle(record) || record->fKpxSession == 0) return 0;
    return FlushBlocked(record) ? 1 : 0;
}

int Kpx_Recv(KpxSock* record, char* buffer, int length, int flags, std::uint32_t* switched,
             std::uint32_t* transportType) {
    const KpxRecordHold hold(record);
    if (!hold) return -1;
    if (switched != nullptr) *switched = 0;
    // A length below 1 would read as a huge unsigned count into a 1500-byte buffer, or a zero-byte read would look
    // like the peer's close of a live session: refused as a send refuses it.
    if (length < 0 || (length == 0 && record->fKpxSession != 0)) {
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    if (record->fKpxSession == 0) {
        return SslASock_Recv(record->sock, buffer, static_cast<std::uint32_t>(length),
                             static_cast<std::uint32_t>(flags), transportType);
    }
    std::uint32_t ownType = 0;
    std::uint32_t* type = transportType != nullptr ? transportType : &ownType;

    KpxBuffer entry{};
    KpxBuffer* queued = nullptr;
    if (_Kpx_GetDataFromQueue(record, &entry, &queued, type) != 0) {
        const int copied = CopyQueued(record, entry, queued, buffer, length);
        return Finish(record, {copied, 0, false}, switched, *type, false);
    }
    switch (record->nStatus) {
        case KPX_STAT_DISCON: return Finish(record, {-1, WSAEWOULDBLOCK, false}, switched, *type, false);
        // The gateway closed the relayed connection: once its data is read, the stream ends as a socket's does.
        case KPX_STAT_CLOSED: return Finish(record, {0, 0, false}, switched, *type, false);
        case KPX_STAT_RECON_FAILED: return Finish(record, {-1, kSessionFailed, false}, switched, *type, false);
        case KPX_STAT_PROXY_FAILED: return Finish(record, {0, 0, false}, switched, *type, false);
        case KPX_STAT_RECON1: break;
        default: record->dwTickCountWhenReadyToReconnect = 0; break;
    }
    bool warningStopped = false;
    const Ending ending = PumpTransport(record, buffer, length, flags, type, warningStopped);
    return Finish(record, ending, switched, *type, warningStopped);
}

int ReconnectEngine(KpxSock* record, int* errorPlace) {
    // A resumption that the record still awaited is given up for the new one, which takes the resume lock itself.
    Kpx_GiveBackResumeLock(record);
    _Kpx_AssignStatus(record, KPX_STAT_DISCON);
    record->fSuspendedForSwitch = 1;
    record->dwTickCountWhenReadyToReconnect = 0;
    if (record->hWarnTimer != nullptr && g_palTimerService != nullptr) {
        g_palTimerService->PalTimer_Enable(record->hWarnTimer, 0);
    }

    NetStub_LockAcquire(&record->lock, "Kpx_Recv: SuspendSession");
    const KpxStatusCode suspended = KpxEngineCall<KPXSuspendSession>(g_kpxEngine, KpxEngineSlot::kSuspendSession)(
        record->hSession, "Kpx_Recv: SuspendSession");
    NetStub_LockRelease(&record->lock);
    if (suspended < 0) {
        NET_TRACE(kTraceModule, "Kpx_Recv: ERROR from KPXSuspendSession() %d", suspended);
        record->nLastKpxError = static_cast<std::uint32_t>(suspended);
        record->nLastKpxErrorLine = kSuspendFailureLine;
        if (*errorPlace == WSAECONNRESET) {
            ::WSASetLastError(WSAECONNRESET);
            return -1;
        }
    }

    const std::uint32_t mode = record->pConnContext != nullptr ? record->pConnContext->transportMode : 0;
    if (record->fSwitchToZntDirect != 0 && mode == TransportMode::kUdp) {
        const std::uintptr_t udt = TransportInterface_GetUdtSocket(static_cast<TransportHandle>(record->sock));
        if (udt != 0 && Udt_GetLingerOption(udt, &record->udtLinger[0], &record->udtLinger[1]) == 0) {
            NET_TRACE(kTraceModule, "Successfully got UDT socket Linger options value");
            TransportInterface_SetUdtLinger(udt, record->udtLinger[0], record->udtLinger[1]);
            NET_TRACE(kTraceModule, "Successfully set UDT socket Linger options value");
        }
    }

    // The engine's writes send on this socket under the record lock: it is closed under that lock too.
    NetStub_LockAcquire(&record->lock, "Kpx_Recv: closing the transport");
    record->realSock = INVALID_SOCKET;
    Kpx_CloseActiveSocket(record);
    NetStub_LockRelease(&record->lock);

    NET_TRACE(kTraceModule, "KPX_RECV: Starting Reconnect Thread");
    HANDLE thread = Kpx_StartRecordThread(_Kpx_ReconnectThread, record);
    if (thread == nullptr) {
        NET_TRACE(kTraceModule, "KPX_RECV: Failed to start Reconnect Thread");
        ::WSASetLastError(*errorPlace);
        return -1;
    }
    ::CloseHandle(thread);
    *errorPlace = kReconnectStarted;
    if (record->fWarningRaised == 0 && Kpx_GetConfig()->warnTime != 0) record->fWarningRaised = 1;
    return 0;
}

void SignalTDRx_ClearHpcQueueEntry(ConnectionContext* context) {
    NET_TRACE(kTraceModule, "Kpx_Api: Kpx_Recv:: Signal TD and clear queue before switch over");
    if (context == nullptr) return;
    context->queueActive = 0;
    context->lastDeliveredId = 0;
    NetStub_HpcQueueSignal(context->receiveQueue);
    while (void* entry = NetStub_HpcQueueFirst(context->receiveQueue)) {
        std::uint32_t notFull = 0;
        NetStub_HpcQueueRemove(context->receiveQueue, entry, &notFull);
    }
}

void SignalTcpTx_ClearHpcQueueEntry(ConnectionContext* context) {
    NET_TRACE(kTraceModule, "Kpx_Api: Kpx_Recv:: Signal TD and clear send queue before switch over");
    if (context == nullptr) return;
    context->queueActive = 0;
    NetStub_HpcQueueSignal(context->sendQueue);
    while (void* entry = NetStub_HpcQueueFirst(context->sendQueue)) {
        std::uint32_t notFull = 0;
        NetStub_HpcQueueRemove(context->sendQueue, entry, &notFull);
    }
}

void _KPX_ReportLaunchTelemKPXRecvError(std::uint32_t status, std::uint32_t error, std::uint32_t lastRecvErr) {
    NET_TRACE(kTraceModule,
              "_KPX_ReportLaunchTelemKPXRecvError - pKpxSock->nKpxLastRecvErr = %d err = %d pKpxSock->nStatus = %d ",
              lastRecvErr, error, status);
    if (status != KPX_STAT_CONNECTED || lastRecvErr == 0) return;
    Kpx_BreadCrumb("SessionLaunch:", "PQX-POSTLAUNCH::", kDisruptedSentence);
    NET_TRACE(kTraceModule, "(Transaction: %s) error %u close reason %u", Kpx_GetTransactionId(), error, lastRecvErr);
}

}  // extern "C"
