// The life of a KPX socket: making the record and its TLS socket, configuring the layer (and loading the engine),
// closing, and the small queries on a record.
//
// Threads: any facade caller. Closing takes the record lock; the UDT retry and direct-path threads are stopped and
// joined before, since no lock is held across a join. The active socket handle is taken out of its field atomically,
// so that two closers close it once. The record lives on after its close while a thread still holds a reference
// on it; the last reference destroys it. Its storage then waits for the next socket instead of going back to the
// heap, so that a handle used after its close still reads as a closed record and is refused.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Lock.h"
#include "Lib/Client/Kpx/Kpx_Fallback.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/Kpx/Kpx_Ticket.h"
#include "Lib/Client/Kpx/Kpx_TimerService.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "Pal/Win32/Pal_Win32_Thread.h"
#include "Pal/Win32/Pal_Win32_Timing.h"
#include "lease/LeaseMgr.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr std::uint32_t kQueueCapacity = 16;
constexpr std::uint16_t kUdtLingerSeconds = 180;
constexpr std::uint32_t kCloseDrainMs = 5000;
constexpr std::uint32_t kPumpCloseWaitMs = 10000;
constexpr std::uint32_t kDrainPollMs = 50;
constexpr std::uint32_t kEngineMissingStatus = 0xC0000002U;  // STATUS_NOT_IMPLEMENTED
constexpr std::uint32_t kDefaultDimming = 80;
constexpr const char* kDimmingKey =
    "Software\\Policies\\Velmora\\QEL Client\\Engine\\Lockdown Profiles\\All Regions\\Lockdown\\Network\\Reconnection";

std::atomic<std::uint32_t> g_lockCounter{0};  // sockets are made on several threads

// The storage of destroyed records, for the next sockets to take.
struct RecordStore {
    KpxLock mutex;
    std::vector<KpxSock*> free;
};
RecordStore& Store() {
    static RecordStore* store = new RecordStore;  // never destroyed: records may be released at process exit
    return *store;
}

KpxSock* NewRecordStorage() {
    {
        const std::lock_guard hold(Store().mutex);
        if (!Store().free.empty()) {
            KpxSock* record = Store().free.back();
            Store().free.pop_back();
            return record;
        }
    }
    return static_cast<KpxSock*>(std::calloc(1, sizeof(KpxSock)));
}

// Keeps a destroyed record's storage, still marked closed and with no reference, for the next socket.
void KeepRecordStorage(KpxSock* record) {
    try {
        const std::lock_guard hold(Store().mutex);
        Store().free.push_back(record);
    } catch (...) {
        // No room to keep it: the storage goes back to the heap, as it did before there was a store.
        std::free(record);
    }
}

SOCKET TakeSocket(SOCKET* field) {
    return static_cast<SOCKET>(
        ::InterlockedExchange64(reinterpret_cast<volatile LONG64*>(field), static_cast<LONG64>(INVALID_SOCKET)));
}

void DebugLine(const char* text) {
    const DWORD saved = ::GetLastError();
    ::OutputDebugStringA(text);
    ::SetLastError(saved);
}

// The name is shared by every process of the session, so an event that another process left signalled is opened
// as it is: a new socket starts from an unsignalled one.
HANDLE MakeEvent(const char* name, BOOL manualReset) {
    const HANDLE event = ::CreateEventA(nullptr, manualReset, FALSE, name);
    if (event != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) ::ResetEvent(event);
    return event;
}

