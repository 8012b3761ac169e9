#include "qco/platform/PendingLaunches.h"

#include "qco/QcoMem.h"
#include "qco/platform/EngineIpc.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/SdkEvents.h"
#include "runtime/Owners.h"

namespace {

struct PendingList {
    HANDLE mutex = nullptr;
    PendingLaunch* head = nullptr;
    std::uint32_t count = 0;
};

PendingList g_pending;

// Runs `work` with the list mutex held; the wait's status when the mutex cannot be taken.
template <typename Work>
QcoStatus Locked(Work work) {
    const MutexHold hold(g_pending.mutex, INFINITE);
    if (!hold.Owned()) return QcoCode::kLockTimeout;
    work();
    return QcoCode::kOk;
}

template <typename Match>
PendingLaunch* FindFirst(Match match) {
    PendingLaunch* found = nullptr;
    Locked([&] {
        for (PendingLaunch* record = g_pending.head; record != nullptr && found == nullptr; record = record->next) {
            if (match(*record)) found = record;
        }
    });
    return found;
}

// Unlinks and frees the records that match; the first one only unless `all`. True when one was removed.
template <typename Match>
bool RemoveMatching(Match match, bool all) {
    bool removed = false;
    Locked([&] {
        for (PendingLaunch** link = &g_pending.head; *link != nullptr;) {
            PendingLaunch* record = *link;
            if (!match(*record) || (removed && !all)) {
                link = &record->next;
                continue;
            }
            *link = record->next;
            QcoMem_Free(record);
            --g_pending.count;
            removed = true;
        }
    });
    return removed;
}

QcoStatus AddRecord(QcoInstance instance, std::uint32_t id, bool lease) {
    if (instance == nullptr || id == kNoEngineSession) return QcoCode::kBadArgument;
    PendingLaunch* record = WinIpc_NewPendingRecord(instance, lease ? kNoEngineSession : id);
    if (record == nullptr) return QcoCode::kNoMemory;
    record->leaseLaunchId = lease ? id : kNoEngineSession;
    const QcoStatus status = WinIpc_AppendPendingRecord(record);
    if (status != QcoCode::kOk) QcoMem_Free(record);
    return status;
}

}  // namespace

QcoStatus WinIpc_InitPendingLaunches() {
    if (g_pending.mutex != nullptr) return QcoCode::kOk;
    g_pending.mutex = ::CreateMutexA(nullptr, FALSE, nullptr);
    return g_pending.mutex != nullptr ? QcoCode::kOk : QcoCode::kNoInstance;
}

void WinIpc_TermPendingLaunches() {
    WinIpc_ClearPendingLaunches();
    if (g_pending.mutex != nullptr) ::CloseHandle(g_pending.mutex);
    g_pending.mutex = nullptr;
}

PendingLaunch* WinIpc_NewPendingRecord(QcoInstance instance, std::uint32_t engineSessionId) {
    if (instance == nullptr) return nullptr;
    auto* record = static_cast<PendingLaunch*>(QcoMem_Calloc(sizeof(PendingLaunch)));
    if (record == nullptr) return nullptr;
    record->instance = instance;
    record->engineSessionId = engineSessionId;
    record->leaseLaunchId = kNoEngineSession;
    return record;
}

QcoStatus WinIpc_AppendPendingRecord(PendingLaunch* record) {
    if (record == nullptr) return QcoCode::kBadArgument;
    if (record->instance == nullptr) return QcoCode::kNoInstance;
    return Locked([&] {
        record->next = nullptr;
        PendingLaunch** link = &g_pending.head;
        while (*link != nullptr) link = &(*link)->next;
        *link = record;
        ++g_pending.count;
    });
}

QcoStatus WinIpc_AddPendingLaunch(QcoInstance instance, std::uint32_t engineSessionId) {
    return AddRecord(instance, engineSessionId, false);
}

QcoStatus WinIpc_ClaimEngineSession(QcoInstance instance, std::uint32_t engineSessionId) {
    if (instance == nullptr || engineSessionId == kNoEngineSession) return QcoCode::kBadArgument;
    PendingLaunch* record = WinIpc_NewPendingRecord(instance, engineSessionId);
    if (record == nullptr) return QcoCode::kNoMemory;
    // The reconnect registry lives under the launch lock, which comes before the list's mutex: holding both, the
    // test and the insertion are one step for every other claim, launch and report.
    const CriticalSectionLock launch(EngineLaunchLock());
    bool owned = SdkEvt_FindRegistered(engineSessionId) != nullptr;
    const QcoStatus status = Locked([&] {
        for (PendingLaunch* r = g_pending.head; r != nullptr && !owned; r = r->next)
            owned = r->engineSessionId == engineSessionId;
        if (owned) return;
        PendingLaunch** link = &g_pending.head;
        while (*link != nullptr) link = &(*link)->next;
        *link = record;
        ++g_pending.count;
    });
    if (status != QcoCode::kOk || owned) QcoMem_Free(record);
    if (status != QcoCode::kOk) return status;
    return owned ? QcoCode::kSessionConnected : QcoCode::kOk;
}

