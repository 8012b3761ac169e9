/*
 * Creates and destroys the control's instance record and decides when a launch may start. Blocker
 * bits drive the connect: state setters and session events set or clear them, and
 * QcoInst_TryConnect launches only when none that counts is left, under one mutex for the process.
 * The end of the shown session marks it idle, tells the host, removes it and tries the gate again,
 * which is how a restart happens. Text fields are written under the session lock because other
 * threads copy them. QcoLib_CreateConnectLock has to run before the first connect.
 */
#include "qco/QcoInstance.h"

#include <cstring>
#include <new>
#include <vector>

#include "qco/ClientContext.h"
#include "qco/ConnectionFile.h"
#include "qco/Enumerations.h"
#include "qco/PropStoreApi.h"
#include "qco/PropertyTable.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoErrorText.h"
#include "qco/QcoMem.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "qco/QcoTimer.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "qco/StatusTexts.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/PlatSess.h"
#include "qco/platform/EngineIpc.h"
#include "qco/platform/HostEnv.h"
#include "qco/platform/LaunchFile.h"
#include "qco/LaunchEnvironment.h"
#include "qco/window/HostCallbacks.h"
#include "qco/window/QcoWnd.h"
#include "runtime/ByteReader.h"
#include "runtime/services/ClientLibrary.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

// The blockers of a new instance; the getter answers them without an instance too.
constexpr std::uint32_t kInitialBlockers = qco::kBlockLaunched | qco::kBlockInitialProps | qco::kBlockNotDisplayed;
// In launch mode 1 these bits do not hold back a launch; kBlockLaunched, kBlockLoadPending and
// kBlockNoLaunchFile still do.
constexpr std::uint32_t kStandAloneIgnored =
    qco::kBlockInitialProps | qco::kBlockNotDisplayed | qco::kBlockConnected | qco::kBlockLaunching;
constexpr std::uint32_t kLogFlagsDefault = 0x80000000;
constexpr std::uint32_t kLogClassMaskDefault = 3;
constexpr char kLogFileDefault[] = "QCO.LOG";

// One mutex serves the gates of all instances in the process. A Win32 mutex can be taken again by
// the thread that holds it, so a connect nested inside another on the same thread does not wait
// for itself.
HANDLE g_connectLock = nullptr;
volatile LONG g_instanceCount = 0;

// The first blocker that stands decides the answer, in this order.
struct BlockerCode {
    std::uint32_t bit;
    QcoStatus code;
};
// A new instance has the displayed, initial-property and launched bits set and so answers
// kNoControlWindow; once it is displayed, the answer becomes kInitialPropsPending. A new blocker
// bit needs a row here, or the gate would hold back the launch and still answer kOk.
constexpr BlockerCode kBlockerOrder[] = {
    {qco::kBlockNotDisplayed, QcoCode::kNoControlWindow}, {qco::kBlockInitialProps, QcoCode::kInitialPropsPending},
    {qco::kBlockLaunched, QcoCode::kAlreadyLaunched},     {qco::kBlockLoadPending, QcoCode::kLoadPending},
    {qco::kBlockNoLaunchFile, QcoCode::kNoLaunchFile},    {qco::kBlockConnected, QcoCode::kSessionConnected},
    {qco::kBlockLaunching, QcoCode::kSessionLaunching},
};

// The instance's texts and launch data change under its session lock, which an image taken on another thread holds
// while it copies them. On the instance's own thread a restore that still waits there is taken first, so that the
// write that follows wins over it.
class InstanceWrite {
public:
    // The lock member is built before this body runs, so taking the waiting restore and the write
    // that follows happen under one hold of the lock.
    explicit InstanceWrite(QcoInstance instance) : lock_(QcoSess_GetPlat(instance)) {
        if (QcoInst_IsOwnThread(instance)) QcoSess_TakeRestore(instance);
    }
    InstanceWrite(const InstanceWrite&) = delete;
    InstanceWrite& operator=(const InstanceWrite&) = delete;

private:
    PlatSessLock lock_;
};

// Writes a text field; on another thread a restore that waits gets the same text, so that it cannot bring back an
// older one when the own thread takes it.
template <std::size_t N>
void WriteText(QcoInstance instance, char (QcoInstanceRecord::*field)[N], const char* text, std::size_t length) {
    // Copies length + 1 bytes to bring the terminator along, so length must stay below N. Both
    // callers see to that: SetText refuses longer texts and RefreshTextFromStore counts no further
    // than N - 1.
    const InstanceWrite write(instance);
    std::memcpy(instance->*field, text, length + 1);
    if (QcoInstanceRecord* waiting = QcoSess_WaitingTexts(instance)) std::memcpy(waiting->*field, text, length + 1);
}

template <std::size_t N>
const char* TextOrNull(QcoInstance instance, const char (QcoInstanceRecord::*field)[N]) {
    // An empty field reads as null. The pointer leads into the record itself, so a later write
    // changes the text behind it and the instance's end makes it invalid.
    if (instance == nullptr) return nullptr;
    const char* text = instance->*field;
    return text[0] != 0 ? text : nullptr;
}

// A text field that a runtime property mirrors takes the property's text, when it holds one, before it is read.
template <std::size_t N>
void RefreshTextFromStore(QcoInstance instance, char (QcoInstanceRecord::*field)[N], qco::PropertyId id) {
    // The property is read into a local buffer first, so a store without a usable text leaves the
    // field as it was.
    char text[N] = {};
    if (QcoProp_GetString(instance->runtimeProps, qco::PropName(id), text, sizeof text, kPropForced) > 0)
        WriteText(instance, field, text, strnlen(text, N - 1));
}

// Copies a text into a field of its capacity; a longer text is traced and ignored.
template <std::size_t N>
QcoStatus SetText(QcoInstance instance, char (QcoInstanceRecord::*field)[N], const char* text, const char* what) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // Null counts as the empty text and therefore clears the field.
    if (text == nullptr) text = "";
    const std::size_t length = std::strlen(text);
    // N includes the terminator: a field of 16 bytes takes at most 15 characters.
    if (length >= N) {
        QCO_TRACE_WARNING("%s: %u characters do not fit in %u; the old value stays", what,
                          static_cast<unsigned>(length), static_cast<unsigned>(N - 1));
        return QcoCode::kBadArgument;
    }
    WriteText(instance, field, text, length);
    return QcoCode::kOk;
}

bool RowIsReadOnly(const char* name) {
    std::uint32_t word = 0;
    // A name that the property table does not know counts as writable, so Mirror keeps its value
    // out of the user store.
    return QcoPropTab_LookupByName(name, &word) == QcoCode::kOk && (word & qco::kPropReadOnly) != 0;
}

// Puts a field's value into the runtime store as a number, and as text into the user store for read-only rows,
// which the host reads but never writes.
template <typename SetRuntime>
void Mirror(QcoInstance instance, const char* name, SetRuntime setRuntime, const char* text) {
    // A null name marks a field that no property mirrors; the caller has already stored the field
    // itself.
    if (name == nullptr) return;
    setRuntime(QcoInst_GetRuntimeProps(instance));
    if (RowIsReadOnly(name)) {
        std::uint32_t word = qco::kTagText | qco::kPropReadOnly;
        QcoPropTab_LookupByName(name, &word);
        QcoProp_SetString(QcoInst_GetProps(instance), name, text, word, kPropForced);
    }
}

// Mirrors a text field into the runtime store and, when the row allows, the user store; an empty text removes it.
void MirrorText(QcoInstance instance, const char* name, const char* text) {
    std::uint32_t word = qco::kTagText;
    QcoPropTab_LookupByName(name, &word);
    // The property has to go, not just the field: getters such as QcoInst_GetClientName copy the
    // store's text back into the field, and an old property would undo the clearing.
    if (text == nullptr || text[0] == 0) {
        CQcoProp* runtime = QcoInst_GetRuntimeProps(instance);
        if (runtime != nullptr) runtime->RemoveByName(name);
        if (CQcoProp* user = QcoInst_GetProps(instance); user != nullptr && (word & qco::kPropReadOnly) != 0)
            user->RemoveByName(name);
        return;
    }
    QcoProp_SetString(QcoInst_GetRuntimeProps(instance), name, text, word, kPropForced);
    if ((word & qco::kPropReadOnly) != 0) QcoProp_SetString(QcoInst_GetProps(instance), name, text, word, kPropForced);
}

