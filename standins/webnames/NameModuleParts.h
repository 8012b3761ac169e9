// What every name-enumeration module does alike: check an entry's size word, hand its names back in one block of
// the process heap, and free that block again.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imports/webnames.h"

namespace name_module {

inline bool SizeIs(const void* sizeWord, std::size_t expected) {
    std::uint16_t size = 0;
    if (sizeWord == nullptr) return false;
    std::memcpy(&size, sizeWord, sizeof size);
    return size == expected;
}

// Zero-terminated names ended by an empty one, in one block of the process heap.
inline char* MultiString(const std::vector<std::string>& names) {
    std::size_t size = 1;
    for (const std::string& name : names) size += name.size() + 1;
    auto* block = static_cast<char*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (block == nullptr) return nullptr;
    char* at = block;
    for (const std::string& name : names) {
        std::memcpy(at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
    }
    return block;
}

inline std::uint32_t NotOffered(void*, void*, void*) { return NameModuleStatus::kBadRequest; }

// Entry 8: frees the names of an enumeration.
inline std::uint32_t FreeResult(void*, void* buffer, void* sizeWord) {
    if (buffer == nullptr || !SizeIs(sizeWord, sizeof(NameEnumRequest))) return NameModuleStatus::kBadRequest;
    auto* request = static_cast<NameEnumRequest*>(buffer);
    if (request->names != nullptr) ::HeapFree(::GetProcessHeap(), 0, request->names);
    request->names = nullptr;
    return NameModuleStatus::kOk;
}

}  // namespace name_module
