// Whether bytes that a test wrote are still in memory that the process has freed: a walk over the free blocks of
// every heap of the process. A needle that the test keeps on a heap itself is found only where it is in use, so
// needles live in static or stack memory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

inline bool InFreedHeapBlock(const void* needle, std::size_t size) {
    constexpr DWORD kMostHeaps = 64;
    HANDLE heaps[kMostHeaps];
    const DWORD count = ::GetProcessHeaps(kMostHeaps, heaps);
    const char* const bytes = static_cast<const char*>(needle);
    bool seen = false;
    for (DWORD i = 0; i < count && i < kMostHeaps && !seen; ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (!seen && ::HeapWalk(heaps[i], &entry)) {
            constexpr WORD kNotFree = PROCESS_HEAP_ENTRY_BUSY | PROCESS_HEAP_UNCOMMITTED_RANGE | PROCESS_HEAP_REGION;
            if ((entry.wFlags & kNotFree) != 0 || entry.lpData == nullptr || entry.cbData < size) continue;
            const char* block = static_cast<const char*>(entry.lpData);
            for (DWORD at = 0; at + size <= entry.cbData && !seen; ++at)
                seen = block[at] == bytes[0] && std::memcmp(block + at, bytes, size) == 0;
        }
        ::HeapUnlock(heaps[i]);
    }
    return seen;
}