// Decides whether the connect after a session's end may launch again. Only a session that was
// still running, with end action 1, loses the launched bit; in the other cases the bit is set and
// the gate answers that the launch was already made. The caller must read the running state before
// MarkSessionIdle clears it.
void RecomputeRestartState(QcoInstance instance, bool launching) {
    if (launching && instance->sessionEndAction == 1) {
        instance->restartState = 1;
        QcoInst_Blockers(instance).fetch_and(~qco::kBlockLaunched);
    } else {
        instance->restartState = 0;
        QcoInst_Blockers(instance).fetch_or(qco::kBlockLaunched);
    }
}

void MarkSessionIdle(QcoInstance instance, std::uint64_t session = 0) {
    QcoSess_SetRunning(instance, session, 0);
    QcoSess_SetConnected(instance, session, 0);
}

const char* TitleOrServer(QcoInstance instance) {
    const char* title = QcoDisp_GetTitle(instance);
    return title != nullptr ? title : "Server";
}

void LogRecordedError(QcoInstance instance) {
    if (instance->lastError == 0 && instance->lastClientError == 0) return;
    char text[512] = {};
    // Without a client error the first test already holds and the status text is used; with one,
    // the status text serves only when the client text cannot be made.
    if (instance->lastClientError == 0 ||
        QcoErr_GetClientErrorText(instance, instance->lastClientError, text, sizeof text) != QcoCode::kOk)
        QcoErr_GetErrorText(instance, instance->lastError, text, sizeof text);
    QCO_TRACE_ERROR("session ended: %s", text);
}

// The end of a session that another one hides: the instance's state, its restart and its messages belong to the
// session on show, so only the ended one's record goes, after the host has heard of its end.
QcoStatus HandleHiddenDisconnect(QcoInstance instance, std::uint64_t session, std::uint32_t disconnectEvent) {
    std::uint32_t connected = 0;
    std::uint32_t running = 0;
    // When the connected state cannot be read, the session has no usable record: no event goes out
    // and nothing is removed.
    if (QcoSess_GetConnected(instance, session, &connected) != QcoCode::kOk) return QcoCode::kNoSuchSession;
    QcoSess_GetRunning(instance, session, &running);
    // The event depends on how far the session came: a connected one ends with the caller's
    // disconnect event, one that was only running with EventConnectFail, and one that was neither
    // ends without an event.
    if (connected != 0) {
        QCO_TRACE_INFO("DISCONNECTED from session %llu behind the current one",
                       static_cast<unsigned long long>(session));
        QcoSess_RouteEvent(instance, session, disconnectEvent, nullptr, 0);
    } else if (running != 0) {
        QcoSess_RouteEvent(instance, session, qco::EventConnectFail, nullptr, 0);
    }
    // The removal counts it as neither connected nor running any more, without touching the current session's
    // connect blockers, which its states would clear.
    return QcoSess_RemoveSession(instance, session);
}

// The connect that closes a session's end, run on the instance's own thread.
void RunHandedOverConnect(QcoInstance instance) { QcoInst_TryConnect(instance, qco::kConnectReportsFailure); }

// A session's end is mostly reported on one of the SDK's threads, but the connect that follows it may ask the host
// for the launch file again (its bind host, its security manager, a download) and launch into the control window:
// that is work of the thread that made the instance. The end posts it to the instance's timer window and returns at
// once; an instance that goes away first takes its window, and the hand-over with it.
QcoStatus ConnectOnOwnThread(QcoInstance instance) {
    if (QcoInst_IsOwnThread(instance)) return QcoInst_TryConnect(instance, qco::kConnectReportsFailure);
    // On this path the status tells only whether the hand-over was posted. The connect runs later,
    // and its failure reaches the host through the kConnectReportsFailure flag, not through this
    // return value.
    const QcoStatus status = QcoTimer_RunOnOwnThread(instance, &RunHandedOverConnect);
    if (status != QcoCode::kOk) QCO_TRACE_ERROR("the connect after a session's end was not handed over: %u", status);
    return status;
}

// What a session's end found of the session, decided in one step under the session lock: a switch by the host in
// between would have the end mark the session that the host now shows.
struct EndedSession {
    std::uint64_t id = 0;
    bool shown = false;
    // Both flags are filled in only for the shown session. For a hidden one they stay false, and
    // HandleHiddenDisconnect reads the states itself.
    bool wasConnected = false;
    bool wasLaunching = false;
};

EndedSession MarkEnded(QcoInstance instance, std::uint64_t ended) {
    const PlatSessLock lock(QcoSess_GetPlat(instance));
    const std::uint64_t current = QcoSess_GetCurrentId(instance);
    EndedSession end;
    // An id of 0 means the current session, so `shown` is then true. With current session 7, an
    // end for 0 or 7 is the shown one's, and an end for 5 goes the hidden way.
    end.id = ended != 0 ? ended : current;
    end.shown = end.id == current;
    if (end.shown) {
        end.wasConnected = QcoInst_IsSessionConnected(instance) != 0;
        end.wasLaunching = QcoInst_IsSessionLaunching(instance) != 0;
        // Both states are read and the restart decided before the session is marked idle. The
        // other way round, `wasLaunching` would be false and an end action of 1 would never lead
        // to a restart.
        RecomputeRestartState(instance, end.wasLaunching);
        MarkSessionIdle(instance, end.id);
    }
    return end;
}

// The host hears of the shown session's end: its error, its events and the message the control shows.
void ReportShownEnd(QcoInstance instance, const EndedSession& end, std::uint32_t disconnectEvent) {
    LogRecordedError(instance);
    if (end.wasConnected) {
        QCO_TRACE_INFO("DISCONNECTED from '%s'", TitleOrServer(instance));
        QcoSess_RouteEvent(instance, end.id, disconnectEvent, nullptr, 0);
    }
    if (!end.wasLaunching) return;
    if (instance->lastError != 0 || instance->lastClientError != 0) {
        QcoErr_ShowLastError(instance);
        if (!end.wasConnected) QcoSess_RouteEvent(instance, end.id, qco::EventConnectFail, nullptr, 0);
    } else {
        QcoDisp_ShowDefaultMessage(instance);
    }
}

// The order matters: the events go out while the session still has its record, then the record is
// removed, and the gate is tried last. Unless MarkEnded cleared kBlockLaunched for a restart, the
// gate normally finds that bit set and starts nothing, so a plain end may well return a blocker's
// code instead of kOk.
QcoStatus HandleDisconnect(QcoInstance instance, std::uint64_t ended, std::uint32_t disconnectEvent) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    const EndedSession end = MarkEnded(instance, ended);
    if (!end.shown) return HandleHiddenDisconnect(instance, end.id, disconnectEvent);
    ReportShownEnd(instance, end, disconnectEvent);
    // The removal shows the next session with what was kept of it; whether the ended one starts again is the
    // control's own fact, which no kept session brings back.
    QcoSess_RemoveSession(instance, end.id);
    return ConnectOnOwnThread(instance);
}

void FreeSubObjects(QcoInstance instance) {
    // No engine callback may find the instance through the pending-launch list once it is gone.
    WinIpc_RemovePendingForInstance(instance);
    QcoSess_Destroy(instance);
    QcoAddr_Destroy(instance);
    QcoEnum_DestroyList(instance);
    QcoNotify_DestroyList(instance);
    instance->notify = nullptr;
    QcoTimer_RemoveAll(instance);
    // QcoTimer_RemoveAll clears the timers, but the list block itself belongs to the instance and
    // is freed here.
    if (instance->timers != nullptr) QcoMem_Free(instance->timers);
    instance->timers = nullptr;
    QcoDisp_DestroyRecord(instance);
    instance->display = nullptr;
    // The two stores go last, so they still stand while the session objects, the notifications and
    // the display record are taken down.
    QcoProp_Delete(instance->userProps);
    QcoProp_Delete(instance->runtimeProps);
    instance->userProps = nullptr;
    instance->runtimeProps = nullptr;
}

