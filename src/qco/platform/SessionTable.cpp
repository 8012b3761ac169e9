// The session table: the platform session object's part of the instance snapshot. It carries the group operations
// in progress and the current session with the events queued for it, so that a control that reattaches a cached
// session in another process receives what the first control had not yet delivered.
//
// Records are copied as they lie in memory, with the pointers that lead to their parts turned into offsets. The
// reader trusts nothing of another process's image: it walks by counts and fixed record sizes, never by the
// copied pointers, checks every offset and size against the image before it changes anything, and works on the
// live instance.
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/SessionObjects.h"
#include "qco/platform/PlatSess.h"
#include "runtime/ByteReader.h"

namespace {

struct TableHeader {
    std::uint32_t size;  // 24
    std::uint16_t version;
    std::uint16_t reserved;
    std::uint64_t groupOffset;    // from the start of the table; 0 without group list
    std::uint64_t currentOffset;  // from the start of the table; 0 without session list or current session
};
static_assert(sizeof(TableHeader) == 24);

template <typename Pointer>
std::uint64_t AsOffset(Pointer pointer) {
    static_assert(std::is_pointer_v<Pointer> && sizeof(void*) == sizeof(std::uint64_t));
    std::uint64_t value = 0;
    std::memcpy(&value, &pointer, sizeof value);
    return value;
}

template <typename Pointer>
void StoreOffset(Pointer& field, std::uint64_t offset) {
    std::memcpy(&field, &offset, sizeof offset);
}

// ---- Writing ----

class ImageWriter {
public:
    std::size_t Size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

