// What the process itself holds, for the checks that a reader or a session cycle gives everything back: bytes in use
// on its heaps and the handles it has open.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace process_usage {

// Bytes in use on the heaps of the process, with or without its default heap.
inline std::size_t HeapBytesInUse(bool countProcessHeap = true) {
    constexpr DWORD kMostHeaps = 64;
    HANDLE heaps[kMostHeaps];
    const DWORD count = ::GetProcessHeaps(kMostHeaps, heaps);
    std::size_t total = 0;
    for (DWORD i = 0; i < count && i < kMostHeaps; ++i) {
        if (!countProcessHeap && heaps[i] == ::GetProcessHeap()) continue;
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return total;
}

// The handles the process has open. Wine's GetProcessHandleCount always answers 0, and its server falls over when
// the system's handle table is listed while some process holds no handle at all, which happens now and then while
// processes start; so each handle value (a multiple of four) is asked for its flags in turn, up to a long run of
// values without a handle beyond the highest one found. New handles take the lowest free value, so the values in use
// stay close together.
inline std::size_t HandlesInUse() {
    constexpr std::uintptr_t kStep = 4;
    constexpr std::uintptr_t kEmptyRun = 4096;
    std::size_t count = 0;
    std::uintptr_t highest = 0;
    for (std::uintptr_t value = kStep; value <= highest + kEmptyRun * kStep; value += kStep) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            highest = value;
        }
    }
    return count;
}

}  // namespace process_usage
