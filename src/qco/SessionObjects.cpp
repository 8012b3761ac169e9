#include "qco/SessionObjects.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "qco/PartEntry.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/QcoTimer.h"
#include "qco/platform/HeadlessSession.h"
#include "qco/platform/LaunchConfig.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/PlatSess.h"
#include "qco/platform/SdkEvents.h"
#include "qco/platform/SessionCache.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint32_t kNoId = 0xFFFFFFFF;

struct SwitchRecord {
    std::uint32_t size;
    std::uint32_t version;
    std::uint64_t previous;
    std::uint64_t next;
};
static_assert(sizeof(SwitchRecord) == 24);

struct PendingEventRecord {
    std::uint32_t size;
    std::uint32_t version;
    std::uint64_t session;
    std::uint32_t code;
    std::uint32_t reserved;
};
static_assert(sizeof(PendingEventRecord) == 24);

struct IdRecord {
    std::uint32_t size;
    std::uint32_t version;
    std::uint64_t value;
};
static_assert(sizeof(IdRecord) == 16);

struct LeaseRecord {
    std::uint32_t size;
    std::uint32_t version;
    std::uint32_t leaseId;
    std::int32_t status;
};
static_assert(sizeof(LeaseRecord) == 16);

CQCOSess* SessionOf(QcoInstance instance) { return instance != nullptr ? instance->session : nullptr; }

CQCOPlatSess* PlatOf(QcoInstance instance) { return QcoSess_GetPlat(instance); }

// Session id 0 stands for the current session.
std::uint64_t Resolve(QcoInstance instance, std::uint64_t session) {
    if (session != 0) return session;
    CQCOSess* object = SessionOf(instance);
    return object != nullptr ? object->current : 0;
}

void SetConnectedProperty(QcoInstance instance, std::uint32_t value) {
    // The state itself lives in the session record; the property mirrors it for the host.
    std::uint32_t mirror = 0;
    QcoInst_SetBoolField(instance, &mirror, value != 0 ? 1 : 0, "Connected");
}

template <typename Work>
QcoStatus WithRecord(QcoInstance instance, std::uint64_t session, Work work) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr) return QcoCode::kNoInstance;
    const std::uint64_t id = Resolve(instance, session);
    if (id == 0) return QcoCode::kNoSuchSession;
    return work(plat, id);
}

}  // namespace

CQCOSess::~CQCOSess() { delete plat; }

CQCOSess* QcoSess_Create(QcoInstance instance) {
    auto* session = new (std::nothrow) CQCOSess(instance);
    if (session == nullptr) return nullptr;
    session->plat = new (std::nothrow) CQCOPlatSess(instance);
    if (session->plat == nullptr) {
        delete session;
        return nullptr;
    }
    session->ResetCounters();
    PlatSess_CreateLists(session->plat);
    return session;
}

std::uint32_t QcoSess_Destroy(QcoInstance instance) {
    CQCOSess* session = SessionOf(instance);
    if (session == nullptr) return 0;
    // No engine report may reach the instance once its sessions are gone.
    SdkEvt_ForgetInstance(instance);
    DestroySessionConfiguration(instance);
    delete session;
    instance->session = nullptr;
    return 1;
}

CQCOPlatAddr::~CQCOPlatAddr() = default;
CQCOAddr::~CQCOAddr() { delete plat; }

CQCOAddr* QcoAddr_Create(QcoInstance instance) {
    auto* address = new (std::nothrow) CQCOAddr(instance);
    if (address == nullptr) return nullptr;
    address->plat = new (std::nothrow) CQCOPlatAddr(instance);
    if (address->plat == nullptr) {
        delete address;
        return nullptr;
    }
    ClientNetInit(&address->plat->net);
    return address;
}

