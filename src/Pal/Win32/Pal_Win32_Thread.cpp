#include "Pal/Win32/Pal_Win32_Thread.h"

#include <array>

namespace {

struct ThreadValues {
    std::uint32_t flag = 0;
    DWORD threadId = 0;
    void* context = nullptr;
    std::array<std::uint32_t, kPalThreadSlots> slots{};
};

thread_local ThreadValues t_values;
void* g_defaultContext = nullptr;

constexpr DWORD kSetThreadNameException = 0x406D1388;
constexpr DWORD kThreadNameInfoType = 0x1000;

// The record a debugger reads to name a thread.
struct ThreadNameInfo {
    DWORD type;
    const char* name;
    DWORD threadId;
    DWORD flags;
};

// Swallows the naming exception raised on this thread while the raise is in progress.
thread_local bool t_namingThread = false;

LONG CALLBACK SwallowThreadNaming(EXCEPTION_POINTERS* exception) {
    if (t_namingThread && exception->ExceptionRecord->ExceptionCode == kSetThreadNameException) {
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

template <typename Wait>
DWORD RepeatAfterCompletions(Wait wait) {
    DWORD result = WAIT_IO_COMPLETION;
    while (result == WAIT_IO_COMPLETION) result = wait();
    return result;
}

}  // namespace

HANDLE Pal_Thread_Create(SECURITY_ATTRIBUTES* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE procedure,
                         void* argument, DWORD creationFlags, DWORD* threadId) {
    return ::CreateThread(security, stackSize, procedure, argument, creationFlags, threadId);
}

void Pal_Thread_Exit(DWORD exitCode) { ::ExitThread(exitCode); }

DWORD Pal_Thread_GetCurrentId() {
    if (t_values.threadId == 0) t_values.threadId = ::GetCurrentThreadId();
    return t_values.threadId;
}

void* Pal_Thread_GetContext() {
    if (t_values.context == nullptr) t_values.context = g_defaultContext;
    return t_values.context;
}

void Pal_Thread_SetContext(void* context) { t_values.context = context; }
void Pal_Thread_SetDefaultContext(void* context) { g_defaultContext = context; }
void Pal_Thread_SetFlag(std::uint32_t value) { t_values.flag = value; }

std::uint32_t Pal_Thread_ToggleFlag() {
    const std::uint32_t old = t_values.flag;
    t_values.flag = old == 0 ? 1 : 0;
    return old;
}

std::uint32_t Pal_Thread_GetSlot(std::uint32_t index) { return index < kPalThreadSlots ? t_values.slots[index] : 0; }

std::uint32_t Pal_Thread_SetSlot(std::uint32_t index, std::uint32_t value) {
    if (index >= kPalThreadSlots) return 0;
    t_values.slots[index] = value;
    return 1;
}

void Pal_Thread_SetName(DWORD threadId, const char* name) {
    const ThreadNameInfo info{kThreadNameInfoType, name, threadId, 0};
    // A debugger takes the name at the first chance; without one our own handler ends the exception.
    void* handler = ::AddVectoredExceptionHandler(1, SwallowThreadNaming);
    if (handler == nullptr) return;
    t_namingThread = true;
    ::RaiseException(kSetThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                     reinterpret_cast<const ULONG_PTR*>(&info));
    t_namingThread = false;
    ::RemoveVectoredExceptionHandler(handler);
}

void Pal_Handle_Close(HANDLE handle) { ::CloseHandle(handle); }
BOOL Pal_Event_Set(HANDLE event) { return ::SetEvent(event); }

DWORD Pal_Wait_Single(HANDLE handle, DWORD timeoutMs, BOOL alertable) {
    return RepeatAfterCompletions([&] { return ::WaitForSingleObjectEx(handle, timeoutMs, alertable); });
}

DWORD Pal_Wait_Multiple(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    return RepeatAfterCompletions([&] { return ::WaitForMultipleObjectsEx(count, handles, waitAll, timeoutMs, TRUE); });
}

DWORD Pal_MsgWaitFlags(BOOL waitAll) { return MWMO_ALERTABLE | MWMO_INPUTAVAILABLE | (waitAll ? MWMO_WAITALL : 0); }

DWORD Pal_Wait_MsgMultiple(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    const DWORD flags = Pal_MsgWaitFlags(waitAll);
    return RepeatAfterCompletions(
        [&] { return ::MsgWaitForMultipleObjectsEx(count, handles, timeoutMs, QS_ALLINPUT, flags); });
}

std::uint32_t Pal_DispatchMessages(PalPumpContext* context) {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == 0) {
            ::OutputDebugStringA("Pal_DispatchMessages got message = 0 !!!");
            return 1;
        }
        if (message.message == kPalStopMessage) {
            if (context != nullptr && context->handler != nullptr) {
                context->handler(nullptr, kPalStopMessage, 0, context);
            }
            return 1;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return 1;
}
