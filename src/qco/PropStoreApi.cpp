#include "qco/PropStoreApi.h"

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "runtime/ByteReader.h"
#include "runtime/PwScramble.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint32_t kReadOnly = 1;
constexpr std::uint32_t kHidden = 2;
constexpr std::uint32_t kScrambled = 4;
constexpr std::uint32_t kHeaderSize = sizeof(QcoPropBlockHeader);
constexpr std::uint32_t kEntrySize = sizeof(QcoPropBlockEntry);

// A counted buffer that is wiped before it is released: it holds scrambled or clear secret text.
class CountedWipedText {
public:
    explicit CountedWipedText(std::size_t size) : size_(size), data_(static_cast<char*>(QcoMem_Calloc(size))) {}
    ~CountedWipedText() {
        if (data_ != nullptr) {
            WipeMemory(data_, size_);
            QcoMem_Free(data_);
        }
    }
    CountedWipedText(const CountedWipedText&) = delete;
    CountedWipedText& operator=(const CountedWipedText&) = delete;
    char* Data() const { return data_; }

private:
    std::size_t size_;
    char* data_;
};

template <typename Read>
std::int32_t GuardedGet(CQcoProp* store, bool hidden, int forced, Read read) {
    if (store == nullptr) return -1;
    if (forced == 0 && hidden) return -1;
    return read();
}

template <typename Write>
std::int32_t GuardedSet(CQcoProp* store, const char* name, int forced, Write write) {
    if (store == nullptr) return -1;
    if (forced == 0 && store->IsReadOnlyByName(name)) return -1;
    return write();
}

}  // namespace

CQcoProp* QcoProp_Create() { return new (std::nothrow) CQcoProp(); }

std::int32_t QcoProp_Delete(CQcoProp* store) {
    delete store;
    return 0;
}

std::int32_t QcoProp_Exists(CQcoProp* store, const char* name) {
    std::uint32_t flags = 0;
    return store != nullptr && store->GetFlagsByName(name, &flags) == 0 ? 1 : 0;
}

std::int32_t QcoProp_GetCount(CQcoProp* store) {
    return store != nullptr ? static_cast<std::int32_t>(store->GetCount()) : 0;
}

std::int32_t QcoProp_GetNameByIndex(CQcoProp* store, int position, char* buffer, std::uint32_t size) {
    return store != nullptr ? store->GetNameAt(position, buffer, size) : -1;
}

std::uint32_t QcoProp_GetNameLength(CQcoProp* store, int position, std::uint32_t* out) {
    return store != nullptr ? store->GetNameLengthAt(position, out) : QcoCode::kNoInstance;
}

std::uint32_t QcoProp_GetValueLength(CQcoProp* store, const char* name, std::uint32_t* out) {
    return store != nullptr ? store->GetValueLengthByName(name, out) : QcoCode::kNoInstance;
}

std::uint32_t QcoProp_GetValueLengthByIndex(CQcoProp* store, int position, std::uint32_t* out) {
    return store != nullptr ? store->GetValueLengthAt(position, out) : QcoCode::kNoInstance;
}

std::int32_t QcoProp_Remove(CQcoProp* store, const char* name) {
    if (store == nullptr || store->IsReadOnlyByName(name)) return -1;
    return store->RemoveByName(name);
}

std::int32_t QcoProp_RemoveAt(CQcoProp* store, int position) {
    if (store == nullptr || store->IsReadOnlyAt(position)) return -1;
    return store->RemoveAt(position);
}

std::int32_t QcoProp_RemoveWritable(CQcoProp* store) {
    if (store == nullptr) return 0;
    std::int32_t removed = 0;
    for (int position = static_cast<int>(store->GetCount()) - 1; position >= 0; --position) {
        std::uint32_t length = 0;
        if (store->GetNameLengthAt(position, &length) != 0) continue;
        auto* name = static_cast<char*>(QcoMem_Alloc(length));
        if (name == nullptr) continue;
        if (store->GetNameAt(position, name, length) >= 0 && !store->IsReadOnlyByName(name) &&
            store->RemoveByName(name) == 0)
            ++removed;
        QcoMem_Free(name);
    }
    return removed;
}

std::int32_t QcoProp_Snapshot(CQcoProp* store) {
    return store != nullptr ? static_cast<std::int32_t>(store->SaveSnapshot()) : 0;
}

std::int32_t QcoProp_Reset(CQcoProp* store) {
    if (store == nullptr) return 0;
    QcoProp_RemoveWritable(store);
    CQcoProp readOnlyItems(*store);  // the read-only items that stay, and a copy of the saved list
    store->RevertToSaved();
    return static_cast<std::int32_t>(store->MergeFrom(readOnlyItems));
}

