// The engine side of a control's sessions: the list of session records with the engine facts of each session, the
// queue of events that arrive for a session that is not current, and the instance state kept per session while
// the control shows another one.
//
// Records are used on the host's apartment thread and on the SDK's callback threads. The platform object's lock
// (PlatSessLock) guards its session list, the records and their queues: every walk and change holds it, and no
// record pointer leaves it, so a record is freed only while nobody walks the list. It comes after the launch lock
// and before the pending-launch, notification, property and timer locks; what holds it never sends to a window of
// another thread or waits for one. The layouts are fixed: the session cache copies them into a snapshot that
// another process reads.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

struct PlatSessEvent {
    std::uint32_t size;  // 40
    std::uint16_t version;
    PlatSessEvent* next;
    std::uint32_t code;
    void* data;  // a private copy, or null
    std::uint32_t dataSize;
};
static_assert(sizeof(PlatSessEvent) == 40);
static_assert(offsetof(PlatSessEvent, code) == 16 && offsetof(PlatSessEvent, data) == 24);

struct PlatSessQueue {
    std::uint32_t count;
    PlatSessEvent* first;
    PlatSessEvent* last;
};
static_assert(sizeof(PlatSessQueue) == 24);

struct PlatSessRecord {
    std::uint32_t size;  // 88
    std::uint16_t version;
    PlatSessRecord* next;
    std::uint64_t handle;  // the control-side session id, never 0
    std::uint32_t engineSessionId;
    std::uint32_t launchTag;
    QcoInstance instance;
    std::uint32_t kind;       // 1 embedded, 2 stand-alone
    std::uint32_t running;    // secondary state
    std::uint32_t connected;  // primary state
    std::uint64_t engineWindow;
    PlatSessQueue* queue;
    void* savedState;
    std::uint32_t savedStateSize;
};
static_assert(sizeof(PlatSessRecord) == 88);
static_assert(offsetof(PlatSessRecord, handle) == 16 && offsetof(PlatSessRecord, instance) == 32);
static_assert(offsetof(PlatSessRecord, engineWindow) == 56 && offsetof(PlatSessRecord, savedStateSize) == 80);

struct PlatSessList {
    std::uint32_t count;
    void* first;
    void* last;
    QcoInstance instance;
};
static_assert(sizeof(PlatSessList) == 32);

// A list holds records of one type, linked by their `next`; these keep its ends and its count in step.
template <typename Record>
void PlatSessList_Append(PlatSessList* list, Record* record) {
    if (list->last != nullptr) {
        static_cast<Record*>(list->last)->next = record;
    } else {
        list->first = record;
    }
    list->last = record;
    ++list->count;
}

// Takes `record`, which follows `previous` (null when it is the first), off the list; the caller frees it.
template <typename Record>
void PlatSessList_Unlink(PlatSessList* list, Record* previous, Record* record) {
    if (previous != nullptr) {
        previous->next = record->next;
    } else {
        list->first = record->next;
    }
    if (list->last == record) list->last = previous;
    --list->count;
}

class CQCOPlatSess {
public:
    explicit CQCOPlatSess(QcoInstance owner);
    virtual ~CQCOPlatSess();
    CQCOPlatSess(const CQCOPlatSess&) = delete;
    CQCOPlatSess& operator=(const CQCOPlatSess&) = delete;

    QcoInstance instance;
    PlatSessList* sessions = nullptr;
    PlatSessList* groups = nullptr;
    std::uint32_t cacheFeature = 0xFFFFFFFF;
    std::uint32_t cacheEnable = 0xFFFFFFFF;
    void* configManager = nullptr;
    void* launchFile = nullptr;
    CRITICAL_SECTION lock{};
    // The texts and launch data of a restore on another thread, waiting for the instance's own thread
    // (QcoSess_HandOverRestore); only the record's texts are read from `restoredTexts`.
    QcoInstanceRecord* restoredTexts = nullptr;
    char* restoredLaunchData = nullptr;
    std::uint32_t restoredLaunchSize = 0;
    std::uint32_t restoredInMemory = 0;
    bool restorePending = false;
    // Set as the control's release offers its session to the cache: from then on nothing is attached to it.
    bool releasing = false;
};

