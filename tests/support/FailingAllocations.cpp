#include "support/FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int failing = 0;

}  // namespace

FailAllocationsHere::FailAllocationsHere() { ++failing; }
FailAllocationsHere::~FailAllocationsHere() { --failing; }

void* operator new(std::size_t size) {
    if (failing > 0) throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
