// Allocation failure on demand: while a FailingAllocations lives, every operator new on its thread throws
// std::bad_alloc; other threads allocate as usual. A test program that uses it lists FailingAllocations.cpp among
// its sources, which replaces the program's global operator new and delete (they use malloc and free otherwise).
#pragma once

#include <cstddef>

class FailingAllocations {
public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations this thread has been refused since it began failing them.
    std::size_t Refused() const;
};