QcoStatus WinIpc_AddPendingLeaseLaunch(QcoInstance instance, std::uint32_t leaseLaunchId) {
    return AddRecord(instance, leaseLaunchId, true);
}

QcoStatus WinIpc_RemovePendingLaunch(std::uint32_t engineSessionId) {
    const bool removed =
        RemoveMatching([&](const PendingLaunch& r) { return r.engineSessionId == engineSessionId; }, false);
    return removed ? QcoCode::kOk : 1;
}

QcoStatus WinIpc_RemovePendingForInstance(QcoInstance instance) {
    RemoveMatching([&](const PendingLaunch& r) { return r.instance == instance; }, true);
    return QcoCode::kOk;
}

QcoStatus WinIpc_ClearPendingLaunches() {
    RemoveMatching([](const PendingLaunch&) { return true; }, true);
    return QcoCode::kOk;
}

std::uint32_t WinIpc_GetPendingCount() {
    std::uint32_t count = 0;
    Locked([&] { count = g_pending.count; });
    return count;
}

PendingLaunch* WinIpc_FindPendingByEngineId(std::uint32_t engineSessionId) {
    return FindFirst([&](const PendingLaunch& r) { return r.engineSessionId == engineSessionId; });
}

PendingLaunch* WinIpc_FindPendingByLeaseId(std::uint32_t leaseLaunchId) {
    return FindFirst([&](const PendingLaunch& r) { return r.leaseLaunchId == leaseLaunchId; });
}

PendingLaunch* WinIpc_FindPendingByWindow(HWND window) {
    if (window == nullptr) return nullptr;
    const auto value = reinterpret_cast<std::uint64_t>(window);
    return FindFirst([&](const PendingLaunch& r) { return r.window == value; });
}

QcoInstance WinIpc_FindInstanceByEngineId(std::uint32_t engineSessionId) {
    QcoInstance instance = nullptr;
    Locked([&] {
        for (PendingLaunch* r = g_pending.head; r != nullptr && instance == nullptr; r = r->next) {
            if (r->engineSessionId == engineSessionId) instance = r->instance;
        }
    });
    // A session that the engine is reconnecting has left the list but still belongs to its control. The list's
    // mutex is let go first: the registry takes the launch lock, which comes before it.
    if (instance == nullptr) instance = SdkEvt_GetRegisteredInstance(engineSessionId);
    return instance;
}

QcoInstance WinIpc_FindInstanceByLeaseId(std::uint32_t leaseLaunchId) {
    QcoInstance instance = nullptr;
    Locked([&] {
        for (PendingLaunch* r = g_pending.head; r != nullptr && instance == nullptr; r = r->next) {
            if (r->leaseLaunchId == leaseLaunchId) instance = r->instance;
        }
    });
    return instance;
}

QcoInstance WinIpc_FindControlByWindow(HWND window) {
    if (window == nullptr) return nullptr;
    const auto value = reinterpret_cast<std::uint64_t>(window);
    QcoInstance instance = nullptr;
    Locked([&] {
        for (PendingLaunch* r = g_pending.head; r != nullptr && instance == nullptr; r = r->next) {
            if (r->window == value) instance = r->instance;
        }
    });
    return instance;
}

QcoStatus WinIpc_SetSessionWindow(std::uint32_t engineSessionId, HWND window) {
    if (engineSessionId == kNoEngineSession) return QcoCode::kBadArgument;
    bool found = false;
    const QcoStatus status = Locked([&] {
        for (PendingLaunch* r = g_pending.head; r != nullptr && !found; r = r->next) {
            if (r->engineSessionId != engineSessionId) continue;
            r->window = reinterpret_cast<std::uint64_t>(window);
            found = true;
        }
    });
    if (status != QcoCode::kOk) return status;
    return found ? QcoCode::kOk : 1;
}

QcoInstance WinIpc_SetEngineIdByLeaseId(std::uint32_t engineSessionId, std::uint32_t leaseLaunchId) {
    QcoInstance instance = nullptr;
    Locked([&] {
        for (PendingLaunch* r = g_pending.head; r != nullptr && instance == nullptr; r = r->next) {
            if (r->leaseLaunchId != leaseLaunchId) continue;
            r->engineSessionId = engineSessionId;
            instance = r->instance;
        }
    });
    return instance;
}