// The range test relies on the selectors being numbered without gaps from kStateNoLoadPending to
// kStatePassThrough; a new selector has to lie between these two to be accepted.
bool IsStateSelector(std::uint32_t selector) {
    return selector >= qco::kStateNoLoadPending && selector <= qco::kStatePassThrough;
}

// Stores `value` in one field of the instance; `missing` is the answer when there is none.
template <typename Field, typename Value>
QcoStatus StoreField(QcoInstance instance, Field QcoInstanceRecord::*field, Value value, QcoStatus missing) {
    if (instance == nullptr) return missing;
    instance->*field = value;
    return QcoCode::kOk;
}

}  // namespace

// ---- Library start and end ----

QcoStatus QcoLib_CreateConnectLock() {
    // A second call keeps the mutex that is already there, so a connect in progress does not lose
    // the one it holds.
    if (g_connectLock == nullptr) g_connectLock = ::CreateMutexA(nullptr, FALSE, nullptr);
    return g_connectLock != nullptr ? QcoCode::kOk : QcoCode::kGlobalInitFailed;
}

QcoStatus QcoLib_DestroyConnectLock() {
    if (g_connectLock != nullptr) ::CloseHandle(g_connectLock);
    g_connectLock = nullptr;
    return QcoCode::kOk;
}

// Each step has to succeed before the next one is tried, and QcoGlobalTerm undoes them in reverse.
// The connect mutex is not made here; QcoLib_CreateConnectLock does that on its own.
QcoStatus QcoLib_Initialize(const char* modulePath) {
    QcoMem_ResetCounters();
    CacheOsVersion();
    if (QcoClientLib_Start() != 0) return QcoCode::kGlobalInitFailed;
    // The two starts report in opposite ways: QcoClientLib_Start gives 0 for success,
    // LaunchEnv_GlobalInit gives 0 for failure.
    if (LaunchEnv_GlobalInit(modulePath) == 0) return QcoCode::kGlobalInitFailed;
    QcoWnd_RegisterClass();
    if (Ipc_Initialize() != QcoCode::kOk) return QcoCode::kGlobalInitFailed;
    return QcoCode::kOk;
}

// Stops in the reverse order of QcoLib_Initialize, with the memory layer last because the parts
// stopped before it may still free blocks.
QcoStatus QcoGlobalTerm() {
    Ipc_Terminate();
    QcoWnd_UnregisterClass();
    LaunchEnv_GlobalTerm();
    QcoClientLib_Stop();
    QcoMem_Term();
    return QcoCode::kOk;
}

// ---- Creation and destruction ----

bool QcoIsInstance(const void* pointer) {
    if (pointer == nullptr) return false;
    std::uint16_t size = 0;
    // The record begins with its own 16-bit size, and only that is compared. The pointer must lead
    // to at least two readable bytes; null is the one bad pointer caught here.
    std::memcpy(&size, pointer, sizeof size);
    return size == qco::RecordSize(qco::kInstanceHeader);
}

QcoStatus QcoInst_Create(void* owner, const QcoCallbackBlock* callbacks, QcoInstance* out) {
    if (out == nullptr) return QcoCode::kBadArgument;
    // The block comes zeroed, so each field that is not set below starts as 0, null or an empty
    // text.
    auto* instance = static_cast<QcoInstance>(QcoMem_Calloc(sizeof(QcoInstanceRecord)));
    if (instance == nullptr) return QcoCode::kNoMemory;
    instance->header = qco::kInstanceHeader;
    instance->owner = owner;
    if (callbacks != nullptr) {
        std::uint32_t size = callbacks->size;
        // The host states the size of its block. A shorter block fills only its leading callbacks
        // and leaves the rest null; a longer one is cut to the known layout. The clamped size is
        // what the record keeps.
        if (size > sizeof(QcoCallbackBlock)) size = sizeof(QcoCallbackBlock);
        std::memcpy(&instance->callbacks, callbacks, size);
        instance->callbacks.size = size;
    }
    instance->logFlags = kLogFlagsDefault;
    instance->logClassMask = kLogClassMaskDefault;
    std::strcpy(instance->logFileName, kLogFileDefault);
    // Matches the initial blockers, which do not include kBlockLoadPending.
    instance->noLoadPending = 1;

    instance->userProps = QcoProp_Create();
    instance->runtimeProps = QcoProp_Create();
    instance->display = QcoDisplayState(instance);
    ::InitializeCriticalSection(&instance->lock);
    // Auto-reset and created signalled: the instance starts idle, and the first QcoInst_EnterBusy
    // takes the signal without waiting.
    instance->idleEvent = ::CreateEventA(nullptr, FALSE, TRUE, nullptr);
    instance->notify = QcoNotify_CreateList(instance);
    // The timer window belongs to this thread, which is the instance's own whether or not the window is made.
    instance->ownThread = ::GetCurrentThreadId();
    instance->timers = QcoTimer_CreateList(instance);
    instance->enumList = QcoEnum_CreateList(instance);
    instance->address = QcoAddr_Create(instance);
    instance->session = QcoSess_Create(instance);

    InitLaunchDefaults(instance);
    Ipc_InitControlInstance(instance);

    // Stores the whole word, replacing whatever bits the objects created above may have set. From
    // here the host has to display the control and deliver the initial properties, and the
    // launched bit has to be cleared, before an embedded launch can start.
    QcoInst_Blockers(instance).store(kInitialBlockers);
    if (QcoInst_IsSessionLaunching(instance) != 0) RecomputeRestartState(instance, true);
    MarkSessionIdle(instance);
    QcoDisp_ShowDefaultMessage(instance);
    QcoNotify_SetReason(instance, 0);

    ::InterlockedIncrement(&g_instanceCount);
    instance->cacheLaunchFile = 1;
    instance->passThrough = ClientLib_InServerSession();
    instance->ipcLaunch = 1;
    instance->loggedOn = 0;
    *out = instance;
    return QcoCode::kOk;
}

// Takes the instance down in a fixed order: no more hand-overs, then the launch, the launch data,
// the sub-objects, the busy gate and last the record. The pointer is invalid after kOk.
QcoStatus QcoInst_Destroy(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // Nothing handed over to this thread reaches the instance while it ends.
    QcoTimer_DropHandOvers(instance);
    // Runs while the launch and the session objects still stand; both are taken down below.
    QcoSess_CacheOnRelease(instance);
    if (QcoInst_IsEmbedded(instance))
        QcoEndLaunch(instance, 1);
    else
        QcoDropLaunch(instance);
    // Has to come before FreeSubObjects: freeing the launch data takes the session lock, which is
    // reached through the session object destroyed there.
    QcoInst_FreeLaunchBuffer(instance);
    FreeSubObjects(instance);
    // The busy gate lives until the end: ending the launch and freeing the session objects still pass through it.
    ::DeleteCriticalSection(&instance->lock);
    if (instance->idleEvent != nullptr) ::CloseHandle(instance->idleEvent);
    instance->idleEvent = nullptr;
    ::InterlockedDecrement(&g_instanceCount);
    QcoMem_Free(instance);
    return QcoCode::kOk;
}

QcoStatus QcoCreateInstance(void* owner, const QcoCallbackBlock* callbacks, QcoInstance* instance) {
    return QcoInst_Create(owner, callbacks, instance);
}

QcoStatus QcoDestroyInstance(QcoInstance instance) { return QcoInst_Destroy(instance); }

// ---- State selectors ----

