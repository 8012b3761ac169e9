// The KPX client: the connection record that stands behind a KPX socket handle, the process-wide configuration,
// the status values and the socket-style entries that the socket facade and the lease callbacks call.
//
// Entries answer socket-style: 0 or a byte count for success, -1 with the thread's Winsock error for failure.
// Several threads work on one record (application, receive path, engine callbacks, race, fall-back, reconnect and
// timer threads); `lock` brackets every call into the engine and every callback.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <atomic>
#include <cstdint>

#include "Lib/Client/Kpx/Kpx_Race.h"
#include "imports/KpxCore.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/NetStub.h"

// The process-wide configuration; the argument of Kpx_Configure has the same layout.
using KpxConfig = KpxSettings;

inline constexpr std::uint32_t kKpxMaxMtu = 1500;
inline constexpr std::uint32_t kKpxDefaultReliabilityTimeout = 180;
inline constexpr std::uint32_t kKpxNoPort = 0xFFFFFFFF;
inline constexpr std::uint16_t kKpxOverrideNotConfigured = 0xFFFF;

// Status of a connection record.
enum KpxStatus : std::uint32_t {
    KPX_STAT_UNDEFINED = 0,
    KPX_STAT_INITIALIZED = 1,
    KPX_STAT_SOCKET = 2,
    KPX_STAT_CONNECTING = 3,
    KPX_STAT_CONNECTED = 4,
    KPX_STAT_DISCON = 5,
    KPX_STAT_RECON1 = 6,
    KPX_STAT_RECON_FAILED = 7,
    KPX_STAT_CLOSING = 8,
    KPX_STAT_CLOSED = 9,
    KPX_STAT_PROXY_FAILED = 10,
};

// Transport kinds of a connection context or a transport socket.
namespace KpxTransport {
inline constexpr std::uint32_t kTcp = 1;
inline constexpr std::uint32_t kUdp = 2;
inline constexpr std::uint32_t kUdt = 3;
}  // namespace KpxTransport

struct KpxBuffer;
struct PathFsmCore;
struct ZntDirectData;

// Head of a circular doubly linked buffer list; an empty list points at itself.
struct KpxListHead {
    KpxBuffer* first;
    KpxBuffer* last;
};
static_assert(sizeof(KpxListHead) == 16);

inline constexpr std::size_t kKpxReliabilityParamsSize = 280;
inline constexpr std::size_t kKpxZntDirectVersionOffset = 278;

// Session-reliability parameter block exchanged with the engine; its last byte carries the direct-path version.
struct KpxReliabilityParams {
    std::uint8_t bytes[kKpxZntDirectVersionOffset];
    std::uint8_t reserved;
    std::uint8_t ubZntDirectVersion;
};
static_assert(sizeof(KpxReliabilityParams) == kKpxReliabilityParamsSize);
static_assert(offsetof(KpxReliabilityParams, ubZntDirectVersion) == kKpxReliabilityParamsSize - 1);

// MSQ information handed to the engine.
struct KpxMsqInfo {
    std::uint16_t cv;
    std::uint16_t gv;
    std::uint16_t sv;
    std::uint16_t unused1;
    std::uint32_t infoFlags;
    std::uint16_t port;
    std::uint16_t unused2;
};
static_assert(sizeof(KpxMsqInfo) == 16);

// The record's direct-path block.
struct KpxZntDirectInfo {
    std::uint32_t transportKind;  // KpxTransport of the connected direct transport
    std::uint32_t addressFamily;  // AF_INET or AF_INET6
    std::uint32_t protocol;       // IPPROTO_TCP or IPPROTO_UDP
    std::uint8_t fReported;       // the channel-close message was sent
    SOCKET tempTcpSock;           // -1 none
    SOCKET tempUdtSock;           // -1 none
    SOCKET chosenSock;
    std::uint8_t fAttemptDone;
    sockaddr_storage peerAddr;
    std::uint16_t port;
};
static_assert(sizeof(sockaddr_storage) == 128);

