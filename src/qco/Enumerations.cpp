#include "qco/Enumerations.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "imports/JCMSDK.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/platform/HostEnv.h"
#include "qco/platform/NameModule.h"
#include "qco/platform/QcoMutex.h"
#include "runtime/Format.h"

namespace {

constexpr DWORD kListWaitMs = 2000;
constexpr std::uint32_t kSessionIdTextChars = 20;  // "%u" of a 32-bit id, with room to spare

QcoEnumList* ListOf(QcoInstance instance) { return instance != nullptr ? QcoInst_GetEnumList(instance) : nullptr; }

bool ValidArray(const QcoNameArray* array) { return array != nullptr && array->tag == kNameArrayTag; }

// Holds the list lock for a scope; `status` tells whether it was obtained.
class ListLock {
public:
    explicit ListLock(QcoEnumList* list) : list_(list), status_(QcoMutexWait(list->lock, kListWaitMs)) {}
    ~ListLock() { Release(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

    QcoStatus Status() const { return status_; }
    void Release() {
        if (status_ == QcoCode::kOk) QcoMutexRelease(list_->lock);
        status_ = QcoCode::kLockTimeout;
    }

private:
    QcoEnumList* list_;
    QcoStatus status_;
};

QcoEnumNode* FindNode(QcoEnumList* list, std::uint32_t handle) {
    for (QcoEnumNode* node = list->first; node != nullptr; node = node->next)
        if (node->handle == handle) return node;
    return nullptr;
}

// The array registered under a handle: 11 without list or node, the lock's status when it cannot be taken.
QcoStatus FindArray(QcoInstance instance, std::uint32_t handle, QcoNameArray** array) {
    QcoEnumList* list = ListOf(instance);
    if (list == nullptr) return QcoCode::kNoInstance;
    const ListLock lock(list);
    if (lock.Status() != QcoCode::kOk) return lock.Status();
    QcoEnumNode* node = FindNode(list, handle);
    if (node == nullptr) return QcoCode::kNoInstance;
    *array = node->array;
    return QcoCode::kOk;
}

using ArrayBuilder = QcoStatus (*)(QcoInstance, QcoNameArray**);

// Builds one list and registers it; the array is freed when the registration fails.
QcoStatus Enumerate(QcoInstance instance, std::uint32_t* handle, ArrayBuilder build) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetLastClientError(instance, 0);
    QcoStatus status = QcoCode::kOk;
    if (handle == nullptr) {
        status = QcoCode::kBadArgument;
    } else {
        QcoNameArray* array = nullptr;
        status = build(instance, &array);
        if (status == QcoCode::kOk) {
            status = QcoEnum_AddHandle(instance, array, handle);
            if (status != QcoCode::kOk) QcoArray_Free(instance, array);
        }
    }
    QcoInst_SetLastError(instance, status);
    return status;
}

QcoStatus BuildNameArray(QcoInstance instance, std::uint32_t kind, QcoNameArray** array);

QcoStatus Recorded(QcoInstance instance, QcoStatus status) {
    QcoInst_SetLastError(instance, status);
    return status;
}

}  // namespace

// ---- The list ----

QcoEnumList* QcoEnum_CreateList(QcoInstance) {
    auto* list = static_cast<QcoEnumList*>(QcoMem_Calloc(sizeof(QcoEnumList)));
    if (list == nullptr) return nullptr;
    list->header = qco::kEnumListHeader;
    list->nextHandle = 1;
    list->lock = QcoMutexCreate();
    if (list->lock == nullptr) {
        QcoMem_Free(list);
        return nullptr;
    }
    return list;
}

std::uint32_t QcoEnum_DestroyList(QcoInstance instance) {
    QcoEnumList* list = ListOf(instance);
    if (list == nullptr) return 0;
    {
        // The list goes with its instance whether or not the lock comes within its bound: nothing can reach the
        // nodes once the record is freed, so they are freed too rather than left behind.
        const ListLock lock(list);
        QcoEnumNode* node = list->first;
        list->first = nullptr;
        list->last = nullptr;
        list->count = 0;
        while (node != nullptr) {
            QcoEnumNode* next = node->next;
            QcoArray_Free(instance, node->array);
            QcoMem_Free(node);
            node = next;
        }
    }
    QcoMutexClose(list->lock);
    QcoMem_Free(list);
    instance->enumList = nullptr;
    return 1;
}

QcoStatus QcoEnum_AddHandle(QcoInstance instance, QcoNameArray* array, std::uint32_t* handle) {
    QcoEnumList* list = ListOf(instance);
    if (list == nullptr) return QcoCode::kNoInstance;
    if (array == nullptr || handle == nullptr) return QcoCode::kBadArgument;
    // A number once given is spent, also when its registration fails, so it is taken before the lock's wait; taking
    // it in one step keeps two registrations at once from sharing it.
    const std::uint32_t number = std::atomic_ref<std::uint32_t>(list->nextHandle).fetch_add(1);
    if (number == 0) return QcoCode::kNoMemory;
    auto* node = static_cast<QcoEnumNode*>(QcoMem_Calloc(sizeof(QcoEnumNode)));
    if (node == nullptr) return QcoCode::kNoMemory;
    node->handle = number;
    node->array = array;

    const ListLock lock(list);
    if (lock.Status() != QcoCode::kOk) {
        QcoMem_Free(node);
        return lock.Status();
    }
    node->previous = list->last;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    ++list->count;
    *handle = number;
    return QcoCode::kOk;
}

std::uint32_t QcoEnum_GetNextHandle(const QcoEnumList* list) { return list != nullptr ? list->nextHandle : 0; }
void QcoEnum_SetNextHandle(QcoEnumList* list, std::uint32_t value) {
    if (list != nullptr) list->nextHandle = value;
}
std::uint32_t QcoEnum_GetCount(const QcoEnumList* list) { return list != nullptr ? list->count : 0; }
void QcoEnum_SetCount(QcoEnumList* list, std::uint32_t value) {
    if (list != nullptr) list->count = value;
}
QcoEnumNode* QcoEnum_GetFirst(const QcoEnumList* list) { return list != nullptr ? list->first : nullptr; }
void QcoEnum_SetFirst(QcoEnumList* list, QcoEnumNode* node) {
    if (list != nullptr) list->first = node;
}
QcoEnumNode* QcoEnum_GetLast(const QcoEnumList* list) { return list != nullptr ? list->last : nullptr; }
void QcoEnum_SetLast(QcoEnumList* list, QcoEnumNode* node) {
    if (list != nullptr) list->last = node;
}
HANDLE QcoEnum_GetLock(const QcoEnumList* list) { return list != nullptr ? list->lock : nullptr; }

// ---- Typed name arrays ----

QcoStatus QcoArray_FromMultiString(QcoInstance, const char* names, QcoNameArray** array) {
    if (names == nullptr || array == nullptr) return QcoCode::kBadArgument;
    std::uint32_t count = 0;
    std::uint64_t textSize = 0;
    for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
        ++count;
        textSize += std::strlen(name) + 1;
    }
    const std::uint64_t tableSize = std::uint64_t{count} * sizeof(char*);
    const std::uint64_t total = sizeof(QcoNameArray) + tableSize + textSize;
    auto* block = static_cast<std::uint8_t*>(QcoMem_Calloc(static_cast<std::size_t>(total)));
    if (block == nullptr) return QcoCode::kNoMemory;
    auto* head = reinterpret_cast<QcoNameArray*>(block);
    *head = QcoNameArray{
        total, 1, kNameArrayTag, count, tableSize, sizeof(QcoNameArray), textSize, sizeof(QcoNameArray) + tableSize};
    auto** table = reinterpret_cast<char**>(block + head->tableOffset);
    char* text = reinterpret_cast<char*>(block + head->textOffset);
    std::uint32_t i = 0;
    for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
        const std::size_t length = std::strlen(name) + 1;
        std::memcpy(text, name, length);
        table[i++] = text;
        text += length;
    }
    *array = head;
    return QcoCode::kOk;
}