std::int32_t QcoProp_GetString(CQcoProp* store, const char* name, char* buffer, std::uint32_t size, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenByName(name), forced,
                      [&] { return store->GetStringByName(name, buffer, size); });
}

std::int32_t QcoProp_GetStringByIndex(CQcoProp* store, int position, char* buffer, std::uint32_t size, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenAt(position), forced,
                      [&] { return store->GetStringAt(position, buffer, size); });
}

std::int32_t QcoProp_GetBool(CQcoProp* store, const char* name, BOOL* out, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenByName(name), forced,
                      [&] { return store->GetBoolByName(name, out); });
}

std::int32_t QcoProp_GetBoolAt(CQcoProp* store, int position, BOOL* out, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenAt(position), forced,
                      [&] { return store->GetBoolAt(position, out); });
}

std::int32_t QcoProp_GetLong(CQcoProp* store, const char* name, std::int32_t* out, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenByName(name), forced,
                      [&] { return store->GetLongByName(name, out); });
}

std::int32_t QcoProp_GetLongAt(CQcoProp* store, int position, std::int32_t* out, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenAt(position), forced,
                      [&] { return store->GetLongAt(position, out); });
}

std::int32_t QcoProp_GetULong(CQcoProp* store, const char* name, std::uint32_t* out, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenByName(name), forced,
                      [&] { return store->GetULongByName(name, out); });
}

std::int32_t QcoProp_GetULongAt(CQcoProp* store, int position, std::uint32_t* out, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenAt(position), forced,
                      [&] { return store->GetULongAt(position, out); });
}

std::int32_t QcoProp_GetInt64(CQcoProp* store, const char* name, std::int64_t* out, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenByName(name), forced,
                      [&] { return store->GetInt64ByName(name, out); });
}

std::int32_t QcoProp_GetInt64At(CQcoProp* store, int position, std::int64_t* out, int forced) {
    return GuardedGet(store, store != nullptr && store->IsHiddenAt(position), forced,
                      [&] { return store->GetInt64At(position, out); });
}

std::int32_t QcoProp_SetString(CQcoProp* store, const char* name, const char* value, std::uint32_t word, int forced) {
    if (value == nullptr) return 0;
    if (store == nullptr) return -1;
    const std::size_t length = std::strlen(value);
    if ((word & kScrambled) == 0)
        return GuardedSet(store, name, forced, [&] { return store->SetString(name, value, word); });

    // The store keeps such a value scrambled; the clear scratch copy is wiped as soon as it is encoded.
    if (length > 0x7FF0) return -1;
    const std::size_t encodedSize = 2 * length + 9;
    CountedWipedText encoded(encodedSize);
    {
        CountedWipedText scratch(length + 1);
        if (encoded.Data() == nullptr || scratch.Data() == nullptr) return -1;
        std::memcpy(scratch.Data(), value, length);
        if (PwScramble_Encode(scratch.Data(), static_cast<std::uint16_t>(length), encoded.Data(),
                              static_cast<std::uint16_t>(encodedSize)) == 0)
            return -1;
    }
    const std::int32_t result =
        GuardedSet(store, name, forced, [&] { return store->SetString(name, encoded.Data(), word); });
    if (result < 0) QCO_TRACE_ERROR("SetString %s failed", name != nullptr ? name : "(null)");
    return result;
}

std::int32_t QcoProp_SetBool(CQcoProp* store, const char* name, BOOL value, int forced) {
    return GuardedSet(store, name, forced, [&] { return store->SetBool(name, value); });
}

std::int32_t QcoProp_SetLong(CQcoProp* store, const char* name, std::int32_t value, int forced) {
    return GuardedSet(store, name, forced, [&] { return store->SetLong(name, value); });
}

std::int32_t QcoProp_SetULong(CQcoProp* store, const char* name, std::uint32_t value, int forced) {
    return GuardedSet(store, name, forced, [&] { return store->SetULong(name, value); });
}

std::int32_t QcoProp_SetInt64(CQcoProp* store, const char* name, std::int64_t value, int forced) {
    return GuardedSet(store, name, forced, [&] { return store->SetInt64(name, value); });
}

// ---- Serialised form ----

