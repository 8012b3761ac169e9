// The lock service "VLMSNC": critical sections allocated from the library's pool, the one lock primitive of the
// settings layer and of the modules loaded at run time. A lock handle is the address of its critical section.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

namespace VlmSncCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kCreateFailed = 1;
inline constexpr QcoStatus kNoLock = 2;  // also: the lock could not be freed
inline constexpr QcoStatus kException = 3;
inline constexpr QcoStatus kBusy = 4;
}  // namespace VlmSncCode

// The "VLMSNC" table, in slot order. Enter with a nonzero wait flag blocks; with 0 it only tries.
struct VlmSncApi {
    QcoStatus (*CreateLock)(void** lock);
    QcoStatus (*DestroyLock)(void* lock);
    QcoStatus (*Enter)(void* lock, std::uint32_t wait);
    QcoStatus (*Leave)(void* lock);
};
static_assert(sizeof(VlmSncApi) == 4 * sizeof(void*));

const VlmSncApi* VlmSnc_GetApi();
// Register "VLMSNC" (flags 0, no callback) and take its table with Use for the library's lock users, as the
// library's start does; Unregister first gives back that use, then removes the name. Both do nothing while the
// registry's table is not known; both return 0.
QcoStatus VlmSnc_Register();
QcoStatus VlmSnc_Unregister();

QcoStatus VlmSnc_CreateLock(void** lock);
QcoStatus VlmSnc_DestroyLock(void* lock);  // 4 and nothing destroyed while another thread holds it
QcoStatus VlmSnc_Enter(void* lock, std::uint32_t wait);
QcoStatus VlmSnc_Leave(void* lock);
