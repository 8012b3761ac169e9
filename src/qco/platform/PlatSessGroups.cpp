#include <windows.h>

#include <algorithm>
#include <cstring>

#include "imports/JCMSDK.h"
#include "qco/PropStoreApi.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/QcoTimer.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/PlatSess.h"
#include "qco/platform/QcoMutex.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint32_t kDefaultExitTimeoutSeconds = 60;
constexpr std::uint32_t kMillisecondsPerSecond = 1000;
constexpr std::uint32_t kGroupIdItem = JcmEngineItem::kGroupId;

// One running group operation, process-wide.
struct GroupRegistryNode {
    GroupRegistryNode* next;
    char groupName[kGroupNameChars];
    std::uint32_t operation;
    QcoInstance instance;
};
static_assert(sizeof(GroupRegistryNode) == 280);

HANDLE g_registryLock = nullptr;
GroupRegistryNode* g_registry = nullptr;
std::uint32_t g_registryCount = 0;

// ---- Lists of session records that a group operation waits for ----

PlatSessRecord* FirstOf(PlatSessList* list) { return static_cast<PlatSessRecord*>(list->first); }

QcoStatus AppendEngineSession(PlatSessList* list, std::uint32_t engineSessionId) {
    auto* record = static_cast<PlatSessRecord*>(QcoMem_Calloc(sizeof(PlatSessRecord)));
    if (record == nullptr) return QcoCode::kNoMemory;
    record->size = sizeof(PlatSessRecord);
    record->version = 1;
    record->engineSessionId = engineSessionId;
    record->launchTag = kJcmNoSession;
    record->instance = list->instance;
    PlatSessList_Append(list, record);
    return QcoCode::kOk;
}

// Takes the engine session off the list: true when it was there.
bool TakeEngineSession(PlatSessList* list, std::uint32_t engineSessionId) {
    PlatSessRecord* previous = nullptr;
    for (PlatSessRecord* record = FirstOf(list); record != nullptr; previous = record, record = record->next) {
        if (record->engineSessionId != engineSessionId) continue;
        PlatSessList_Unlink(list, previous, record);
        QcoMem_Free(record);
        return true;
    }
    return false;
}

// ---- The registry ----

GroupRegistryNode* FindNode(const char* group) {
    for (GroupRegistryNode* node = g_registry; node != nullptr; node = node->next) {
        if (::lstrcmpiA(node->groupName, group) == 0) return node;
    }
    return nullptr;
}

QcoStatus AddNode(const char* group, std::uint32_t operation, QcoInstance instance) {
    if (group == nullptr || instance == nullptr) return QcoCode::kBadArgument;
    if (std::strlen(group) >= kGroupNameChars) return QcoCode::kNoMemory;
    auto* node = static_cast<GroupRegistryNode*>(QcoMem_Calloc(sizeof(GroupRegistryNode)));
    if (node == nullptr) return QcoCode::kNoMemory;
    std::strcpy(node->groupName, group);
    node->operation = operation;
    node->instance = instance;
    node->next = g_registry;
    g_registry = node;
    ++g_registryCount;
    return QcoCode::kOk;
}

void RemoveNode(const char* group) {
    for (GroupRegistryNode** link = &g_registry; *link != nullptr; link = &(*link)->next) {
        if (::lstrcmpiA((*link)->groupName, group) != 0) continue;
        GroupRegistryNode* node = *link;
        *link = node->next;
        --g_registryCount;
        QcoMem_Free(node);
        return;
    }
}

// ---- Group-operation records of a platform object ----

void UnlinkOperation(CQCOPlatSess* plat, PlatSessGroupOperation* target) {
    PlatSessList* list = plat->groups;
    PlatSessGroupOperation* previous = nullptr;
    for (auto* record = static_cast<PlatSessGroupOperation*>(list->first); record != nullptr;
         previous = record, record = record->next) {
        if (record != target) continue;
        PlatSessList_Unlink(list, previous, record);
        return;
    }
}

// Unlinks and frees a record with its session list; its timer is killed. The caller holds the session lock, under
// which an image of the platform object walks the records.
void DropOperation(CQCOPlatSess* plat, PlatSessGroupOperation* record) {
    UnlinkOperation(plat, record);
    if (record->timerId != 0) QcoTimer_Kill(record->instance, record->timerId);
    PlatSess_FreeList(record->sessions);
    QcoMem_Free(record);
}

