#include "qco/QcoNotify.h"

#include <cstring>
#include <vector>

#include "qco/ListField.h"
#include "qco/PropertyTable.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/QcoTimer.h"
#include "qco/platform/QcoMutex.h"
#include "qco/window/HostCallbacks.h"
#include "runtime/ByteReader.h"
#include "runtime/Trace.h"

namespace {

constexpr DWORD kLockWaitMs = 2000;
constexpr std::uint32_t kDispatchIntervalMs = 10;
constexpr std::uint32_t kImageHeaderSize = sizeof(QcoNotifyListImage);
constexpr std::uint32_t kEntrySize = sizeof(QcoNotifyEntryImage);

QcoNotifyList* List(QcoInstance instance) { return QcoInst_GetNotifyList(instance); }

QcoMutexHold LockList(QcoNotifyList* list) { return {list != nullptr ? list->lock : nullptr, kLockWaitMs}; }

void FreeRecord(QcoNotification* record) {
    if (record->data != nullptr) QcoMem_Free(record->data);
    QcoMem_Free(record);
}

// Makes one record with a private copy of the data.
QcoStatus MakeRecord(std::uint32_t code, const void* data, std::uint32_t size, QcoNotification** out) {
    void* copy = nullptr;
    if (size > 0) {
        if (data == nullptr) return QcoCode::kBadArgument;
        copy = QcoMem_Alloc(size);
        if (copy == nullptr) return QcoCode::kNoMemory;
        std::memcpy(copy, data, size);
    }
    auto* record = static_cast<QcoNotification*>(QcoMem_Calloc(sizeof(QcoNotification)));
    if (record == nullptr) {
        if (copy != nullptr) QcoMem_Free(copy);
        return QcoCode::kNoMemory;
    }
    record->code = code;
    record->size = size;
    record->data = copy;
    *out = record;
    return QcoCode::kOk;
}

QcoStatus Append(QcoInstance instance, QcoNotification* record) {
    QcoNotifyList* list = List(instance);
    const QcoMutexHold lock = LockList(list);
    if (!lock.Held()) return lock.Result();
    if (list->tail != nullptr)
        list->tail->next = record;
    else
        list->head = record;
    list->tail = record;
    ++list->count;
    // While the owner's callback runs, the dispatcher re-arms the timer itself when the callback returns.
    if (list->dispatching == 0) QcoNotify_ArmTimer(instance);
    return QcoCode::kOk;
}

// Removes the head under the lock; the caller owns the record.
QcoNotification* DetachHeadHeld(QcoNotifyList* list) {
    QcoNotification* head = list->head;
    if (head == nullptr) return nullptr;
    list->head = head->next;
    if (list->head == nullptr) list->tail = nullptr;
    --list->count;
    head->next = nullptr;
    return head;
}

QcoStatus DiscardAll(QcoInstance instance) {
    QcoNotify_KillTimer(instance);
    QcoNotifyList* list = List(instance);
    for (;;) {
        QcoNotification* record = nullptr;
        {
            const QcoMutexHold lock = LockList(list);
            if (!lock.Held()) return lock.Result() == QcoCode::kNoInstance ? QcoCode::kBadArgument : lock.Result();
            if (list->dispatching != 0) list->clearedInFlight = 1;
            record = DetachHeadHeld(list);
        }
        if (record == nullptr) return QcoCode::kOk;
        FreeRecord(record);
    }
}

// The dispatch that runs on this thread, innermost first: the owner's hold on itself waits here until the
// dispatcher has left the instance.
struct DispatchFrame {
    QcoInstance instance = nullptr;
    QcoOwnerRelease release = nullptr;
    void* owner = nullptr;
    DispatchFrame* outer = nullptr;
};

thread_local DispatchFrame* t_dispatch = nullptr;

class DispatchScope {
public:
    explicit DispatchScope(QcoInstance instance) : frame_{instance, nullptr, nullptr, t_dispatch} {
        t_dispatch = &frame_;
    }
    ~DispatchScope() { Leave(); }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