QcoStatus QcoInst_GetState(QcoInstance instance, std::uint32_t selector, std::uint32_t* value) {
    QcoStatus result = QcoCode::kOk;
    if (!IsStateSelector(selector)) {
        result = QcoCode::kBadSelector;
    } else if (value == nullptr) {
        result = QcoCode::kNullOutput;
    } else if (instance == nullptr) {
        result = QcoCode::kNoInstance;
    } else {
        switch (selector) {
            case qco::kStateNoLoadPending: *value = instance->noLoadPending; break;
            case qco::kStateLaunchFileAccepted: *value = instance->launchFileAccepted; break;
            case qco::kStateLaunchMode: *value = instance->launchMode; break;
            case qco::kStateUIActive: *value = QcoDisp_GetUIActive(instance); break;
            case qco::kStateLaunching: *value = QcoInst_IsSessionLaunching(instance) ? 1 : 0; break;
            case qco::kStateConnected: *value = QcoInst_IsSessionConnected(instance) ? 1 : 0; break;
            case qco::kStateInitialProps: *value = instance->initialPropsDelivered; break;
            case qco::kStateDisplayed: *value = QcoDisp_IsDisplayed(instance); break;
            case qco::kStateNotifyEnabled: *value = QcoNotify_IsEnabled(instance); break;
            case qco::kStateDesignMode: *value = instance->designMode; break;
            case qco::kStateDocked: *value = QcoDisp_IsDocked(instance); break;
            case qco::kStatePassThrough: *value = instance->passThrough; break;
            default: break;
        }
    }
    return QcoInst_Record(instance, result);
}

namespace {

void AcceptLaunchFile(QcoInstance instance, std::uint32_t value) {
    // Value 1 is accepted only if the launch file's defaults can be applied. If that fails, the
    // condition falls through to the next test and 1 is treated like 0: the defaults are reset and
    // the gate stays blocked.
    if (value == 1 && QcoLaunchFile_ApplyDefaults(instance) == QcoCode::kOk) {
        instance->launchFileUsed = 0;
        // The blocker goes and the field is set before the event is sent, so a listener that tries
        // to connect in response no longer finds the launch file missing. This function does not
        // try the gate itself.
        QcoInst_Blockers(instance).fetch_and(~qco::kBlockNoLaunchFile);
        instance->launchFileAccepted = 1;
        QcoDisp_OnEvent(instance, qco::EventQelFilePresent, nullptr, 0);
        QcoProp_OnEvent(instance, qco::EventQelFilePresent, nullptr);
        QcoNotify_Post(instance, qco::EventQelFilePresent, nullptr, 0);
        QcoSess_OnEvent(instance, qco::EventQelFilePresent, nullptr, 0);
        return;
    }
    if (value == 1 || value == 0) {
        instance->launchFileAccepted = 0;
        QcoLaunchFile_ResetDefaults(instance);
        QcoInst_Blockers(instance).fetch_or(qco::kBlockNoLaunchFile);
        return;
    }
    // Values other than 0 and 1 are only stored; the blocker, the defaults and the listeners are
    // left alone.
    instance->launchFileAccepted = value;
}

}  // namespace

QcoStatus QcoInst_SetState(QcoInstance instance, std::uint32_t selector, std::uint32_t value) {
    QcoStatus result = QcoCode::kOk;
    if (!IsStateSelector(selector)) return QcoInst_Record(instance, QcoCode::kBadSelector);
    // The read-only states are refused before the instance is tested, so a null instance gets
    // kReadOnlyState for them and kStateNotWritten for the others.
    switch (selector) {
        case qco::kStateLaunching:
        case qco::kStateConnected:
        case qco::kStateDocked:
        case qco::kStatePassThrough: return QcoInst_Record(instance, QcoCode::kReadOnlyState);
        default: break;
    }
    if (instance == nullptr) return QcoCode::kStateNotWritten;
    switch (selector) {
        case qco::kStateNoLoadPending:
            instance->noLoadPending = value;
            // The field has the opposite sense of its blocker: 1 means that no load is pending and
            // clears the bit, and any other value sets it.
            if (value == 1)
                QcoInst_Blockers(instance).fetch_and(~qco::kBlockLoadPending);
            else
                QcoInst_Blockers(instance).fetch_or(qco::kBlockLoadPending);
            break;
        case qco::kStateLaunchFileAccepted: AcceptLaunchFile(instance, value); break;
        case qco::kStateLaunchMode: instance->launchMode = value; break;
        case qco::kStateUIActive: QcoDisp_SetUIActive(instance, value); break;
        case qco::kStateInitialProps:
            instance->initialPropsDelivered = value;
            // Only 1 counts as delivered; a value of 2 is stored but sets the blocker. On 1 the
            // bit is cleared first, then the listeners hear of it, and the connect comes last, so
            // that they have taken in the properties before a launch starts.
            if (value == 1) {
                QcoInst_Blockers(instance).fetch_and(~qco::kBlockInitialProps);
                QcoDisp_OnEvent(instance, qco::EventInitialProp, nullptr, 0);
                QcoProp_OnEvent(instance, qco::EventInitialProp, nullptr);
                QcoNotify_Post(instance, qco::EventInitialProp, nullptr, 0);
                QcoSess_OnEvent(instance, qco::EventInitialProp, nullptr, 0);
                // With flags of 0 a failed start shows no message and fires no EventConnectFail.
                // The gate's answer is dropped, since the state itself was written.
                QcoInst_TryConnect(instance, 0);
            } else {
                QcoInst_Blockers(instance).fetch_or(qco::kBlockInitialProps);
            }
            break;
        case qco::kStateDisplayed: QcoDisp_SetDisplayed(instance, value); break;
        case qco::kStateNotifyEnabled: QcoNotify_SetEnabled(instance, value); break;
        case qco::kStateDesignMode: instance->designMode = value; break;
        default: break;
    }
    return QcoInst_Record(instance, result);
}

// ---- Connect gate ----

BOOL QcoInst_IsOwnThread(QcoInstance instance) {
    // The own thread is the one that ran QcoInst_Create. A null instance has none and gives FALSE,
    // which lets callers ask before they test the pointer.
    return instance != nullptr && instance->ownThread == ::GetCurrentThreadId() ? TRUE : FALSE;
}

namespace {

// The gate's work, with the connect mutex held. A launch file that must be loaded again is only marked pending
// here; its URL goes to `reload`.
QcoStatus TryConnectHeld(QcoInstance instance, std::uint32_t flags, std::string& reload) {
    // A reload is considered only when nothing else blocks. It can set the load-pending bit, which
    // is why the blockers are read again in the next condition.
    if (QcoInst_Blockers(instance).load() == 0) QcoLaunchFile_ReloadIfUsed(instance, reload);
    if (const std::uint32_t blockers = QcoInst_Blockers(instance).load();
        blockers == 0 || blockers == qco::kBlockLaunched) {
        // A cached session taken over is this control's launch: the gate starts no second one beside it.
        const std::uint64_t shown = QcoSess_GetCurrentId(instance);
        // A change of the current session id across this call is the sign that a kept session was
        // taken over. The call is also made with only kBlockLaunched set, a state in which no new
        // launch could start.
        QcoSess_ReattachOnLoad(instance);
        if (QcoSess_GetCurrentId(instance) != shown) QcoInst_Blockers(instance).fetch_or(qco::kBlockLaunched);
    }
    std::uint32_t effective = QcoInst_Blockers(instance).load();
    // The masks below work on a local copy, and the instance's own bits stay set. In launch mode 1
    // with only the initial-property and not-displayed bits standing, `effective` becomes 0 and
    // the launch starts; embedded, the same word would answer kNoControlWindow until the control
    // is displayed.
    if (instance->launchMode == 1) effective &= ~kStandAloneIgnored;
    if (QcoDisp_IsDisplayed(instance) != 0) effective &= ~qco::kBlockNotDisplayed;

    QcoStatus result = QcoCode::kOk;
    if (effective == 0) {
        result = QcoStartLaunch(instance);
        // Set whether or not the start succeeded, so a failing launch is not tried again at each
        // later connect; something has to clear the bit first.
        QcoInst_Blockers(instance).fetch_or(qco::kBlockLaunched);
        if (result != QcoCode::kOk && (flags & qco::kConnectReportsFailure) != 0) {
            // Stored before the message is shown because QcoErr_ShowLastError reads the code from
            // the instance. A client error already recorded there takes precedence in the text.
            instance->lastError = result;
            QcoErr_ShowLastError(instance);
            QcoInst_FireEvent(instance, qco::EventConnectFail);
        }
    } else {
        for (const BlockerCode& blocker : kBlockerOrder) {
            if ((effective & blocker.bit) != 0) {
                result = blocker.code;
                break;
            }
        }
    }
    return result;
}

}  // namespace

