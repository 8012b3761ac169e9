/*
 * Keeps a small process-wide table of names that recently failed, each with the tick count of its
 * last failure. Recording, listing, replacing and seeding all run under one exclusive lock, and
 * entries past the maximum age are dropped before a name is recorded or the table is read out. The
 * table is handed out once as a seed of names with the time each has left, and replacing its
 * contents allows that again.
 */
#include <windows.h>

#include <cstring>

#include "Lib/Client/Kpx/Kpx_Api.h"

namespace {

constexpr std::uint32_t kNullList = 1043;

struct FailedPopTable {
    SRWLOCK lock = SRWLOCK_INIT;
    KpxFailedPop entries[kKpxFailedPopCount]{};
    bool seeded = false;
};

FailedPopTable g_table;

bool IsUsed(const KpxFailedPop& entry) { return entry.name[0] != '\0'; }

void Store(KpxFailedPop& entry, const char* name, std::uint64_t time) {
    std::memset(entry.name, 0, sizeof(entry.name));
    std::memcpy(entry.name, name, strnlen(name, sizeof(entry.name) - 1));
    entry.time = time;
}

}  // namespace

// Takes no lock itself: the callers here hold the table's. The subtraction is unsigned, so a time
// later than `now` wraps to a huge age and that entry is dropped too.
void Kpx_ExpireFailedPops(std::uint64_t now) {
    for (KpxFailedPop& entry : g_table.entries) {
        if (IsUsed(entry) && now - entry.time >= kKpxFailedPopMaxAgeMs) entry = {};
    }
}

void Kpx_RecordFailedPop(const char* name) {
    if (name == nullptr || *name == '\0') return;
    ::AcquireSRWLockExclusive(&g_table.lock);
    const std::uint64_t now = ::GetTickCount64();
    Kpx_ExpireFailedPops(now);
    KpxFailedPop* slot = nullptr;
    for (KpxFailedPop& entry : g_table.entries) {
        if (IsUsed(entry) && _strnicmp(entry.name, name, sizeof(entry.name) - 1) == 0) slot = &entry;
    }
    // A name already in the table, compared without regard to case, just has its time renewed, so
    // it does not take up a second slot.
    if (slot != nullptr) {
        slot->time = now;
    } else {
        for (KpxFailedPop& entry : g_table.entries) {
            if (slot == nullptr && !IsUsed(entry)) slot = &entry;
        }
        // With no free slot the oldest entry gives way: times 500, 200, 900 lose the second one.
        // On equal times the lowest index goes.
        if (slot == nullptr) {
            slot = &g_table.entries[0];
            for (KpxFailedPop& entry : g_table.entries) {
                if (entry.time < slot->time) slot = &entry;
            }
        }
        Store(*slot, name, now);
    }
    ::ReleaseSRWLockExclusive(&g_table.lock);
}

std::uint32_t Kpx_GetFailedPops(KpxFailedPopList* list) {
    if (list == nullptr) return kNullList;
    *list = {};
    ::AcquireSRWLockExclusive(&g_table.lock);
    Kpx_ExpireFailedPops(::GetTickCount64());
    for (const KpxFailedPop& entry : g_table.entries) {
        if (IsUsed(entry)) list->entries[list->count++] = entry;
    }
    ::ReleaseSRWLockExclusive(&g_table.lock);
    return 0;
}

void Kpx_SetFailedPops(const KpxFailedPopList* list) {
    ::AcquireSRWLockExclusive(&g_table.lock);
    for (KpxFailedPop& entry : g_table.entries) entry = {};
    g_table.seeded = false;
    if (list != nullptr) {
        int taken = 0;
        for (std::uint32_t i = 0; i < list->count && i < kKpxFailedPopCount; ++i) {
            KpxFailedPop entry = list->entries[i];
            entry.name[sizeof(entry.name) - 1] = '\0';
            if (entry.name[0] == '\0') continue;
            // A time of 0 counts as a failure that happened now; kept as 0, its age would be the
            // whole tick count.
            if (entry.time == 0) entry.time = ::GetTickCount64();
            g_table.entries[taken++] = entry;
        }
    }
    ::ReleaseSRWLockExclusive(&g_table.lock);
}

std::int32_t Kpx_TakeFailedPopSeed(char (*names)[256], std::uint64_t* durationsMs, std::int32_t capacity) {
    ::AcquireSRWLockExclusive(&g_table.lock);
    if (g_table.seeded) {
        ::ReleaseSRWLockExclusive(&g_table.lock);
        return -1;
    }
    const std::uint64_t now = ::GetTickCount64();
    Kpx_ExpireFailedPops(now);
    std::int32_t taken = 0;
    for (const KpxFailedPop& entry : g_table.entries) {
        if (!IsUsed(entry) || taken >= capacity) continue;
        const std::uint64_t age = now - entry.time;
        std::memcpy(names[taken], entry.name, sizeof(entry.name));
        durationsMs[taken] = age >= kKpxFailedPopMaxAgeMs ? 1 : kKpxFailedPopMaxAgeMs - age;
        ++taken;
    }
    // Set even when nothing was copied: later calls get -1 until Kpx_SetFailedPops clears the
    // flag.
    g_table.seeded = true;
    ::ReleaseSRWLockExclusive(&g_table.lock);
    return taken;
}