    // Leaves the dispatch and lets go of the owner's hold, which may end the owner and its instance; nothing may
    // touch either afterwards.
    void LeaveAndReleaseOwner() {
        Leave();
        if (frame_.release != nullptr) frame_.release(frame_.owner);
    }

private:
    void Leave() {
        if (t_dispatch == &frame_) t_dispatch = frame_.outer;
    }
    DispatchFrame frame_;
};

// Puts the handed-over record back at the head, where a failed hand-over leaves it for the next tick.
void RequeueHeld(QcoNotifyList* list, QcoNotification* record) {
    record->next = list->head;
    list->head = record;
    if (list->tail == nullptr) list->tail = record;
    ++list->count;
}

}  // namespace

QcoNotifyList* QcoNotify_CreateList(QcoInstance /*instance*/) {
    auto* list = static_cast<QcoNotifyList*>(QcoMem_Calloc(sizeof(QcoNotifyList)));
    if (list == nullptr) return nullptr;
    list->header = qco::kNotifyListHeader;
    list->lock = QcoMutexCreate();
    list->enabled = 1;
    return list;
}

void QcoNotify_DestroyList(QcoInstance instance) {
    QcoNotifyList* list = List(instance);
    if (list == nullptr) return;
    DiscardAll(instance);
    if (list->lock != nullptr) QcoMutexClose(list->lock);
    QcoMem_Free(list);
}

QcoStatus QcoNotify_Push(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size) {
    if (List(instance) == nullptr) return QcoCode::kNoInstance;
    QcoNotification* record = nullptr;
    const QcoStatus made = MakeRecord(code, data, size, &record);
    if (made != QcoCode::kOk) return made;
    const QcoStatus appended = Append(instance, record);
    if (appended != QcoCode::kOk) FreeRecord(record);
    return appended;
}

QcoStatus QcoNotify_Post(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size) {
    const QcoStatus result = QcoNotify_Push(instance, code, data, size);
    if (result != QcoCode::kOk) QCO_TRACE_ERROR("event %u not queued: %u", code, result);
    return result;
}

QcoStatus QcoNotify_Pop(QcoInstance instance, std::uint32_t* code, void** data, std::uint32_t* size) {
    QcoNotifyList* list = List(instance);
    if (list == nullptr) return QcoCode::kBadArgument;
    const QcoMutexHold lock = LockList(list);
    if (!lock.Held()) return lock.Result() == QcoCode::kNoInstance ? QcoCode::kBadArgument : lock.Result();
    if (list->count == 0 || list->head == nullptr) return QcoCode::kNotificationListEmpty;
    QcoNotification* head = DetachHeadHeld(list);
    if (code != nullptr) *code = head->code;
    if (size != nullptr) *size = head->size;
    if (data != nullptr)
        *data = head->data;
    else if (head->data != nullptr)
        QcoMem_Free(head->data);
    QcoMem_Free(head);
    return QcoCode::kOk;
}

QcoStatus QcoNotify_Peek(QcoInstance instance, std::uint32_t* code, void** data, std::uint32_t* size) {
    QcoNotifyList* list = List(instance);
    if (list == nullptr) return QcoCode::kBadArgument;
    const QcoMutexHold lock = LockList(list);
    if (!lock.Held()) return lock.Result() == QcoCode::kNoInstance ? QcoCode::kBadArgument : lock.Result();
    if (list->count == 0 || list->head == nullptr) return QcoCode::kNotificationListEmpty;
    if (code != nullptr) *code = list->head->code;
    if (data != nullptr) *data = list->head->data;
    if (size != nullptr) *size = list->head->size;
    return QcoCode::kOk;
}

QcoNotification* QcoNotify_GetAt(QcoInstance instance, std::uint32_t position) {
    QcoNotifyList* list = List(instance);
    const QcoMutexHold lock = LockList(list);
    if (!lock.Held() || position >= list->count) return nullptr;
    QcoNotification* record = list->head;
    for (std::uint32_t i = 0; i < position && record != nullptr; ++i) record = record->next;
    return record;
}