std::uint32_t QcoAddr_Destroy(QcoInstance instance) {
    CQCOAddr* address = instance != nullptr ? instance->address : nullptr;
    if (address == nullptr) return 0;
    if (address->plat != nullptr) ClientNetTerm(&address->plat->net);
    delete address;
    instance->address = nullptr;
    return 1;
}

std::uint64_t QcoSess_NewSessionRecord(QcoInstance instance, std::uint32_t engineSessionId, std::uint32_t kind) {
    CQCOSess* session = SessionOf(instance);
    if (session == nullptr) return 0;
    const std::uint64_t id = session->TakeSessionNumber();
    if (session->plat == nullptr || PlatSess_AddSession(session->plat, id, engineSessionId, kind) != QcoCode::kOk)
        return 0;
    return id;
}

QcoStatus QcoSess_SwitchTo(QcoInstance instance, std::uint64_t target) {
    CQCOSess* session = SessionOf(instance);
    if (session == nullptr) return QcoCode::kNoInstance;
    // The switch is one step for the SDK's threads, which route events by the current session meanwhile.
    const PlatSessLock lock(session->plat);
    if (target == session->current) return QcoCode::kAlreadyCurrent;
    if (session->plat == nullptr || (target != 0 && PlatSess_HasSession(session->plat, target) == 0))
        return QcoCode::kNoSuchSession;

    const std::uint64_t previous = session->current;
    session->current = target;
    const QcoStatus status = PlatSess_SnapshotSessions(session->plat, target, previous);
    if (status != QcoCode::kOk) {
        session->current = previous;
        return status;
    }
    std::uint32_t connected = 0;
    PlatSess_GetPrimaryState(session->plat, target, &connected);
    SetConnectedProperty(instance, connected);
    const SwitchRecord record{sizeof(SwitchRecord), 1, previous, target};
    QcoInst_FireEventData(instance, qco::kEventSessionSwitch, &record, sizeof record);
    PlatSess_FlushEventQueue(session->plat, target);
    return QcoCode::kOk;
}

namespace {

// Launch text may hold secrets.
void WipeAndFree(char* data, std::uint32_t size) {
    if (data == nullptr) return;
    QcoMem_Zero(data, size);
    QcoMem_Free(data);
}

void WipeAndFreeTexts(QcoInstanceRecord* texts) {
    WipeAndFree(reinterpret_cast<char*>(texts), texts != nullptr ? sizeof *texts : 0);
}

void TakeRestoreNow(QcoInstance instance) { QcoSess_TakeRestore(instance); }

}  // namespace

CQCOPlatSess* QcoSess_GetPlat(QcoInstance instance) {
    CQCOSess* session = SessionOf(instance);
    return session != nullptr ? session->plat : nullptr;
}

QcoStatus QcoSess_HandOverRestore(QcoInstance instance, QcoInstanceRecord* texts, char* data, std::uint32_t size,
                                  std::uint32_t inMemory) {
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr) {
        WipeAndFreeTexts(texts);
        WipeAndFree(data, size);
        return QcoCode::kNoInstance;
    }
    {
        const PlatSessLock lock(plat);
        WipeAndFreeTexts(std::exchange(plat->restoredTexts, texts));
        WipeAndFree(plat->restoredLaunchData, plat->restoredLaunchSize);
        plat->restoredLaunchData = data;
        plat->restoredLaunchSize = size;
        plat->restoredInMemory = inMemory;
        plat->restorePending = true;
    }
    const QcoStatus status = QcoTimer_RunOnOwnThread(instance, &TakeRestoreNow);
    // Without the hand-over the next connect still takes it.
    if (status != QcoCode::kOk)
        QCO_TRACE_WARNING("restored texts and launch data wait for the next connect: %u", status);
    return QcoCode::kOk;
}