QcoStatus QcoArray_GetCount(QcoInstance, const QcoNameArray* array, std::uint32_t* count) {
    if (!ValidArray(array) || count == nullptr) return QcoCode::kBadArgument;
    *count = array->count;
    return QcoCode::kOk;
}

QcoStatus QcoArray_GetName(QcoInstance, const QcoNameArray* array, std::uint32_t index, const char** name) {
    if (!ValidArray(array) || name == nullptr || index >= array->count) return QcoCode::kBadArgument;
    const auto* block = reinterpret_cast<const std::uint8_t*>(array);
    const auto* table = reinterpret_cast<const char* const*>(block + array->tableOffset);
    *name = table[index];
    return QcoCode::kOk;
}

QcoStatus QcoArray_Free(QcoInstance, QcoNameArray* array) {
    if (!ValidArray(array)) return QcoCode::kBadArgument;
    QcoMem_Free(array);
    return QcoCode::kOk;
}

// ---- Building the lists ----

QcoStatus QcoEnum_BuildServerArray(QcoInstance instance, QcoNameArray** array) {
    return array != nullptr ? QcoEnum_BuildNameArray(instance, kEnumServers, array) : QcoCode::kBadArgument;
}

QcoStatus QcoEnum_BuildApplicationArray(QcoInstance instance, QcoNameArray** array) {
    return array != nullptr ? QcoEnum_BuildNameArray(instance, kEnumApplications, array) : QcoCode::kBadArgument;
}

