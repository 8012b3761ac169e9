#include "qco/platform/PlatSess.h"

#include <windows.h>

#include <cstring>

#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/QcoNotify.h"
#include "qco/window/QcoWnd.h"

namespace {

constexpr std::uint32_t kNoId = 0xFFFFFFFF;
constexpr std::uint32_t kSnapshotOfSession = 3;

volatile LONG g_connectedCount = 0;
volatile LONG g_runningCount = 0;

PlatSessRecord* FirstRecord(CQCOPlatSess* plat) {
    return plat != nullptr && plat->sessions != nullptr ? static_cast<PlatSessRecord*>(plat->sessions->first) : nullptr;
}

PlatSessRecord* FindRecord(CQCOPlatSess* plat, std::uint64_t handle) {
    if (handle == 0) return nullptr;
    for (PlatSessRecord* record = FirstRecord(plat); record != nullptr; record = record->next) {
        if (record->handle == handle) return record;
    }
    return nullptr;
}

void FreeQueue(PlatSessQueue* queue) {
    if (queue == nullptr) return;
    for (PlatSessEvent* event = queue->first; event != nullptr;) {
        PlatSessEvent* next = event->next;
        QcoMem_Free(event->data);
        QcoMem_Free(event);
        event = next;
    }
    QcoMem_Free(queue);
}

void FreeRecord(PlatSessRecord* record) {
    FreeQueue(record->queue);
    QcoMem_Free(record->savedState);
    QcoMem_Free(record);
}

QcoStatus Append(PlatSessQueue* queue, std::uint32_t code, const void* data, std::uint32_t size) {
    auto* event = static_cast<PlatSessEvent*>(QcoMem_Calloc(sizeof(PlatSessEvent)));
    if (event == nullptr) return QcoCode::kNoMemory;
    event->size = sizeof(PlatSessEvent);
    event->version = 1;
    event->code = code;
    if (data != nullptr && size > 0) {
        event->data = QcoMem_Alloc(size);
        if (event->data == nullptr) {
            QcoMem_Free(event);
            return QcoCode::kNoMemory;
        }
        std::memcpy(event->data, data, size);
        event->dataSize = size;
    }
    if (queue->last != nullptr) {
        queue->last->next = event;
    } else {
        queue->first = event;
    }
    queue->last = event;
    ++queue->count;
    return QcoCode::kOk;
}

template <typename Field>
QcoStatus GetField(CQCOPlatSess* plat, std::uint64_t handle, Field PlatSessRecord::*field, Field* out) {
    if (out == nullptr) return QcoCode::kBadArgument;
    if (plat == nullptr || plat->sessions == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(plat);
    PlatSessRecord* record = FindRecord(plat, handle);
    if (record == nullptr) return QcoCode::kNoSuchSession;
    *out = record->*field;
    return QcoCode::kOk;
}

QcoStatus FindBy(CQCOPlatSess* plat, std::uint32_t PlatSessRecord::*field, std::uint32_t id, std::uint64_t* out) {
    if (id == kNoId || out == nullptr) return QcoCode::kBadArgument;
    const PlatSessLock lock(plat);
    for (PlatSessRecord* record = FirstRecord(plat); record != nullptr; record = record->next) {
        if (record->*field == id) {
            *out = record->handle;
            return QcoCode::kOk;
        }
    }
    return QcoCode::kNoInstance;
}

QcoStatus SetState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t PlatSessRecord::*field, std::uint32_t state,
                   volatile LONG& count, std::uint32_t blocker) {
    if (handle == 0) return QcoCode::kBadArgument;
    const PlatSessLock lock(plat);
    PlatSessRecord* record = FindRecord(plat, handle);
    if (record == nullptr) return QcoCode::kNoSuchSession;
    if (state != record->*field) ::InterlockedExchangeAdd(&count, state == 0 ? -1 : 1);
    record->*field = state;
    if (state == 1) {
        QcoSetConnectBlocker(plat->instance, blocker);
    } else {
        QcoInst_ClearStateFlags(plat->instance, blocker);
    }
    return QcoCode::kOk;
}

}  // namespace

