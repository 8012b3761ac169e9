// The override list: the (name, value) pairs that a launch carries besides its launch file.
//
// A list belongs to the thread that built it (the host's apartment thread for a launch) and lives for one launch.
// It holds secrets, so every name and value is wiped before it is freed. No locks.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

class CQcoProp;

struct OverrideEntry {
    char* name;
    char* value;
};

// One zero-filled block: the header, then capacity + 1 entries; the extra entry stays empty and ends the list.
struct OverrideList {
    std::uint32_t capacity;
    std::uint32_t free;  // capacity minus count
    std::uint32_t count;
    std::uint32_t reserved;
    OverrideEntry entries[1];
};
static_assert(sizeof(OverrideEntry) == 16);
static_assert(offsetof(OverrideList, entries) == 16);

// 0; 16 for a null output, 2 without memory.
QcoStatus OverrideList_Create(std::uint32_t capacity, OverrideList** list);
// 0; 93 when the name (case ignored) is present, 2 when the list is full or without memory.
QcoStatus OverrideList_Add(OverrideList* list, const char* name, const char* value);
// 0 when the name (case ignored) is present, 49 when it is not.
QcoStatus OverrideList_Find(const OverrideList* list, const char* name);
const char* OverrideList_GetValue(const OverrideList* list, const char* name);
std::uint32_t OverrideList_GetCount(const OverrideList* list);
// The n-th name or value; null without a list or for an index not below the count.
const char* OverrideList_GetName(const OverrideList* list, std::uint32_t index);
const char* OverrideList_GetValueAt(const OverrideList* list, std::uint32_t index);
// Wipes and frees every name and value, then the block. A null list is fine.
QcoStatus OverrideList_Free(OverrideList* list);

// Adds the first `count` properties of a store, in index order, leaving out "ClientName", control-only properties
// and zero resolutions; a scrambled password is unscrambled when "PasswordType" asks for it. A name that an earlier
// store gave is kept as it was. 43 when a name or value cannot be read, 2 without memory.
QcoStatus OverrideList_AddFromStore(OverrideList* list, CQcoProp* store, std::uint32_t count);
// The list for a launch: the user store, then the runtime store, the launch timing marks and, for a zone-restricted
// page, the two single-sign-on switches. On failure *list is null.
QcoStatus OverrideList_BuildForLaunch(QcoInstance instance, OverrideList** list);
// A list holding only "ClientName", or null when the instance's client name is empty.
QcoStatus OverrideList_BuildClientName(QcoInstance instance, OverrideList** list);