PlatSessGroupOperation* FindOperation(CQCOPlatSess* plat, bool (*matches)(PlatSessGroupOperation*, std::uint64_t),
                                      std::uint64_t key) {
    if (plat == nullptr || plat->groups == nullptr) return nullptr;
    for (auto* record = static_cast<PlatSessGroupOperation*>(plat->groups->first); record != nullptr;
         record = record->next) {
        if (matches(record, key)) return record;
    }
    return nullptr;
}

bool ListsEngineSession(PlatSessGroupOperation* record, std::uint64_t engineSessionId) {
    if (record->sessions == nullptr) return false;
    for (PlatSessRecord* session = FirstOf(record->sessions); session != nullptr; session = session->next) {
        if (session->engineSessionId == engineSessionId) return true;
    }
    return false;
}

bool HasTimer(PlatSessGroupOperation* record, std::uint64_t timerId) { return record->timerId == timerId; }

// The default stands in only for a property that cannot be read; 0 is passed on, and the timer refuses it. A time-out
// longer than a window timer can keep waits as long as it can.
std::uint32_t ExitTimeoutMs(QcoInstance instance) {
    std::uint32_t seconds = 0;
    if (QcoProp_GetULong(QcoInst_GetProps(instance), "SessionExitTimeout", &seconds, kPropForced) < 0)
        seconds = kDefaultExitTimeoutSeconds;
    const std::uint64_t milliseconds = std::uint64_t{seconds} * kMillisecondsPerSecond;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(milliseconds, USER_TIMER_MAXIMUM));
}

std::uint32_t CompletionEvent(std::uint32_t operation) {
    return operation == kGroupDisconnect ? qco::kEventGroupDisconnected : qco::kEventGroupLoggedOff;
}

std::uint32_t FailureEvent(std::uint32_t operation) {
    return operation == kGroupDisconnect ? qco::kEventGroupDisconnectFailed : qco::kEventGroupLogoffFailed;
}

// Sends the disconnect or log-off to every listed session: 72 or 80 when any of them was refused.
QcoStatus SendToSessions(PlatSessList* sessions, std::uint32_t operation) {
    bool refused = false;
    for (PlatSessRecord* session = FirstOf(sessions); session != nullptr; session = session->next) {
        const std::uint32_t result = operation == kGroupDisconnect ? JCMDisconnectSession(session->engineSessionId)
                                                                   : JCMLogoffSession(session->engineSessionId);
        if (result != JcmResult::kOk) {
            QCO_TRACE_ERROR("group member 0x%x refused: 0x%x", session->engineSessionId, result);
            refused = true;
        }
    }
    if (!refused) return QcoCode::kOk;
    return operation == kGroupDisconnect ? QcoCode::kDisconnectFailed : QcoCode::kLogoffFailed;
}

// Puts a registered operation under a time-out timer of the instance and into its group-operation list. On a
// failure nothing of this is left and the list stays with the caller. Called with the registry mutex held.
QcoStatus WatchOperation(CQCOPlatSess* plat, PlatSessList* sessions, std::uint64_t requestId, std::uint32_t operation,
                         const char* group) {
    const QcoInstance instance = plat->instance;
    std::uint64_t timerId = 0;
    QcoStatus status = QcoTimer_Add(instance, 0, ExitTimeoutMs(instance), PlatSess_OnGroupTimer, &timerId);
    if (status == QcoCode::kOk) status = QcoTimerList_Start(instance, timerId);
    if (status == QcoCode::kOk)
        status = PlatSess_AddGroupOperation(plat, sessions, requestId, operation, timerId, group, nullptr);
    if (status != QcoCode::kOk && timerId != 0) QcoTimer_Kill(instance, timerId);
    return status;
}

QcoStatus RunGroupOperation(CQCOPlatSess* plat, const char* group, std::uint64_t requestId, std::uint32_t operation) {
    if (plat == nullptr || group == nullptr || requestId == 0) return QcoCode::kBadArgument;
    const QcoMutexHold hold(g_registryLock, INFINITE);
    if (!hold.Held()) return QcoCode::kLockTimeout;
    if (FindNode(group) != nullptr) return 1;
    QcoStatus status = AddNode(group, operation, plat->instance);
    if (status != QcoCode::kOk) return status;

    PlatSessList* sessions = nullptr;
    status = PlatSess_BuildGroupList(plat, group, &sessions);
    if (status == QcoCode::kOk) status = WatchOperation(plat, sessions, requestId, operation, group);
    if (status != QcoCode::kOk) {
        PlatSess_FreeList(sessions);
        RemoveNode(group);
        return status;
    }
    return SendToSessions(sessions, operation);
}

}  // namespace