// Holds the lock of a platform object's sessions for a scope; re-entrant on one thread, nothing for a null object.
class PlatSessLock {
public:
    explicit PlatSessLock(CQCOPlatSess* plat) : plat_(plat) {
        if (plat_ != nullptr) ::EnterCriticalSection(&plat_->lock);
    }
    ~PlatSessLock() {
        if (plat_ != nullptr) ::LeaveCriticalSection(&plat_->lock);
    }
    PlatSessLock(const PlatSessLock&) = delete;
    PlatSessLock& operator=(const PlatSessLock&) = delete;

private:
    CQCOPlatSess* plat_;
};

QcoStatus PlatSess_CreateLists(CQCOPlatSess* plat);
QcoStatus PlatSess_Destroy(CQCOPlatSess* plat);

QcoStatus PlatSess_AddSession(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t engineId, std::uint32_t kind);
QcoStatus PlatSess_RemoveSession(CQCOPlatSess* plat, std::uint64_t handle);
std::uint32_t PlatSess_HasSession(CQCOPlatSess* plat, std::uint64_t handle);
QcoStatus PlatSess_GetSessionCount(CQCOPlatSess* plat, std::uint32_t* count);
QcoStatus PlatSess_GetSessionHandleByIndex(CQCOPlatSess* plat, std::uint32_t index, std::uint64_t* handle);
QcoStatus PlatSess_FindByEngineSessionId(CQCOPlatSess* plat, std::uint32_t id, std::uint64_t* handle);
QcoStatus PlatSess_FindByLaunchTag(CQCOPlatSess* plat, std::uint32_t id, std::uint64_t* handle);
QcoStatus PlatSess_GetEngineSessionId(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t* id);
QcoStatus PlatSess_SetEngineSessionId(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t id);
QcoStatus PlatSess_GetLaunchTag(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t* id);
QcoStatus PlatSess_SetLaunchTag(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t id);
QcoStatus PlatSess_GetPrimaryState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t* state);
QcoStatus PlatSess_GetSecondaryState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t* state);
QcoStatus PlatSess_SetPrimaryState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t state);
QcoStatus PlatSess_SetSecondaryState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t state);
QcoStatus PlatSess_GetEngineWindow(CQCOPlatSess* plat, std::uint64_t handle, std::uint64_t* window);
QcoStatus PlatSess_SetSessionWindow(CQCOPlatSess* plat, std::uint64_t handle, std::uint64_t window);
QcoStatus PlatSess_QueueEvent(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t code, const void* data,
                              std::uint32_t size);
QcoStatus PlatSess_FlushEventQueue(CQCOPlatSess* plat, std::uint64_t handle);
// Keeps the current session's instance state and pending notifications, and restores the target's.
QcoStatus PlatSess_SnapshotSessions(CQCOPlatSess* plat, std::uint64_t target, std::uint64_t current);

// The process-wide counts of connected and running session records.
std::uint32_t PlatSess_GetConnectedCount();
std::uint32_t PlatSess_GetRunningCount();

// ---- Group operations ----
//
// A disconnect or log-off of every session of a named group that this connection owns. The operation lives until
// the engine has reported the end of each of its sessions (event 29 or 31) or its time-out passes (30 or 32); while
// it lives, no control of the process may start another one on the same group name. The process-wide registry of
// running operations is guarded by its own mutex, which is taken after the launch lock and before a control's session
// lock; a control's operation records change under both, so that an image of the control, taken under the session
// lock alone, reads them whole.

namespace QcoCode {
inline constexpr QcoStatus kGroupOperationTimedOut = 127;
inline constexpr QcoStatus kNoGroupSession = 131;
}  // namespace QcoCode