// Connect and the restart reach the launch through here: low memory on the way is a status, and the mutex is let go
// on every way out.
QcoStatus QcoInst_TryConnect(QcoInstance instance, std::uint32_t flags) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // A launch reads the texts and launch data that a session switch on the SDK's thread may have restored meanwhile.
    if (QcoInst_IsOwnThread(instance)) QcoSess_TakeRestore(instance);
    // Lives outside the mutex scope because the load it names is requested after the mutex is
    // released.
    std::string reload;
    QcoStatus result = QcoCode::kOk;
    {
        const MutexHold hold(g_connectLock, INFINITE);
        // The wait has no time limit, so this answer means that the mutex could not be had at all,
        // not that time ran out.
        if (!hold.Owned()) return QcoCode::kLockTimeout;
        // Only low memory becomes a status. This way out also skips the reload request below,
        // while the hold releases the mutex as the scope is left.
        try {
            result = TryConnectHeld(instance, flags, reload);
        } catch (const std::bad_alloc&) {
            QCO_TRACE_ERROR("connect: out of memory");
            instance->lastError = QcoCode::kNoMemory;
            return QcoCode::kNoMemory;
        }
    }
    // The host's load may download for a long time, which no other control's connect may wait for: it is asked for
    // once the mutex is let go, and its completion connects.
    if (!reload.empty()) QcoHost_RequestLaunchFileLoad(instance, reload.c_str());
    return result;
}

QcoStatus QcoSetConnectBlocker(QcoInstance instance, std::uint32_t bits) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // The mask keeps unknown bits out. The gate compares the whole word with 0 and with
    // kBlockLaunched, so a stray bit would stop launches without any row of kBlockerOrder to
    // explain it.
    QcoInst_Blockers(instance).fetch_or(bits & qco::kBlockAll);
    return QcoCode::kOk;
}

QcoStatus QcoInst_ClearStateFlags(QcoInstance instance, std::uint32_t bits) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // Clearing bits does not start anything; a caller that wants the launch has to call
    // QcoInst_TryConnect afterwards.
    QcoInst_Blockers(instance).fetch_and(~(bits & qco::kBlockAll));
    return QcoCode::kOk;
}

QcoStatus QcoInst_ClearAllStateFlags(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // This removes kBlockLaunched as well, so the next connect may launch even if this instance
    // has launched before.
    QcoInst_Blockers(instance).store(0);
    QcoSess_SetConnected(instance, 0, 0);
    return QcoCode::kOk;
}

std::uint32_t QcoInst_GetConnectBlockers(QcoInstance instance) {
    return instance != nullptr ? QcoInst_Blockers(instance).load() : kInitialBlockers;
}

QcoStatus QcoInst_CheckNoSession(QcoInstance instance) {
    // A missing instance and launch mode 1 both count as having no session, whatever the session
    // objects say.
    if (instance == nullptr || instance->launchMode == 1) return QcoCode::kOk;
    // Connected is tested first, so a session that is both connected and running is reported as
    // connected.
    if (QcoInst_IsSessionConnected(instance)) return QcoCode::kSessionConnected;
    if (QcoInst_IsSessionLaunching(instance)) return QcoCode::kSessionLaunching;
    return QcoCode::kOk;
}

// ---- Event fan-out and engine reports ----

QcoStatus QcoInst_FireEvent(QcoInstance instance, std::uint32_t code) {
    return QcoInst_FireEventData(instance, code, nullptr, 0);
}

QcoStatus QcoInst_FireEventData(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // The logon flag changes before the fan-out, so a listener that asks QcoInst_IsLoggedOn during
    // the event already gets the new answer.
    if (code == qco::EventLogin) instance->loggedOn = 1;
    if (code == qco::EventDisconnect || code == qco::EventDisconnectByBroker) instance->loggedOn = 0;
    // The listeners are called in a fixed order: display, properties, notifications, session. Only
    // the display's status is returned, and a failure there does not keep the event from the
    // others.
    const QcoStatus result = QcoDisp_OnEvent(instance, code, data, size);
    QcoProp_OnEvent(instance, code, data);
    QcoNotify_Post(instance, code, data, size);
    QcoSess_OnEvent(instance, code, data, size);
    return result;
}

QcoStatus QcoInst_OnConnected(QcoInstance instance, std::uint64_t session) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // The id is settled once, so the state and the event go to the same session even if the
    // current one changes in between.
    const std::uint64_t connected = session != 0 ? session : QcoSess_GetCurrentId(instance);
    QcoSess_SetConnected(instance, connected, 1);
    QCO_TRACE_INFO("CONNECTED to '%s'", TitleOrServer(instance));
    return QcoSess_RouteEvent(instance, connected, qco::EventConnect, nullptr, 0);
}

QcoStatus QcoInst_OnDisconnected(QcoInstance instance, std::uint64_t session) {
    return HandleDisconnect(instance, session, qco::EventDisconnect);
}

QcoStatus QcoInst_OnDisconnectedByBroker(QcoInstance instance, std::uint64_t session) {
    return HandleDisconnect(instance, session, qco::EventDisconnectByBroker);
}

QcoStatus QcoInst_OnSessionDetached(QcoInstance instance, CQCOSess* /*session*/) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    return QcoNotify_Clear(instance);
}

QcoStatus QcoInst_RefreshRestartState(QcoInstance instance, std::uint32_t flags) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // Read before MarkSessionIdle below clears the running state on which the decision rests.
    const bool launching = QcoInst_IsSessionLaunching(instance) != 0;
    if (launching && instance->sessionEndAction == 1) {
        QcoInst_Blockers(instance).fetch_and(~qco::kBlockLaunched);
        // Unlike RecomputeRestartState, this can leave the old state standing: a running session
        // with an end action other than 0 or 1, or an idle one without bit 2 in the flags, changes
        // neither the blocker nor restartState.
        instance->restartState = 1;
    } else if ((!launching && (flags & 2) != 0) || (launching && instance->sessionEndAction == 0)) {
        QcoInst_Blockers(instance).fetch_or(qco::kBlockLaunched);
        instance->restartState = 0;
    }
    MarkSessionIdle(instance);
    if ((flags & qco::kConnectReportsFailure) != 0) QcoDisp_ShowDefaultMessage(instance);
    return QcoCode::kOk;
}

// ---- Busy gate ----

QcoStatus QcoInst_EnterBusy(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    ::EnterCriticalSection(&instance->lock);
    // Only the step from 0 to 1 takes the event's signal; a nested entry from 1 to 2 just counts.
    // On the way back, 2 to 1 leaves the event alone and 1 to 0 signals it again.
    if (instance->busyCount == 0) ::WaitForSingleObject(instance->idleEvent, INFINITE);
    ++instance->busyCount;
    ::LeaveCriticalSection(&instance->lock);
    return QcoCode::kOk;
}

QcoStatus QcoLeaveBusy(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    ::EnterCriticalSection(&instance->lock);
    // The first test makes an unmatched leave harmless to the count: at 0 it neither goes below
    // zero nor signals.
    if (instance->busyCount > 0 && --instance->busyCount == 0) ::SetEvent(instance->idleEvent);
    ::LeaveCriticalSection(&instance->lock);
    return QcoCode::kOk;
}

QcoStatus QcoWaitIdle(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    ::WaitForSingleObject(instance->idleEvent, INFINITE);
    return QcoCode::kOk;
}

// ---- Error fields ----

QcoStatus QcoInst_SetLastError(QcoInstance instance, std::uint32_t code) {
    return StoreField(instance, &QcoInstanceRecord::lastError, code, QcoCode::kBadArgument);
}

QcoStatus QcoInst_SetLastClientError(QcoInstance instance, std::uint32_t code) {
    return StoreField(instance, &QcoInstanceRecord::lastClientError, code, QcoCode::kBadArgument);
}

BOOL QcoSetLastErrorBool(QcoInstance instance, std::uint32_t code) {
    return QcoInst_SetLastError(instance, code) == QcoCode::kOk ? TRUE : FALSE;
}

BOOL QcoSetLastClientErrorBool(QcoInstance instance, std::uint32_t code) {
    return QcoInst_SetLastClientError(instance, code) == QcoCode::kOk ? TRUE : FALSE;
}