void QcoSess_TakeRestore(QcoInstance instance) {
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr) return;
    const PlatSessLock lock(plat);
    if (!plat->restorePending) return;
    // Taken before it is applied: the instance's own writes below must not take it again.
    plat->restorePending = false;
    QcoInstanceRecord* texts = std::exchange(plat->restoredTexts, nullptr);
    if (texts != nullptr) QcoInst_RestoreTexts(instance, *texts);
    WipeAndFreeTexts(texts);
    QcoInst_SetLaunchBuffer(instance, std::exchange(plat->restoredLaunchData, nullptr),
                            std::exchange(plat->restoredLaunchSize, 0));
    instance->launchInMemory = plat->restoredInMemory;
}

QcoInstanceRecord* QcoSess_WaitingTexts(QcoInstance instance) {
    CQCOPlatSess* plat = PlatOf(instance);
    return plat != nullptr && plat->restorePending ? plat->restoredTexts : nullptr;
}

bool QcoSess_ReplaceWaitingLaunchData(QcoInstance instance, const char* data, std::uint32_t size) {
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr || !plat->restorePending) return true;
    char* copy = nullptr;
    if (data != nullptr) {
        copy = static_cast<char*>(QcoMem_Alloc(size != 0 ? size : 1));
        if (copy == nullptr) return false;
        std::memcpy(copy, data, size);
    }
    WipeAndFree(std::exchange(plat->restoredLaunchData, copy), plat->restoredLaunchSize);
    plat->restoredLaunchSize = copy != nullptr ? size : 0;
    plat->restoredInMemory = copy != nullptr ? 1 : 0;
    return true;
}

QcoStatus QcoSwitchSession(QcoInstance instance, std::uint64_t session) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetLastClientError(instance, 0);
    const QcoStatus status = QcoSess_SwitchTo(instance, session);
    QcoInst_SetLastError(instance, status);
    return status;
}

QcoStatus QcoGetSessionCount(QcoInstance instance, std::uint32_t* count) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetLastClientError(instance, 0);
    CQCOPlatSess* plat = PlatOf(instance);
    const QcoStatus status = count == nullptr  ? QcoCode::kBadArgument
                             : plat != nullptr ? PlatSess_GetSessionCount(plat, count)
                                               : QcoCode::kNoInstance;
    QcoInst_SetLastError(instance, status);
    return status;
}

QcoStatus QcoGetSessionHandle(QcoInstance instance, std::uint64_t* session) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetLastClientError(instance, 0);
    const QcoStatus status = session != nullptr ? QcoCode::kOk : QcoCode::kBadArgument;
    if (session != nullptr) *session = QcoSess_GetCurrentId(instance);
    QcoInst_SetLastError(instance, status);
    return status;
}

QcoStatus QcoGetSessionHandleByIndex(QcoInstance instance, std::uint32_t index, std::uint64_t* session) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetLastClientError(instance, 0);
    CQCOPlatSess* plat = PlatOf(instance);
    const QcoStatus status = session == nullptr ? QcoCode::kBadArgument
                             : plat != nullptr  ? PlatSess_GetSessionHandleByIndex(plat, index, session)
                                                : QcoCode::kNoInstance;
    QcoInst_SetLastError(instance, status);
    return status;
}

QcoStatus QcoSess_GetRunning(QcoInstance instance, std::uint64_t session, std::uint32_t* value) {
    if (value == nullptr) return QcoCode::kBadArgument;
    return WithRecord(instance, session, [&](CQCOPlatSess* plat, std::uint64_t id) {
        return PlatSess_GetSecondaryState(plat, id, value);
    });
}

QcoStatus QcoSess_SetRunning(QcoInstance instance, std::uint64_t session, std::uint32_t value) {
    return WithRecord(instance, session, [&](CQCOPlatSess* plat, std::uint64_t id) {
        return PlatSess_SetSecondaryState(plat, id, value);
    });
}

QcoStatus QcoSess_GetConnected(QcoInstance instance, std::uint64_t session, std::uint32_t* value) {
    if (value == nullptr) return QcoCode::kBadArgument;
    return WithRecord(instance, session,
                      [&](CQCOPlatSess* plat, std::uint64_t id) { return PlatSess_GetPrimaryState(plat, id, value); });
}

