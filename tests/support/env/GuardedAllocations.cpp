#include "support/env/GuardedAllocations.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __real__Znwy(std::size_t size);
void __real__ZdlPv(void* block) noexcept;
void __real__ZdlPvy(void* block, std::size_t size) noexcept;
}

namespace {

thread_local bool t_guarded = false;

// The guarded blocks still alive, wherever they are freed; a block that finds no free slot is made as usual.
constexpr std::size_t kSlots = 256;
std::atomic<void*> g_blocks[kSlots];
std::atomic<std::size_t> g_live{0};

// The strictest alignment that a block of this size can need: the size is a multiple of its element's.
std::size_t AlignmentFor(std::size_t size) {
    constexpr std::size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    const std::size_t lowestBit = size & (~size + 1);
    return lowestBit == 0 || lowestBit > kDefaultAlignment ? kDefaultAlignment : lowestBit;
}

void* AllocateGuarded(std::size_t size) {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    const std::size_t dataPages = (size + page - 1) / page + 1;
    auto* base = static_cast<std::uint8_t*>(
        ::VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base == nullptr) return nullptr;
    DWORD old = 0;
    std::uint8_t* guard = base + dataPages * page;
    ::VirtualProtect(guard, page, PAGE_NOACCESS, &old);
    const std::size_t alignment = AlignmentFor(size);
    auto* block = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(guard - size) & ~(alignment - 1));
    for (std::atomic<void*>& slot : g_blocks) {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, block)) {
            ++g_live;
            return block;
        }
    }
    ::VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
}

bool ReleaseGuarded(void* block) {
    if (block == nullptr || g_live.load() == 0) return false;
    for (std::atomic<void*>& slot : g_blocks) {
        void* expected = block;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            --g_live;
            MEMORY_BASIC_INFORMATION region{};
            if (::VirtualQuery(block, &region, sizeof(region)) != 0)
                ::VirtualFree(region.AllocationBase, 0, MEM_RELEASE);
            return true;
        }
    }
    return false;
}

}  // namespace

bool GuardedAllocations_Active() { return t_guarded; }
void* GuardedAllocations_Place(std::size_t size) { return AllocateGuarded(size != 0 ? size : 1); }
bool GuardedAllocations_Release(void* block) { return ReleaseGuarded(block); }

GuardedAllocations::GuardedAllocations() { t_guarded = true; }
GuardedAllocations::~GuardedAllocations() { t_guarded = false; }

extern "C" {

void* __wrap__Znwy(std::size_t size) {
    if (t_guarded) {
        if (void* block = AllocateGuarded(size != 0 ? size : 1)) return block;
    }
    return __real__Znwy(size);
}

void __wrap__ZdlPv(void* block) noexcept {
    if (!ReleaseGuarded(block)) __real__ZdlPv(block);
}

void __wrap__ZdlPvy(void* block, std::size_t size) noexcept {
    if (!ReleaseGuarded(block)) __real__ZdlPvy(block, size);
}

}  // extern "C"
