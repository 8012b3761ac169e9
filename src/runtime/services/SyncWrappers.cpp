#include "runtime/services/SyncWrappers.h"

#include <cstring>

namespace {

QcoStatus HandleResult(BOOL succeeded) { return succeeded ? SyncCode::kOk : SyncCode::kHandleFailed; }

}  // namespace

HANDLE Evt_Create() { return ::CreateEventA(nullptr, FALSE, FALSE, nullptr); }
QcoStatus Evt_Set(void* /*context*/, HANDLE event) { return HandleResult(::SetEvent(event)); }
QcoStatus Evt_Reset(void* /*context*/, HANDLE event) { return HandleResult(::ResetEvent(event)); }
QcoStatus Evt_Close(void* /*context*/, HANDLE event) { return HandleResult(::CloseHandle(event)); }
QcoStatus Evt_Wait(void* /*context*/, HANDLE event, std::uint32_t timeoutMs) {
    return ::WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0 ? SyncCode::kOk : SyncCode::kNotSignalled;
}

HANDLE QcoEvt_Create() { return Evt_Create(); }
QcoStatus QcoEvt_Set(void* context, HANDLE event) { return Evt_Set(context, event); }
QcoStatus QcoEvt_Close(void* context, HANDLE event) { return Evt_Close(context, event); }
QcoStatus QcoEvt_Wait(void* context, HANDLE event, std::uint32_t timeoutMs) {
    return Evt_Wait(context, event, timeoutMs);
}

HANDLE Mtx_Create(void* /*context*/) { return ::CreateMutexA(nullptr, FALSE, nullptr); }
QcoStatus Mtx_Release(void* /*context*/, HANDLE mutex) { return HandleResult(::ReleaseMutex(mutex)); }
QcoStatus Mtx_Close(void* /*context*/, HANDLE mutex) { return HandleResult(::CloseHandle(mutex)); }
QcoStatus Mtx_Wait(void* /*context*/, HANDLE mutex, std::uint32_t timeoutMs) {
    const DWORD result = ::WaitForSingleObject(mutex, timeoutMs);
    if (result == WAIT_OBJECT_0) return SyncCode::kOk;
    // An abandoned mutex is owned by the wait that found it. The caller hears a failed wait and will not release
    // it, so it goes back at once; otherwise every later waiter on another thread would run out.
    if (result == WAIT_ABANDONED) ::ReleaseMutex(mutex);
    return SyncCode::kNotSignalled;
}

std::uint32_t Os_GetTickCount() { return ::GetTickCount(); }

std::uint32_t MultiSz_Size(const char* list) {
    if (list == nullptr) return 0;
    const char* at = list;
    while (*at != '\0') at += std::strlen(at) + 1;
    // A list that is empty from the start still ends with two NULs.
    return at == list ? 2 : static_cast<std::uint32_t>(at - list + 1);
}
