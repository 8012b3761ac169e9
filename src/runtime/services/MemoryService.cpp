#include "runtime/services/MemoryService.h"

#include <cstdlib>
#include <cstring>

namespace {

// The built-in pools hold the C-library functions from the process's start, so that the library's own records
// (the settings lock among them) can be made before the client library starts; the start fills them again.
constexpr VlmPool kCrtPool{nullptr, Pool_Malloc, Pool_Realloc, Pool_Free, Pool_MallocZeroed};
VlmPool g_libraryPool = kCrtPool;
VlmPool g_secondPool = kCrtPool;

constexpr VlmMemApi kMemoryApi = {VlmMem_Alloc, VlmMem_Realloc, VlmMem_Free, VlmMem_AllocZeroed};

}  // namespace

QcoStatus Pool_Malloc(VlmPool* /*pool*/, std::uint32_t size, void** block) {
    *block = std::malloc(size);
    return *block != nullptr ? VlmMemCode::kOk : VlmMemCode::kNoMemory;
}

QcoStatus Pool_Realloc(VlmPool* /*pool*/, std::uint32_t size, void** block) {
    void* resized = std::realloc(*block, size);
    if (resized == nullptr) return VlmMemCode::kNoMemory;  // the old block stays where it was
    *block = resized;
    return VlmMemCode::kOk;
}

QcoStatus Pool_Free(VlmPool* /*pool*/, void* block) {
    std::free(block);
    return VlmMemCode::kOk;
}

QcoStatus Pool_MallocZeroed(VlmPool* /*pool*/, std::uint32_t size, void** block) {
    *block = std::malloc(size);
    if (*block == nullptr) return VlmMemCode::kNoMemory;
    std::memset(*block, 0, size);
    return VlmMemCode::kOk;
}

QcoStatus Pool_FillCrtFunctions(VlmPool* pool) {
    *pool = kCrtPool;
    return VlmMemCode::kOk;
}

QcoStatus VlmMem_FillPool(std::uint32_t /*poolId*/, VlmPool* pool) { return Pool_FillCrtFunctions(pool); }

QcoStatus VlmMem_InitPools(VlmPoolFiller filler) {
    // Each record is cleared and filled aside and then replaces the one in use, so that a thread that allocates
    // meanwhile never meets a record half made.
    VlmPool library{};
    VlmPool second{};
    if (filler != nullptr) {
        filler(1, &library);
        filler(2, &second);
    }
    g_libraryPool = library;
    g_secondPool = second;
    return VlmMemCode::kOk;
}

QcoStatus VlmMem_GetApi(const VlmMemApi** api) {
    if (api != nullptr) *api = &kMemoryApi;
    return VlmMem_InitPools(VlmMem_FillPool);
}

VlmPool* VlmMem_ResolvePool(VlmPoolHandle pool) {
    if (pool == kVlmPoolLibrary) return &g_libraryPool;
    if (pool == kVlmPoolSecond) return &g_secondPool;
    return reinterpret_cast<VlmPool*>(pool);  // a caller's own pool record
}

QcoStatus VlmMem_Alloc(VlmPoolHandle pool, std::uint32_t size, void** block) {
    *block = nullptr;
    VlmPool* record = pool != 0 ? VlmMem_ResolvePool(pool) : nullptr;
    if (record == nullptr || record->allocate == nullptr) return VlmMemCode::kNoPool;
    return record->allocate(record, size, block);
}

QcoStatus VlmMem_Realloc(VlmPoolHandle pool, std::uint32_t size, void** block) {
    VlmPool* record = pool != 0 ? VlmMem_ResolvePool(pool) : nullptr;
    if (record == nullptr || record->resize == nullptr) return VlmMemCode::kNoPool;
    return record->resize(record, size, block);
}

QcoStatus VlmMem_Free(VlmPoolHandle pool, void* block) {
    VlmPool* record = pool != 0 ? VlmMem_ResolvePool(pool) : nullptr;
    if (record == nullptr || record->free == nullptr) return VlmMemCode::kNoPool;
    return record->free(record, block);
}

QcoStatus VlmMem_AllocZeroed(VlmPoolHandle pool, std::uint32_t size, void** block) {
    *block = nullptr;
    VlmPool* record = pool != 0 ? VlmMem_ResolvePool(pool) : nullptr;
    if (record == nullptr || record->allocateZeroed == nullptr) return VlmMemCode::kNoPool;
    return record->allocateZeroed(record, size, block);
}