// The dimming percentage of one registry root, when it holds a valid one.
bool ReadDimming(HKEY root, std::uint32_t& percent) {
    UniqueKey key;
    if (::RegOpenKeyExA(root, kDimmingKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
    char text[261] = {};
    DWORD size = sizeof(text) - 1;
    DWORD type = 0;
    if (::RegQueryValueExA(key.Get(), "NetDisruptBrightness", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    text[sizeof(text) - 1] = '\0';
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Compared unsigned, so that a negative text is out of range too.
    if (end == text || text[0] == '-' || value > 100) return false;
    percent = static_cast<std::uint32_t>(value);
    return true;
}

void ApplyDimming(KpxConfig* config) {
    DebugLine("Eng_Open: Checking for Dimmingness");
    std::uint32_t percent = kDefaultDimming;
    ReadDimming(HKEY_LOCAL_MACHINE, percent);
    ReadDimming(HKEY_CURRENT_USER, percent);
    config->dimmingPercent = percent;
    config->reliabilityUiFlags = percent == 100 ? 0 : static_cast<std::uint16_t>(config->reliabilityUiFlags & 1);
}

// The direct-path thread reads the record's direct-path data and takes the record lock: it is stopped and joined
// before the close takes that lock and frees the data.
void StopDirectPathThread(KpxSock* record) {
    const HANDLE thread = std::atomic_ref<HANDLE>(record->hZntDirectThread).exchange(nullptr);
    if (thread == nullptr) return;
    ::EnterCriticalSection(&record->zntDirectLock);
    record->fZntDirectAbort = 1;
    ::LeaveCriticalSection(&record->zntDirectLock);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
}

void ClosePump(KpxSock* record) {
    if (record->fOrnVexPump == 0) return;
    if (record->hOrnVexClosedEvent != nullptr) ::WaitForSingleObject(record->hOrnVexClosedEvent, kPumpCloseWaitMs);
    if (record->fSessionClosed == 0) NET_TRACE(kTraceModule, "_Kpx_Ornvex_Pump: Kpx Session failed to close");
    record->nOrnVexPumpState = 3;
    NET_TRACE(kTraceModule, "_Kpx_Ornvex_Pump: OrnVex Closed.");
    record->fOrnVexPump = 0;
    for (HANDLE* event : {&record->hOrnVexPumpEvent, &record->hOrnVexClosedEvent}) {
        if (*event != nullptr) ::CloseHandle(*event);
        *event = nullptr;
    }
}

// Waits a little for the transport to have something, without the record lock.
void WaitReadable(KpxSock* record) {
    const SOCKET real = record->realSock;
    if (real == INVALID_SOCKET) return;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(real, &readable);
    timeval wait{0, static_cast<long>(kDrainPollMs * 1000)};
    NetStub_LockRelease(&record->lock);
    ::select(0, &readable, nullptr, nullptr, &wait);
    NetStub_LockAcquire(&record->lock, "Closing KPX");
}

// Feeds what the gateway still sends to the engine until it reports the session closed, for at most 5 s. The
// transport reads without blocking for it, so that a gateway that says nothing more cannot hold the close beyond
// the limit: a read that finds nothing waits on the socket, without the record lock, for a short while.
void DrainUntilClosed(KpxSock* record) {
    u_long nonBlocking = 1;
    ::ioctlsocket(record->realSock, FIONBIO, &nonBlocking);
    const std::uint32_t started = Pal_Time_GetElapsedMs();
    const auto dataArrived = KpxEngineCall<KPXDataArrived>(g_kpxEngine, KpxEngineSlot::kDataArrived);
    while (record->fSessionClosed == 0 && Pal_Time_GetElapsedMs() - started < kCloseDrainMs) {
        KpxBuffer* buffer = _Kpx_GetKpxInputBuffer(record);
        if (buffer == nullptr) break;
        std::uint32_t type = 0;
        const std::uint32_t room = std::min<std::uint32_t>(Kpx_GetConfig()->mtu, kKpxBufferData);
        const int got = SslASock_Recv(record->sock, reinterpret_cast<char*>(buffer->bufStart), room, 0, &type);
        const int error = ::WSAGetLastError();
        if (got <= 0 || type != 0) {
            _Kpx_BufferRelease(record, buffer);
            if ((got < 0 && error != WSAEWOULDBLOCK) || (got == 0 && error == 0)) break;
            WaitReadable(record);
            continue;
        }
        buffer->bufEnd = buffer->bufStart + got;
        if (dataArrived(record->hSession, buffer) < 0) {
            _Kpx_BufferRelease(record, buffer);
            break;
        }
    }
}

void CloseHandleField(HANDLE& handle) {
    if (handle != nullptr) ::CloseHandle(handle);
    handle = nullptr;
}

// The sockets that the race, the retry and the direct path left in a record whose threads have all ended; a handle
// that two fields hold is closed once.
void CloseLeftSockets(KpxSock* record) {
    SOCKET closed[5];
    std::size_t count = 0;
    for (SOCKET* field : {&record->raceUdtSock, &record->raceTcpSock, &record->udtRetrySock,
                          &record->zntDirectInfo.tempTcpSock, &record->zntDirectInfo.tempUdtSock}) {
        const SOCKET socket = TakeSocket(field);
        if (socket == 0 || socket == INVALID_SOCKET || std::find(closed, closed + count, socket) != closed + count) {
            continue;
        }
        closed[count++] = socket;
        SslASock_CloseSocket(socket);
    }
    // The STUN socket is a system one.
    const SOCKET stun = TakeSocket(&record->stunSock);
    if (stun != 0 && stun != INVALID_SOCKET) ::closesocket(stun);
}

// Frees a record that nothing refers to any more: its timers first, the lease timer among them (and any delivery
// of theirs still running), then the engine session, whose end may still call back into the record, then its
// buffers, events and locks.
void DestroyRecord(KpxSock* record) {
    if (record->hWarnTimer != nullptr && g_palTimerService != nullptr) {
        g_palTimerService->PalTimer_Enable(record->hWarnTimer, 0);
        g_palTimerService->PalTimer_Destroy(&record->hWarnTimer);
    }
    record->hWarnTimer = nullptr;
    lease::LeaseMgr_DisposeLeaseTimer(record);
    _Kpx_CancelRecordTimers(record);
    KpxTimerService_AwaitDelivery();
    if (record->hSession != nullptr && g_kpxEngine != nullptr) {
        KpxEngineCall<KPXDestroySession>(g_kpxEngine, KpxEngineSlot::kDestroySession)(record->hSession, 1);
    }
    record->hSession = nullptr;
    CloseLeftSockets(record);
    Kpx_DropBlockedChain(record);
    NetStub_LockAcquire(&record->lock, "Freeing KPX");
    _Kpx_FreeRecordBuffers(record);
    NetStub_LockRelease(&record->lock);
    for (HANDLE* handle : {&record->hUdtRetryThread, &record->hUdtRetryStopEvent, &record->hUdtBackgroundEvent,
                           &record->hStunDiscoveryCompleteEvent, &record->hMtuRetriggerEvent,
                           &record->hMtuRetriggerAbortEvent, &record->hDisconnectEvent, &record->hOrnVexPumpEvent,
                           &record->hOrnVexClosedEvent, &record->hZntDirectThread}) {
        CloseHandleField(*handle);
    }
    for (HANDLE& handle : record->dummyThreads) CloseHandleField(handle);
    ::DeleteCriticalSection(&record->zntDirectLock);
    NetStub_LockDelete(&record->lock);
    ::InterlockedExchange(&record->fRecordClosed, 1);
    KeepRecordStorage(record);
}

SRWLOCK g_engineLoadLock = SRWLOCK_INIT;

class SrwExclusive {
public:
    explicit SrwExclusive(SRWLOCK* lock) : lock_(lock) { ::AcquireSRWLockExclusive(lock_); }
    ~SrwExclusive() { ::ReleaseSRWLockExclusive(lock_); }
    SrwExclusive(const SrwExclusive&) = delete;
    SrwExclusive& operator=(const SrwExclusive&) = delete;

private:
    SRWLOCK* lock_;
};

struct RecordThread {
    LPTHREAD_START_ROUTINE procedure;
    KpxSock* record;
    void* argument;
};

DWORD WINAPI RunRecordThread(void* argument) {
    const RecordThread job = *static_cast<RecordThread*>(argument);
    delete static_cast<RecordThread*>(argument);
    const DWORD result = job.procedure(job.argument);
    Kpx_RecordRelease(job.record);
    return result;
}

struct ModuleThread {
    LPTHREAD_START_ROUTINE procedure;
    void* argument;
    HMODULE module;
};

DWORD WINAPI RunModuleThread(void* argument) {
    const ModuleThread job = *static_cast<ModuleThread*>(argument);
    delete static_cast<ModuleThread*>(argument);
    const DWORD result = job.procedure(job.argument);
    // The module reference goes last, with the thread: no code of the module runs after it.
    ::FreeLibraryAndExitThread(job.module, result);
}

}  // namespace

std::uint32_t g_kpxZntDirectVersion = 0;

void Kpx_RecordAddRef(KpxSock* record) {
    if (record != nullptr) ::InterlockedIncrement(&record->nReferences);
}

void Kpx_RecordRelease(KpxSock* record) {
    if (record == nullptr) return;
    if (::InterlockedDecrement(&record->nReferences) == 0 && record->fOwnedRecord != 0) DestroyRecord(record);
}

bool Kpx_EnterRecord(KpxSock* record) {
    if (!Kpx_IsRecordHandle(record)) {
        ::WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (record->fOwnedRecord != 0) {
        // A reference only while another still holds one: at none the record is being destroyed, or is gone.
        LONG references = record->nReferences;
        while (references > 0) {
            const LONG seen = ::InterlockedCompareExchange(&record->nReferences, references + 1, references);
            if (seen == references) break;
            references = seen;
        }
        if (references <= 0) {
            ::WSASetLastError(WSAENOTSOCK);
            return false;
        }
    }
    if (Kpx_IsRecordClosed(record)) {
        Kpx_LeaveRecord(record);
        ::WSASetLastError(WSAENOTSOCK);
        return false;
    }
    return true;
}

void Kpx_LeaveRecord(KpxSock* record) {
    if (record != nullptr && record->fOwnedRecord != 0) Kpx_RecordRelease(record);
}

HANDLE Kpx_StartRecordThread(LPTHREAD_START_ROUTINE procedure, KpxSock* record, DWORD flags, DWORD* threadId,
                             void* argument) {
    auto* job = new (std::nothrow) RecordThread{procedure, record, argument != nullptr ? argument : record};
    if (job == nullptr) return nullptr;
    Kpx_RecordAddRef(record);
    const HANDLE thread = Kpx_StartModuleThread(RunRecordThread, job, flags, threadId);
    if (thread == nullptr) {
        delete job;
        Kpx_RecordRelease(record);
    }
    return thread;
}

HANDLE Kpx_StartModuleThread(LPTHREAD_START_ROUTINE procedure, void* argument, DWORD flags, DWORD* threadId) {
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunModuleThread),
                             &module) == FALSE) {
        return nullptr;
    }
    auto* job = new (std::nothrow) ModuleThread{procedure, argument, module};
    if (job == nullptr) {
        ::FreeLibrary(module);
        return nullptr;
    }
    const HANDLE thread = Pal_Thread_Create(nullptr, 0, RunModuleThread, job, flags, threadId);
    if (thread == nullptr) {
        delete job;
        ::FreeLibrary(module);
    }
    return thread;
}

TransportConnection* Kpx_TransportConnection() {
    static TransportConnection connection{};
    return &connection;
}

std::uint32_t _Kpx_InitSocket(KpxSock* record, std::uint32_t fKpxEnabled) {
    // The reference count and the marks after it belong to the record's maker: storage that a closed socket left
    // must read as closed, to a stale handle on another thread, for the whole time it is set up.
    std::memset(record, 0, offsetof(KpxSock, nReferences));
    record->msqFlags = 1;
    record->sock = INVALID_SOCKET;
    record->nQueueCapacity = kQueueCapacity;
    record->nStatus = KPX_STAT_INITIALIZED;
    record->msqInfo.cv = 1;
    record->udtRetrySock = INVALID_SOCKET;
    record->udtLinger[0] = 1;
    record->udtLinger[1] = kUdtLingerSeconds;
    record->zntDirectVersion = g_kpxZntDirectVersion;
    record->zntDirectPhase = g_kpxZntDirectVersion != 0 ? 2 : 0;

    record->hUdtRetryStopEvent = MakeEvent("UdtRetryThreadStopEvent", TRUE);
    if (record->hUdtRetryStopEvent == nullptr) {
        NET_TRACE(kTraceModule, "Failed to create event for UdtRetry Thread, Error : (%d)",
                  static_cast<int>(::GetLastError()));
    }
    record->hStunDiscoveryCompleteEvent = MakeEvent("StunDiscoveryCompleteEvent", TRUE);
    if (record->hStunDiscoveryCompleteEvent == nullptr) {
        NET_TRACE(kTraceModule, "Failed to create event for Stun Discovery Complete, Error : (%d)",
                  static_cast<int>(::GetLastError()));
    }
    record->hMtuRetriggerEvent = MakeEvent("MtuRetriggerEvent", FALSE);
    record->hMtuRetriggerAbortEvent = MakeEvent("MtuRetriggerAbortEvent", FALSE);
    record->dummyThreads[2] = MakeEvent("KillDummySendThreadEvent", FALSE);
    record->dummyThreads[3] = MakeEvent("KillDummyReceiveThreadEvent", FALSE);
    record->hDisconnectEvent = MakeEvent("DisconnectEvent", TRUE);
    ::InitializeCriticalSection(&record->zntDirectLock);
    if (fKpxEnabled == 0) return 1;

    char lockName[32];
    FormatBounded(lockName, "KPXSync%d", static_cast<int>(g_lockCounter.fetch_add(1)));
    NetStub_LockCreate(&record->lock, lockName, 2);
    record->BusyOutputList = record->freeInputList = record->freeOutputList = KpxListHead{};

    if (g_kpxEngine == nullptr) {
        NET_TRACE(kTraceModule, "Kpx InitSocket: ERROR - From delegate KPXCreateSession, Status: %u. Return FALSE.",
                  kEngineMissingStatus);
        return 0;
    }
    const KpxCreateSessionBlock block{sizeof(KpxCreateSessionBlock), 0, kKpxSessionTimeoutMs, {}};
    const auto create = KpxEngineCall<KPXCreateSession>(g_kpxEngine, KpxEngineSlot::kCreateSession);
    const KpxStatusCode status = create(kKpxSessionRole, &block, &record->hSession);
    if (status < 0 || record->hSession == nullptr) {
        NET_TRACE(kTraceModule, "Kpx InitSocket: ERROR - From delegate KPXCreateSession, Status: %u. Return FALSE.",
                  static_cast<unsigned>(status));
        return 0;
    }
    *static_cast<KpxSock**>(record->hSession) = record;
    return 1;
}

SOCKET Kpx_Socket(int family, int type, int protocol, ConnectionContext* context) {
    auto* record = NewRecordStorage();
    if (record == nullptr) {
        ::WSASetLastError(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    // Closed until it is made: a stale handle of the socket that had the storage before is refused meanwhile.
    record->fOwnedRecord = 1;
    ::InterlockedExchange(&record->fRecordClosed, 1);
    const std::uint32_t kpxEnabled = Kpx_IsActive();
    const std::uint32_t made = _Kpx_InitSocket(record, kpxEnabled);
    record->fKpxSession = kpxEnabled;
    ::InterlockedExchange(&record->nReferences, 1);  // the handle's
    if (made == 0) {
        Kpx_RecordRelease(record);
        return INVALID_SOCKET;
    }
    record->addressFamily = family;
    record->socketType = type;
    record->protocol = protocol;
    record->pConnContext = context;
    record->fSwitchPending = 0;
    record->fSwitchToZntDirect = 0;
    record->zntDirectInfo.transportKind = 0;

    if (kpxEnabled != 0 && TransportInterface_IsUdpEnabled() != 0 && TransportInterface_GetUdpFlag() != 0) {
        // The transport race picks the active socket later.
        AllocateTempSocket(record);
        record->realSock = INVALID_SOCKET;
        ::InterlockedExchange(&record->fRecordClosed, 0);
        return reinterpret_cast<SOCKET>(record);
    }
    if (Kpx_GetConfig()->useSocks5OverTls != 0) {
        record->sock = SslASocks5_Socket(family, type, protocol, Kpx_TransportConnection(), 0);
        NET_TRACE(kTraceModule, "Kpx_Api: Kpx_Socket: Socket creation using SslASocks5_Socket");
    } else {
        record->sock = SslASock_Socket(family, type, protocol, Kpx_TransportConnection(), 0);
        NET_TRACE(kTraceModule, "Kpx_Api: Kpx_Socket: Socket creation using SslASock_Socket");
    }
    record->realSock = INVALID_SOCKET;
    ::InterlockedExchange(&record->fRecordClosed, 0);
    return reinterpret_cast<SOCKET>(record);
}

std::uint32_t Kpx_Configure(const KpxSettings* settings) {
    KpxConfig* config = Kpx_GetConfig();
    if (settings == nullptr || settings->kpxPort == kKpxNoPort || (settings->kpxPort == 0 && config->kpxPort == 0) ||
        config->overridePort == kKpxOverrideNotConfigured || settings->overridePort == kKpxOverrideNotConfigured) {
        return 1;
    }
    if (settings->kpxPort != 0) config->kpxPort = settings->kpxPort;
    config->mtu = kKpxMaxMtu;
    NET_TRACE(kTraceModule, "Kpx_Api: Kpx_Configure setting MTU to MAX_MTU %d", kKpxMaxMtu);
    config->reliabilityTimeout = settings->reliabilityTimeout < 1
                                     ? static_cast<std::int32_t>(kKpxDefaultReliabilityTimeout)
                                     : settings->reliabilityTimeout;
    if (settings->overridePort != 0) config->overridePort = settings->overridePort;
    config->hasSecurityTicket = settings->hasSecurityTicket;
    if (settings->hasSecurityTicket != 0) {
        std::memcpy(config->securityTicket, settings->securityTicket, sizeof(config->securityTicket));
        config->securityTicket[sizeof(config->securityTicket) - 1] = '\0';
    } else {
        _Kpx_DetachTicket();
    }
    config->warnTime = settings->warnTime;
    config->useSocks5OverTls = settings->useSocks5OverTls;

    {
        // Two controls may configure at once: the engine is loaded by one of them, once, and a failed load is tried
        // again by the next configuration.
        const SrwExclusive hold(&g_engineLoadLock);
        if (g_fKpxInitialized != 0) {
            DebugLine("Kpx_Configure: ALREADY INITIALIZED!!\n");
        } else {
            if (_Kpx_Initialize() == 0) return 0;
            g_fKpxInitialized = 1;
        }
    }
    ApplyDimming(config);
    return 1;
}

int Kpx_CloseSocket(KpxSock* record) {
    // The first close marks the record, before anything else, so that no entry and no reconnect begins on it
    // again; a second close finds the mark, and the handle's reference is given up once.
    if (!Kpx_EnterRecord(record)) return -1;
    if (::InterlockedExchange(&record->fRecordClosed, 1) != 0) {
        Kpx_LeaveRecord(record);
        ::WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const int result = _Kpx_CloseRecord(record);
    Kpx_LeaveRecord(record);
    Kpx_RecordRelease(record);  // the handle's
    return result;
}

int _Kpx_CloseRecord(KpxSock* record) {
    if (!Kpx_IsRecordHandle(record)) return -1;
    if (record->fKpxSession == 0) return Kpx_CloseActiveSocket(record);

    _Kpx_AssignStatus(record, KPX_STAT_CLOSING);
    Kpx_GiveBackResumeLock(record);  // a closed record is never resumed
    // Both threads read the record and its sockets; neither may outlive the close's use of them.
    StopUdtRetryThread(record);
    StopDirectPathThread(record);
    NetStub_LockAcquire(&record->lock, "Closing KPX");
    if (record->hDisconnectEvent == nullptr || ::SetEvent(record->hDisconnectEvent) == FALSE) {
        NET_TRACE(kTraceModule, "Failed to set disconnect event");
    }
    if (record->pPathFsm != nullptr) {
        PathFsmEvent shutdown{};
        shutdown.type = PATH_EVENT_SHUTDOWN;
        PathFsmCore_Dispatch(record->pPathFsm, &shutdown);
        PathFsm_Release(record->pPathFsm);
        record->pPathFsm = nullptr;
    }
    if (record->fTcpProxyConnOpen != 0 && g_kpxTcpProxy != nullptr) {
        const auto close =
            reinterpret_cast<PfnTcpProxyCloseConnection>(g_kpxTcpProxy->slots[KpxProxySlot::kCloseConnection]);
        close(record->hSession, record->hTcpProxyConn, 2);
        record->fTcpProxyConnOpen = 0;
    }
    KpxStatusCode closed = -1;
    if (g_kpxEngine != nullptr && record->hSession != nullptr) {
        closed = KpxEngineCall<KPXCloseSession>(g_kpxEngine, KpxEngineSlot::kCloseSession)(record->hSession, 0, 0);
    }
    ClosePump(record);
    if (closed >= 0 && record->realSock != INVALID_SOCKET && record->fSessionClosed == 0) DrainUntilClosed(record);

    // The active socket is only ever taken by exchange: a second store here would drop one that a reconnect put
    // in meanwhile, which its installer then never finds to close.
    const int result = Kpx_CloseActiveSocket(record);
    record->realSock = INVALID_SOCKET;
    cleanupZntDirectData(record);
    NetStub_LockRelease(&record->lock);
    return result;
}

int Kpx_Bind(KpxSock* record, const sockaddr* address, int length) {
    const KpxRecordHold hold(record);
    if (!hold) return -1;
    return Proxy_Bind(static_cast<TransportHandle>(record->sock), address, length);
}

SOCKET Kpx_GetRealSocket(SOCKET kpxSocket) {
    auto* record = reinterpret_cast<KpxSock*>(kpxSocket);
    if (!Kpx_IsRecordHandle(record)) return INVALID_SOCKET;  // a query: the thread's error stays as it was
    const KpxRecordHold hold(record);
    if (!hold) return INVALID_SOCKET;
    if (record->realSock != 0 && record->realSock != INVALID_SOCKET) return record->realSock;
    return SslASock_GetRealSocket(record->sock);
}

SOCKET Kpx_GetRealSocketAlt(SOCKET kpxSocket) {
    const auto* record = reinterpret_cast<const KpxSock*>(kpxSocket);
    if (!Kpx_IsRecordHandle(record)) return INVALID_SOCKET;
    if (record->realSock != 0 && record->realSock != INVALID_SOCKET) return record->realSock;
    return SslASock_GetRealSocket(record->raceTcpSock);
}

std::uint32_t Kpx_GetSessionCloseReason(KpxSock* record, std::uint16_t* pusCloseReason) {
    if (record == nullptr || pusCloseReason == nullptr) return 0;
    *pusCloseReason = record->usCloseReason;
    return 1;
}

int Kpx_GetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) {
    return SslASock_GetAddrInfo(name, service, hints, result);
}

const char* Kpx_LookupHostnameFromFakeIP(const sockaddr* address) { return Proxy_LookupHostnameFromFakeIP(address); }

void Kpx_GetLayerInfo(std::uint32_t info[3]) {
    if (Kpx_IsActive() == 0) {
        info[0] = info[1] = info[2] = 0;
        return;
    }
    info[0] = 1;
    info[1] = SslASock_GetDirectHandshakeFlag();
    info[2] = info[1] != 0 ? g_fSessionDirectCapable.load() : 0;
}

std::uint32_t Kpx_GetSessionFlag(std::uint32_t kind) {
    if (kind == 2) return g_fReliableBasicFecExit != 0 ? 1 : 0;
    if (kind == 1) return g_fKpxSessionFlag1 != 0 ? 1 : 0;
    return 1;
}

std::uint32_t Kpx_HasBlockedOutput(KpxSock* record) {
    if (!Kpx_IsRecordHandle(record) || record->fKpxSession == 0) return 0;
    return record->pBlockedChain != nullptr ? 1 : 0;
}

std::uint32_t Kpx_IsUsable(KpxSock* record) {
    if (!Kpx_IsRecordHandle(record)) return 0;
    switch (record->nStatus) {
        case KPX_STAT_DISCON:
        case KPX_STAT_RECON_FAILED:
        case KPX_STAT_CLOSING:
        case KPX_STAT_CLOSED:
        case KPX_STAT_PROXY_FAILED: return 0;
        default: return record->sock != 0 && record->sock != INVALID_SOCKET ? 1 : 0;
    }
}

void Kpx_MarkClosing(KpxSock* record) {
    if (record != nullptr) _Kpx_AssignStatus(record, KPX_STAT_CLOSING);
}

std::uint32_t Kpx_CloseSocketHandle(SOCKET* handle) {
    const SOCKET taken = TakeSocket(handle);
    if (taken == INVALID_SOCKET) return 0;
    SslASock_CloseSocket(taken);
    return 1;
}

std::uint32_t Kpx_DupBuffer(const void* source, std::uint32_t length, void** copy, std::uint32_t* copyLength) {
    if (length == 0) return 0;
    auto* made = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(length) + 1, 1));
    if (made == nullptr) return length;
    if (source != nullptr) std::memcpy(made, source, length);
    if (copy == nullptr) {
        std::free(made);
        return length;
    }
    *copy = made;
    if (copyLength != nullptr) *copyLength = length;
    return length;
}