namespace {

struct SizePass {
    std::uint64_t size = kHeaderSize;
    std::uint32_t count = 0;
};

SizePass MeasureLocked(CPropList& live) {
    SizePass pass;
    std::uint64_t texts = 0;
    for (std::uint32_t i = 0; i < live.GetCount(); ++i) {
        CPropItem* item = live.ItemAtHeld(static_cast<int>(i));
        if (item == nullptr || item->HasFlag(kReadOnly) || item->GetName() == nullptr) continue;
        PropValueRead read(item);
        if (read.Text() == nullptr) continue;
        texts += item->GetNameLength() + 1 + std::strlen(read.Text()) + 1;
        ++pass.count;
    }
    pass.size = kHeaderSize + static_cast<std::uint64_t>(kEntrySize) * pass.count + texts;
    return pass;
}

}  // namespace

std::uint32_t QcoProp_GetSerializedSize(CQcoProp* store, std::uint32_t* size, std::uint32_t* count) {
    SizePass pass;
    if (store != nullptr) {
        CMutexGuard guard = store->Live().Guard();
        pass = MeasureLocked(store->Live());
    }
    if (pass.size > 0xFFFFFFFFu) return 1;
    if (size != nullptr) *size = static_cast<std::uint32_t>(pass.size);
    if (count != nullptr) *count = pass.count;
    return 0;
}

std::uint32_t QcoProp_Serialize(CQcoProp* store, void* buffer, std::uint32_t capacity, std::uint32_t* size) {
    if (size == nullptr) return 1;
    CPropList* live = store != nullptr ? &store->Live() : nullptr;
    SizePass pass;
    if (live != nullptr) {
        CMutexGuard held = live->Guard();
        pass = MeasureLocked(*live);
        if (pass.size > 0xFFFFFFFFu) return 1;
        *size = static_cast<std::uint32_t>(pass.size);
        if (pass.size > capacity || buffer == nullptr) return 0;
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        std::memset(bytes, 0, *size);
        const std::uint32_t stringOffset = kHeaderSize + kEntrySize * pass.count;
        const QcoPropBlockHeader header{*size,      1,           pass.count, kHeaderSize, kEntrySize * pass.count,
                                        kEntrySize, stringOffset};
        std::memcpy(bytes, &header, sizeof header);
        std::uint32_t place = stringOffset;
        std::uint32_t entry = 0;
        for (std::uint32_t i = 0; i < live->GetCount() && entry < pass.count; ++i) {
            CPropItem* item = live->ItemAtHeld(static_cast<int>(i));
            // Hidden items are counted but never written: their share stays zero at the end.
            if (item == nullptr || item->HasFlag(kReadOnly | kHidden) || item->GetName() == nullptr) continue;
            PropValueRead read(item);
            if (read.Text() == nullptr) continue;
            const std::size_t valueLength = std::strlen(read.Text()) + 1;
            const std::size_t nameLength = item->GetNameLength() + 1;
            if (valueLength + nameLength > *size - place) continue;
            std::memcpy(bytes + place, read.Text(), valueLength);
            std::memcpy(bytes + place + valueLength, item->GetName(), nameLength);
            const QcoPropBlockEntry written{static_cast<std::uint32_t>(place + valueLength), place, item->GetFlags()};
            std::memcpy(bytes + kHeaderSize + kEntrySize * entry, &written, sizeof written);
            place += static_cast<std::uint32_t>(valueLength + nameLength);
            ++entry;
        }
        return 0;
    }
    // A null store serialises as an empty block.
    *size = kHeaderSize;
    if (capacity < kHeaderSize || buffer == nullptr) return 0;
    const QcoPropBlockHeader header{kHeaderSize, 1, 0, kHeaderSize, 0, kEntrySize, kHeaderSize};
    std::memcpy(buffer, &header, sizeof header);
    return 0;
}

namespace {

struct LoadedEntry {
    std::string_view name;
    std::string_view value;
    std::uint32_t flags;
};

// Reads every used entry of a block that must lie within `available` bytes; false when the block does not hold
// together.
bool ParseBlock(const void* block, std::uint32_t available, std::vector<LoadedEntry>& entries) {
    ByteReader whole(block, available);
    QcoPropBlockHeader header{};
    if (!whole.ReadAt(0, header) || header.totalSize < kHeaderSize || header.totalSize > available) return false;
    ByteReader reader(block, header.totalSize);
    const std::uint64_t tableEnd =
        static_cast<std::uint64_t>(header.entryOffset) + static_cast<std::uint64_t>(header.entryCount) * kEntrySize;
    if (header.entryCount != 0 && (header.entryOffset < kHeaderSize || tableEnd > header.totalSize)) return false;
    for (std::uint32_t i = 0; i < header.entryCount; ++i) {
        QcoPropBlockEntry entry{};
        if (!reader.ReadAt(header.entryOffset + static_cast<std::size_t>(i) * kEntrySize, entry)) return false;
        if (entry.nameOffset == 0 || entry.valueOffset == 0) continue;
        ByteReader nameReader(block, header.totalSize);
        ByteReader valueReader(block, header.totalSize);
        if (!nameReader.Seek(entry.nameOffset) || !valueReader.Seek(entry.valueOffset)) return false;
        const auto name = nameReader.ReadCString();
        const auto value = valueReader.ReadCString();
        if (!name || !value) return false;
        entries.push_back({*name, *value, entry.flags});
    }
    return true;
}

}  // namespace