QcoStatus QcoSess_SetConnected(QcoInstance instance, std::uint64_t session, std::uint32_t value) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    if (SessionOf(instance) == nullptr) return QcoCode::kNoInstance;
    if (session == 0 || session == SessionOf(instance)->current) SetConnectedProperty(instance, value);
    return WithRecord(instance, session,
                      [&](CQCOPlatSess* plat, std::uint64_t id) { return PlatSess_SetPrimaryState(plat, id, value); });
}

std::uint64_t QcoSess_GetCurrentId(QcoInstance instance) {
    CQCOSess* session = SessionOf(instance);
    return session != nullptr ? session->current : 0;
}

std::uint32_t QcoSess_GetEngineHandle(QcoInstance instance, std::uint64_t session) {
    std::uint32_t id = kNoId;
    WithRecord(instance, session,
               [&](CQCOPlatSess* plat, std::uint64_t s) { return PlatSess_GetEngineSessionId(plat, s, &id); });
    return id;
}

std::uint32_t QcoSess_GetLeaseId(QcoInstance instance, std::uint64_t session) {
    std::uint32_t id = kNoId;
    WithRecord(instance, session,
               [&](CQCOPlatSess* plat, std::uint64_t s) { return PlatSess_GetLaunchTag(plat, s, &id); });
    return id;
}

QcoStatus QcoSess_SetEngineId(QcoInstance instance, std::uint64_t session, std::uint32_t id) {
    const QcoStatus status =
        id == kNoId ? QcoCode::kBadArgument : WithRecord(instance, session, [&](auto* plat, auto s) {
            return PlatSess_SetEngineSessionId(plat, s, id);
        });
    if (status != QcoCode::kOk) QCO_TRACE_WARNING("engine session id %u not stored: %u", id, status);
    return QcoCode::kOk;
}

QcoStatus QcoSess_SetLeaseId(QcoInstance instance, std::uint64_t session, std::uint32_t id) {
    const QcoStatus status =
        id == kNoId
            ? QcoCode::kBadArgument
            : WithRecord(instance, session, [&](auto* plat, auto s) { return PlatSess_SetLaunchTag(plat, s, id); });
    if (status != QcoCode::kOk) QCO_TRACE_WARNING("lease launch id %u not stored: %u", id, status);
    return QcoCode::kOk;
}

std::uint64_t QcoSess_FindByEngineId(QcoInstance instance, std::uint32_t id) {
    std::uint64_t session = 0;
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr || PlatSess_FindByEngineSessionId(plat, id, &session) != QcoCode::kOk) return 0;
    return session;
}

std::uint64_t QcoSess_FindByLeaseId(QcoInstance instance, std::uint32_t id) {
    std::uint64_t session = 0;
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr || PlatSess_FindByLaunchTag(plat, id, &session) != QcoCode::kOk) return 0;
    return session;
}

QcoStatus QcoSess_GetEngineWindow(QcoInstance instance, std::uint64_t session, std::uint64_t* window) {
    if (instance == nullptr || window == nullptr) return QcoCode::kBadArgument;
    CQCOPlatSess* plat = PlatOf(instance);
    const std::uint64_t id = Resolve(instance, session);
    if (plat == nullptr || id == 0) return QcoCode::kNoInstance;
    return PlatSess_GetEngineWindow(plat, id, window);
}

QcoStatus QcoSess_SetEngineWindow(QcoInstance instance, std::uint64_t session, std::uint64_t window) {
    return WithRecord(instance, session, [&](CQCOPlatSess* plat, std::uint64_t id) {
        return PlatSess_SetSessionWindow(plat, id, window);
    });
}

void* QcoSess_GetConfigManager(QcoInstance instance) {
    CQCOPlatSess* plat = PlatOf(instance);
    return plat != nullptr ? plat->configManager : nullptr;
}