QcoStatus QcoEnum_BuildFarmArray(QcoInstance instance, QcoNameArray** array) {
    return array != nullptr ? QcoEnum_BuildNameArray(instance, kEnumFarms, array) : QcoCode::kBadArgument;
}

QcoStatus QcoEnum_BuildJcmSessionArray(QcoInstance instance, QcoNameArray** array) {
    if (instance == nullptr || array == nullptr) return QcoCode::kBadArgument;
    return QcoEnum_BuildEngineSessionArray(instance, array);
}

QcoStatus QcoEnum_BuildEngineSessionArray(QcoInstance instance, QcoNameArray** array) {
    std::uint32_t count = 0;
    JcmSession* sessions = nullptr;
    const std::uint32_t result = JCMEnumerateSessions(&count, &sessions);
    struct GiveBack {
        std::uint32_t count;
        JcmSession* sessions;
        ~GiveBack() {
            if (sessions != nullptr) JCMFreeQELSession(count, sessions);
        }
    } const giveBack{count, sessions};
    if (result != JcmResult::kOk) return QcoCode::kEngineNotReady;
    if (count == 0 || sessions == nullptr) return QcoCode::kNoEngineSessions;

    auto* names = static_cast<char*>(QcoMem_Calloc(std::size_t{count} * kSessionIdTextChars + 1));
    if (names == nullptr) return QcoCode::kNoMemory;
    char* at = names;
    for (std::uint32_t i = 0; i < count; ++i) {
        const int length = FormatBounded(std::span<char>(at, kSessionIdTextChars), "%u", sessions[i].sessionId);
        at += length > 0 ? length + 1 : 0;
    }
    const QcoStatus status = QcoArray_FromMultiString(instance, names, array);
    QcoMem_Free(names);
    return status;
}