CQCOPlatSess::CQCOPlatSess(QcoInstance owner) : instance(owner) { ::InitializeCriticalSection(&lock); }

CQCOPlatSess::~CQCOPlatSess() {
    PlatSess_Destroy(this);
    if (restoredLaunchData != nullptr) {
        QcoMem_Zero(restoredLaunchData, restoredLaunchSize);
        QcoMem_Free(restoredLaunchData);
    }
    if (restoredTexts != nullptr) {
        QcoMem_Zero(restoredTexts, sizeof *restoredTexts);
        QcoMem_Free(restoredTexts);
    }
    ::DeleteCriticalSection(&lock);
}

QcoStatus PlatSess_CreateLists(CQCOPlatSess* plat) {
    if (plat == nullptr) return QcoCode::kNoInstance;
    plat->sessions = static_cast<PlatSessList*>(QcoMem_Calloc(sizeof(PlatSessList)));
    plat->groups = static_cast<PlatSessList*>(QcoMem_Calloc(sizeof(PlatSessList)));
    if (plat->sessions != nullptr) plat->sessions->instance = plat->instance;
    if (plat->groups != nullptr) plat->groups->instance = plat->instance;
    return plat->sessions != nullptr && plat->groups != nullptr ? QcoCode::kOk : QcoCode::kNoMemory;
}

QcoStatus PlatSess_Destroy(CQCOPlatSess* plat) {
    if (plat == nullptr) return QcoCode::kOk;
    PlatSess_ForgetGroupOperations(plat);
    const PlatSessLock lock(plat);
    for (PlatSessRecord* record = FirstRecord(plat); record != nullptr;) {
        PlatSessRecord* next = record->next;
        // A record that goes away no longer counts as connected or running.
        if (record->connected != 0) ::InterlockedDecrement(&g_connectedCount);
        if (record->running != 0) ::InterlockedDecrement(&g_runningCount);
        FreeRecord(record);
        record = next;
    }
    QcoMem_Free(plat->sessions);
    QcoMem_Free(plat->groups);
    plat->sessions = nullptr;
    plat->groups = nullptr;
    return QcoCode::kOk;
}

QcoStatus PlatSess_AddSession(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t engineId, std::uint32_t kind) {
    if (plat == nullptr || plat->sessions == nullptr) return QcoCode::kNoInstance;
    auto* record = static_cast<PlatSessRecord*>(QcoMem_Calloc(sizeof(PlatSessRecord)));
    auto* queue = static_cast<PlatSessQueue*>(QcoMem_Calloc(sizeof(PlatSessQueue)));
    if (record == nullptr || queue == nullptr) {
        QcoMem_Free(record);
        QcoMem_Free(queue);
        return QcoCode::kNoMemory;
    }
    record->size = sizeof(PlatSessRecord);
    record->version = 1;
    record->handle = handle;
    record->engineSessionId = engineId;
    record->launchTag = kNoId;
    record->instance = plat->instance;
    record->kind = kind;
    record->queue = queue;
    const PlatSessLock lock(plat);
    PlatSessList_Append(plat->sessions, record);
    return QcoCode::kOk;
}

QcoStatus PlatSess_RemoveSession(CQCOPlatSess* plat, std::uint64_t handle) {
    if (plat == nullptr || plat->sessions == nullptr) return QcoCode::kNoInstance;
    if (handle == 0) return QcoCode::kNoSuchSession;
    const PlatSessLock lock(plat);
    PlatSessList* list = plat->sessions;
    PlatSessRecord* previous = nullptr;
    for (auto* record = static_cast<PlatSessRecord*>(list->first); record != nullptr; record = record->next) {
        if (record->handle != handle) {
            previous = record;
            continue;
        }
        PlatSessList_Unlink(list, previous, record);
        if (record->connected != 0) ::InterlockedDecrement(&g_connectedCount);
        if (record->running != 0) ::InterlockedDecrement(&g_runningCount);
        FreeRecord(record);
        return QcoCode::kOk;
    }
    return QcoCode::kNoSuchSession;
}

