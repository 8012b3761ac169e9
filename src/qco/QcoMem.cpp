#include "qco/QcoMem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Every thread of the process allocates through here: the counts are atomic.
std::atomic<std::uint32_t> g_allocations = 0;
std::atomic<std::uint32_t> g_releases = 0;

void* CountAllocation(void* block) {
    if (block != nullptr) ++g_allocations;
    return block;
}

}  // namespace

void* QcoMem_Alloc(std::size_t size) { return CountAllocation(std::malloc(size)); }

void* QcoMem_Calloc(std::size_t size) { return CountAllocation(std::calloc(1, size)); }

char* QcoMem_StrDup(const char* text) {
    if (text == nullptr) text = "";
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(QcoMem_Alloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

void QcoMem_Free(void* block) {
    ++g_releases;
    std::free(block);
}

QcoStatus QcoMem_AllocEx(void* /*context*/, std::size_t size, void** block) {
    if (block == nullptr) return QcoCode::kBadArgument;
    *block = QcoMem_Alloc(size);
    return *block != nullptr ? QcoCode::kOk : QcoCode::kNoMemory;
}

QcoStatus QcoMem_CallocEx(void* /*context*/, std::size_t size, void** block) {
    if (block == nullptr) return QcoCode::kBadArgument;
    *block = QcoMem_Calloc(size);
    return *block != nullptr ? QcoCode::kOk : QcoCode::kNoMemory;
}

QcoStatus QcoMem_StrDupEx(void* /*context*/, const char* text, char** copy) {
    if (text == nullptr || copy == nullptr) return QcoCode::kBadArgument;
    *copy = QcoMem_StrDup(text);
    return *copy != nullptr ? QcoCode::kOk : QcoCode::kNoMemory;
}

QcoStatus QcoMem_FreeEx(void* /*context*/, void* block) {
    QcoMem_Free(block);
    return QcoCode::kOk;
}

QcoStatus QcoMem_ReallocEx(void* /*context*/, void* block, std::size_t size, void** out) {
    if (out == nullptr) return QcoCode::kBadArgument;
    void* grown = std::realloc(block, size);
    if (grown == nullptr) return QcoCode::kNoMemory;
    *out = grown;
    return QcoCode::kOk;
}

QcoStatus QcoMem_Term() { return QcoCode::kOk; }

void QcoMem_ResetCounters() {
    g_allocations = 0;
    g_releases = 0;
}

std::uint32_t QcoMem_GetAllocCount() { return g_allocations; }
std::uint32_t QcoMem_GetFreeCount() { return g_releases; }

void* QcoMem_Zero(void* block, std::size_t size) {
    if (block != nullptr && size != 0) std::memset(block, 0, size);
    return block;
}

void* QcoMem_Set(void* block, int value, std::size_t size) {
    if (block == nullptr) return nullptr;
    return std::memset(block, value, size);
}

int QcoMem_Compare(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size); }

void* QcoMem_Copy(void* to, const void* from, std::size_t size) { return std::memcpy(to, from, size); }