QcoStatus QcoEnum_BuildNameArray(QcoInstance instance, std::uint32_t kind, QcoNameArray** array) {
    try {
        return BuildNameArray(instance, kind, array);
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
}

namespace {

QcoStatus BuildNameArray(QcoInstance instance, std::uint32_t kind, QcoNameArray** array) {
    std::uint32_t size = 0;
    BrowseCfg_GetTransportDriverSize(instance, &size);
    auto* transportText = static_cast<char*>(QcoMem_Calloc(size > 0 ? size : 1));
    if (transportText == nullptr) return QcoCode::kNoMemory;
    struct FreeText {
        char* text;
        ~FreeText() { QcoMem_Free(text); }
    } const owned{transportText};

    std::uint32_t transport = 0;
    std::uint32_t protocol = 0;
    if (BrowseCfg_GetTransportDriver(instance, transportText, size > 0 ? size : 1, &transport) != QcoCode::kOk ||
        BrowseCfg_GetBrowserProtocol(instance, transport, &protocol) != QcoCode::kOk)
        return QcoCode::kBadArgument;

    VlmModuleRecord module{};
    if (const QcoStatus loaded =
            BrowseCfg_LoadNameModule(instance, kNameModuleEnumerator, transportText, protocol, &module);
        loaded != QcoCode::kOk)
        return loaded;

    QcoStatus status = QcoEnum_ConfigureNameModule(instance, &module, transport, protocol);
    const bool configured = status == QcoCode::kOk;
    if (configured) {
        static constexpr std::uint32_t kKinds[] = {NameKind::kServers, NameKind::kApplications, NameKind::kFarms};
        NameEnumRequest request{};
        request.kind = kKinds[kind <= kEnumFarms ? kind : kEnumServers];
        std::uint16_t requestSize = sizeof request;
        const std::uint32_t answer = VlmModule_CallEntry(&module, NameModuleEntry::kEnumerate, &request, &requestSize);
        if (answer != 0) {
            QcoInst_SetLastClientError(instance, answer);
            status = QcoCode::kEnumerationModuleFailed;
        } else {
            status = QcoArray_FromMultiString(instance, request.names != nullptr ? request.names : "", array);
            VlmModule_CallEntry(&module, NameModuleEntry::kFreeResult, &request, &requestSize);
            QcoInst_SetLastClientError(instance, answer);
        }
    }
    if (configured) BrowseCfg_QueryNameModule(instance, &module);
    BrowseCfg_UnloadNameModule(instance, &module);
    return status;
}

}  // namespace

// ---- The control methods ----

QcoStatus QcoEnumerateServers(QcoInstance instance, std::uint32_t* handle) {
    return Enumerate(instance, handle, QcoEnum_BuildServerArray);
}

QcoStatus QcoEnumerateApplications(QcoInstance instance, std::uint32_t* handle) {
    return Enumerate(instance, handle, QcoEnum_BuildApplicationArray);
}

QcoStatus QcoEnumerateFarms(QcoInstance instance, std::uint32_t* handle) {
    return Enumerate(instance, handle, QcoEnum_BuildFarmArray);
}

QcoStatus QcoEnumerateJcmSessions(QcoInstance instance, std::uint32_t* handle) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (IsLiveMonitoringAllowed() == 0) return Recorded(instance, QcoCode::kLiveMonitoringDenied);
    QcoInst_SetLastClientError(instance, 0);
    if (handle == nullptr) return Recorded(instance, QcoCode::kBadArgument);
    QcoNameArray* array = nullptr;
    QcoStatus status = QcoEnum_BuildJcmSessionArray(instance, &array);
    if (status != QcoCode::kOk) return Recorded(instance, status);
    status = QcoEnum_AddHandle(instance, array, handle);
    if (status != QcoCode::kOk) {
        QcoArray_Free(instance, array);
        *handle = 0;
    }
    return Recorded(instance, status);
}

QcoStatus QcoGetEnumNameCount(QcoInstance instance, std::uint32_t handle, std::uint32_t* count) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetLastClientError(instance, 0);
    if (handle == 0 || count == nullptr) return Recorded(instance, QcoCode::kBadArgument);
    QcoNameArray* array = nullptr;
    QcoStatus status = FindArray(instance, handle, &array);
    if (status == QcoCode::kOk) status = QcoArray_GetCount(instance, array, count);
    return Recorded(instance, status);
}

QcoStatus QcoGetEnumNameByIndex(QcoInstance instance, std::uint32_t handle, std::uint32_t index, const char** name) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetLastClientError(instance, 0);
    if (handle == 0 || name == nullptr) return Recorded(instance, QcoCode::kBadArgument);
    QcoNameArray* array = nullptr;
    QcoStatus status = FindArray(instance, handle, &array);
    if (status == QcoCode::kOk) status = QcoArray_GetName(instance, array, index, name);
    return Recorded(instance, status);
}

QcoStatus QcoCloseEnumHandle(QcoInstance instance, std::uint32_t handle) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_SetLastClientError(instance, 0);
    if (handle == 0) return Recorded(instance, QcoCode::kBadArgument);
    QcoEnumList* list = ListOf(instance);
    QcoNameArray* array = nullptr;
    if (const QcoStatus found = FindArray(instance, handle, &array); found != QcoCode::kOk)
        return Recorded(instance, found);

    const ListLock lock(list);
    if (lock.Status() != QcoCode::kOk) return Recorded(instance, lock.Status());
    QcoEnumNode* node = FindNode(list, handle);
    if (node == nullptr) return Recorded(instance, QcoCode::kNoInstance);
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        list->first = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        list->last = node->previous;
    const QcoStatus status = QcoArray_Free(instance, node->array);
    QcoMem_Free(node);
    --list->count;
    return Recorded(instance, status);
}
