// This program's operator new, which fails while an AllocationFailure is armed on the calling thread.
#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int t_armed = 0;

void* Allocate(std::size_t size) {
    if (t_armed > 0) throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
}  // namespace

namespace lease_test {
AllocationFailure::AllocationFailure() { ++t_armed; }
AllocationFailure::~AllocationFailure() { --t_armed; }
}  // namespace lease_test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