QcoStatus QcoNotify_Clear(QcoInstance instance) {
    if (List(instance) == nullptr) return QcoCode::kBadArgument;
    return DiscardAll(instance);
}

std::uint32_t QcoNotify_SetEnabled(QcoInstance instance, std::uint32_t value) {
    QcoNotifyList* list = List(instance);
    if (list == nullptr) return 0;
    list->enabled = value;
    if (value == 1)
        QcoNotify_ArmTimer(instance);
    else
        QcoNotify_KillTimer(instance);
    return 1;
}

std::uint32_t QcoNotify_IsEnabled(QcoInstance instance) {
    QcoNotifyList* list = List(instance);
    return list != nullptr ? list->enabled : 1;
}

QcoStatus QcoNotify_ArmTimer(QcoInstance instance) {
    QcoNotifyList* list = List(instance);
    const QcoMutexHold lock = LockList(list);
    if (!lock.Held()) return lock.Result();
    if (list->count == 0) return QcoCode::kOk;
    if (list->timerId != 0 && QcoTimer_Exists(instance, list->timerId)) {
        if (!QcoTimer_IsRunning(instance, list->timerId)) return QcoTimer_Start(instance, list->timerId);
        return QcoCode::kOk;
    }
    if (list->enabled == 0) return QcoCode::kOk;
    if (list->timerId != 0) QcoNotify_KillTimer(instance);
    std::uint64_t id = 0;
    QcoStatus result = QcoTimer_Add(instance, 0, kDispatchIntervalMs, QcoNotify_Dispatch, &id);
    if (result == QcoCode::kOk) {
        result = QcoTimer_Start(instance, id);
        if (result == QcoCode::kOk)
            list->timerId = id;
        else
            QcoTimer_Kill(instance, id);
    }
    return result;
}

QcoStatus QcoNotify_KillTimer(QcoInstance instance) {
    QcoNotifyList* list = List(instance);
    if (list == nullptr || list->lock == nullptr) return QcoCode::kNoInstance;
    const QcoMutexHold lock = LockList(list);
    if (!lock.Held()) return lock.Result();
    if (list->timerId != 0) QcoTimer_Kill(instance, list->timerId);
    list->timerId = 0;
    return QcoCode::kOk;
}

QcoStatus QcoNotify_SetReason(QcoInstance instance, std::uint32_t code) {
    QcoNotifyList* list = List(instance);
    if (list == nullptr) return QcoCode::kNoInstance;
    return QcoInst_SetULongField(instance, &list->reason, code, qco::PropName(qco::PropertyId::NotificationReason));
}

QcoStatus QcoGetNotificationReason(QcoInstance instance, std::uint32_t* reason) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (reason == nullptr) return QcoCode::kBadArgument;
    QcoNotifyList* list = List(instance);
    *reason = list != nullptr ? list->reason : 0;
    return QcoCode::kOk;
}

void QcoNotify_ReleaseAfterDispatch(QcoInstance instance, QcoOwnerRelease release, void* owner) {
    if (release == nullptr) return;
    for (DispatchFrame* frame = t_dispatch; frame != nullptr; frame = frame->outer) {
        if (frame->instance != instance) continue;
        // One hold waits per dispatch; a second one is never the last and goes at once.
        if (frame->release != nullptr) break;
        frame->release = release;
        frame->owner = owner;
        return;
    }
    release(owner);
}

