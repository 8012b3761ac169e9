// The client library's context table "VLMVP", as the runtime's services read it: slot 0 gives the context, slot 3
// reads a value of it by id into a caller's buffer of a given size.
//
// PENDING: the context itself and its registration come with the client-object instance; until then "VLMVP" is
// not registered, and the services that read it find nothing and go on without its values.
#pragma once

#include <cstdint>

struct VlmVpApi {
    void* (*GetContext)();
    void* empty;
    void* operation2;
    std::uint32_t (*GetValue)(void* context, std::uint32_t id, void* buffer, std::uint32_t size);
    void* operation4;
    void* operation5;
};
static_assert(sizeof(VlmVpApi) == 6 * sizeof(void*));

// Value ids the runtime reads.
inline constexpr std::uint32_t kVlmVpOwnFileInfo = 3;            // the module's file name, DOS date, time and size
inline constexpr std::uint32_t kVlmVpBuiltinSharedValue = 2001;  // two 64-bit values