std::uint32_t QcoInst_GetLastError(QcoInstance instance) { return instance != nullptr ? instance->lastError : 0; }

std::uint32_t QcoInst_GetLastClientError(QcoInstance instance) {
    return instance != nullptr ? instance->lastClientError : 0;
}

QcoStatus QcoInst_PeekLastError(QcoInstance instance, std::uint32_t* code) {
    // Only the output pointer is checked; a null instance gives code 0 with kOk.
    if (code == nullptr) return QcoCode::kBadArgument;
    *code = QcoInst_GetLastError(instance);
    return QcoCode::kOk;
}

QcoStatus QcoInst_SetExtendedError(QcoInstance instance, std::uint32_t code) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    // Kept apart from the other two errors: QcoInst_Record does not reset it.
    instance->extendedError = code;
    QCO_TRACE_INFO("extended error %u", code);
    return QcoCode::kOk;
}

std::uint32_t QcoInst_GetExtendedError(QcoInstance instance) {
    return instance != nullptr ? instance->extendedError : 0;
}

QcoStatus QcoInst_SetSessionEndAction(QcoInstance instance, std::uint32_t action) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    instance->sessionEndAction = action;
    // With both errors cleared, a session end that brings no new error shows the default message
    // instead of an old failure. The action takes effect only when the restart state is next
    // worked out; 1 asks for another launch.
    instance->lastError = 0;
    instance->lastClientError = 0;
    return QcoCode::kOk;
}

std::uint32_t QcoInst_GetSessionEndAction(QcoInstance instance) {
    return instance != nullptr ? instance->sessionEndAction : 0;
}

// Hands the code back unchanged so that an API function can end with it. Success is recorded too
// and wipes an earlier error; only codes other than kOk are traced.
QcoStatus QcoInst_Record(QcoInstance instance, QcoStatus code) {
    if (instance != nullptr) {
        instance->lastError = code;
        instance->lastClientError = 0;
    }
    if (code != QcoCode::kOk) QCO_TRACE_INFO("client object: status %u", code);
    return code;
}

// ---- Field accessors ----

void* QcoInst_GetOwner(QcoInstance instance) { return instance != nullptr ? instance->owner : nullptr; }

// Makes a getter that gives null for an empty field and a setter that keeps the old value when the
// text is too long. The field's name also serves as the label in that trace.
#define QCO_TEXT_FIELD(Getter, Setter, Field)                                                            \
    const char* Getter(QcoInstance instance) { return TextOrNull(instance, &QcoInstanceRecord::Field); } \
    QcoStatus Setter(QcoInstance instance, const char* text) {                                           \
        return SetText(instance, &QcoInstanceRecord::Field, text, #Field);                               \
    }

QCO_TEXT_FIELD(QcoInst_GetEngineDir, QcoInst_SetEngineDir, engineDir)
QCO_TEXT_FIELD(QcoInst_GetLaunchFilePath, QcoInst_SetLaunchFilePath, launchFilePath)
QCO_TEXT_FIELD(QcoInst_GetModuleIniPath, QcoSetModuleIniPath, moduleIniPath)
QCO_TEXT_FIELD(QcoInst_GetAppsrvIniPath, QcoInst_SetAppsrvIniPath, appsrvIniPath)
QCO_TEXT_FIELD(QcoInst_GetClientIniPath, QcoSetQdclientIniPath, clientIniPath)
QCO_TEXT_FIELD(QcoInst_GetDataFolder, QcoSetUserDataDir, dataFolder)
QCO_TEXT_FIELD(QcoInst_GetScriptLogPath, QcoSetScriptLogPath, scriptLogPath)
QCO_TEXT_FIELD(QcoInst_GetContainerUrl, QcoInst_SetContainerUrl, containerUrl)
QCO_TEXT_FIELD(QcoInst_GetClientSN, QcoInst_SetClientSN, clientSn)
QCO_TEXT_FIELD(QcoInst_GetConnectionEntry, QcoInst_SetConnectionEntry, connectionEntry)
#undef QCO_TEXT_FIELD

const char* QcoInst_GetLaunchFileUrl(QcoInstance instance) {
    return TextOrNull(instance, &QcoInstanceRecord::launchFileUrl);
}

QcoStatus QcoInst_SetLaunchFileUrl(QcoInstance instance, const char* text) {
    const QcoStatus result = SetText(instance, &QcoInstanceRecord::launchFileUrl, text, "launchFileUrl");
    // A URL that does not fit must not leave the previous one to answer the zone test.
    if (result == QcoCode::kBadArgument) SetText(instance, &QcoInstanceRecord::launchFileUrl, "", "launchFileUrl");
    return result;
}

const char* QcoInst_GetClientName(QcoInstance instance) {
    if (instance == nullptr) return nullptr;
    // This getter writes: the store's text goes into the field under the session lock, and on the
    // own thread a waiting restore is taken on the way. The returned pointer therefore leads to
    // the refreshed text.
    RefreshTextFromStore(instance, &QcoInstanceRecord::clientName, qco::PropertyId::ClientName);
    return TextOrNull(instance, &QcoInstanceRecord::clientName);
}

QcoStatus QcoInst_SetClientName(QcoInstance instance, const char* text) {
    const QcoStatus result = SetText(instance, &QcoInstanceRecord::clientName, text, "clientName");
    // The store has to follow the field, or the next QcoInst_GetClientName would copy the older
    // property back over the new name. A refused text must not reach the store either, hence the
    // test.
    if (result == QcoCode::kOk) MirrorText(instance, qco::PropName(qco::PropertyId::ClientName), text);
    return result;
}

const char* QcoInst_GetIconPath(QcoInstance instance) {
    if (instance == nullptr) return nullptr;
    RefreshTextFromStore(instance, &QcoInstanceRecord::iconPath, qco::PropertyId::IconPath);
    return TextOrNull(instance, &QcoInstanceRecord::iconPath);
}

QcoStatus QcoSetIconPath(QcoInstance instance, const char* text) {
    const QcoStatus result = SetText(instance, &QcoInstanceRecord::iconPath, text, "iconPath");
    if (result != QcoCode::kOk) return result;
    MirrorText(instance, qco::PropName(qco::PropertyId::IconPath), text);
    // Comes after the field and the store are both up to date, so whichever of them the window
    // reads has the new path.
    QcoWnd_UpdateIcon(instance);
    return result;
}

std::uint16_t QcoInst_GetIconIndex(QcoInstance instance) { return instance != nullptr ? instance->iconIndex : 0; }

QcoStatus QcoSetIconIndex(QcoInstance instance, std::uint16_t index) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetUShortField(instance, &instance->iconIndex, index, qco::PropName(qco::PropertyId::IconIndex));
    QcoWnd_UpdateIcon(instance);
    return QcoCode::kOk;
}

const char* QcoInst_GetClientPath(QcoInstance instance) { return TextOrNull(instance, &QcoInstanceRecord::clientPath); }

QcoStatus QcoSetClientPath(QcoInstance instance, const char* text) {
    const QcoStatus result = SetText(instance, &QcoInstanceRecord::clientPath, text, "clientPath");
    if (result == QcoCode::kOk) MirrorText(instance, qco::PropName(qco::PropertyId::ClientPath), text);
    return result;
}

const char* QcoInst_GetClientVersion(QcoInstance instance) {
    return TextOrNull(instance, &QcoInstanceRecord::clientVersion);
}

QcoStatus QcoInst_SetClientVersion(QcoInstance instance, const char* text) {
    const QcoStatus result = SetText(instance, &QcoInstanceRecord::clientVersion, text, "clientVersion");
    if (result == QcoCode::kOk) MirrorText(instance, qco::PropName(qco::PropertyId::ClientVersion), text);
    return result;
}