// The connection record of one KPX socket; its address is the socket handle that the facade hands out.
struct KpxSock {
    SOCKET sock;         // TLS-socket handle of the active transport; -1 none
    SOCKET realSock;     // system socket of the active transport; -1 none
    SOCKET raceUdtSock;  // race sockets
    SOCKET raceTcpSock;
    SOCKET udtRetrySock;  // background UDT retry
    SOCKET stunSock;
    std::uint32_t nStatus;  // KpxStatus
    std::uint32_t nPrevStatus;
    std::int32_t addressFamily;
    std::int32_t socketType;
    std::int32_t protocol;  // IPPROTO_UDP or IPPROTO_TCP; TCP after a fall-back
    std::uint32_t connectPort;
    std::uint32_t destPort;  // host order
    sockaddr_storage destAddr;
    sockaddr_storage localAddr;
    ConnectionContext* pConnContext;
    std::uint32_t fTcpProxyConnOpen;
    KpxReliabilityParams reliabilityParams;
    KpxMsqInfo msqInfo;
    std::uint32_t acceptedWarnDelayMs;
    std::uint32_t dwLastRecvTick;
    std::uint32_t fWarningRaised;
    std::uint32_t nInBufAllocated;
    std::uint32_t nOutBufAllocated;
    std::int32_t nQueueCapacity;
    std::uint32_t nKpxLastRecvErr;
    std::uint32_t fSuspendedForSwitch;
    std::uint32_t fReportResumed;
    std::uint32_t dwTickCountWhenReadyToReconnect;
    std::uint32_t nReconnectErrorLine;
    std::uint32_t nFreeInBufs;
    std::uint32_t nFreeOutBufs;
    std::uint32_t nQueued;
    std::uint32_t nQueuedMax;
    std::uint32_t nLastKpxError;
    std::uint32_t nLastKpxErrorLine;
    std::uint32_t nLastSendErr;
    std::uint32_t nPrevSendErr;
    std::int32_t nOutBufHighWater;
    std::uint32_t nBusyOutBufs;
    std::uint32_t queueReadIdx;
    std::uint32_t queueWriteIdx;
    std::uint32_t fSessionClosed;
    std::uint32_t fSessionClosing;
    std::uint32_t nBytesReceived;
    KpxListHead BusyOutputList;
    KpxListHead freeInputList;
    KpxListHead freeOutputList;
    KpxBuffer* pQueueEntries;  // headers copied when queued, one per slot
    KpxBuffer* pBlockedChain;  // output not yet written
    KpxBuffer** pQueueBuffers;
    void* hSession;
    void* hTcpProxyConn;
    void* hWarnTimer;
    NetLock lock;  // the record's engine lock, "KPXSync%d"
    std::uint16_t usTcpProxyConnId;
    std::uint16_t msqFlags;
    std::uint32_t fSwitchPending;
    std::uint32_t fSwitchToZntDirect;
    std::uint32_t isSRReconnect;
    HANDLE hUdtBackgroundEvent;
    std::uint32_t fOrnVexPump;
    // The pump's work in flight: requests not yet handed to the engine, the sequence numbers of the last message
    // sent and the last one answered, and answers not yet taken by the lease engine.
    std::uint32_t nOrnVexPumpQueued;
    std::uint32_t nOrnVexPumpSent;
    std::uint32_t nOrnVexPumpReceived;
    std::uint32_t nOrnVexPumpUntaken;
    std::uint32_t nOrnVexPumpState;  // 2 connection closed, 3 closed, 5 receive failed, 6 woken on error
    std::uint32_t nOrnVexPumpError;  // the transport error whose report the pump deferred
    HANDLE hOrnVexPumpEvent;
    HANDLE hOrnVexClosedEvent;
    std::uint32_t udtRetryMode;
    HANDLE hUdtRetryThread;
    HANDLE hUdtRetryStopEvent;
    HANDLE hStunDiscoveryCompleteEvent;
    std::uint8_t fStunFailed;
    std::uint16_t udtLinger[2];  // on, seconds
    HANDLE hMtuRetriggerEvent;
    HANDLE hMtuRetriggerAbortEvent;
    std::uint8_t MtuRediscoveryEnabled;
    std::uint8_t MtuRediscoveryTriggered;
    std::uint32_t staticMtu;
    HANDLE hDisconnectEvent;
    CRITICAL_SECTION zntDirectLock;  // guards the direct-path fields against the reconnect path
    std::uint16_t usCloseReason;
    KpxZntDirectInfo zntDirectInfo;
    std::uint16_t localUdtPort;
    std::uint16_t zntDirectCapable;
    HANDLE dummyThreads[4];  // send thread, receive thread, their kill events
    std::uint32_t zntDirectVersion;
    char zntOverUdpText[20];
    ZntDirectData* pKpxZntDirectData;
    std::uint32_t zntDirectPhase;  // 0 none, 1 attempt under way, 2 connected directly
    std::uint32_t fZntDirectAbort;
    HANDLE hZntDirectThread;
    PathFsmCore* pPathFsm;
    void* pLeaseTimer;  // the pending lease-timer context, null when none; guarded by `lock`
    // The record's own race slot, for its gateway and direct-path races in turn: a race of another session, with
    // the same connection number or not, never shares it.
    ParallelConnectInfo raceSlot;
    // References on a record that Kpx_Socket made: its handle's and one for each thread that works on it. The last
    // release frees the record; a record made elsewhere (fOwnedRecord 0) is counted and never freed.
    volatile LONG nReferences;
    std::uint32_t fOwnedRecord;
    // How the record was made: 1 a KPX session, 0 a plain TLS socket. A fall-back that another socket makes later
    // leaves it as it is; only the record's own fall-back onto the plain port clears it.
    std::uint32_t fKpxSession;
    // Set by the first close (and while Kpx_Socket sets the record up): every entry refuses the handle then, and a
    // reconnect under way ends.
    volatile LONG fRecordClosed;
};
static_assert(offsetof(KpxSock, sock) == 0);
static_assert(offsetof(KpxSock, nStatus) == 48);
static_assert(offsetof(KpxSock, destAddr) == 80);
static_assert(offsetof(KpxSock, pConnContext) == 336);

