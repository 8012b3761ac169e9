// Overruns of the code's own blocks on demand: while a GuardedAllocations lives, every operator new on its thread
// places its block so that the block's last byte is the last accessible one before a page that may not be
// touched. Code that reads or writes past the end of a block it allocated then faults at once. Other threads
// allocate as usual. A test program that uses it links the `guarded_allocations` library, which wraps the
// program's operator new and delete at link time.
#pragma once

#include <cstddef>

class GuardedAllocations {
public:
    GuardedAllocations();
    ~GuardedAllocations();
    GuardedAllocations(const GuardedAllocations&) = delete;
    GuardedAllocations& operator=(const GuardedAllocations&) = delete;
};

// The same placement for another allocator of the program (see `guarded_qco_blocks`): true while a
// GuardedAllocations lives on this thread; a block of `size` bytes that ends at a guard page, or null; and its
// release, false for a block that was not placed this way.
bool GuardedAllocations_Active();
void* GuardedAllocations_Place(std::size_t size);
bool GuardedAllocations_Release(void* block);
