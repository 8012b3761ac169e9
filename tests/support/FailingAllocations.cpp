#include "support/FailingAllocations.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

thread_local bool t_failing = false;
thread_local std::size_t t_allowed = 0;
thread_local std::size_t t_refused = 0;
thread_local FreedBlockWatch* t_watch = nullptr;

void Release(void* block) {
    if (block != nullptr && t_watch != nullptr) t_watch->See(block);
    std::free(block);
}

}  // namespace

FailingAllocations::FailingAllocations(std::size_t allowed) {
    t_refused = 0;
    t_allowed = allowed;
    t_failing = true;
}

FailingAllocations::~FailingAllocations() { t_failing = false; }

std::size_t FailingAllocations::Refused() const { return t_refused; }

FreedBlockWatch::FreedBlockWatch(std::string_view needle) : FreedBlockWatch(std::vector<std::string_view>{needle}) {}
FreedBlockWatch::FreedBlockWatch(std::vector<std::string_view> needles) : needles_(std::move(needles)) {
    t_watch = this;
}
FreedBlockWatch::~FreedBlockWatch() { t_watch = nullptr; }

// Every block of this program's operator new comes from malloc, so the C library knows its size.
void FreedBlockWatch::See(const void* block) {
    const auto* bytes = static_cast<const char*>(block);
    const char* end = bytes + _msize(const_cast<void*>(block));
    const auto held = [&](std::string_view needle) {
        return !needle.empty() && std::search(bytes, end, needle.begin(), needle.end()) != end;
    };
    if (std::any_of(needles_.begin(), needles_.end(), held)) ++hits_;
}

void* operator new(std::size_t size) {
    if (t_failing) {
        if (t_allowed == 0) {
            ++t_refused;
            throw std::bad_alloc();
        }
        --t_allowed;
    }
    for (;;) {
        if (void* block = std::malloc(size != 0 ? size : 1)) {
            if (t_watch != nullptr) std::memset(block, 0, size);
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