std::uint32_t PlatSess_HasSession(CQCOPlatSess* plat, std::uint64_t handle) {
    const PlatSessLock lock(plat);
    return FindRecord(plat, handle) != nullptr ? 1 : 0;
}

QcoStatus PlatSess_GetSessionCount(CQCOPlatSess* plat, std::uint32_t* count) {
    if (count == nullptr) return QcoCode::kBadArgument;
    if (plat == nullptr || plat->sessions == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(plat);
    *count = plat->sessions->count;
    return QcoCode::kOk;
}

QcoStatus PlatSess_GetSessionHandleByIndex(CQCOPlatSess* plat, std::uint32_t index, std::uint64_t* handle) {
    if (handle == nullptr) return QcoCode::kBadArgument;
    if (plat == nullptr || plat->sessions == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(plat);
    if (index >= plat->sessions->count) return QcoCode::kBadPropertyId;
    PlatSessRecord* record = FirstRecord(plat);
    for (std::uint32_t i = 0; i < index && record != nullptr; ++i) record = record->next;
    if (record == nullptr) return QcoCode::kBadPropertyId;
    *handle = record->handle;
    return QcoCode::kOk;
}

QcoStatus PlatSess_FindByEngineSessionId(CQCOPlatSess* plat, std::uint32_t id, std::uint64_t* handle) {
    return FindBy(plat, &PlatSessRecord::engineSessionId, id, handle);
}

QcoStatus PlatSess_FindByLaunchTag(CQCOPlatSess* plat, std::uint32_t id, std::uint64_t* handle) {
    return FindBy(plat, &PlatSessRecord::launchTag, id, handle);
}

QcoStatus PlatSess_GetEngineSessionId(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t* id) {
    if (id != nullptr) *id = kNoId;
    return GetField(plat, handle, &PlatSessRecord::engineSessionId, id);
}

QcoStatus PlatSess_GetLaunchTag(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t* id) {
    if (id != nullptr) *id = kNoId;
    return GetField(plat, handle, &PlatSessRecord::launchTag, id);
}

QcoStatus PlatSess_SetEngineSessionId(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t id) {
    if (id == kNoId) return QcoCode::kBadArgument;
    if (plat == nullptr || plat->sessions == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(plat);
    PlatSessRecord* record = FindRecord(plat, handle);
    if (record == nullptr) return QcoCode::kNoSuchSession;
    record->engineSessionId = id;
    return QcoCode::kOk;
}

QcoStatus PlatSess_SetLaunchTag(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t id) {
    if (id == kNoId) return QcoCode::kBadArgument;
    if (plat == nullptr || plat->sessions == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(plat);
    PlatSessRecord* record = FindRecord(plat, handle);
    if (record == nullptr) return QcoCode::kNoSuchSession;
    record->launchTag = id;
    return QcoCode::kOk;
}

QcoStatus PlatSess_GetPrimaryState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t* state) {
    return GetField(plat, handle, &PlatSessRecord::connected, state);
}

QcoStatus PlatSess_GetSecondaryState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t* state) {
    return GetField(plat, handle, &PlatSessRecord::running, state);
}

QcoStatus PlatSess_SetPrimaryState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t state) {
    return SetState(plat, handle, &PlatSessRecord::connected, state, g_connectedCount, qco::kBlockConnected);
}

QcoStatus PlatSess_SetSecondaryState(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t state) {
    return SetState(plat, handle, &PlatSessRecord::running, state, g_runningCount, qco::kBlockLaunching);
}

QcoStatus PlatSess_GetEngineWindow(CQCOPlatSess* plat, std::uint64_t handle, std::uint64_t* window) {
    return GetField(plat, handle, &PlatSessRecord::engineWindow, window);
}

QcoStatus PlatSess_SetSessionWindow(CQCOPlatSess* plat, std::uint64_t handle, std::uint64_t window) {
    if (plat == nullptr || plat->sessions == nullptr) return QcoCode::kNoInstance;
    {
        const PlatSessLock lock(plat);
        PlatSessRecord* record = FindRecord(plat, handle);
        if (record == nullptr) return QcoCode::kNoSuchSession;
        record->engineWindow = window;
    }
    if (window != 0) QcoWnd_SetInstanceProp(reinterpret_cast<HWND>(window), plat->instance);
    return QcoCode::kOk;
}

QcoStatus PlatSess_QueueEvent(CQCOPlatSess* plat, std::uint64_t handle, std::uint32_t code, const void* data,
                              std::uint32_t size) {
    const PlatSessLock lock(plat);
    PlatSessRecord* record = FindRecord(plat, handle);
    if (record == nullptr) return QcoCode::kNoSuchSession;
    if (record->queue == nullptr) return QcoCode::kOk;
    return Append(record->queue, code, data, size);
}

QcoStatus PlatSess_FlushEventQueue(CQCOPlatSess* plat, std::uint64_t handle) {
    if (plat == nullptr) return QcoCode::kOk;
    // Delivered under the lock, so that an event routed meanwhile cannot overtake those that waited; a delivered
    // event may queue or switch again on this thread.
    const PlatSessLock lock(plat);
    PlatSessRecord* record = FindRecord(plat, handle);
    if (record == nullptr || record->queue == nullptr) return QcoCode::kOk;
    // Off the record first: a delivered event may queue or switch again.
    PlatSessEvent* event = record->queue->first;
    *record->queue = PlatSessQueue{};
    while (event != nullptr) {
        PlatSessEvent* next = event->next;
        QcoInst_FireEventData(plat->instance, event->code, event->data, event->dataSize);
        QcoMem_Free(event->data);
        QcoMem_Free(event);
        event = next;
    }
    return QcoCode::kOk;
}

QcoStatus PlatSess_SnapshotSessions(CQCOPlatSess* plat, std::uint64_t target, std::uint64_t current) {
    if (plat == nullptr) return QcoCode::kNoInstance;
    const PlatSessLock lock(plat);
    PlatSessRecord* to = FindRecord(plat, target);
    if (to == nullptr) return QcoCode::kNoSuchSession;
    const QcoInstance instance = plat->instance;

    // Without a current record (the first launch, a removal) the pending notifications stay where they are, so
    // that none of them is lost.
    if (PlatSessRecord* from = FindRecord(plat, current)) {
        std::uint32_t size = 0;
        if (QcoInst_GetSnapshotSize(instance, kSnapshotOfSession, &size) == QcoCode::kOk && size > 0) {
            void* image = QcoMem_Alloc(size);
            if (image == nullptr) return QcoCode::kNoMemory;
            std::uint32_t written = 0;
            if (QcoInst_WriteSnapshot(instance, kSnapshotOfSession, image, size, &written) == QcoCode::kOk) {
                QcoMem_Free(from->savedState);
                from->savedState = image;
                from->savedStateSize = written;
            } else {
                QcoMem_Free(image);
            }
        }
        QcoNotify_KillTimer(instance);
        std::uint32_t code = 0;
        void* data = nullptr;
        std::uint32_t dataSize = 0;
        while (QcoNotify_Pop(instance, &code, &data, &dataSize) == QcoCode::kOk) {
            if (from->queue != nullptr) Append(from->queue, code, data, dataSize);
            QcoMem_Free(data);
            data = nullptr;
        }
    }
    if (to->savedState != nullptr) QcoInst_RestoreSnapshot(instance, to->savedState, to->savedStateSize);
    return QcoCode::kOk;
}

std::uint32_t PlatSess_GetConnectedCount() { return static_cast<std::uint32_t>(g_connectedCount); }
std::uint32_t PlatSess_GetRunningCount() { return static_cast<std::uint32_t>(g_runningCount); }