QcoStatus QcoSess_SetConfigManager(QcoInstance instance, void* manager) {
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr) return QcoCode::kNoInstance;
    plat->configManager = manager;
    return QcoCode::kOk;
}

void* QcoSess_GetLaunchFileHandle(QcoInstance instance) {
    CQCOPlatSess* plat = PlatOf(instance);
    return plat != nullptr ? plat->launchFile : nullptr;
}

QcoStatus QcoSess_SetLaunchFileHandle(QcoInstance instance, void* handle) {
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr) return QcoCode::kNoInstance;
    plat->launchFile = handle;
    return QcoCode::kOk;
}

QcoStatus QcoSess_RouteEvent(QcoInstance instance, std::uint64_t session, std::uint32_t code, const void* data,
                             std::uint32_t size) {
    // Whether the session is current and where its event goes is decided in one step against a switch.
    const PlatSessLock lock(PlatOf(instance));
    if (session == 0 || session == QcoSess_GetCurrentId(instance))
        return QcoInst_FireEventData(instance, code, data, size);
    const PendingEventRecord notice{sizeof(PendingEventRecord), 1, session, code, 0};
    const QcoStatus status = QcoInst_FireEventData(instance, qco::kEventSessionEventPending, &notice, sizeof notice);
    if (status != QcoCode::kOk) return status;
    if (SessionOf(instance) == nullptr) return QcoCode::kNoInstance;
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr) return QcoCode::kOk;
    return PlatSess_QueueEvent(plat, session, code, data, size);
}

void QcoSess_FireIdEvent(QcoInstance instance, std::uint32_t code, std::uint64_t value) {
    const bool carriesId = (code >= qco::kEventGroupDisconnected && code <= qco::kEventGroupLogoffFailed) ||
                           code == qco::kEventSessionReattached || code == qco::kEventSessionDetached;
    if (!carriesId) {
        QcoInst_FireEventData(instance, code, nullptr, 0);
        return;
    }
    const IdRecord record{sizeof(IdRecord), 1, value};
    QcoInst_FireEventData(instance, code, &record, sizeof record);
}

namespace {

// The lease statuses after which the lease launch has failed.
bool IsLeaseLaunchFailure(std::int32_t status) {
    constexpr std::int32_t kFailures[] = {0, 1, 8};
    return std::find(std::begin(kFailures), std::end(kFailures), status) != std::end(kFailures);
}

}  // namespace

QcoStatus QcoSess_FireLeaseEvent(QcoInstance instance, std::uint32_t code, std::uint32_t leaseId, std::int32_t status) {
    const LeaseRecord record{sizeof(LeaseRecord), 1, leaseId, status};
    const QcoStatus result = QcoInst_FireEventData(instance, code, &record, sizeof record);
    if (IsLeaseLaunchFailure(status)) QcoInst_FireEventData(instance, qco::kEventLeaseLaunchFailed, nullptr, 0);
    return result;
}

