#include "support/FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_failing = false;
thread_local std::size_t t_refused = 0;

}  // namespace

FailingAllocations::FailingAllocations() {
    t_refused = 0;
    t_failing = true;
}

FailingAllocations::~FailingAllocations() { t_failing = false; }

std::size_t FailingAllocations::Refused() const { return t_refused; }

void* operator new(std::size_t size) {
    if (t_failing) {
        ++t_refused;
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* block = std::malloc(size != 0 ? size : 1)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