inline constexpr std::uint32_t kGroupDisconnect = 1;
inline constexpr std::uint32_t kGroupLogoff = 2;
inline constexpr std::uint32_t kGroupNameChars = 256;
inline constexpr char kDefaultSessionGroup[] = "QCOGroup";

struct PlatSessGroupOperation {
    std::uint32_t size;  // 312
    std::uint16_t version;
    PlatSessGroupOperation* next;
    PlatSessList* sessions;  // the sessions still to end
    std::uint64_t requestId;
    std::uint32_t operation;  // kGroupDisconnect or kGroupLogoff
    std::uint64_t timerId;    // on the instance's timer list, 0 = none
    QcoInstance instance;
    char groupName[kGroupNameChars];
};
static_assert(sizeof(PlatSessGroupOperation) == 312);
static_assert(offsetof(PlatSessGroupOperation, sessions) == 16 && offsetof(PlatSessGroupOperation, timerId) == 40);
static_assert(offsetof(PlatSessGroupOperation, groupName) == 56);

QcoStatus PlatSess_CreateGroupRegistryLock();
// 11 when there is none; the registry's nodes are freed first.
QcoStatus PlatSess_CloseGroupRegistryLock();
QcoStatus PlatSess_ClearGroupRegistry();
// Ends the group operations of a platform object that goes away: its registry nodes, records and timers.
QcoStatus PlatSess_ForgetGroupOperations(CQCOPlatSess* plat);

// 0; 1 while the group name has a running operation; 131 when the group has no session of this connection; 72 or
// 80 when the SDK refused one of the sessions (the operation stays in force).
QcoStatus PlatSess_DisconnectSessions(CQCOPlatSess* plat, const char* group, std::uint64_t requestId);
QcoStatus PlatSess_LogoffSessions(CQCOPlatSess* plat, const char* group, std::uint64_t requestId);
// This connection's engine sessions whose group id (engine-data item 21) is the name, case ignored; 131 for none.
QcoStatus PlatSess_BuildGroupList(CQCOPlatSess* plat, const char* group, PlatSessList** list);
QcoStatus PlatSess_GetSessionGroupCount(CQCOPlatSess* plat, const char* group, std::uint32_t* count);
// An engine session has ended: the group operation that waits for it takes it off its list and completes when it
// was the last. 1 when no operation runs.
QcoStatus PlatSess_OnGroupSessionEnded(std::uint32_t engineSessionId);
std::uint32_t PlatSess_OnGroupTimer(QcoInstance instance, std::uint64_t timerId);
QcoStatus PlatSess_AddGroupOperation(CQCOPlatSess* plat, PlatSessList* sessions, std::uint64_t requestId,
                                     std::uint32_t operation, std::uint64_t timerId, const char* group,
                                     PlatSessGroupOperation** record);
std::uint32_t PlatSess_IsGroupOperationPending(const char* group);
// Takes over a group operation that came with a session table from another process: it is registered and watched
// by a time-out timer of this instance, so that it completes or times out here. The list becomes the operation's
// on success only. 1 when an operation of that group runs here already.
QcoStatus PlatSess_ResumeGroupOperation(CQCOPlatSess* plat, PlatSessList* sessions, std::uint64_t requestId,
                                        std::uint32_t operation, const char* group);
// Frees a list of session records as BuildGroupList makes them.
void PlatSess_FreeList(PlatSessList* list);

// ---- The session table inside the instance snapshot (with the session cache) ----
// The image holds the group operations and the current session with its queued events and saved state; pointers
// become offsets. Rebuilding it checks every size and offset against the image, and works on the live instance.
QcoStatus PlatSess_GetSerializedSize(CQCOPlatSess* plat, std::uint32_t* size);
QcoStatus PlatSess_Serialize(CQCOPlatSess* plat, void* buffer, std::uint32_t size);
QcoStatus PlatSess_Deserialize(CQCOPlatSess* plat, const void* buffer, std::uint32_t size);
// 0 when an image would be taken whole by PlatSess_Deserialize; checks only, changes nothing.
QcoStatus PlatSess_CheckSerialized(const void* buffer, std::uint32_t size);