std::uint64_t QcoInst_GetQfdcdStart(QcoInstance instance) { return instance != nullptr ? instance->qfdcdStart : 0; }
QcoStatus QcoInst_SetQfdcdStart(QcoInstance instance, std::uint64_t ms) {
    return StoreField(instance, &QcoInstanceRecord::qfdcdStart, ms, QcoCode::kNoInstance);
}
std::uint64_t QcoInst_GetQfdcdEnd(QcoInstance instance) { return instance != nullptr ? instance->qfdcdEnd : 0; }
QcoStatus QcoInst_SetQfdcdEnd(QcoInstance instance, std::uint64_t ms) {
    return StoreField(instance, &QcoInstanceRecord::qfdcdEnd, ms, QcoCode::kNoInstance);
}
QcoStatus QcoInst_SetIntervalStart(QcoInstance instance, std::uint64_t ms) {
    return StoreField(instance, &QcoInstanceRecord::intervalStart, ms, QcoCode::kNoInstance);
}
QcoStatus QcoInst_SetIntervalEnd(QcoInstance instance, std::uint64_t ms) {
    return StoreField(instance, &QcoInstanceRecord::intervalEnd, ms, QcoCode::kNoInstance);
}
std::uint32_t QcoInst_GetInterval(QcoInstance instance) {
    // Gives 0 while an end of the interval is unset or when they are in the wrong order. A start
    // of 5000 and an end of 7500 give 2500. The result has 32 bits, so a span of 2^32 ms, about
    // 49.7 days, or more wraps around.
    if (instance == nullptr || instance->intervalStart == 0 || instance->intervalEnd == 0 ||
        instance->intervalStart > instance->intervalEnd)
        return 0;
    return static_cast<std::uint32_t>(instance->intervalEnd - instance->intervalStart);
}

std::uint32_t QcoInst_GetLaunchMode(QcoInstance instance) { return instance != nullptr ? instance->launchMode : 0; }
// Any mode but 1 counts as embedded, and so does a null instance, whose mode reads as 0.
BOOL QcoInst_IsEmbedded(QcoInstance instance) { return QcoInst_GetLaunchMode(instance) != 1 ? TRUE : FALSE; }
BOOL QcoInst_IsEngineLinkReady(QcoInstance instance) {
    return instance != nullptr && instance->engineLinkReady != 0 ? TRUE : FALSE;
}
QcoStatus QcoInst_SetEngineLinkReady(QcoInstance instance, std::uint32_t ready) {
    return StoreField(instance, &QcoInstanceRecord::engineLinkReady, ready, QcoCode::kNoInstance);
}
BOOL QcoInst_IsDesignMode(QcoInstance instance) {
    return instance != nullptr && instance->designMode != 0 ? TRUE : FALSE;
}
BOOL QcoInst_IsLoggedOn(QcoInstance instance) { return instance != nullptr && instance->loggedOn != 0 ? TRUE : FALSE; }

BOOL QcoInst_IsSessionConnected(QcoInstance instance) {
    std::uint32_t value = 0;
    // A failed lookup, for example because there is no session, reads as not connected.
    return QcoSess_GetConnected(instance, 0, &value) == QcoCode::kOk && value != 0 ? TRUE : FALSE;
}

BOOL QcoInst_IsSessionLaunching(QcoInstance instance) {
    std::uint32_t value = 0;
    // Reads the running state, which is separate from the connected one: for a connected session
    // that still runs, both this and QcoInst_IsSessionConnected are TRUE.
    return QcoSess_GetRunning(instance, 0, &value) == QcoCode::kOk && value != 0 ? TRUE : FALSE;
}

// The setters made here are plain stores: no lock, no property, no event.
#define QCO_U32_FIELD(Getter, Setter, Field)                                                         \
    std::uint32_t Getter(QcoInstance instance) { return instance != nullptr ? instance->Field : 0; } \
    QcoStatus Setter(QcoInstance instance, std::uint32_t value) {                                    \
        if (instance == nullptr) return QcoCode::kNoInstance;                                        \
        instance->Field = value;                                                                     \
        return QcoCode::kOk;                                                                         \
    }

// QcoStoreLaunchFileAccepted changes only the field. To move the blocker and tell the listeners as
// well, the same state has to go through QcoInst_SetState.
QCO_U32_FIELD(QcoInst_GetRestartState, QcoInst_SetRestartState, restartState)
QCO_U32_FIELD(QcoInst_GetCacheLaunchFile, QcoInst_SetCacheLaunchFile, cacheLaunchFile)
QCO_U32_FIELD(QcoInst_GetIpcLaunch, QcoInst_SetIpcLaunch, ipcLaunch)
QCO_U32_FIELD(QcoInst_IsLaunchFileUsed, QcoInst_SetLaunchFileUsed, launchFileUsed)
QCO_U32_FIELD(QcoInst_IsLaunchFileAccepted, QcoStoreLaunchFileAccepted, launchFileAccepted)
#undef QCO_U32_FIELD

QcoStatus QcoInst_SetLaunchMode(QcoInstance instance, std::uint32_t value) {
    // Mode 1 changes several answers at once: the gate ignores four blockers,
    // QcoInst_CheckNoSession finds no session, and QcoInst_Destroy drops the launch instead of
    // ending it.
    return StoreField(instance, &QcoInstanceRecord::launchMode, value, QcoCode::kNoInstance);
}

std::uint32_t QcoInst_IsPassThrough(QcoInstance instance) { return instance != nullptr ? instance->passThrough : 0; }

BOOL QcoInst_IsLaunchFileInMemory(QcoInstance instance) {
    // Tells that launch data was handed over, not that it is still held: freeing or detaching the
    // buffer leaves the flag as it is.
    return instance != nullptr && instance->launchInMemory != 0 ? TRUE : FALSE;
}
const char* QcoInst_GetLaunchBuffer(QcoInstance instance) {
    // The instance keeps ownership. The pointer holds until the buffer is next set, freed or
    // detached, and its length comes from QcoInst_GetLaunchBufferSize.
    return instance != nullptr ? instance->rawLaunchData : nullptr;
}
std::uint32_t QcoInst_GetLaunchBufferSize(QcoInstance instance) {
    return instance != nullptr ? instance->rawLaunchDataSize : 0;
}

// Takes ownership of `data`, which must be a QcoMem block. On kNoMemory it has been wiped and
// freed here, so the caller must not touch it again; only with a null instance does it stay the
// caller's. It must not be the buffer already held, because that one is freed before the new
// pointer is stored.
QcoStatus QcoInst_SetLaunchBuffer(QcoInstance instance, char* data, std::uint32_t size) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    const InstanceWrite write(instance);
    // On another thread a restore that waits gets a copy, so that it cannot bring back older launch data when the
    // instance's own thread takes it.
    if (!QcoSess_ReplaceWaitingLaunchData(instance, data, size)) {
        if (data != nullptr) {
            QcoMem_Zero(data, size);
            QcoMem_Free(data);
        }
        return QcoCode::kNoMemory;
    }
    // Takes the session lock a second time on the same thread while `write` holds it, so that lock
    // has to allow re-entry.
    QcoInst_FreeLaunchBuffer(instance);
    instance->rawLaunchData = data;
    instance->rawLaunchDataSize = size;
    instance->launchInMemory = data != nullptr ? 1 : 0;
    return QcoCode::kOk;
}

void** QcoInst_GetLaunchFileHandle(QcoInstance instance) {
    if (instance == nullptr) return nullptr;
    // Launch text held in memory is parsed on first need; the parse frees the held text either way.
    if (instance->parsedLaunchFile == nullptr && instance->rawLaunchData != nullptr)
        CreateLaunchFileObject(instance, reinterpret_cast<QelFileHandle*>(&instance->parsedLaunchFile));
    // This is the address of the slot in the record, not the handle. It is non-null for a valid
    // instance even when nothing was parsed, so callers have to look at the slot's content too.
    return &instance->parsedLaunchFile;
}

// Letting the launch data go (consumed by a parse or a launch, or cleared) takes no waiting restore.
QcoStatus QcoInst_FreeLaunchBuffer(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(QcoSess_GetPlat(instance));
    if (instance->rawLaunchData != nullptr) {
        // Launch text may hold secrets.
        QcoMem_Zero(instance->rawLaunchData, instance->rawLaunchDataSize);
        QcoMem_Free(instance->rawLaunchData);
    }
    instance->rawLaunchData = nullptr;
    instance->rawLaunchDataSize = 0;
    return QcoCode::kOk;
}

