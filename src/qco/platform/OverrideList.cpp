#include "qco/platform/OverrideList.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qco/PropStoreApi.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/QcoPropApi.h"
#include "qco/PropertyTable.h"
#include "qco/platform/HostEnv.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/PwScramble.h"
#include "runtime/Trace.h"

namespace {

void WipeAndFree(char* text) {
    if (text == nullptr) return;
    ::SecureZeroMemory(text, std::strlen(text));
    QcoMem_Free(text);
}

const OverrideEntry* FindEntry(const OverrideList* list, const char* name) {
    if (list == nullptr || name == nullptr) return nullptr;
    for (std::uint32_t i = 0; i < list->capacity && list->entries[i].name != nullptr; ++i) {
        if (::lstrcmpiA(list->entries[i].name, name) == 0) return &list->entries[i];
    }
    return nullptr;
}

constexpr const char* kDroppedWhenZero[] = {"DesiredHRES", "DesiredVRES", "DesiredColor"};
constexpr std::uint32_t kRoomForMarks = 2;
constexpr std::uint32_t kRoomForSwitches = 2;

bool IsDroppedWhenZero(const char* name, const char* value) {
    for (const char* dropped : kDroppedWhenZero) {
        if (::lstrcmpiA(name, dropped) == 0) return std::atol(value) == 0;
    }
    return false;
}

// A password that the store keeps scrambled goes to the engine in clear when "PasswordType" says it is scrambled.
bool NeedsUnscrambling(CQcoProp* store, const char* name) {
    std::uint32_t word = 0;
    if (QcoPropTab_LookupByName(name, &word) != QcoCode::kOk) return false;
    if ((word & qco::kPropScrambled) == 0 || ::lstrcmpiA(name, "Password") != 0) return false;
    char type[32] = {};
    if (QcoProp_GetString(store, "PasswordType", type, sizeof type, kPropForced) < 0) return false;
    return std::strcmp(type, "0") != 0;
}

bool IsControlOnly(const char* name) {
    std::uint32_t word = 0;
    return QcoPropTab_LookupByName(name, &word) == QcoCode::kOk && (word & qco::kPropControlOnly) != 0;
}

// Which text of a stored property to read.
enum class StoredText { kName, kValue };

// Reads one text of the store by its length query and its read; the buffer is wiped when it goes.
QcoStatus ReadAt(CQcoProp* store, int index, StoredText which, WipedBuffer& text) {
    const bool name = which == StoredText::kName;
    std::uint32_t length = 0;
    const std::uint32_t status =
        name ? QcoProp_GetNameLength(store, index, &length) : QcoProp_GetValueLengthByIndex(store, index, &length);
    if (status != 0) return name ? QcoCode::kStoreReadFailed : status;
    text.Resize(std::size_t{length} + 1);
    if (text.Size() != std::size_t{length} + 1) return QcoCode::kNoMemory;
    auto* buffer = reinterpret_cast<char*>(text.Data());
    const std::int32_t read = name ? QcoProp_GetNameByIndex(store, index, buffer, length + 1)
                                   : QcoProp_GetStringByIndex(store, index, buffer, length + 1, kPropForced);
    return read < 0 ? QcoCode::kStoreReadFailed : QcoCode::kOk;
}

QcoStatus Unscramble(WipedBuffer& value) {
    auto* text = reinterpret_cast<char*>(value.Data());
    const std::size_t length = std::strlen(text);
    WipedBuffer clear(length + 1);
    if (clear.Size() != length + 1) return QcoCode::kStoreReadFailed;
    const std::uint32_t size =
        PwScramble_Decode(text, static_cast<std::uint16_t>(std::min<std::size_t>(length, 0xFFFF)), clear.Data(),
                          static_cast<std::uint16_t>(std::min<std::size_t>(length, 0xFFFF)));
    std::memset(text, 0, length);
    std::memcpy(text, clear.Data(), std::min<std::size_t>(size, length));
    return QcoCode::kOk;
}

}  // namespace

QcoStatus OverrideList_AddFromStore(OverrideList* list, CQcoProp* store, std::uint32_t count) {
    QcoStatus status = QcoCode::kOk;
    for (std::uint32_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        WipedBuffer name;
        status = ReadAt(store, index, StoredText::kName, name);
        if (status != QcoCode::kOk) return status;
        const auto* nameText = reinterpret_cast<const char*>(name.Data());
        if (::lstrcmpiA(nameText, "ClientName") == 0 || IsControlOnly(nameText)) continue;
        const bool unscramble = NeedsUnscrambling(store, nameText);

        WipedBuffer value;
        status = ReadAt(store, index, StoredText::kValue, value);
        if (status != QcoCode::kOk) return status;
        if (unscramble) {
            status = Unscramble(value);
            if (status != QcoCode::kOk) return status;
        }
        const auto* valueText = reinterpret_cast<const char*>(value.Data());
        if (IsDroppedWhenZero(nameText, valueText)) continue;
        status = OverrideList_Add(list, nameText, valueText);
        if (status == QcoCode::kOverridePresent) status = QcoCode::kOk;
        if (status != QcoCode::kOk) return status;
    }
    return status;
}

