#include "qco/platform/OverrideList.h"

#include <windows.h>

#include <cstring>

#include "qco/QcoMem.h"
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

}  // namespace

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

Stopwatch* Stopwatch_Start(const char* name) {
    auto* watch = static_cast<Stopwatch*>(QcoMem_Calloc(sizeof(Stopwatch)));
    if (watch == nullptr) return nullptr;
    watch->start = ::GetTickCount();
    watch->name = name;
    QCO_TRACE_INFO("stopwatch %s started at %u", name != nullptr ? name : "NULL", watch->start);
    return watch;
}

QcoStatus Stopwatch_Stop(Stopwatch* watch) {
    if (watch == nullptr) return QcoCode::kBadArgument;
    watch->end = ::GetTickCount();
    watch->elapsed = watch->end - watch->start;
    QCO_TRACE_INFO("stopwatch %s stopped at %u after %u ms", watch->name != nullptr ? watch->name : "NULL", watch->end,
                   watch->elapsed);
    QcoMem_Free(watch);
    return QcoCode::kOk;
}

std::uint32_t Stopwatch_Mark(const char* name) {
    const std::uint32_t now = ::GetTickCount();
    QCO_TRACE_INFO("mark %s at %u", name != nullptr ? name : "NULL", now);
    return now;
}
