// The engine link: loading the engine and its TCP proxy service once, and the callbacks through which the engine
// reports a session's life, writes to the transport and hands received data up.
//
// Callbacks run on the thread that called into the engine (Kpx_Recv, Kpx_Send, Kpx_CloseSocket, the reconnect) or
// on the timer service's thread; each takes the record lock around its work and releases it before returning.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Ticket.h"
#include "Lib/Client/Kpx/Kpx_TimerService.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "imports/TcpXSvc.h"
#include "runtime/Format.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr std::uint32_t kRefused = 0x80000000;
constexpr std::uint32_t kClosingWithReason = 0xC0000000;
constexpr std::uint32_t kNotSupported = 0xC0000003;
constexpr std::uint32_t kTransportWouldBlock = WSAEWOULDBLOCK;
constexpr std::uint32_t kWarningStatus = 69;  // CLIENT_STATUS_KPX_WARNING
constexpr std::uint32_t kEngineTableMinimum = 192;

// Offsets of the session-reliability parameter block that the accepted and resumed callbacks read.
constexpr std::size_t kParamVersion = 8;
constexpr std::size_t kParamServerSettings = 268;
constexpr std::size_t kParamTimeout = 270;
constexpr std::size_t kParamUiFlags = 272;
constexpr std::size_t kParamDimming = 274;

const KpxEngineTable* g_engineTable = nullptr;
const void* g_proxyTableRaw = nullptr;

KpxSock* RecordOf(void* session) { return session != nullptr ? *static_cast<KpxSock**>(session) : nullptr; }

void DebugLine(const char* text) {
    const DWORD saved = ::GetLastError();
    ::OutputDebugStringA(text);
    ::SetLastError(saved);
}

template <class T>
T ParamAt(const void* params, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const std::uint8_t*>(params) + offset, sizeof(T));
    return value;
}

// Takes the server's reliability settings when the block carries them, and logs the values in force.
void ApplyReliabilitySettings(const void* params, const char* who) {
    KpxConfig* config = Kpx_GetConfig();
    if (params == nullptr) return;
    config->reliabilityVersion = ParamAt<std::uint8_t>(params, kParamVersion);
    if (ParamAt<std::uint8_t>(params, kParamServerSettings) == 1) {
        config->reliabilityTimeout = ParamAt<std::uint16_t>(params, kParamTimeout);
        config->reliabilityUiFlags = static_cast<std::uint16_t>(ParamAt<std::int16_t>(params, kParamUiFlags));
        config->dimmingPercent = ParamAt<std::uint16_t>(params, kParamDimming);
    }
    NET_TRACE(kTraceModule,
              "%s: Reliability Version: %d  Local Config:  kpx_ttl or kpxSessionReliabilityTimeout= %d, "
              "kpxSessionReliabilityUIFlags= %d, kpxSessionReliabilityUIDimmingPercentage = %d",
              who, config->reliabilityVersion, config->reliabilityTimeout, config->reliabilityUiFlags,
              config->dimmingPercent);
}

void LogReliabilityBlock(const void* params, const char* who) {
    if (params == nullptr) return;
    NET_TRACE(kTraceModule,
              "%s: Reliability Version: %d  kpx_ttl or kpxSessionReliabilityTimeout= %d, "
              "kpxSessionReliabilityUIFlags= %d, kpxSessionReliabilityUIDimmingPercentage = %d",
              who, ParamAt<std::uint8_t>(params, kParamVersion), ParamAt<std::uint16_t>(params, kParamTimeout),
              ParamAt<std::int16_t>(params, kParamUiFlags), ParamAt<std::uint16_t>(params, kParamDimming));
}

void StopWarningTimer(KpxSock* record) {
    if (record->hWarnTimer == nullptr || g_palTimerService == nullptr) return;
    g_palTimerService->PalTimer_Enable(record->hWarnTimer, 0);
    g_palTimerService->PalTimer_Destroy(&record->hWarnTimer);
    record->hWarnTimer = nullptr;
}

// Writes one buffer's bytes; keeps what the transport did not take at the head of the buffer's data. Answers the
// bytes written, or -1 with the Winsock error.
int WriteBuffer(KpxSock* record, KpxBuffer* buffer) {
    const auto length = static_cast<std::uint32_t>(buffer->dataEnd - buffer->dataStart);
    const int sent = SslASock_Send(record->sock, reinterpret_cast<const char*>(buffer->dataStart), length, 0,
                                   buffer->transportType, 0);
    if (sent > 0) buffer->dataStart += sent;
    return sent;
}

}  // namespace