std::uint32_t QcoNotify_Dispatch(QcoInstance instance, std::uint64_t /*timerId*/) {
    QcoNotifyList* list = List(instance);
    if (list == nullptr || list->lock == nullptr) return QcoCode::kNoInstance;

    // The event leaves the list for the time of its hand-over: a handler that clears the list, pushes new events
    // or switches sessions (which moves the pending events to the old session) can then neither free it, nor
    // have a new event taken for it, nor see it delivered a second time.
    QcoNotification* inFlight = nullptr;
    {
        const QcoMutexHold lock = LockList(list);
        if (!lock.Held()) return lock.Result();
        // A handler that pumps messages lets the timer tick again; the dispatch that runs re-arms it afterwards.
        if (list->dispatching != 0) return QcoCode::kOk;
        if (list->count == 0) return QcoCode::kOk;
        if (list->head == nullptr) return QcoCode::kNotificationListEmpty;
        inFlight = DetachHeadHeld(list);
        // Set under the lock, so that an event posted from now on does not arm the timer during the hand-over.
        list->dispatching = 1;
        list->clearedInFlight = 0;
    }

    QcoNotify_SetReason(instance, inFlight->code);
    DispatchScope scope(instance);
    const QcoStatus result = QcoHost_FireEvent(instance, inFlight->code, inFlight->data, inFlight->size);
    {
        const QcoMutexHold lock = LockList(list);
        if (!lock.Held()) QCO_TRACE_ERROR("dispatch: list lock not obtained after event %u", inFlight->code);
        list->dispatching = 0;
        if (result != QcoCode::kOk && list->clearedInFlight == 0)
            RequeueHeld(list, inFlight);
        else
            FreeRecord(inFlight);
        QcoNotify_ArmTimer(instance);
    }
    scope.LeaveAndReleaseOwner();
    return result;
}

QcoStatus QcoNotify_GetSnapshotSize(QcoInstance instance, std::uint32_t* size) {
    if (size == nullptr) return QcoCode::kBadArgument;
    QcoNotifyList* list = List(instance);
    const QcoMutexHold lock = LockList(list);
    std::uint64_t total = kImageHeaderSize;
    if (lock.Held())
        for (const QcoNotification* record = list->head; record != nullptr; record = record->next)
            total += kEntrySize + record->size;
    if (total > 0xFFFFFFFFu) return QcoCode::kDataExceedsBuffer;
    *size = static_cast<std::uint32_t>(total);
    return QcoCode::kOk;
}