QcoStatus QcoSess_RemoveSession(QcoInstance instance, std::uint64_t session) {
    CQCOPlatSess* plat = PlatOf(instance);
    if (plat == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(plat);
    const std::uint64_t id = Resolve(instance, session);
    const QcoStatus status = PlatSess_RemoveSession(plat, id);
    if (status != QcoCode::kOk || id != QcoSess_GetCurrentId(instance)) return status;
    std::uint64_t next = 0;
    PlatSess_GetSessionHandleByIndex(plat, 0, &next);
    QcoSess_SwitchTo(instance, next);
    return status;
}

namespace {

const char* GroupOrDefault(const char* group) {
    return group != nullptr && group[0] != 0 ? group : kDefaultSessionGroup;
}

// The checks of every group entry: 11 without instance or objects, 10 for a name of 255 characters or more.
QcoStatus CheckGroup(QcoInstance instance, const char* group) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (std::strlen(group) >= kGroupNameChars - 1) return QcoCode::kBadArgument;
    return PlatOf(instance) != nullptr ? QcoCode::kOk : QcoCode::kNoInstance;
}

QcoStatus GroupCommand(QcoInstance instance, const char* group, std::uint64_t* command, std::uint32_t operation) {
    if (instance != nullptr) QcoSetLastClientErrorBool(instance, 0);
    CQCOSess* session = SessionOf(instance);
    const std::uint64_t number = session != nullptr ? session->TakeCommandNumber() : 0;
    const char* name = GroupOrDefault(group);
    QcoStatus status = CheckGroup(instance, name);
    if (status == QcoCode::kOk) {
        status = operation == kGroupDisconnect ? PlatSess_DisconnectSessions(PlatOf(instance), name, number)
                                               : PlatSess_LogoffSessions(PlatOf(instance), name, number);
    }
    if (instance == nullptr) return status;
    QcoInst_SetLastError(instance, status);
    if (command != nullptr) *command = number;
    if (status != QcoCode::kOk) {
        QcoSess_FireIdEvent(
            instance, operation == kGroupDisconnect ? qco::kEventGroupDisconnectFailed : qco::kEventGroupLogoffFailed,
            number);
    }
    return status;
}

}  // namespace

QcoStatus QcoDisconnectSessions(QcoInstance instance, const char* group, std::uint64_t* command) {
    return GroupCommand(instance, group, command, kGroupDisconnect);
}

QcoStatus QcoLogoffSessions(QcoInstance instance, const char* group, std::uint64_t* command) {
    return GroupCommand(instance, group, command, kGroupLogoff);
}

QcoStatus QcoGetSessionGroupCount(QcoInstance instance, const char* group, std::uint32_t* count) {
    const char* name = GroupOrDefault(group);
    const QcoStatus checked = CheckGroup(instance, name);
    if (instance != nullptr) QcoSetLastClientErrorBool(instance, 0);
    if (checked != QcoCode::kOk) {
        if (instance != nullptr) QcoInst_SetLastError(instance, checked);
        return checked;
    }
    const QcoStatus status = PlatSess_GetSessionGroupCount(PlatOf(instance), name, count);
    QcoInst_SetLastError(instance, status);
    return status;
}

QcoStatus QcoLaunchLease(QcoInstance instance, const char* leaseJson) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoSetLastClientErrorBool(instance, 0);
    const QcoStatus status = leaseJson != nullptr ? WinIpc_LaunchLease(instance, leaseJson) : QcoCode::kBadArgument;
    QcoInst_SetLastError(instance, status);
    return status;
}

namespace {

ClientNetRecord* NetOf(QcoInstance instance) {
    CQCOAddr* address = instance != nullptr ? instance->address : nullptr;
    return address != nullptr && address->plat != nullptr ? &address->plat->net : nullptr;
}

template <typename Query>
QcoStatus AddressQuery(QcoInstance instance, Query query) {
    return qco::RunOnPart(instance, NetOf, query);
}

}  // namespace

QcoStatus QcoGetClientNetworkName(QcoInstance instance, char* buffer, std::uint32_t size, std::uint32_t* length) {
    return AddressQuery(instance,
                        [&](ClientNetRecord* net) { return GetClientNetworkName(net, buffer, size, length); });
}

QcoStatus QcoGetClientAddressCount(QcoInstance instance, std::uint32_t* count) {
    // A missing output is this entry's answer too, and is recorded as such.
    return AddressQuery(instance, [&](ClientNetRecord* net) {
        return count != nullptr ? ResolveClientAddresses(net, count) : QcoCode::kBadArgument;
    });
}

QcoStatus QcoGetClientAddress(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size,
                              std::uint32_t* length) {
    return AddressQuery(
        instance, [&](ClientNetRecord* net) { return GetClientAddressByIndex(net, index, buffer, size, length); });
}