// The configuration block of the process.
KpxConfig* Kpx_GetConfig();
// The status name for the log ("KPX_STAT_<INVALID>" for any other value).
const char* Kpx_StatusName(std::uint32_t status);
// Moves the record to `status`, keeping the one before in nPrevStatus.
void _Kpx_AssignStatus(KpxSock* record, std::uint32_t status);

// C names, so that a test can replace one at link time (-Wl,--wrap=Kpx_Send).
extern "C" {
// Sends through the KPX session: the length when handed over; 0 when the session is being re-established (nothing
// sent, no error); -1 with the Winsock error otherwise. Transport type 0 reliable, 1 and 2 the other classes.
int Kpx_Send(KpxSock* socket, const char* data, int length, int flags, std::uint32_t transportType = 0,
             std::uint64_t tag = 0);

// The session host's CA certificate of the direct path, base64 of one DER certificate; null when none is set.
const char* _Kpx_GetQvdCaCert();

// Wakes the connection's lease pump on error: the result of setting its event (FALSE without a pump event).
int _Kpx_OrnVexWakeOnError(KpxSock* record);
}

// The platform timer service: a process-wide table that the KPX client and the lease callbacks call through.
// The callback receives the context and the handle of the timer that expired.
using PalTimerCallback = void (*)(void* context, void* timer);
struct PalTimerService {
    int (*PalTimer_Create)(std::uint32_t kind, std::uint32_t dueMs, void* context, PalTimerCallback callback,
                           void** timer);
    void (*PalTimer_Destroy)(void** timer);
    void (*PalTimer_Enable)(void* timer, std::uint32_t enable);
};

// The process's timer service: null until the KPX layer loads the engine and installs its own.
extern PalTimerService* g_palTimerService;

