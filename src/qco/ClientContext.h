// The client library's context table "VLMVP": slot 0 gives the context, slot 2 writes a value of it by id, slot 3
// reads one into a caller's buffer of a given size (the runtime's services read it so), slots 4 and 5 install and
// give the hook that answers the ids 3001-3998. Slot 1 is empty.
//
// The context lives for the process; the client-object library registers it at its start, on the thread that
// starts the library, and any thread may read it afterwards.
#pragma once

#include <cstdint>

// Ids 3001-3998 go to this hook when one is set.
using VlmVpHook = std::uint32_t (*)(std::uint32_t id, void* buffer, std::uint32_t size, bool set);

struct VlmVpApi {
    void* (*GetContext)();
    void* empty;
    std::uint32_t (*SetValue)(void* context, std::uint32_t id, const void* buffer, std::uint32_t size);
    std::uint32_t (*GetValue)(void* context, std::uint32_t id, void* buffer, std::uint32_t size);
    std::uint32_t (*SetHook)(void* context, VlmVpHook hook);
    VlmVpHook (*GetHook)(void* context);
};
static_assert(sizeof(VlmVpApi) == 6 * sizeof(void*));

// Value ids the runtime reads.
inline constexpr std::uint32_t kVlmVpOwnFileInfo = 3;            // the module's file name, DOS date, time and size
inline constexpr std::uint32_t kVlmVpBuiltinSharedValue = 2001;  // two 64-bit values

// The context record and its value operations, as slots 0, 3 and 2 of the table give them.
void* VlmVp_GetContext();
std::uint32_t VlmVp_GetValue(void* context, std::uint32_t id, void* buffer, std::uint32_t size);
std::uint32_t VlmVp_SetValue(void* context, std::uint32_t id, const void* buffer, std::uint32_t size);
void VlmVp_SetHook(VlmVpHook hook);
// The hook through the table: 0, or 3 without a context; the hook in place, or null.
std::uint32_t VlmVp_SetContextHook(void* context, VlmVpHook hook);
VlmVpHook VlmVp_GetContextHook(void* context);
const VlmVpApi* VlmVp_GetApi();

// Starts the client library: registers "VLMMEM", "VLMVP" and "VLMSNC", then the library's other services. 0, or
// the failing registration's code.
std::uint32_t QcoClientLib_Start();
void QcoClientLib_Stop();