std::uint32_t QcoProp_LoadSerializedBounded(CQcoProp* store, const void* block, std::uint32_t available) {
    if (block == nullptr) return QcoCode::kBadArgument;
    std::vector<LoadedEntry> entries;
    try {
        if (!ParseBlock(block, available, entries)) {
            QCO_TRACE_ERROR("LoadSerialized: the block is malformed");
            return QcoCode::kBadArgument;
        }
        if (store == nullptr) return 0;
        for (const LoadedEntry& entry : entries) {
            // The views end at their terminators inside the block, so they may be used as texts.
            QcoProp_SetString(store, entry.name.data(), entry.value.data(), entry.flags, kPropForced);
        }
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
    return 0;
}

std::uint32_t QcoProp_LoadSerialized(CQcoProp* store, const void* block) {
    if (block == nullptr) return QcoCode::kBadArgument;
    std::uint32_t total = 0;
    std::memcpy(&total, block, sizeof total);
    return QcoProp_LoadSerializedBounded(store, block, total);
}

std::uint32_t QcoProp_RuntimeBlockSize(QcoInstance instance, std::uint32_t* size) {
    if (instance == nullptr || size == nullptr) return QcoCode::kBadArgument;
    return QcoProp_GetSerializedSize(QcoInst_GetRuntimeProps(instance), size, nullptr);
}

std::uint32_t QcoProp_UserBlockSize(QcoInstance instance, std::uint32_t* size) {
    if (instance == nullptr || size == nullptr) return QcoCode::kBadArgument;
    return QcoProp_GetSerializedSize(QcoInst_GetProps(instance), size, nullptr);
}

std::uint32_t QcoProp_RuntimeBlockLoad(QcoInstance instance, const void* block) {
    if (instance == nullptr || block == nullptr) return QcoCode::kBadArgument;
    return QcoProp_LoadSerialized(QcoInst_GetRuntimeProps(instance), block);
}

std::uint32_t QcoProp_UserBlockLoad(QcoInstance instance, const void* block) {
    if (instance == nullptr || block == nullptr) return QcoCode::kBadArgument;
    return QcoProp_LoadSerialized(QcoInst_GetProps(instance), block);
}

std::uint32_t QcoProp_RuntimeBlockWrite(QcoInstance instance, void* buffer, std::uint32_t capacity,
                                        std::uint32_t* size) {
    if (instance == nullptr || buffer == nullptr || capacity == 0 || size == nullptr) return QcoCode::kBadArgument;
    return QcoProp_Serialize(QcoInst_GetRuntimeProps(instance), buffer, capacity, size);
}

std::uint32_t QcoProp_UserBlockWrite(QcoInstance instance, void* buffer, std::uint32_t capacity, std::uint32_t* size) {
    if (instance == nullptr || buffer == nullptr || capacity == 0 || size == nullptr) return QcoCode::kBadArgument;
    return QcoProp_Serialize(QcoInst_GetProps(instance), buffer, capacity, size);
}

std::uint32_t QcoProp_OnEvent(QcoInstance instance, std::uint32_t code, const void* /*data*/) {
    if (code != qco::EventInitialProp) return 0;
    CQcoProp* store = QcoInst_GetProps(instance);
    if (store == nullptr) return QcoCode::kBadArgument;
    store->SaveSnapshot();
    return 0;
}

int QcoProp_FindPathSeparator(const char* text) {
    if (text == nullptr) return -1;
    int position = static_cast<int>(std::strlen(text)) - 1;
    while (position >= 0) {
        if (text[position] == '/') {
            if (position > 0 && text[position - 1] == '/') {
                position -= 2;  // a "//" pair, taken from the right
                continue;
            }
            return position;
        }
        --position;
    }
    return -1;
}

int QcoProp_UnescapePath(char* text, int length, int start) {
    if (text == nullptr) return -1;
    if (start >= length) return 0;
    int out = 0;
    int in = start;
    while (in < length && text[in] != 0) {
        text[out++] = text[in];
        in += (text[in] == '/' && in + 1 < length && text[in + 1] == '/') ? 2 : 1;
    }
    if (in < length && text[in] == 0) text[out] = 0;
    return out;
}