// What the socket stack's runtime asks of the KPX client: sockets, their handles, the port and the configuration.
// C names, so that a test can replace one at link time (-Wl,--wrap=Kpx_GetPort).
extern "C" {
// Creates a KPX socket: the record's address as its handle; INVALID_SOCKET when the record cannot be set up.
SOCKET Kpx_Socket(int family, int type, int protocol, ConnectionContext* context);

// The secure-socket handle under a KPX socket (the value itself for 0 and INVALID_SOCKET).
SOCKET Kpx_GetSecureSocket(SOCKET kpxSocket);

// The system socket of a KPX socket, asking about the race's TCP socket in place of the active one.
SOCKET Kpx_GetRealSocketAlt(SOCKET kpxSocket);

// The configured override port sign-extended, so that 0xFFFF (do not configure) reads as -1.
std::int32_t Kpx_GetPort();
// Stores the override port; answers 0.
std::int32_t Kpx_SetPort(std::uint16_t port);

// Configures the KPX layer and loads the engine once: 1 done (also when there was nothing to do), 0 when the engine
// cannot be loaded.
std::uint32_t Kpx_Configure(const KpxSettings* settings);
}

// Whether the KPX layer is on: a configured port and no fall-back to plain TLS.
std::uint32_t Kpx_IsActive();
// Set by the fall-back to plain TLS: later connections run without KPX.
extern std::uint32_t g_fKpxFallenBack;

// The transport driver's per-connection contexts, by connection number; entry 0 is the primary connection.
// Nothing fills it yet, so it stays null.
extern ConnectionContext* g_connectionTable;

// The PoPs on which a session failed lately, for the process: five entries, under a slim reader/writer lock.
inline constexpr int kKpxFailedPopCount = 5;
inline constexpr std::uint64_t kKpxFailedPopMaxAgeMs = 1'800'000;
struct KpxFailedPop {
    char name[256];
    std::uint64_t time;  // GetTickCount64 of the failure
};
struct KpxFailedPopList {
    std::uint32_t count;
    KpxFailedPop entries[kKpxFailedPopCount];
};

// Records a PoP failing now (a failing PoP only gets a new time; a sixth replaces the oldest).
void Kpx_RecordFailedPop(const char* name);
// Frees entries failed 30 minutes or more before `now`; the caller holds the table lock.
void Kpx_ExpireFailedPops(std::uint64_t now);
// 0, or 1043 for a null list.
std::uint32_t Kpx_GetFailedPops(KpxFailedPopList* list);
// Refills the table (null empties it) and clears its seeded mark.
void Kpx_SetFailedPops(const KpxFailedPopList* list);
// Once per filling of the table: the remaining entries in table order with what is left of their 30 minutes
// (1 ms at the least). Answers how many were taken; -1 when the table was seeded since it was last filled.
std::int32_t Kpx_TakeFailedPopSeed(char (*names)[256], std::uint64_t* durationsMs, std::int32_t capacity);

// C names, so that a test can replace them at link time (-Wl,--wrap=StopUdtRetryThread).
extern "C" {
// Stops the record's background UDT retry and waits for it (bounded).
void StopUdtRetryThread(KpxSock* record);
}

// ---- The socket entries and what the parts of the KPX client call of each other ----------------------------------

