// The service registry: named function tables ("VLM..." services) that the client library and the modules loaded
// at run time find by name, counting themselves as users while they hold a table.
//
// The list is not locked: entries are added and removed only by the client library's start and end, on the one
// thread that runs them; other threads only look names up while the tables are registered.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// Called with 1 once an entry is in the list.
using ModRegCallback = std::uint32_t (*)(std::uint32_t reason);

// One registered name (a heap block of the library's memory pool).
struct ModRegEntry {
    ModRegEntry* next;
    const char* name;  // not copied: the caller's text outlives the entry
    std::uint32_t flags;
    void* table;
    ModRegCallback callback;
    std::uint32_t useCount;  // informational; nothing reads it
};

// The registry's own table, in slot order.
struct ModRegApi {
    QcoStatus (*Register)(const char* name, std::uint32_t flags, void* table, ModRegCallback callback);
    QcoStatus (*Unregister)(const char* name);
    QcoStatus (*Use)(const char* name, std::uint32_t* flags, void** table);
    QcoStatus (*Release)(void* table);
    QcoStatus (*Query)(const char* name, std::uint32_t* flags, void** table, ModRegCallback* callback);
    QcoStatus (*Set)(const char* name, std::uint32_t flags, void* table, ModRegCallback callback);
};
static_assert(sizeof(ModRegApi) == 6 * sizeof(void*));

// Stores the registry's table in `api` and returns 0.
QcoStatus ModReg_GetApi(const ModRegApi** api);
// The registry's table as the library's own services reach it. The registry is linked into the library, so its
// table is known from the start and the services' "only while the registry is known" tests always pass.
const ModRegApi* ModReg_KnownApi();

QcoStatus ModReg_Register(const char* name, std::uint32_t flags, void* table, ModRegCallback callback);
QcoStatus ModReg_Unregister(const char* name);
QcoStatus ModReg_Use(const char* name, std::uint32_t* flags, void** table);
QcoStatus ModReg_Release(void* table);
QcoStatus ModReg_Query(const char* name, std::uint32_t* flags, void** table, ModRegCallback* callback);
QcoStatus ModReg_Set(const char* name, std::uint32_t flags, void* table, ModRegCallback callback);

// Lookups of the library itself; names compare without regard to ASCII case, the earliest entry wins.
QcoStatus ModReg_FindByName(const char* name, ModRegEntry** entry);  // `entry` may be null
QcoStatus ModReg_FindByTable(const void* table, ModRegEntry** entry);