    template <typename T>
    std::size_t Append(const T& value) {
        return AppendBytes(&value, sizeof value);
    }
    std::size_t AppendBytes(const void* data, std::size_t size) {
        const std::size_t at = bytes_.size();
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + size);
        return at;
    }
    template <typename T>
    void Patch(std::size_t at, const T& value) {
        std::memcpy(bytes_.data() + at, &value, sizeof value);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// A session list in its image form: the header, the records, then each record's queue and saved state.
void WriteSessionList(ImageWriter& out, const PlatSessList& header, const std::vector<const PlatSessRecord*>& records) {
    const std::size_t listStart = out.Size();
    PlatSessList copy = header;
    copy.count = static_cast<std::uint32_t>(records.size());
    out.Append(copy);
    std::vector<std::size_t> recordAt;
    recordAt.reserve(records.size());
    for (const PlatSessRecord* record : records) recordAt.push_back(out.Append(*record));

    for (std::size_t i = 0; i < records.size(); ++i) {
        PlatSessRecord copied = *records[i];
        StoreOffset(copied.queue, 0);
        StoreOffset(copied.savedState, 0);
        if (const PlatSessQueue* queue = records[i]->queue) {
            const std::size_t queueStart = out.Append(*queue);
            StoreOffset(copied.queue, queueStart - listStart);
            std::vector<std::size_t> eventAt;
            for (const PlatSessEvent* event = queue->first; event != nullptr; event = event->next)
                eventAt.push_back(out.Append(*event));
            std::size_t n = 0;
            for (const PlatSessEvent* event = queue->first; event != nullptr; event = event->next, ++n) {
                PlatSessEvent copiedEvent = *event;
                StoreOffset(copiedEvent.data, 0);
                if (event->data != nullptr && event->dataSize > 0)
                    StoreOffset(copiedEvent.data, out.AppendBytes(event->data, event->dataSize) - queueStart);
                out.Patch(eventAt[n], copiedEvent);
            }
        }
        if (records[i]->savedState != nullptr && records[i]->savedStateSize > 0) {
            const std::size_t at = out.AppendBytes(records[i]->savedState, records[i]->savedStateSize);
            StoreOffset(copied.savedState, at - listStart);
        }
        out.Patch(recordAt[i], copied);
    }
}

std::vector<const PlatSessRecord*> RecordsOf(const PlatSessList* list) {
    std::vector<const PlatSessRecord*> records;
    if (list == nullptr) return records;
    for (auto* record = static_cast<const PlatSessRecord*>(list->first); record != nullptr; record = record->next)
        records.push_back(record);
    return records;
}

const PlatSessRecord* FindCurrent(CQCOPlatSess* plat) {
    const std::uint64_t current = QcoSess_GetCurrentId(plat->instance);
    if (current == 0) return nullptr;
    for (const PlatSessRecord* record : RecordsOf(plat->sessions))
        if (record->handle == current) return record;
    return nullptr;
}

// The whole table; 10 when the current session is not in the list.
QcoStatus BuildTable(CQCOPlatSess* plat, ImageWriter& out) {
    const PlatSessLock lock(plat);
    out.Append(TableHeader{});
    TableHeader header{sizeof(TableHeader), 1, 0, 0, 0};

    if (plat->groups != nullptr) {
        const std::size_t groupStart = out.Size();
        header.groupOffset = groupStart;
        out.Append(*plat->groups);
        std::vector<const PlatSessGroupOperation*> groups;
        std::vector<std::size_t> groupAt;
        for (auto* group = static_cast<const PlatSessGroupOperation*>(plat->groups->first); group != nullptr;
             group = group->next) {
            groups.push_back(group);
            groupAt.push_back(out.Append(*group));
        }
        for (std::size_t i = 0; i < groups.size(); ++i) {
            PlatSessGroupOperation record = *groups[i];
            StoreOffset(record.sessions, 0);
            if (groups[i]->sessions != nullptr) {
                StoreOffset(record.sessions, out.Size() - groupStart);
                WriteSessionList(out, *groups[i]->sessions, RecordsOf(groups[i]->sessions));
            }
            out.Patch(groupAt[i], record);
        }
    }

    if (plat->sessions != nullptr && QcoSess_GetCurrentId(plat->instance) != 0) {
        const PlatSessRecord* current = FindCurrent(plat);
        if (current == nullptr) return QcoCode::kBadArgument;
        header.currentOffset = out.Size();
        WriteSessionList(out, *plat->sessions, {current});
    }
    out.Patch(0, header);
    return QcoCode::kOk;
}

// ---- Reading ----

struct ReadEvent {
    std::uint32_t code;
    std::span<const std::uint8_t> data;
};

struct ReadSessionList {
    std::vector<std::uint32_t> engineIds;
    std::vector<ReadEvent> firstQueue;  // the queued events of the first record
};

std::optional<std::uint64_t> Add(std::uint64_t base, std::uint64_t offset, const ByteReader& image) {
    if (offset > image.Size() || base > image.Size() - offset) return std::nullopt;
    return base + offset;
}

// A session list in image form at `start`; nullopt when any part of it leaves the image.
std::optional<ReadSessionList> ReadList(const ByteReader& image, std::uint64_t start) {
    PlatSessList header{};
    if (!image.ReadAt(start, header)) return std::nullopt;
    const std::uint64_t room = image.Size() - start - sizeof header;
    if (header.count > room / sizeof(PlatSessRecord)) return std::nullopt;

    ReadSessionList list;
    for (std::uint32_t i = 0; i < header.count; ++i) {
        PlatSessRecord record{};
        if (!image.ReadAt(start + sizeof header + std::uint64_t{i} * sizeof record, record)) return std::nullopt;
        if (record.size != sizeof record) return std::nullopt;
        list.engineIds.push_back(record.engineSessionId);
        if (i != 0 || record.queue == nullptr) continue;

        const auto queueAt = Add(start, AsOffset(record.queue), image);
        PlatSessQueue queue{};
        if (!queueAt || !image.ReadAt(*queueAt, queue)) return std::nullopt;
        const std::uint64_t eventRoom = image.Size() - *queueAt - sizeof queue;
        if (queue.count > eventRoom / sizeof(PlatSessEvent)) return std::nullopt;
        for (std::uint32_t e = 0; e < queue.count; ++e) {
            PlatSessEvent event{};
            if (!image.ReadAt(*queueAt + sizeof queue + std::uint64_t{e} * sizeof event, event)) return std::nullopt;
            ReadEvent read{event.code, {}};
            if (event.data != nullptr && event.dataSize > 0) {
                const auto dataAt = Add(*queueAt, AsOffset(event.data), image);
                const auto data = dataAt ? image.Slice(*dataAt, event.dataSize) : std::nullopt;
                if (!data) return std::nullopt;
                read.data = *data;
            }
            list.firstQueue.push_back(read);
        }
    }
    return list;
}

struct ReadGroup {
    PlatSessGroupOperation record;
    std::vector<std::uint32_t> engineIds;
};

std::optional<std::vector<ReadGroup>> ReadGroups(const ByteReader& image, std::uint64_t start) {
    PlatSessList header{};
    if (!image.ReadAt(start, header)) return std::nullopt;
    const std::uint64_t room = image.Size() - start - sizeof header;
    if (header.count > room / sizeof(PlatSessGroupOperation)) return std::nullopt;
    std::vector<ReadGroup> groups;
    for (std::uint32_t i = 0; i < header.count; ++i) {
        ReadGroup group{};
        if (!image.ReadAt(start + sizeof header + std::uint64_t{i} * sizeof(PlatSessGroupOperation), group.record))
            return std::nullopt;
        // A record without its session list is dropped; its timer belonged to the instance that wrote it.
        if (group.record.sessions == nullptr) continue;
        const auto listAt = Add(start, AsOffset(group.record.sessions), image);
        const auto list = listAt ? ReadList(image, *listAt) : std::nullopt;
        if (!list) return std::nullopt;
        group.engineIds = list->engineIds;
        group.record.groupName[kGroupNameChars - 1] = '\0';
        groups.push_back(std::move(group));
    }
    return groups;
}

// A live session list holding one record per engine id, as the group operations keep it.
PlatSessList* MakeGroupSessionList(QcoInstance instance, const std::vector<std::uint32_t>& engineIds) {
    auto* list = static_cast<PlatSessList*>(QcoMem_Calloc(sizeof(PlatSessList)));
    if (list == nullptr) return nullptr;
    list->instance = instance;
    for (const std::uint32_t engineId : engineIds) {
        auto* record = static_cast<PlatSessRecord*>(QcoMem_Calloc(sizeof(PlatSessRecord)));
        if (record == nullptr) {
            PlatSess_FreeList(list);
            return nullptr;
        }
        record->size = sizeof(PlatSessRecord);
        record->version = 1;
        record->engineSessionId = engineId;
        record->launchTag = 0xFFFFFFFF;
        record->instance = instance;
        PlatSessList_Append(list, record);
    }
    return list;
}

// The operations become the reading instance's own, registered and timed here; the writer's timers meant nothing
// in this process. One that cannot be taken over (its group already runs here, or its timer is refused) is dropped.
QcoStatus RebuildGroups(CQCOPlatSess* plat, const std::vector<ReadGroup>& groups) {
    if (plat->groups == nullptr) return QcoCode::kOk;
    for (const ReadGroup& group : groups) {
        PlatSessList* sessions = MakeGroupSessionList(plat->instance, group.engineIds);
        if (sessions == nullptr) return QcoCode::kNoMemory;
        const QcoStatus status = PlatSess_ResumeGroupOperation(plat, sessions, group.record.requestId,
                                                               group.record.operation, group.record.groupName);
        if (status == QcoCode::kOk) continue;
        PlatSess_FreeList(sessions);
        if (status == QcoCode::kNoMemory) return status;
    }
    return QcoCode::kOk;
}

}  // namespace

QcoStatus PlatSess_GetSerializedSize(CQCOPlatSess* plat, std::uint32_t* size) {
    if (plat == nullptr || size == nullptr) return QcoCode::kBadArgument;
    try {
        ImageWriter image;
        if (const QcoStatus status = BuildTable(plat, image); status != QcoCode::kOk) return status;
        if (image.Size() > 0xFFFFFFFFu) return QcoCode::kDataExceedsBuffer;
        *size = static_cast<std::uint32_t>(image.Size());
        return QcoCode::kOk;
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
}

QcoStatus PlatSess_Serialize(CQCOPlatSess* plat, void* buffer, std::uint32_t size) {
    if (plat == nullptr || buffer == nullptr) return QcoCode::kBadArgument;
    std::memset(buffer, 0, std::min<std::uint32_t>(size, sizeof(TableHeader)));
    if (plat->sessions == nullptr && plat->groups == nullptr) return QcoCode::kNoInstance;
    try {
        ImageWriter image;
        if (const QcoStatus status = BuildTable(plat, image); status != QcoCode::kOk) return status;
        if (image.Size() > size) return QcoCode::kBufferTooSmall;
        std::memcpy(buffer, image.Bytes().data(), image.Size());
        return QcoCode::kOk;
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
}

namespace {

// The parsed table: every size and offset checked against the image, nothing applied yet.
struct ReadTable {
    std::vector<ReadGroup> groups;
    std::vector<ReadEvent> queued;
};

std::optional<ReadTable> ParseTable(const void* buffer, std::uint32_t size) {
    const ByteReader image(buffer, size);
    TableHeader header{};
    if (!image.ReadAt(0, header) || header.size != sizeof header || header.version != 1) return std::nullopt;
    ReadTable table;
    if (header.groupOffset != 0) {
        auto read = ReadGroups(image, header.groupOffset);
        if (!read) return std::nullopt;
        table.groups = std::move(*read);
    }
    if (header.currentOffset != 0) {
        const auto read = ReadList(image, header.currentOffset);
        if (!read || read->engineIds.empty()) return std::nullopt;
        table.queued = read->firstQueue;
    }
    return table;
}

}  // namespace

QcoStatus PlatSess_CheckSerialized(const void* buffer, std::uint32_t size) {
    if (buffer == nullptr) return QcoCode::kBadArgument;
    try {
        return ParseTable(buffer, size) ? QcoCode::kOk : QcoCode::kBadArgument;
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
}

QcoStatus PlatSess_Deserialize(CQCOPlatSess* plat, const void* buffer, std::uint32_t size) {
    if (plat == nullptr || buffer == nullptr) return QcoCode::kBadArgument;
    try {
        const std::optional<ReadTable> table = ParseTable(buffer, size);
        if (!table) return QcoCode::kBadArgument;
        if (const QcoStatus status = RebuildGroups(plat, table->groups); status != QcoCode::kOk) return status;
        const QcoInstance instance = plat->instance;
        for (const ReadEvent& event : table->queued) {
            QcoSess_RouteEvent(instance, QcoSess_GetCurrentId(instance), event.code,
                               event.data.empty() ? nullptr : event.data.data(),
                               static_cast<std::uint32_t>(event.data.size()));
        }
        return QcoCode::kOk;
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
}