// C names, so that a test can replace one at link time.
extern "C" {
// Socket-style entries of a record (the handle that Kpx_Socket returned).
int Kpx_Bind(KpxSock* record, const sockaddr* address, int length);
// Closes the record; its storage goes with its last reference, which a thread still working on it may hold.
int Kpx_CloseSocket(KpxSock* record);
SOCKET Kpx_GetRealSocket(SOCKET kpxSocket);
// Bytes copied (0 at end of data); -1 with the Winsock error; -2 when the data did not fit or a unit was invalid.
// `switched` (optional) is set when a switch-over happened; `transportType` is required while KPX is on.
int Kpx_Recv(KpxSock* record, char* buffer, int length, int flags, std::uint32_t* switched,
             std::uint32_t* transportType);
int Kpx_SendTo(KpxSock* record, const char* data, int length, int flags, const sockaddr* to, int toLength);
int Kpx_RecvFrom(KpxSock* record, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
std::uint32_t Kpx_GetSessionCloseReason(KpxSock* record, std::uint16_t* pusCloseReason);

// Connects the record and opens its KPX session: 0, or -1 (or the failed connect's result) with the Winsock error.
int Kpx_Connect(KpxSock* record, const sockaddr* address, int length);

// Takes a TLS-socket handle out of its field (atomically, leaving -1) and closes it: 1 closed, 0 it held none.
std::uint32_t Kpx_CloseSocketHandle(SOCKET* handle);
// Suspends the engine session for a reconnect and starts the reconnect thread: 0 started (63 at errorPlace), -1 not.
int ReconnectEngine(KpxSock* record, int* errorPlace);
// Empties the connection's engine receive (send) queue before a switch-over.
void SignalTDRx_ClearHpcQueueEntry(ConnectionContext* context);
void SignalTcpTx_ClearHpcQueueEntry(ConnectionContext* context);
// Sends what waits on the blocked chain; answers whether some of it still waits.
std::uint32_t Kpx_FlushOutBufs(KpxSock* record);
std::uint32_t Kpx_FlushOutBufsStrict(KpxSock* record);
// Tells launch telemetry that a connected session lost its transport.
void _KPX_ReportLaunchTelemKPXRecvError(std::uint32_t status, std::uint32_t error, std::uint32_t lastRecvErr);
}

// Smaller entries of the record.
std::uint32_t Kpx_HasBlockedOutput(KpxSock* record);
std::uint32_t Kpx_IsUsable(KpxSock* record);
void Kpx_MarkClosing(KpxSock* record);
std::uint32_t Kpx_GetSessionFlag(std::uint32_t kind);
void Kpx_GetLayerInfo(std::uint32_t info[3]);
int Kpx_GetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result);
const char* Kpx_LookupHostnameFromFakeIP(const sockaddr* address);
// Copies `length` bytes (and a terminating zero) into a new allocation: answers the length.
std::uint32_t Kpx_DupBuffer(const void* source, std::uint32_t length, void** copy, std::uint32_t* copyLength);
// A close reason (1..24) in the error space of the receive path: reason + 2700.
inline constexpr std::uint32_t Kpx_CloseReasonToError(std::uint32_t reason) { return reason + 2700; }

// The transport connection that the TLS sockets of KPX records are made with: zero-filled, one for the process. The
// record's own connection context is the driver's; the engine queues that a transport connection could name are
// never active in this system.
struct TransportConnection;
TransportConnection* Kpx_TransportConnection();

// Record set-up: 1, or 0 when the engine refused the session. The reference count and the marks after it are left
// as the record's maker has them.
std::uint32_t _Kpx_InitSocket(KpxSock* record, std::uint32_t fKpxEnabled);
// The close of Kpx_CloseSocket without giving up the handle's reference: for the fall-back onto TCP, which retires
// a record whose handle stays its owner's until the owner closes it.
int _Kpx_CloseRecord(KpxSock* record);
// A reference on the record, for a thread or a test that still reads it after its close.
void Kpx_RecordAddRef(KpxSock* record);
// Takes a reference on a record for the work of one entry: false, with WSAENOTSOCK, for an invalid or closed
// handle. A record's storage is kept for the process once made, so that a stale handle reads as closed.
bool Kpx_EnterRecord(KpxSock* record);
// Gives back the reference of Kpx_EnterRecord (null: nothing).
void Kpx_LeaveRecord(KpxSock* record);
// Whether a handle can name a record at all: 0 and INVALID_SOCKET never do.
inline bool Kpx_IsRecordHandle(const void* record) {
    const auto value = reinterpret_cast<std::uintptr_t>(record);
    return value != 0 && value != static_cast<std::uintptr_t>(INVALID_SOCKET);
}
// Whether the record's owner has closed it.
inline bool Kpx_IsRecordClosed(const KpxSock* record) {
    return ::InterlockedCompareExchange(const_cast<volatile LONG*>(&record->fRecordClosed), 0, 0) != 0;
}
// The reference of one entry's work on a record, given back when the entry returns.
class KpxRecordHold {
public:
    explicit KpxRecordHold(KpxSock* record) : record_(Kpx_EnterRecord(record) ? record : nullptr) {}
    ~KpxRecordHold() { Kpx_LeaveRecord(record_); }
    KpxRecordHold(const KpxRecordHold&) = delete;
    KpxRecordHold& operator=(const KpxRecordHold&) = delete;
    explicit operator bool() const { return record_ != nullptr; }

private:
    KpxSock* record_;
};
// Gives a reference back; the last one of a record that Kpx_Socket made destroys the engine session and frees the
// record with its buffers, events and locks. Called with no lock of the record held.
void Kpx_RecordRelease(KpxSock* record);
// Starts `procedure` on a thread of its own that holds a reference on this module until the procedure has returned,
// so that the module cannot be unloaded under it: the thread handle (for the caller to close), or null.
HANDLE Kpx_StartModuleThread(LPTHREAD_START_ROUTINE procedure, void* argument, DWORD flags = 0,
                             DWORD* threadId = nullptr);
