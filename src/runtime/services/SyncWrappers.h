// Thin event and mutex wrappers with the runtime's result codes (SyncCode), and beside them the tick count and the
// size of a double-NUL list. The leading context argument is not read. Any thread; no state and no lock of their own.
#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/Status.h"

namespace SyncCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kNotSignalled = 4;
inline constexpr QcoStatus kHandleFailed = 11;
}  // namespace SyncCode

// Unnamed auto-reset event, initially clear; null on failure.
HANDLE Evt_Create();
QcoStatus Evt_Set(void* context, HANDLE event);
QcoStatus Evt_Reset(void* context, HANDLE event);
QcoStatus Evt_Close(void* context, HANDLE event);
QcoStatus Evt_Wait(void* context, HANDLE event, std::uint32_t timeoutMs);

HANDLE QcoEvt_Create();
QcoStatus QcoEvt_Set(void* context, HANDLE event);
QcoStatus QcoEvt_Close(void* context, HANDLE event);
QcoStatus QcoEvt_Wait(void* context, HANDLE event, std::uint32_t timeoutMs);

// Unnamed mutex, not owned; null on failure.
HANDLE Mtx_Create(void* context);
QcoStatus Mtx_Release(void* context, HANDLE mutex);
QcoStatus Mtx_Close(void* context, HANDLE mutex);
// kOk only when the mutex was acquired normally. An abandoned mutex gives kNotSignalled and is released again
// before the call returns, so the caller owns nothing after any answer but kOk.
QcoStatus Mtx_Wait(void* context, HANDLE mutex, std::uint32_t timeoutMs);

std::uint32_t Os_GetTickCount();

// The size in bytes of a double-NUL list with both final NULs (2 for an empty list).
std::uint32_t MultiSz_Size(const char* list);