// ---- The session object's own forms of the platform operations ----

namespace {

template <auto Operation, typename... Args>
QcoStatus ForwardTo(CQCOPlatSess* plat, Args... args) {
    return plat != nullptr ? Operation(plat, args...) : QcoCode::kNoInstance;
}

}  // namespace

QcoStatus CQCOSess::RemoveSession(std::uint64_t session) { return QcoSess_RemoveSession(instance, session); }
QcoStatus CQCOSess::SwitchTo(std::uint64_t session) { return QcoSess_SwitchTo(instance, session); }
QcoStatus CQCOSess::QueueEvent(std::uint64_t session, std::uint32_t code, const void* data, std::uint32_t size) {
    return ForwardTo<&PlatSess_QueueEvent>(plat, session, code, data, size);
}
QcoStatus CQCOSess::AddSession(std::uint64_t session, std::uint32_t engineId, std::uint32_t kind) {
    return ForwardTo<&PlatSess_AddSession>(plat, session, engineId, kind);
}
QcoStatus CQCOSess::ReattachById(const char* id) { return ForwardTo<&PlatSess_ReattachById>(plat, id); }
QcoStatus CQCOSess::CacheSession(const char* id) { return ForwardTo<&CacheSessionOnRelease>(plat, id); }
QcoStatus CQCOSess::DisconnectSessions(const char* group, std::uint64_t command) {
    return ForwardTo<&PlatSess_DisconnectSessions>(plat, group, command);
}
QcoStatus CQCOSess::LogoffSessions(const char* group, std::uint64_t command) {
    return ForwardTo<&PlatSess_LogoffSessions>(plat, group, command);
}
QcoStatus CQCOSess::OnSessionEvent(std::uint32_t code, const void* data, std::uint32_t size) {
    return ForwardTo<&PlatSess_OnSessionEvent>(plat, code, data, size);
}
QcoStatus CQCOSess::GetSessionGuid(std::uint64_t session, GUID* guid) {
    return ForwardTo<&PlatSess_GetSessionGuid>(plat, session, guid);
}
QcoStatus CQCOSess::GetEngineSessionId(std::uint64_t session, std::uint32_t* id) {
    return ForwardTo<&PlatSess_GetEngineSessionId>(plat, session, id);
}
QcoStatus CQCOSess::SetEngineSessionId(std::uint64_t session, std::uint32_t id) {
    return ForwardTo<&PlatSess_SetEngineSessionId>(plat, session, id);
}
QcoStatus CQCOSess::GetLaunchTag(std::uint64_t session, std::uint32_t* id) {
    return ForwardTo<&PlatSess_GetLaunchTag>(plat, session, id);
}
QcoStatus CQCOSess::SetLaunchTag(std::uint64_t session, std::uint32_t id) {
    return ForwardTo<&PlatSess_SetLaunchTag>(plat, session, id);
}
QcoStatus CQCOSess::GetCachedSessionCount(std::uint32_t* count) {
    return ForwardTo<&PlatSess_GetCachedSessionCount>(plat, count);
}
QcoStatus CQCOSess::GetPrimaryState(std::uint64_t session, std::uint32_t* state) {
    return ForwardTo<&PlatSess_GetPrimaryState>(plat, session, state);
}
QcoStatus CQCOSess::SetPrimaryState(std::uint64_t session, std::uint32_t state) {
    return ForwardTo<&PlatSess_SetPrimaryState>(plat, session, state);
}
QcoStatus CQCOSess::GetSecondaryState(std::uint64_t session, std::uint32_t* state) {
    return ForwardTo<&PlatSess_GetSecondaryState>(plat, session, state);
}
QcoStatus CQCOSess::SetSecondaryState(std::uint64_t session, std::uint32_t state) {
    return ForwardTo<&PlatSess_SetSecondaryState>(plat, session, state);
}
QcoStatus CQCOSess::GetSessionGroupCount(const char* group, std::uint32_t* count) {
    return ForwardTo<&PlatSess_GetSessionGroupCount>(plat, group, count);
}
QcoStatus CQCOSess::GetSerializedSize(std::uint32_t* size) {
    return ForwardTo<&PlatSess_GetSerializedSize>(plat, size);
}
QcoStatus CQCOSess::GetHeadlessSecurityFlags(std::uint32_t* flags) {
    return ForwardTo<&PlatSess_GetHeadlessSecurityFlags>(plat, flags);
}
QcoStatus CQCOSess::SetHeadlessSecurityFlags(std::uint32_t flags) {
    return ForwardTo<&PlatSess_SetHeadlessSecurityFlags>(plat, flags);
}
QcoStatus CQCOSess::GetHeadlessInterface(void** object) {
    return ForwardTo<&PlatSess_GetHeadlessInterface>(plat, object);
}
QcoStatus CQCOSess::GetSessionCount(std::uint32_t* count) { return ForwardTo<&PlatSess_GetSessionCount>(plat, count); }
QcoStatus CQCOSess::FindByEngineSessionId(std::uint32_t id, std::uint64_t* session) {
    return ForwardTo<&PlatSess_FindByEngineSessionId>(plat, id, session);
}
QcoStatus CQCOSess::FindByLaunchTag(std::uint32_t id, std::uint64_t* session) {
    return ForwardTo<&PlatSess_FindByLaunchTag>(plat, id, session);
}
QcoStatus CQCOSess::GetSessionHandleByIndex(std::uint32_t index, std::uint64_t* session) {
    return ForwardTo<&PlatSess_GetSessionHandleByIndex>(plat, index, session);
}
QcoStatus CQCOSess::GetEngineWindow(std::uint64_t session, std::uint64_t* window) {
    return ForwardTo<&PlatSess_GetEngineWindow>(plat, session, window);
}
QcoStatus CQCOSess::SetSessionWindow(std::uint64_t session, std::uint64_t window) {
    return ForwardTo<&PlatSess_SetSessionWindow>(plat, session, window);
}
QcoStatus CQCOSess::IsSessionAttached(const char* id, BOOL* answer) {
    return ForwardTo<&PlatSess_IsSessionAttached>(plat, id, answer);
}
QcoStatus CQCOSess::IsSessionDetached(const char* id, BOOL* answer) {
    return ForwardTo<&PlatSess_IsSessionDetached>(plat, id, answer);
}
QcoStatus CQCOSess::IsSessionRunning(const char* id, BOOL* answer) {
    return ForwardTo<&PlatSess_IsSessionRunning>(plat, id, answer);
}
QcoStatus CQCOSess::HasSession(std::uint64_t session, bool* present) {
    if (plat == nullptr) return QcoCode::kNoInstance;
    if (present != nullptr) *present = PlatSess_HasSession(plat, session) != 0;
    return QcoCode::kOk;
}
QcoStatus CQCOSess::Serialize(void* buffer, std::uint32_t size) {
    return ForwardTo<&PlatSess_Serialize>(plat, buffer, size);
}
QcoStatus CQCOSess::Deserialize(const void* buffer, std::uint32_t size) {
    return ForwardTo<&PlatSess_Deserialize>(plat, buffer, size);
}
QcoStatus CQCOSess::SetSessionId(const char* id) { return ForwardTo<&PlatSess_SetSessionId>(plat, id); }
QcoStatus CQCOSess::SetSessionGroupId(const char* group) { return ForwardTo<&PlatSess_SetSessionGroupId>(plat, group); }
QcoStatus CQCOSess::CacheOnRelease() { return ForwardTo<&PlatSess_CacheOnRelease>(plat); }
QcoStatus CQCOSess::ReattachOnLoad() { return ForwardTo<&PlatSess_ReattachOnLoad>(plat); }