QcoStatus QcoDetachRawLaunchData(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(QcoSess_GetPlat(instance));
    // The pointer is forgotten without wiping or freeing. Whoever detaches must have fetched it
    // with QcoInst_GetLaunchBuffer before and now has to wipe and free it.
    instance->rawLaunchData = nullptr;
    instance->rawLaunchDataSize = 0;
    return QcoCode::kOk;
}

CQcoProp* QcoInst_GetProps(QcoInstance instance) { return instance != nullptr ? instance->userProps : nullptr; }
CQcoProp* QcoInst_GetRuntimeProps(QcoInstance instance) {
    return instance != nullptr ? instance->runtimeProps : nullptr;
}
QcoDisplayRecord* QcoInst_GetDisplay(QcoInstance instance) { return instance != nullptr ? instance->display : nullptr; }
QcoNotifyList* QcoInst_GetNotifyList(QcoInstance instance) { return instance != nullptr ? instance->notify : nullptr; }
CQCOSess* QcoInst_GetSessionObject(QcoInstance instance) { return instance != nullptr ? instance->session : nullptr; }
CQCOAddr* QcoInst_GetAddressObject(QcoInstance instance) { return instance != nullptr ? instance->address : nullptr; }
QcoEnumList* QcoInst_GetEnumList(QcoInstance instance) { return instance != nullptr ? instance->enumList : nullptr; }
QcoTimerList* QcoInst_GetTimerList(QcoInstance instance) { return instance != nullptr ? instance->timers : nullptr; }

std::uint32_t QcoInst_GetLogFlags(QcoInstance instance) {
    return instance != nullptr ? instance->logFlags : kLogFlagsDefault;
}
std::uint32_t QcoInst_GetLogOptions(QcoInstance instance) { return instance != nullptr ? instance->logOptions : 0; }
std::uint32_t QcoInst_GetLogClassMask(QcoInstance instance) {
    return instance != nullptr ? instance->logClassMask : kLogClassMaskDefault;
}
const char* QcoInst_GetLogFileName(QcoInstance instance) {
    return instance != nullptr ? instance->logFileName : kLogFileDefault;
}

// The client-object log writes nothing in this system, so applying the log settings is only their trace.
#define QCO_LOG_FIELD(Setter, Field)                              \
    QcoStatus Setter(QcoInstance instance, std::uint32_t value) { \
        if (instance == nullptr) return QcoCode::kNoInstance;     \
        instance->Field = value;                                  \
        QCO_TRACE_INFO(#Field " = 0x%08X", value);                \
        return QcoCode::kOk;                                      \
    }

QCO_LOG_FIELD(QcoSetLogFlags, logFlags)
QCO_LOG_FIELD(QcoSetLogClassMask, logClassMask)
QCO_LOG_FIELD(QcoSetLogOptions, logOptions)
#undef QCO_LOG_FIELD

QcoStatus QcoSetLogFileName(QcoInstance instance, const char* text) {
    return SetText(instance, &QcoInstanceRecord::logFileName, text, "logFileName");
}

// Like the four setters after it, this writes the field first, then the runtime store, and the
// user store only for read-only rows. With a null name only the field changes. `field` is expected
// to point into the instance's own record.
QcoStatus QcoInst_SetULongField(QcoInstance instance, std::uint32_t* field, std::uint32_t value, const char* name) {
    if (instance == nullptr || field == nullptr) return QcoCode::kNoInstance;
    *field = value;
    // Enough for the longest value, 4294967295, with its 10 digits and the terminator.
    char text[16];
    FormatBounded(text, "%lu", static_cast<unsigned long>(value));
    Mirror(
        instance, name, [&](CQcoProp* store) { QcoProp_SetULong(store, name, value, kPropForced); }, text);
    return QcoCode::kOk;
}

QcoStatus QcoInst_SetBoolField(QcoInstance instance, std::uint32_t* field, std::uint32_t value, const char* name) {
    if (instance == nullptr || field == nullptr) return QcoCode::kNoInstance;
    *field = value;
    // The field keeps the raw value, but the stores count only 1 as true: a value of 2 stays 2 in
    // the field and is FALSE in the property.
    Mirror(
        instance, name, [&](CQcoProp* store) { QcoProp_SetBool(store, name, value == 1 ? TRUE : FALSE, kPropForced); },
        value == 1 ? "TRUE" : "FALSE");
    return QcoCode::kOk;
}

QcoStatus QcoInst_SetLongField(QcoInstance instance, std::int32_t* field, std::int32_t value, const char* name) {
    if (instance == nullptr || field == nullptr) return QcoCode::kNoInstance;
    *field = value;
    // The longest text is -2147483648, 11 characters and the terminator.
    char text[16];
    FormatBounded(text, "%ld", static_cast<long>(value));
    Mirror(
        instance, name, [&](CQcoProp* store) { QcoProp_SetLong(store, name, value, kPropForced); }, text);
    return QcoCode::kOk;
}

QcoStatus QcoInst_SetInt64Field(QcoInstance instance, std::uint64_t* field, std::uint64_t value, const char* name) {
    if (instance == nullptr || field == nullptr) return QcoCode::kNoInstance;
    *field = value;
    char text[24];
    // The value is mirrored as a signed number, so one above 2^63 - 1 shows as negative in the
    // stores: 2^64 - 1 becomes -1. The longest text has 20 characters, which fits.
    FormatBounded(text, "%lld", static_cast<long long>(value));
    Mirror(
        instance, name,
        [&](CQcoProp* store) { QcoProp_SetInt64(store, name, static_cast<std::int64_t>(value), kPropForced); }, text);
    return QcoCode::kOk;
}

QcoStatus QcoInst_SetUShortField(QcoInstance instance, std::uint16_t* field, std::uint16_t value, const char* name) {
    if (instance == nullptr || field == nullptr) return QcoCode::kNoInstance;
    *field = value;
    char text[8];
    FormatBounded(text, "%u", static_cast<unsigned>(value));
    // The runtime store gets the 16-bit value as an unsigned long, so a reader has to ask for that
    // type.
    Mirror(
        instance, name, [&](CQcoProp* store) { QcoProp_SetULong(store, name, value, kPropForced); }, text);
    return QcoCode::kOk;
}

QcoMessageCallback QcoInst_GetMessageCallback(QcoInstance instance) {
    // Null without an instance and also when the host's block was missing or too short to reach
    // this entry. Callers of this and the following callback getters have to test the pointer
    // before they call through it.
    return instance != nullptr ? instance->callbacks.message : nullptr;
}
QcoPlainEventCallback QcoInst_GetEventCallback(QcoInstance instance) {
    return instance != nullptr ? instance->callbacks.event : nullptr;
}
QcoClickCallback QcoInst_GetClickCallback(QcoInstance instance) {
    return instance != nullptr ? instance->callbacks.click : nullptr;
}
QcoStringCallback QcoInst_GetStringCallback(QcoInstance instance) {
    return instance != nullptr ? instance->callbacks.string : nullptr;
}
QcoLoadFileCallback QcoInst_GetLoadFileCallback(QcoInstance instance) {
    return instance != nullptr ? instance->callbacks.loadFile : nullptr;
}
QcoEventDataCallback QcoInst_GetEventDataCallback(QcoInstance instance) {
    return instance != nullptr ? instance->callbacks.eventData : nullptr;
}
QcoZoneCallback QcoInst_GetZoneCallback(QcoInstance instance) {
    return instance != nullptr ? instance->callbacks.zone : nullptr;
}

std::uint32_t QcoHost_IsZoneRestricted(QcoInstance instance) {
    QcoZoneCallback zone = QcoInst_GetZoneCallback(instance);
    // Without a callback to ask, the zone counts as restricted; a null instance ends here too,
    // before its owner is read. Otherwise the answer is turned round: a nonzero reply from the
    // host means not restricted.
    if (zone == nullptr) return 1;
    return zone(instance->owner) != 0 ? 0 : 1;
}

QcoStatus QcoAboutBox(QcoInstance instance, const char* text) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // The dialog's status is also recorded as the last error, so showing the box replaces an
    // earlier error.
    const QcoStatus result = ShowAboutBox(instance, text);
    QCO_TRACE_INFO("about box: %u", result);
    return QcoInst_Record(instance, result);
}
