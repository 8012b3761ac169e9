// The client library's context table "VLMVP", as the runtime's services read it: slot 0 gives the context, slot 3
// reads a value of it by id into a caller's buffer of a given size.
//
// The context lives for the process; the client-object library registers it at its start, on the thread that
// starts the library, and any thread may read it afterwards.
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

// The context record and its two operations, as slot 0 and slot 3 of the table give them.
void* VlmVp_GetContext();
std::uint32_t VlmVp_GetValue(void* context, std::uint32_t id, void* buffer, std::uint32_t size);
std::uint32_t VlmVp_SetValue(void* context, std::uint32_t id, const void* buffer, std::uint32_t size);
// Ids 3001-3998 go to this hook when one is set.
using VlmVpHook = std::uint32_t (*)(std::uint32_t id, void* buffer, std::uint32_t size, bool set);
void VlmVp_SetHook(VlmVpHook hook);
const VlmVpApi* VlmVp_GetApi();

// Starts the client library: registers "VLMMEM", "VLMVP" and "VLMSNC", then the library's other services. 0, or
// the failing registration's code.
std::uint32_t QcoClientLib_Start();
void QcoClientLib_Stop();