void PlatSess_FreeList(PlatSessList* list) {
    if (list == nullptr) return;
    for (PlatSessRecord* record = FirstOf(list); record != nullptr;) {
        PlatSessRecord* next = record->next;
        QcoMem_Free(record);
        record = next;
    }
    QcoMem_Free(list);
}

QcoStatus PlatSess_CreateGroupRegistryLock() {
    if (g_registryLock == nullptr) g_registryLock = QcoMutexCreate();
    return g_registryLock != nullptr ? QcoCode::kOk : QcoCode::kNoInstance;
}

QcoStatus PlatSess_CloseGroupRegistryLock() {
    if (g_registryLock == nullptr) return QcoCode::kNoInstance;
    PlatSess_ClearGroupRegistry();
    QcoMutexClose(g_registryLock);
    g_registryLock = nullptr;
    return QcoCode::kOk;
}

QcoStatus PlatSess_ClearGroupRegistry() {
    const QcoMutexHold hold(g_registryLock, INFINITE);
    while (g_registry != nullptr) {
        GroupRegistryNode* node = g_registry;
        g_registry = node->next;
        QcoMem_Free(node);
    }
    g_registryCount = 0;
    return QcoCode::kOk;
}

QcoStatus PlatSess_ForgetGroupOperations(CQCOPlatSess* plat) {
    if (plat == nullptr) return QcoCode::kNoInstance;
    const QcoInstance instance = plat->instance;
    const QcoMutexHold hold(g_registryLock, INFINITE);
    for (GroupRegistryNode** link = &g_registry; *link != nullptr;) {
        if ((*link)->instance != instance) {
            link = &(*link)->next;
            continue;
        }
        GroupRegistryNode* node = *link;
        *link = node->next;
        --g_registryCount;
        QcoMem_Free(node);
    }
    const PlatSessLock lock(plat);
    while (plat->groups != nullptr && plat->groups->first != nullptr)
        DropOperation(plat, static_cast<PlatSessGroupOperation*>(plat->groups->first));
    return QcoCode::kOk;
}

QcoStatus PlatSess_ResumeGroupOperation(CQCOPlatSess* plat, PlatSessList* sessions, std::uint64_t requestId,
                                        std::uint32_t operation, const char* group) {
    if (plat == nullptr || sessions == nullptr || group == nullptr || requestId == 0) return QcoCode::kBadArgument;
    const QcoMutexHold hold(g_registryLock, INFINITE);
    if (!hold.Held()) return QcoCode::kLockTimeout;
    if (FindNode(group) != nullptr) return 1;
    QcoStatus status = AddNode(group, operation, plat->instance);
    if (status == QcoCode::kOk) status = WatchOperation(plat, sessions, requestId, operation, group);
    if (status != QcoCode::kOk) RemoveNode(group);
    return status;
}

QcoStatus PlatSess_DisconnectSessions(CQCOPlatSess* plat, const char* group, std::uint64_t requestId) {
    return RunGroupOperation(plat, group, requestId, kGroupDisconnect);
}

QcoStatus PlatSess_LogoffSessions(CQCOPlatSess* plat, const char* group, std::uint64_t requestId) {
    return RunGroupOperation(plat, group, requestId, kGroupLogoff);
}

QcoStatus PlatSess_BuildGroupList(CQCOPlatSess* plat, const char* group, PlatSessList** out) {
    if (plat == nullptr || group == nullptr || out == nullptr) return QcoCode::kBadArgument;
    *out = nullptr;
    std::uint32_t count = 0;
    JcmSession* sessions = nullptr;
    std::uint32_t mine = 0;
    if (JCMEnumerateSessions(&count, &sessions) != JcmResult::kOk) return QcoCode::kNoGroupSession;
    const bool known = JCMGetMyConnectionID(&mine) == JcmResult::kOk;
    if (!known || count == 0 || sessions == nullptr) {
        if (sessions != nullptr) JCMFreeQELSession(count, sessions);
        return QcoCode::kNoGroupSession;
    }
    auto* list = static_cast<PlatSessList*>(QcoMem_Calloc(sizeof(PlatSessList)));
    QcoStatus status = list != nullptr ? QcoCode::kOk : QcoCode::kNoMemory;
    if (list != nullptr) list->instance = plat->instance;
    for (std::uint32_t index = 0; index < count && status == QcoCode::kOk; ++index) {
        const JcmSession& session = sessions[index];
        if (session.connectionId != mine) continue;
        char groupId[JcmEngineItem::kMaxItemSize + 1] = {};
        if (JCMPrivateSE_GetEngineData(session.sessionId, kGroupIdItem, JcmEngineItem::kMaxItemSize, groupId) !=
            JcmResult::kOk) {
            status = QcoCode::kSessionTextMissing;
            break;
        }
        if (::lstrcmpiA(groupId, group) == 0) status = AppendEngineSession(list, session.sessionId);
    }
    JCMFreeQELSession(count, sessions);
    if (status == QcoCode::kOk && list->count == 0) status = QcoCode::kNoGroupSession;
    if (status != QcoCode::kOk) {
        PlatSess_FreeList(list);
        return status;
    }
    *out = list;
    return QcoCode::kOk;
}

