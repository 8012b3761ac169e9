#include "runtime/services/ServiceRegistry.h"

#include <windows.h>

#include <cstring>

#include "runtime/services/MemoryService.h"

namespace {

// The list and the search's mark are changed and walked under one lock: modules register, use and release services
// from the threads that load them, beside the library's start and stop. The lock is made once, whichever thread is
// first, and is never held across a service's callback.
ModRegEntry* g_head = nullptr;
ModRegEntry* g_tail = nullptr;
// Left by every search at the entry before the one found (null when the match is the head).
ModRegEntry* g_previous = nullptr;

INIT_ONCE g_lockOnce = INIT_ONCE_STATIC_INIT;
CRITICAL_SECTION g_lock;

BOOL CALLBACK MakeLock(INIT_ONCE* /*once*/, void* /*parameter*/, void** /*context*/) {
    ::InitializeCriticalSection(&g_lock);
    return TRUE;
}

class ListHold {
public:
    ListHold() {
        ::InitOnceExecuteOnce(&g_lockOnce, MakeLock, nullptr, nullptr);
        ::EnterCriticalSection(&g_lock);
    }
    ~ListHold() { ::LeaveCriticalSection(&g_lock); }
    ListHold(const ListHold&) = delete;
    ListHold& operator=(const ListHold&) = delete;
};
constexpr ModRegApi kRegistryApi = {
    ModReg_Register, ModReg_Unregister, ModReg_Use, ModReg_Release, ModReg_Query, ModReg_Set,
};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const char* left, const char* right) {
    for (;; ++left, ++right) {
        if (FoldAscii(*left) != FoldAscii(*right)) return false;
        if (*left == '\0') return true;
    }
}

template <typename Matches>
ModRegEntry* Find(Matches matches) {
    g_previous = nullptr;
    for (ModRegEntry* entry = g_head; entry != nullptr; entry = entry->next) {
        if (matches(*entry)) return entry;
        g_previous = entry;
    }
    g_previous = nullptr;
    return nullptr;
}

ModRegEntry* FindName(const char* name) {
    if (name == nullptr) return nullptr;
    return Find([name](const ModRegEntry& entry) { return SameName(entry.name, name); });
}

}  // namespace

QcoStatus ModReg_GetApi(const ModRegApi** api) {
    if (api != nullptr) *api = &kRegistryApi;
    return ModRegCode::kOk;
}

const ModRegApi* ModReg_KnownApi() { return &kRegistryApi; }

QcoStatus ModReg_FindByName(const char* name, ModRegEntry** entry) {
    if (entry != nullptr) *entry = nullptr;
    const ListHold hold;
    ModRegEntry* found = FindName(name);
    if (found == nullptr) return ModRegCode::kNotFound;
    if (entry != nullptr) *entry = found;
    return ModRegCode::kOk;
}

QcoStatus ModReg_FindByTable(const void* table, ModRegEntry** entry) {
    *entry = nullptr;
    const ListHold hold;
    ModRegEntry* found = Find([table](const ModRegEntry& candidate) { return candidate.table == table; });
    if (found == nullptr) return ModRegCode::kNotFound;
    *entry = found;
    return ModRegCode::kOk;
}

QcoStatus ModReg_Register(const char* name, std::uint32_t flags, void* table, ModRegCallback callback) {
    if (name == nullptr) return ModRegCode::kBadArgument;  // a nameless entry would break every later search
    void* block = nullptr;
    if (VlmMem_Alloc(kVlmPoolLibrary, sizeof(ModRegEntry), &block) != VlmMemCode::kOk || block == nullptr)
        return ModRegCode::kNoMemory;

    auto* entry = static_cast<ModRegEntry*>(block);
    *entry = ModRegEntry{nullptr, name, flags, table, callback, 0};
    {
        const ListHold hold;
        if (g_tail != nullptr)
            g_tail->next = entry;
        else
            g_head = entry;
        g_tail = entry;
    }

    if (callback != nullptr) callback(1);
    return ModRegCode::kOk;
}

QcoStatus ModReg_Unregister(const char* name) {
    ModRegEntry* entry = nullptr;
    {
        const ListHold hold;
        entry = FindName(name);
        if (entry == nullptr) return ModRegCode::kNotFound;
        if (g_previous != nullptr)
            g_previous->next = entry->next;
        else
            g_head = entry->next;
        if (g_tail == entry) g_tail = g_previous;
    }

    VlmMem_Free(kVlmPoolLibrary, entry);
    return ModRegCode::kOk;
}

QcoStatus ModReg_Use(const char* name, std::uint32_t* flags, void** table) {
    if (table == nullptr) return ModRegCode::kBadArgument;
    if (flags != nullptr) *flags = 0;
    const ListHold hold;
    ModRegEntry* entry = FindName(name);
    if (entry == nullptr) return ModRegCode::kNotFound;

    if (flags != nullptr) *flags = entry->flags;
    *table = entry->table;
    ++entry->useCount;
    return ModRegCode::kOk;
}

QcoStatus ModReg_Release(void* table) {
    ModRegEntry* entry = nullptr;
    const ListHold hold;
    if (ModReg_FindByTable(table, &entry) != ModRegCode::kOk) return ModRegCode::kNotFound;
    --entry->useCount;  // no lower bound: the count is informational
    return ModRegCode::kOk;
}

QcoStatus ModReg_Query(const char* name, std::uint32_t* flags, void** table, ModRegCallback* callback) {
    const ListHold hold;
    const ModRegEntry* entry = FindName(name);
    if (entry == nullptr) return ModRegCode::kNotFound;
    if (flags != nullptr) *flags = entry->flags;
    if (table != nullptr) *table = entry->table;
    if (callback != nullptr) *callback = entry->callback;
    return ModRegCode::kOk;
}

QcoStatus ModReg_Set(const char* name, std::uint32_t flags, void* table, ModRegCallback callback) {
    const ListHold hold;
    ModRegEntry* entry = FindName(name);
    if (entry == nullptr) return ModRegCode::kNotFound;
    entry->flags = flags;
    entry->table = table;
    entry->callback = callback;
    return ModRegCode::kOk;
}