const KpxEngineTable* g_kpxEngine = nullptr;
const KpxProxyTable* g_kpxTcpProxy = nullptr;
void* g_hKpxTcpProxyService = nullptr;
std::uint32_t g_fKpxInitialized = 0;
std::atomic<std::uint32_t> g_fReliableBasicFecExit{0};
std::atomic<std::uint32_t> g_fSessionDirectCapable{0};
std::atomic<std::uint32_t> g_fKpxSessionFlag1{0};
volatile LONG g_kpxResumeLock = 0;
volatile LONG g_fKpxSuspendedBeyondTimeout = 0;

namespace {
constexpr DWORD kResumeLockWaitMs = 5;
// The lock and its holder (the record whose resumption holds it; null when nobody's does) change together, under
// this guard, so that a give-back never falls between a take and the naming of its holder.
SRWLOCK g_resumeGuard = SRWLOCK_INIT;
KpxSock* g_resumeHolder = nullptr;
}  // namespace

bool Kpx_TakeResumeLock(KpxSock* record) {
    for (;;) {
        // Another session's resumption can hold the lock for as long as its gateway keeps it waiting.
        if (record != nullptr && Kpx_IsRecordClosed(record)) return false;
        ::AcquireSRWLockExclusive(&g_resumeGuard);
        const bool taken = ::InterlockedCompareExchange(&g_kpxResumeLock, 1, 0) == 0;
        if (taken) g_resumeHolder = record;
        ::ReleaseSRWLockExclusive(&g_resumeGuard);
        if (taken) return true;
        ::Sleep(kResumeLockWaitMs);
    }
}

void Kpx_ClearResumeLock() {
    ::AcquireSRWLockExclusive(&g_resumeGuard);
    g_resumeHolder = nullptr;
    ::InterlockedExchange(&g_kpxResumeLock, 0);
    ::ReleaseSRWLockExclusive(&g_resumeGuard);
}

void Kpx_GiveBackResumeLock(KpxSock* record) {
    if (record == nullptr) return;
    ::AcquireSRWLockExclusive(&g_resumeGuard);
    if (g_resumeHolder == record) {
        g_resumeHolder = nullptr;
        ::InterlockedExchange(&g_kpxResumeLock, 0);
    }
    ::ReleaseSRWLockExclusive(&g_resumeGuard);
}

// ---- Session callbacks ----------------------------------------------------------------------------------------------

