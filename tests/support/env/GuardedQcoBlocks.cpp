// The client object's allocator under guard: while a GuardedAllocations lives on a thread, the blocks that other
// objects of the program take there through QcoMem_Alloc and QcoMem_Calloc end at a guard page (the calloc form
// zero-filled), and QcoMem_Free releases them. A program that uses it links `guarded_qco_blocks`.
#include <cstddef>
#include <cstring>

#include "support/env/GuardedAllocations.h"

extern "C" {
void* __real__Z12QcoMem_Allocy(std::size_t size);
void* __real__Z13QcoMem_Callocy(std::size_t size);
void __real__Z11QcoMem_FreePv(void* block);

void* __wrap__Z12QcoMem_Allocy(std::size_t size) {
    if (GuardedAllocations_Active()) {
        if (void* block = GuardedAllocations_Place(size)) return block;
    }
    return __real__Z12QcoMem_Allocy(size);
}

void* __wrap__Z13QcoMem_Callocy(std::size_t size) {
    if (GuardedAllocations_Active()) {
        if (void* block = GuardedAllocations_Place(size)) return std::memset(block, 0, size);
    }
    return __real__Z13QcoMem_Callocy(size);
}

void __wrap__Z11QcoMem_FreePv(void* block) {
    if (!GuardedAllocations_Release(block)) __real__Z11QcoMem_FreePv(block);
}
}