// Starts `procedure` on a thread of its own with `argument` (the record when null), holding a reference on the
// record until the procedure returns, and one on the module: the thread handle (for the caller to close), or null
// with nothing started.
HANDLE Kpx_StartRecordThread(LPTHREAD_START_ROUTINE procedure, KpxSock* record, DWORD flags = 0,
                             DWORD* threadId = nullptr, void* argument = nullptr);
// Loads the engine and its TCP proxy service: 1, or 0.
std::uint32_t _Kpx_Initialize();

// Process-wide state of the engine link, written when the engine loads.
extern const KpxEngineTable* g_kpxEngine;  // null until loaded
extern const KpxProxyTable* g_kpxTcpProxy;
extern void* g_hKpxTcpProxyService;  // handed on in the launch parameters
extern std::uint32_t g_fKpxInitialized;
// Set by the session callbacks.
extern std::atomic<std::uint32_t> g_fReliableBasicFecExit;
extern std::atomic<std::uint32_t> g_fSessionDirectCapable;
// The second session flag: nothing sets it; the reconnect clears it.
extern std::atomic<std::uint32_t> g_fKpxSessionFlag1;
// The resume lock: 1 from before an engine resume until the engine confirms it (or the resume fails), else 0.
extern volatile LONG g_kpxResumeLock;
// Takes the resume lock for the record's resumption, waiting in 5 ms steps while another holds it: false, with the
// lock not taken, when the record's owner closes it meanwhile.
bool Kpx_TakeResumeLock(KpxSock* record);
// Frees the resume lock, whoever holds it: only for a start from nothing, since a resumption of another session
// may hold it at any other time.
void Kpx_ClearResumeLock();
// Frees the resume lock when the record holds it: the engine's confirmation of the record's resumption, and a
// resumption that can no longer come (a failed resume or reconnect, the fall-back onto TCP, the gateway closed the
// transport or the session instead, the session ends, the record closes or reconnects again) give it back.
void Kpx_GiveBackResumeLock(KpxSock* record);
// Set by the power notifications when the machine slept beyond the reliability time; read by the receive path.
extern volatile LONG g_fKpxSuspendedBeyondTimeout;
// The process-wide direct-path version, which new records take.
extern std::uint32_t g_kpxZntDirectVersion;

// Called by the socket, receive and close paths; built with the race, the fall-back, the direct path, the
// reconnect and the power notifications. C names, so that a test can replace one at link time.
extern "C" {
// Makes the record's two race sockets; 0.
std::uint32_t AllocateTempSocket(KpxSock* record);
// Frees what the direct path left in the record (after stopping its thread).
void cleanupZntDirectData(KpxSock* record);
// Nonzero when the fall-back takes over the failed receive (the record's session is then its job).
std::uint32_t HandleKPXErrorFromGateway(int byteCount, int error, KpxSock* record, KpxBuffer* arrival);
// Thread procedures, started with the record as argument.
DWORD WINAPI FallBackToTcpThread(void* record);
DWORD WINAPI FallBackToTcpReconnectThread(void* record);
DWORD WINAPI _Kpx_ReconnectThread(void* record);
// The power-notification window: 0 made (or already there).
std::uint32_t CreatePBWindow();
// Puts the negotiated TLS version and cipher suite into the telemetry context.
void Kpx_ReportConnectionInfo();
}