extern "C" {

std::uint32_t _Kpx_UPSessionAccepted(void* session, const KpxSecurityTicket* ticket, const void* params,
                                     const std::uint32_t* warnPair, const std::uint32_t* flags, std::uintptr_t,
                                     std::uintptr_t, std::int32_t mode) {
    if (mode == 2) {
        g_fReliableBasicFecExit = 1;
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionAccepted: Reliable Basic FEC Exit.");
        return kKpxCallbackOk;
    }
    KpxSock* record = RecordOf(session);
    if (record == nullptr) return kRefused;
    KpxConfig* config = Kpx_GetConfig();

    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPSessionAccepted");
    _Kpx_UpdateTicketInformation(record, ticket, params);
    if (warnPair != nullptr) record->acceptedWarnDelayMs = warnPair[1];
    ApplyReliabilitySettings(params, "Kpx_Core:_Kpx_UPSessionAccepted");

    if (record->acceptedWarnDelayMs == 0) {
        config->warnTime = 0;
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionAccepted: Set kpx_warntime to 0.");
    } else if (config->warnTime > 0 && g_palTimerService != nullptr) {
        const auto dueMs = static_cast<std::uint32_t>(config->warnTime) * 1000 + record->acceptedWarnDelayMs;
        g_palTimerService->PalTimer_Create(1, dueMs, record, _Kpx_WarningTimer, &record->hWarnTimer);
        if (record->hWarnTimer != nullptr) g_palTimerService->PalTimer_Enable(record->hWarnTimer, 1);
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionAccepted: Create KPX WARN timer.");
    } else {
        record->hWarnTimer = nullptr;
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionAccepted: Set KPX WARN timer to NULL.");
    }
    if (flags != nullptr) g_fSessionDirectCapable = flags[2] & 1;

    char target[261];
    FormatBounded(target, "127.0.0.1:%u", static_cast<unsigned>(record->destPort));
    const auto open =
        g_kpxTcpProxy != nullptr
            ? reinterpret_cast<pfnTcpProxyOpenConnection>(g_kpxTcpProxy->slots[KpxProxySlot::kOpenConnection])
            : nullptr;
    const KpxStatusCode status =
        open != nullptr ? open(session, target, 3, &record->hTcpProxyConn, &record->usTcpProxyConnId) : -1;
    if (status < 0) {
        char line[96];
        FormatBounded(line, "Kpx_Core: _Kpx_UPSessionAccepted - reported failure %d\n", status);
        DebugLine(line);
        NET_TRACE(kTraceModule, "KPXSDK reported failure %d for socket %d", status, static_cast<int>(record->sock));
        _Kpx_AssignStatus(record, KPX_STAT_PROXY_FAILED);
        NetStub_LockRelease(&record->lock);
        return kRefused;
    }
    _Kpx_AssignStatus(record, KPX_STAT_CONNECTED);
    SslASock_StoreConnectionInfoProperties(record->sock);
    Kpx_ReportConnectionInfo();
    NetStub_LockRelease(&record->lock);
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPSessionAccepted2(void* session, const KpxAcceptedSessionInfo* info) {
    if (info == nullptr) return kRefused;
    KpxSock* record = RecordOf(session);
    if (info->mode == 0 && record != nullptr) {
        record->zntDirectCapable = info->zntDirectCapable;
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionAccepted2: ZNTDirectCapable %u", info->zntDirectCapable);
    }
    if (info->correlationId != nullptr && info->correlationId->text != nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionAccepted2: CorrId %.*s",
                  static_cast<int>(info->correlationId->length), info->correlationId->text);
    } else {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionAccepted2: CorrId NULL");
    }
    return _Kpx_UPSessionAccepted(session, info->ticket, info->params, info->warnPair, info->flags, info->word40,
                                  info->word48, info->mode);
}

std::uint32_t _Kpx_UPSessionResumed(void* session, const KpxSecurityTicket* ticket, const void* params,
                                    std::int32_t mode) {
    if (mode == 2) {
        g_fReliableBasicFecExit = 1;
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionResumed: Reliable Basic FEC Exit.");
        return kKpxCallbackOk;
    }
    KpxSock* record = RecordOf(session);
    if (record == nullptr) return kRefused;
    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPSessionResumed");
    _Kpx_AssignStatus(record, KPX_STAT_CONNECTED);
    _Kpx_UpdateTicketInformation(record, ticket, params);
    // The server's settings are taken at acceptance only: a resumption reports them and changes nothing, so that
    // the time-out of later sessions stays the one they were accepted with.
    LogReliabilityBlock(params, "Kpx_Core:_Kpx_UPSessionResumed");
    NetStub_LockRelease(&record->lock);
    // A confirmation that comes late, after this session's resumption gave the lock up, leaves another's alone.
    Kpx_GiveBackResumeLock(record);
    SslASock_StoreConnectionInfoProperties(record->sock);
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPSessionClosing(void* session, std::uintptr_t, std::uint32_t* out, std::uint32_t closeReason) {
    KpxSock* record = RecordOf(session);
    if (record != nullptr) {
        record->fSessionClosing = 1;
        record->nKpxLastRecvErr = closeReason;
        record->usCloseReason = static_cast<std::uint16_t>(closeReason);
    }
    if (out != nullptr) *out = 0;
    NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionClosing: eCloseReason = %d", closeReason);
    return closeReason == 0 ? kKpxCallbackOk : kClosingWithReason;
}

std::uint32_t _Kpx_UPSessionClosed(void* session, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
    KpxSock* record = RecordOf(session);
    if (record == nullptr) return kKpxCallbackOk;
    record->fSessionClosed = 1;
    Kpx_GiveBackResumeLock(record);  // a closed session is never resumed
    if (record->hWarnTimer != nullptr) {
        StopWarningTimer(record);
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionClosed: Kill KPX WARN timer.");
    }
    if (record->hMtuRetriggerAbortEvent != nullptr) {
        ::SetEvent(record->hMtuRetriggerAbortEvent);
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionClosed: Kill Retrigger thread.");
    }
    if (record->fOrnVexPump != 0 && record->hOrnVexClosedEvent != nullptr) ::SetEvent(record->hOrnVexClosedEvent);
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPSecurityTicket(void* session, const KpxSecurityTicket* ticket, const void* params) {
    KpxSock* record = RecordOf(session);
    if (record == nullptr) return kKpxCallbackOk;
    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPSecurityTicket");
    DebugLine("In _Kpx_UPSecurityTicket\n\n");
    _Kpx_UpdateTicketInformation(record, ticket, params);
    NetStub_LockRelease(&record->lock);
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPWriteData(void* session, KpxBuffer* chain) {
    KpxSock* record = RecordOf(session);
    if (record == nullptr) return kKpxCallbackOk;
    if (record->realSock == INVALID_SOCKET) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPWriteData: ERROR: Invalid socket or closing.  Return success??.");
        return kKpxCallbackOk;
    }
    if (record->fSessionClosed != 0) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPWriteData: ERROR: KPX session is closed.");
        return kKpxCallbackOk;
    }
    if (record->nOrnVexPumpState == 3) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPWriteData: ERROR: ORNVEX channel closed.");
        return kKpxCallbackOk;
    }

    if (Kpx_FlushOutBufs(record) != 0) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPWriteData: KPX is blocked.");
        NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPWriteData; Blocked");
        _Kpx_AppendBlockedChain(record, chain);
        NetStub_LockRelease(&record->lock);
        return kKpxCallbackOk;
    }

    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPWriteData");
    // The transport may have been closed since the look above; its close takes this lock.
    if (record->realSock == INVALID_SOCKET) {
        NetStub_LockRelease(&record->lock);
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPWriteData: ERROR: Invalid socket or closing.  Return success??.");
        return kKpxCallbackOk;
    }
    for (KpxBuffer* buffer = chain; buffer != nullptr; buffer = buffer->next) {
        if (buffer->transportType > 2) {
            NET_TRACE(kTraceModule,
                      "Kpx_Core:_Kpx_UPWriteData: ERROR: Invalid KPX Transport Type 0x%x.  Return success??.",
                      buffer->transportType);
            break;
        }
        const auto length = static_cast<int>(buffer->dataEnd - buffer->dataStart);
        const int sent = WriteBuffer(record, buffer);
        if (sent >= 0 && sent < length) {
            // The rest of a short write goes first on the blocked chain, so that no byte of the stream is lost.
            char line[96];
            FormatBounded(line, "_Kpx_UPWriteData: !!!!ERROR!!! Tryed sending %d, ONLY sent %d", length, sent);
            DebugLine(line);
            _Kpx_AppendBlockedChain(record, buffer);
            break;
        }
        if (sent < 0) {
            const int error = ::WSAGetLastError();
            record->nPrevSendErr = record->nLastSendErr;
            record->nLastSendErr = static_cast<std::uint32_t>(error);
            NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPWriteData: ERROR: from SslASock_Send. err: %d.", error);
            if (static_cast<std::uint32_t>(error) != kTransportWouldBlock) {
                NET_TRACE(kTraceModule,
                          "Kpx_Core:_Kpx_UPWriteData: Err not PAL_WSAEWOULDBLOCK.  Set status KPX_STAT_RECON1.");
                _Kpx_AssignStatus(record, KPX_STAT_RECON1);
            } else {
                NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPWriteData: Add rest of data to blocked chain.");
                _Kpx_AppendBlockedChain(record, buffer);
            }
            break;
        }
    }
    NetStub_LockRelease(&record->lock);
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPTrace(void*, char* text) {
    if (text == nullptr) return kKpxCallbackOk;
    if (char* lineFeed = std::strrchr(text, '\n'); lineFeed != nullptr) *lineFeed = '\0';
    NET_TRACE(kTraceModule, "%s", text);
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPForwardedSessionOpened(void*) {
    NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPForwardedSessionOpened: ERROR: Invalid function call.");
    return kRefused;
}
std::uint32_t _Kpx_UPForwardedSessionOpenRequest(void*) {
    NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPForwardedSessionOpenRequest: ERROR: Invalid function call.");
    return kNotSupported;
}
std::uint32_t _Kpx_UPSessionOpenRequest(void*) {
    NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionOpenRequest: ERROR: Invalid call.");
    return kNotSupported;
}
std::uint32_t _Kpx_UPSessionResumeRequest(void*) {
    NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPSessionResumeRequest: ERROR.  Invalid function call.");
    return kNotSupported;
}
std::uint32_t _Kpx_UPConnectionRequest(void*) {
    NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPConnectionRequest: ERROR: Invalid function call.");
    return kNotSupported;
}

// ---- Connection callbacks -------------------------------------------------------------------------------------------

std::uint32_t _Kpx_UPConnectionClosed(void* session) {
    KpxSock* record = RecordOf(session);
    if (record == nullptr) return kKpxCallbackOk;
    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPConnectionClosed");
    if (record->nStatus == KPX_STAT_CLOSING) {
        NET_TRACE(kTraceModule,
                  "Kpx_Core:_Kpx_UPConnectionClosed: Status is KPX_STAT_CLOSING.  Set status KPX_STAT_CLOSED.");
        _Kpx_AssignStatus(record, KPX_STAT_CLOSED);
    } else if (record->nStatus == KPX_STAT_CONNECTED && record->fOrnVexPump != 0) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPConnectionClosed: Status is KPX_STAT_CONNECTED in ORNVEX mode");
        record->nOrnVexPumpState = 2;
        _Kpx_AssignStatus(record, KPX_STAT_CLOSED);
        if (record->hOrnVexPumpEvent != nullptr) ::SetEvent(record->hOrnVexPumpEvent);
    } else if (record->nStatus == KPX_STAT_CONNECTED) {
        NET_TRACE(kTraceModule,
                  "Kpx_Core:_Kpx_UPConnectionClosed: Status is KPX_STAT_CONNECTED but we are completing ORNVEX "
                  "processing");
        _Kpx_AssignStatus(record, KPX_STAT_CLOSED);
    } else {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPConnectionClosed: Set status KPX_STAT_RECON_FAILED.");
        _Kpx_AssignStatus(record, KPX_STAT_RECON_FAILED);
    }
    NetStub_LockRelease(&record->lock);
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPConnectionResponse(void* session, void*, std::uint32_t status) {
    KpxSock* record = RecordOf(session);
    if (record == nullptr) return kRefused;
    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPConnectResponse");
    std::uint32_t result = kKpxCallbackOk;
    if (status != 0) {
        _Kpx_AssignStatus(record, KPX_STAT_PROXY_FAILED);
        NET_TRACE(kTraceModule, "KPXSDK reported failure %d for socket %d", status, static_cast<int>(record->sock));
        char line[96];
        FormatBounded(line, "Kpx_Core:  _Kpx_UPConnectionResponse - reported failure %d\n", status);
        DebugLine(line);
        result = kRefused;
    } else {
        record->fTcpProxyConnOpen = 1;
    }
    NetStub_LockRelease(&record->lock);
    return result;
}

std::uint32_t _Kpx_UPDataArrived(void* session, void*, KpxBuffer* chain) {
    KpxSock* record = RecordOf(session);
    if (record == nullptr || chain == nullptr) return kKpxCallbackOk;
    if (chain->transportType != 0) NET_TRACE(kTraceModule, "_Kpx_UPDataArrived: unreli flags %d", chain->transportType);
    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPDataArrived");
    if (record->fOrnVexPump == 0) _Kpx_AddDataToQueue(record, chain);
    NetStub_LockRelease(&record->lock);
    return kKpxCallbackOk;
}

}  // extern "C"

void _Kpx_WarningTimer(void* context, void* timer) {
    auto* record = static_cast<KpxSock*>(context);
    if (record == nullptr) return;
    if (g_palTimerService != nullptr && timer != nullptr) g_palTimerService->PalTimer_Enable(timer, 0);
    record->dwLastRecvTick = 0;
    record->fWarningRaised = 1;
    const std::uint16_t connection = record->pConnContext != nullptr ? record->pConnContext->connection : 0;
    NET_TRACE(kTraceModule,
              "Kpx_Core:_Kpx_WarningTimer: Conn %d issuing a KPX_WARNING status.  Call Wd_Status: "
              "CLIENT_STATUS_KPX_WARNING.",
              connection);
    NetStub_ReportActivity(2, 0, kWarningStatus, connection);
}

// ---- Loading the engine ---------------------------------------------------------------------------------------------

namespace {

const KpxSessionCallbacks kSessionCallbacks = {
    sizeof(KpxSessionCallbacks),
    reinterpret_cast<void*>(&_Kpx_UPCancelTimer),
    reinterpret_cast<void*>(&_Kpx_UPForwardedSessionOpened),
    reinterpret_cast<void*>(&_Kpx_UPForwardedSessionOpenRequest),
    reinterpret_cast<void*>(&_Kpx_UPGetBuffer),
    reinterpret_cast<void*>(&_Kpx_UPBufferAddRef),
    reinterpret_cast<void*>(&_Kpx_FreeOutputBuffer),
    reinterpret_cast<void*>(&_Kpx_UPSessionClosed),
    reinterpret_cast<void*>(&_Kpx_UPSessionClosing),
    reinterpret_cast<void*>(&_Kpx_UPSessionAccepted),
    reinterpret_cast<void*>(&_Kpx_UPSessionOpenRequest),
    reinterpret_cast<void*>(&_Kpx_UPSessionResumed),
    reinterpret_cast<void*>(&_Kpx_UPSessionResumeRequest),
    reinterpret_cast<void*>(&_Kpx_UPStartTimer),
    reinterpret_cast<void*>(&_Kpx_UPTrace),
    reinterpret_cast<void*>(&_Kpx_UPWriteData),
    nullptr,
    reinterpret_cast<void*>(&_Kpx_UPSecurityTicket),
    reinterpret_cast<void*>(&_Kpx_UPSessionAccepted2),
    {},
};

const KpxConnectionCallbacks kConnectionCallbacks = {
    sizeof(KpxConnectionCallbacks),
    reinterpret_cast<void*>(&_Kpx_UPConnectionClosed),
    reinterpret_cast<void*>(&_Kpx_UPConnectionRequest),
    reinterpret_cast<void*>(&_Kpx_UPConnectionResponse),
    reinterpret_cast<void*>(&_Kpx_UPDataArrived),
};

void SeedConfiguredTicket() {
    const KpxConfig* config = Kpx_GetConfig();
    if (config->hasSecurityTicket != 0) {
        _Kpx_SeedTicket(config->securityTicket);
        DebugLine("Kpx_Initialize: Security Ticket is Available.\n\n");
    } else {
        _Kpx_DetachTicket();
        DebugLine("Kpx_Initialize: No Security Ticket Available\n");
    }
}

}  // namespace

std::uint32_t _Kpx_Initialize() {
    KpxTimerService_Install();

    auto* request = static_cast<KpxCoreLoadRequest*>(std::calloc(1, sizeof(KpxCoreLoadRequest)));
    if (request == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_Initialize: ERROR: No memory.");
        return 0;
    }
    request->version = kKpxEngineLoadVersion;
    request->callbacks = &kSessionCallbacks;
    const KpxStatusCode loaded = KpxCoreLoad(request, &g_engineTable);
    std::free(request);
    if (loaded < 0 || g_engineTable == nullptr) {
        NET_TRACE(kTraceModule, "Kpx Initialize: ERROR: From KpxCoreLoad. status: %u.", static_cast<unsigned>(loaded));
        return 0;
    }
    if (g_engineTable->size < kEngineTableMinimum) {
        NET_TRACE(kTraceModule, "Kpx Initialize: ERROR: Structure incompatibility.");
        return 0;
    }

    pfnTcpProxyServiceEntryPointForUP entryPoint = nullptr;
    const auto loadService = KpxEngineCall<pfnKPXLoadService>(g_engineTable, KpxEngineSlot::kLoadService);
    const KpxStatusCode serviceStatus =
        loadService(reinterpret_cast<void*>(&TcpProxyServiceLoad), &g_hKpxTcpProxyService, &entryPoint);
    if (serviceStatus < 0 || entryPoint == nullptr) {
        NET_TRACE(kTraceModule, "Kpx Initialize: ERROR: From delegate pfnKPXLoadService.  status: %u.",
                  static_cast<unsigned>(serviceStatus));
        return 0;
    }
    const KpxStatusCode entryStatus = entryPoint(&kConnectionCallbacks, &g_proxyTableRaw);
    if (entryStatus < 0 || g_proxyTableRaw == nullptr) {
        NET_TRACE(kTraceModule, "Kpx Initialize: ERROR: From delegate pfnTcpProxyServiceEntryPointForUP.  status: %u.",
                  static_cast<unsigned>(entryStatus));
        return 0;
    }
    g_kpxTcpProxy = static_cast<const KpxProxyTable*>(g_proxyTableRaw);
    g_kpxEngine = g_engineTable;

    SeedConfiguredTicket();
    if (CreatePBWindow() != 0) {
        NET_TRACE(
            kTraceModule,
            "Kpx_Core:_Kpx_Initialize: ERROR: CreatePBWindow failed. Power-resume timeout detection unavailable.");
    }
    return 1;
}
