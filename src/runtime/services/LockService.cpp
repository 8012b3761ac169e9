#include "runtime/services/LockService.h"

#include <windows.h>

#include "runtime/Format.h"
#include "runtime/services/MemoryService.h"
#include "runtime/services/ServiceRegistry.h"

namespace {

constexpr VlmSncApi kLockApi = {VlmSnc_CreateLock, VlmSnc_DestroyLock, VlmSnc_Enter, VlmSnc_Leave};
constexpr char kServiceName[] = "VLMSNC";
constexpr std::size_t kExceptionTextSize = 200;

// The table as the client library's start takes it for the library's lock users, the settings lock among them;
// the end gives back exactly this use.
void* g_taken = nullptr;

// A structured exception inside a critical-section call (a lock that was never made, or was destroyed) is
// reported instead of ending the process. The vectored handler is there only while an Enter runs, so that it never
// outlives the library in its host process, and it acts only for the thread that is inside the call.
thread_local bool t_insideEnter = false;
thread_local DWORD t_exceptionCode = 0;
thread_local CONTEXT t_resume{};
thread_local bool t_resumeValid = false;

LONG CALLBACK CatchEnterFault(EXCEPTION_POINTERS* info) {
    if (!t_insideEnter || !t_resumeValid) return EXCEPTION_CONTINUE_SEARCH;
    if (info->ExceptionRecord->ExceptionCode == DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
    t_exceptionCode = info->ExceptionRecord->ExceptionCode;
    t_insideEnter = false;
    *info->ContextRecord = t_resume;
    return EXCEPTION_CONTINUE_EXECUTION;
}

class FaultHandler {
public:
    FaultHandler() : handle_(::AddVectoredExceptionHandler(1, CatchEnterFault)) {}
    ~FaultHandler() {
        if (handle_ != nullptr) ::RemoveVectoredExceptionHandler(handle_);
    }
    FaultHandler(const FaultHandler&) = delete;
    FaultHandler& operator=(const FaultHandler&) = delete;

private:
    PVOID handle_;
};

}  // namespace

const VlmSncApi* VlmSnc_GetApi() { return &kLockApi; }

QcoStatus VlmSnc_Register() {
    const ModRegApi* registry = ModReg_KnownApi();
    if (registry == nullptr) return VlmSncCode::kOk;
    registry->Register(kServiceName, 0, const_cast<VlmSncApi*>(&kLockApi), nullptr);
    if (g_taken == nullptr && registry->Use(kServiceName, nullptr, &g_taken) != ModRegCode::kOk) g_taken = nullptr;
    return VlmSncCode::kOk;
}

QcoStatus VlmSnc_Unregister() {
    const ModRegApi* registry = ModReg_KnownApi();
    if (registry == nullptr) return VlmSncCode::kOk;
    if (g_taken != nullptr) registry->Release(g_taken);
    g_taken = nullptr;
    registry->Unregister(kServiceName);
    return VlmSncCode::kOk;
}

QcoStatus VlmSnc_CreateLock(void** lock) {
    void* block = nullptr;
    if (VlmMem_Alloc(kVlmPoolLibrary, sizeof(CRITICAL_SECTION), &block) != VlmMemCode::kOk || block == nullptr)
        return VlmSncCode::kCreateFailed;
    ::InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(block));
    *lock = block;
    return VlmSncCode::kOk;
}

QcoStatus VlmSnc_DestroyLock(void* lock) {
    auto* section = static_cast<CRITICAL_SECTION*>(lock);
    if (!::TryEnterCriticalSection(section)) return VlmSncCode::kBusy;
    ::LeaveCriticalSection(section);
    ::DeleteCriticalSection(section);
    return VlmMem_Free(kVlmPoolLibrary, lock) == VlmMemCode::kOk ? VlmSncCode::kOk : VlmSncCode::kNoLock;
}

QcoStatus VlmSnc_Enter(void* lock, std::uint32_t wait) {
    if (lock == nullptr) return VlmSncCode::kNoLock;
    auto* section = static_cast<CRITICAL_SECTION*>(lock);
    const FaultHandler handler;

    // After a fault inside the call the handler resumes here a second time, with t_exceptionCode set.
    t_resumeValid = false;
    t_exceptionCode = 0;
    ::RtlCaptureContext(&t_resume);
    if (t_exceptionCode != 0) {
        t_resumeValid = false;
        char text[kExceptionTextSize];
        FormatBounded(text, "Sync_enterCriticalSection: EXCEPTION %d occured!", static_cast<int>(t_exceptionCode));
        t_exceptionCode = 0;
        const DWORD lastError = ::GetLastError();  // the debugger output overwrites it
        ::OutputDebugStringA(text);
        ::SetLastError(lastError);
        return VlmSncCode::kException;
    }

    t_resumeValid = true;
    t_insideEnter = true;
    QcoStatus result = VlmSncCode::kOk;
    if (wait != 0)
        ::EnterCriticalSection(section);
    else if (!::TryEnterCriticalSection(section))
        result = VlmSncCode::kBusy;
    t_insideEnter = false;
    t_resumeValid = false;
    return result;
}

QcoStatus VlmSnc_Leave(void* lock) {
    if (lock == nullptr) return VlmSncCode::kNoLock;
    ::LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock));
    return VlmSncCode::kOk;
}