QcoStatus QcoNotify_WriteSnapshot(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written) {
    QcoNotifyList* list = List(instance);
    if (list == nullptr || buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    const QcoMutexHold lock = LockList(list);
    if (!lock.Held()) return lock.Result();
    std::uint32_t needed = 0;
    QcoNotify_GetSnapshotSize(instance, &needed);
    if (needed > size) return QcoCode::kBufferTooSmall;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    QcoNotifyListImage head{};
    head.header = list->header;
    head.count = list->count;
    head.entryOffset = list->count != 0 ? kImageHeaderSize : 0;
    head.enabled = list->enabled;
    head.dispatching = list->dispatching;
    std::memcpy(bytes, &head, sizeof head);
    std::uint64_t dataOffset = kImageHeaderSize + static_cast<std::uint64_t>(kEntrySize) * list->count;
    std::uint32_t index = 0;
    for (const QcoNotification* record = list->head; record != nullptr; record = record->next, ++index) {
        QcoNotifyEntryImage entry{};
        std::memcpy(&entry, bytes + kImageHeaderSize + kEntrySize * index, 8);  // bytes 0-7 are left as they are
        entry.code = record->code;
        entry.size = record->size;
        entry.dataOffset = record->size != 0 ? dataOffset : 0;
        std::memcpy(bytes + kImageHeaderSize + kEntrySize * index, &entry, sizeof entry);
        if (record->size != 0) std::memcpy(bytes + dataOffset, record->data, record->size);
        dataOffset += record->size;
    }
    if (written != nullptr) *written = needed;
    return QcoCode::kOk;
}

namespace {

struct ImageEntry {
    std::uint32_t code;
    std::span<const std::uint8_t> data;
};

// Reads the entries of a list image; false when its counts or offsets reach outside `size`.
bool ReadImage(const void* image, std::uint32_t size, QcoNotifyListImage& head, std::vector<ImageEntry>& entries) {
    ByteReader reader(image, size);
    if (!reader.Read(head)) return false;
    if (head.entryOffset == 0 || head.count == 0) return true;
    if (head.count > size / kEntrySize) return false;
    entries.reserve(head.count);
    for (std::uint32_t i = 0; i < head.count; ++i) {
        QcoNotifyEntryImage entry{};
        if (!reader.ReadAt(head.entryOffset + static_cast<std::uint64_t>(i) * kEntrySize, entry)) return false;
        std::span<const std::uint8_t> data;
        if (entry.dataOffset != 0 && entry.size != 0) {
            const auto slice = reader.Slice(entry.dataOffset, entry.size);
            if (!slice) return false;
            data = *slice;
        }
        entries.push_back({entry.code, data});
    }
    return true;
}

}  // namespace

bool QcoNotify_CheckSnapshot(const void* image, std::uint32_t size) {
    QcoNotifyListImage head{};
    std::vector<ImageEntry> entries;
    try {
        return image != nullptr && ReadImage(image, size, head, entries);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

QcoStatus QcoNotify_RestoreSnapshot(QcoInstance instance, const void* image, std::uint32_t size) {
    if (instance == nullptr || image == nullptr) return QcoCode::kBadArgument;
    QcoNotifyListImage head{};
    std::vector<ImageEntry> entries;
    try {
        if (!ReadImage(image, size, head, entries)) return QcoCode::kBadArgument;
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
    QcoNotifyList* list = List(instance);
    if (list == nullptr) return QcoCode::kNoInstance;
    list->enabled = head.enabled;
    if (head.enabled == 1)
        QcoNotify_ArmTimer(instance);
    else
        QcoNotify_KillTimer(instance);
    for (const ImageEntry& entry : entries)
        QcoNotify_Push(instance, entry.code, entry.data.empty() ? nullptr : entry.data.data(),
                       static_cast<std::uint32_t>(entry.data.size()));
    return QcoCode::kOk;
}

QcoNotification* QcoNotify_GetHead(QcoInstance instance) {
    return qco::ReadListField(List(instance), &QcoNotifyList::head);
}
QcoNotification* QcoNotify_GetTail(QcoInstance instance) {
    return qco::ReadListField(List(instance), &QcoNotifyList::tail);
}
std::uint32_t QcoNotify_GetCount(QcoInstance instance) {
    return qco::ReadListField(List(instance), &QcoNotifyList::count);
}
HANDLE QcoNotify_GetMutex(QcoInstance instance) { return qco::ReadListField(List(instance), &QcoNotifyList::lock); }
std::uint32_t QcoNotify_GetReason(QcoInstance instance) {
    return qco::ReadListField(List(instance), &QcoNotifyList::reason);
}
std::uint64_t QcoNotify_GetTimerId(QcoInstance instance) {
    return qco::ReadListField(List(instance), &QcoNotifyList::timerId);
}
std::uint32_t QcoNotify_IsDispatching(QcoInstance instance) {
    return qco::ReadListField(List(instance), &QcoNotifyList::dispatching);
}
std::uint32_t QcoNotify_SetHead(QcoInstance instance, QcoNotification* head) {
    return qco::WriteListField(List(instance), &QcoNotifyList::head, head);
}
std::uint32_t QcoNotify_SetTail(QcoInstance instance, QcoNotification* tail) {
    return qco::WriteListField(List(instance), &QcoNotifyList::tail, tail);
}
std::uint32_t QcoNotify_SetCount(QcoInstance instance, std::uint32_t count) {
    return qco::WriteListField(List(instance), &QcoNotifyList::count, count);
}
std::uint32_t QcoNotify_SetDispatching(QcoInstance instance, std::uint32_t value) {
    return qco::WriteListField(List(instance), &QcoNotifyList::dispatching, value);
}
std::uint32_t QcoNotify_SetTimerId(QcoInstance instance, std::uint64_t id) {
    return qco::WriteListField(List(instance), &QcoNotifyList::timerId, id);
}