QcoStatus OverrideList_BuildForLaunch(QcoInstance instance, OverrideList** list) {
    if (list == nullptr) return QcoCode::kNullOutput;
    *list = nullptr;
    std::uint32_t userCount = 0;
    QcoStatus status = QcoPropApi_GetPropCount(instance, &userCount);
    if (status != QcoCode::kOk) return status;
    CQcoProp* runtime = QcoInst_GetRuntimeProps(instance);
    const std::int32_t runtimeCount = QcoProp_GetCount(runtime);
    const auto runtimeSize = static_cast<std::uint32_t>(runtimeCount > 0 ? runtimeCount : 0);
    const bool switches = QcoHost_IsZoneRestricted(instance) != 0 && IsHostPanovex() == 0;

    OverrideList* made = nullptr;
    status = OverrideList_Create(userCount + runtimeSize + kRoomForMarks + (switches ? kRoomForSwitches : 0), &made);
    if (status != QcoCode::kOk) return status;
    status = OverrideList_AddFromStore(made, QcoInst_GetProps(instance), userCount);
    if (status == QcoCode::kOk) status = OverrideList_AddFromStore(made, runtime, runtimeSize);

    const std::pair<const char*, std::uint64_t> marks[] = {{"startQFDCD", QcoInst_GetQfdcdStart(instance)},
                                                           {"endQFDCD", QcoInst_GetQfdcdEnd(instance)}};
    for (const auto& [markName, mark] : marks) {
        if (status != QcoCode::kOk || mark == 0) continue;
        char text[32] = {};
        FormatBounded(std::span<char>(text), "%lld", static_cast<long long>(mark));
        status = OverrideList_Add(made, markName, text);
    }
    if (status == QcoCode::kOk && switches) status = OverrideList_Add(made, "EnableSSOnThruQELFile", "Off");
    if (status == QcoCode::kOk && switches) status = OverrideList_Add(made, "UseLocalUserAndPassword", "Off");
    if (status != QcoCode::kOk) {
        OverrideList_Free(made);
        return status;
    }
    *list = made;
    return QcoCode::kOk;
}

QcoStatus OverrideList_BuildClientName(QcoInstance instance, OverrideList** list) {
    if (list == nullptr) return QcoCode::kNullOutput;
    *list = nullptr;
    const char* name = QcoInst_GetClientName(instance);
    if (name == nullptr || *name == '\0') return QcoCode::kOk;
    OverrideList* made = nullptr;
    QcoStatus status = OverrideList_Create(1, &made);
    if (status == QcoCode::kOk) status = OverrideList_Add(made, "ClientName", name);
    if (status != QcoCode::kOk) {
        OverrideList_Free(made);
        return status;
    }
    *list = made;
    return QcoCode::kOk;
}

QcoStatus OverrideList_Create(std::uint32_t capacity, OverrideList** list) {
    if (list == nullptr) return QcoCode::kNullOutput;
    *list = nullptr;
    const std::size_t size = offsetof(OverrideList, entries) + (std::size_t{capacity} + 1) * sizeof(OverrideEntry);
    auto* made = static_cast<OverrideList*>(QcoMem_Calloc(size));
    if (made == nullptr) return QcoCode::kNoMemory;
    made->capacity = capacity;
    made->free = capacity;
    *list = made;
    return QcoCode::kOk;
}

QcoStatus OverrideList_Add(OverrideList* list, const char* name, const char* value) {
    if (list == nullptr || name == nullptr || value == nullptr) return QcoCode::kBadArgument;
    char* nameCopy = QcoMem_StrDup(name);
    char* valueCopy = QcoMem_StrDup(value);
    QcoStatus status = QcoCode::kNoMemory;
    if (nameCopy != nullptr && valueCopy != nullptr) {
        if (FindEntry(list, name) != nullptr) {
            status = QcoCode::kOverridePresent;
        } else if (list->count < list->capacity) {
            list->entries[list->count] = {nameCopy, valueCopy};
            ++list->count;
            --list->free;
            return QcoCode::kOk;
        }
    }
    WipeAndFree(nameCopy);
    WipeAndFree(valueCopy);
    return status;
}

QcoStatus OverrideList_Find(const OverrideList* list, const char* name) {
    return FindEntry(list, name) != nullptr ? QcoCode::kOk : QcoCode::kNotFound;
}

const char* OverrideList_GetValue(const OverrideList* list, const char* name) {
    const OverrideEntry* entry = FindEntry(list, name);
    return entry != nullptr ? entry->value : nullptr;
}

std::uint32_t OverrideList_GetCount(const OverrideList* list) { return list != nullptr ? list->count : 0; }

const char* OverrideList_GetName(const OverrideList* list, std::uint32_t index) {
    return list != nullptr && index < list->count ? list->entries[index].name : nullptr;
}

const char* OverrideList_GetValueAt(const OverrideList* list, std::uint32_t index) {
    return list != nullptr && index < list->count ? list->entries[index].value : nullptr;
}

QcoStatus OverrideList_Free(OverrideList* list) {
    if (list == nullptr) return QcoCode::kOk;
    for (std::uint32_t i = 0; i < list->capacity && list->entries[i].name != nullptr; ++i) {
        WipeAndFree(list->entries[i].name);
        WipeAndFree(list->entries[i].value);
    }
    QcoMem_Free(list);
    return QcoCode::kOk;
}
