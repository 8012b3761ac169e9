// The memory service "VLMMEM": allocation from numbered pools. Pool handle 1 is the library's own pool (registry
// entries, lock objects), 2 a second built-in pool; any other non-null handle is the address of a caller's pool
// record. The pool functions keep no state and may run on any thread. The built-in pools hold the C-library
// functions from the process's start, so that allocations made before the client library starts succeed too.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

struct VlmPool;
using VlmPoolAllocate = QcoStatus (*)(VlmPool* pool, std::uint32_t size, void** block);
using VlmPoolResize = QcoStatus (*)(VlmPool* pool, std::uint32_t size, void** block);
using VlmPoolFree = QcoStatus (*)(VlmPool* pool, void* block);

// A pool: five pointer-sized words.
struct VlmPool {
    void* reserved;
    VlmPoolAllocate allocate;
    VlmPoolResize resize;
    VlmPoolFree free;
    VlmPoolAllocate allocateZeroed;
};
static_assert(sizeof(VlmPool) == 40);

// A pool handle: 1 or 2 for the built-in pools, else the address of a VlmPool.
using VlmPoolHandle = std::uintptr_t;
inline constexpr VlmPoolHandle kVlmPoolLibrary = 1;
inline constexpr VlmPoolHandle kVlmPoolSecond = 2;

// Codes of the memory service beside the pool's own results (0, or 2 when out of memory).
namespace VlmMemCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kNoPool = 1;  // null handle, or the pool lacks the function
inline constexpr QcoStatus kNoMemory = 2;
}  // namespace VlmMemCode

// The "VLMMEM" table, in slot order.
struct VlmMemApi {
    QcoStatus (*Alloc)(VlmPoolHandle pool, std::uint32_t size, void** block);
    QcoStatus (*Realloc)(VlmPoolHandle pool, std::uint32_t size, void** block);
    QcoStatus (*Free)(VlmPoolHandle pool, void* block);
    QcoStatus (*AllocZeroed)(VlmPoolHandle pool, std::uint32_t size, void** block);
};
static_assert(sizeof(VlmMemApi) == 4 * sizeof(void*));

using VlmPoolFiller = QcoStatus (*)(std::uint32_t poolId, VlmPool* pool);

// Clears both built-in pools and fills pool 1, then pool 2, with the C-library functions; `api` (optional) gets the
// table. Returns 0.
QcoStatus VlmMem_GetApi(const VlmMemApi** api);
// The same clearing and filling with the caller's filler.
QcoStatus VlmMem_InitPools(VlmPoolFiller filler);
QcoStatus VlmMem_FillPool(std::uint32_t poolId, VlmPool* pool);
QcoStatus Pool_FillCrtFunctions(VlmPool* pool);
VlmPool* VlmMem_ResolvePool(VlmPoolHandle pool);

QcoStatus VlmMem_Alloc(VlmPoolHandle pool, std::uint32_t size, void** block);
QcoStatus VlmMem_Realloc(VlmPoolHandle pool, std::uint32_t size, void** block);
QcoStatus VlmMem_Free(VlmPoolHandle pool, void* block);
QcoStatus VlmMem_AllocZeroed(VlmPoolHandle pool, std::uint32_t size, void** block);

QcoStatus Pool_Malloc(VlmPool* pool, std::uint32_t size, void** block);
QcoStatus Pool_Realloc(VlmPool* pool, std::uint32_t size, void** block);
QcoStatus Pool_Free(VlmPool* pool, void* block);
QcoStatus Pool_MallocZeroed(VlmPool* pool, std::uint32_t size, void** block);
