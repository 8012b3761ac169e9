// This program's operator new and delete: new fails while an AllocationFailure is armed on the calling thread, and
// delete shows each block it frees to the thread's FreedBlockWatch.
#include "AllocationFailure.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
thread_local int t_armed = 0;
thread_local lease_test::FreedBlockWatch* t_watch = nullptr;

void* Allocate(std::size_t size) {
    if (t_armed > 0) throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

void Release(void* block) {
    if (block != nullptr && t_watch != nullptr) t_watch->See(block);
    std::free(block);
}
}  // namespace

namespace lease_test {
AllocationFailure::AllocationFailure() { ++t_armed; }
AllocationFailure::~AllocationFailure() { --t_armed; }

FreedBlockWatch::FreedBlockWatch(std::string_view needle) : needle_(needle) { t_watch = this; }
FreedBlockWatch::~FreedBlockWatch() { t_watch = nullptr; }

// Every block of this program's operator new comes from malloc, so the C library knows its size.
void FreedBlockWatch::See(const void* block) {
    const auto* bytes = static_cast<const char*>(block);
    const char* end = bytes + _msize(const_cast<void*>(block));
    if (!needle_.empty() && std::search(bytes, end, needle_.begin(), needle_.end()) != end) ++hits_;
}
}  // namespace lease_test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