QcoStatus PlatSess_GetSessionGroupCount(CQCOPlatSess* plat, const char* group, std::uint32_t* count) {
    if (count == nullptr) return QcoCode::kBadArgument;
    *count = 0;
    PlatSessList* list = nullptr;
    const QcoStatus status = PlatSess_BuildGroupList(plat, group, &list);
    if (list != nullptr) *count = list->count;
    PlatSess_FreeList(list);
    return status == QcoCode::kNoGroupSession ? QcoCode::kOk : status;
}

QcoStatus PlatSess_AddGroupOperation(CQCOPlatSess* plat, PlatSessList* sessions, std::uint64_t requestId,
                                     std::uint32_t operation, std::uint64_t timerId, const char* group,
                                     PlatSessGroupOperation** out) {
    if (plat == nullptr) return 1;
    const PlatSessLock lock(plat);
    if (plat->groups == nullptr) return 1;
    if (group == nullptr || std::strlen(group) >= kGroupNameChars) return QcoCode::kBadArgument;
    auto* record = static_cast<PlatSessGroupOperation*>(QcoMem_Calloc(sizeof(PlatSessGroupOperation)));
    if (record == nullptr) return QcoCode::kNoMemory;
    record->size = sizeof(PlatSessGroupOperation);
    record->version = 1;
    record->sessions = sessions;
    record->requestId = requestId;
    record->operation = operation;
    record->timerId = timerId;
    record->instance = plat->instance;
    std::strcpy(record->groupName, group);
    PlatSessList* list = plat->groups;
    PlatSessList_Append(list, record);
    if (out != nullptr) *out = record;
    return QcoCode::kOk;
}

std::uint32_t PlatSess_IsGroupOperationPending(const char* group) {
    if (group == nullptr) return 0;
    const QcoMutexHold hold(g_registryLock, INFINITE);
    return FindNode(group) != nullptr ? 1 : 0;
}

QcoStatus PlatSess_OnGroupSessionEnded(std::uint32_t engineSessionId) {
    const QcoMutexHold hold(g_registryLock, INFINITE);
    if (g_registry == nullptr) return 1;
    for (GroupRegistryNode* node = g_registry; node != nullptr; node = node->next) {
        if (node->instance == nullptr) return QcoCode::kBadArgument;
        CQCOSess* session = QcoInst_GetSessionObject(node->instance);
        if (session == nullptr) return QcoCode::kNoInstance;
        bool ended = false;
        QcoInstance instance = nullptr;
        std::uint32_t event = 0;
        std::uint64_t requestId = 0;
        {
            const PlatSessLock lock(session->plat);
            PlatSessGroupOperation* record = FindOperation(session->plat, ListsEngineSession, engineSessionId);
            if (record == nullptr) continue;
            TakeEngineSession(record->sessions, engineSessionId);
            ended = record->sessions->count == 0;
            if (ended) {
                instance = record->instance;
                event = CompletionEvent(record->operation);
                requestId = record->requestId;
                RemoveNode(record->groupName);
                DropOperation(session->plat, record);
            }
        }
        if (ended) QcoSess_FireIdEvent(instance, event, requestId);
        return QcoCode::kOk;
    }
    return QcoCode::kOk;
}

std::uint32_t PlatSess_OnGroupTimer(QcoInstance instance, std::uint64_t timerId) {
    const QcoMutexHold hold(g_registryLock, INFINITE);
    CQCOSess* session = QcoInst_GetSessionObject(instance);
    if (session == nullptr) return QcoCode::kNoInstance;
    std::uint32_t event = 0;
    std::uint64_t requestId = 0;
    {
        const PlatSessLock lock(session->plat);
        PlatSessGroupOperation* record = FindOperation(session->plat, HasTimer, timerId);
        if (record == nullptr) return QcoCode::kNoInstance;
        event = FailureEvent(record->operation);
        requestId = record->requestId;
        RemoveNode(record->groupName);
        DropOperation(session->plat, record);
    }
    QcoSetLastErrorBool(instance, QcoCode::kGroupOperationTimedOut);
    QcoSess_FireIdEvent(instance, event, requestId);
    return QcoCode::kOk;
}
