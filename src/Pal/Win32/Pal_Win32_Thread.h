// Threads, events, waits and the message pump of the platform layer, for the portable network code (above all the
// gateway protocol client, whose every thread starts here). Each operation is a thin layer over one Win32 call.
// Per-thread values live in thread-local storage and are touched only by their own thread; the process default
// context is a plain word, set before the network threads start.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr std::uint32_t kPalThreadSlots = 10;
inline constexpr UINT kPalStopMessage = WM_USER + 0x100;  // handed to the pump context's handler, not dispatched

struct PalPumpContext;
using PalPumpHandler = void (*)(HWND window, UINT message, WPARAM wParam, PalPumpContext* context);

// A caller's record for Pal_DispatchMessages; callers may embed it at the start of a larger record.
struct PalPumpContext {
    PalPumpHandler handler;  // called for kPalStopMessage; may be null
};

HANDLE Pal_Thread_Create(SECURITY_ATTRIBUTES* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE procedure,
                         void* argument, DWORD creationFlags, DWORD* threadId);
[[noreturn]] void Pal_Thread_Exit(DWORD exitCode);
DWORD Pal_Thread_GetCurrentId();

// The thread's context; a thread without one takes the process default at its first call and keeps it.
void* Pal_Thread_GetContext();
void Pal_Thread_SetContext(void* context);
void Pal_Thread_SetDefaultContext(void* context);

void Pal_Thread_SetFlag(std::uint32_t value);
// Sets the flag to 1 when it was 0, else to 0; returns the old value.
std::uint32_t Pal_Thread_ToggleFlag();

// Slots 0-9; an index beyond reads 0 and sets nothing (0).
std::uint32_t Pal_Thread_GetSlot(std::uint32_t index);
std::uint32_t Pal_Thread_SetSlot(std::uint32_t index, std::uint32_t value);

// Names the thread for an attached debugger; without one nothing happens.
void Pal_Thread_SetName(DWORD threadId, const char* name);

void Pal_Handle_Close(HANDLE handle);
BOOL Pal_Event_Set(HANDLE event);

// The waits are alertable and resume (with the same time-out) after each I/O completion routine.
DWORD Pal_Wait_Single(HANDLE handle, DWORD timeoutMs, BOOL alertable);
DWORD Pal_Wait_Multiple(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);
DWORD Pal_Wait_MsgMultiple(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);
// The flags of the message wait: alertable, input already queued counts, and all handles when asked.
DWORD Pal_MsgWaitFlags(BOOL waitAll);

// One pump step on the calling thread: dispatches queued messages up to the first message 0 or stop message.
// Always 1.
std::uint32_t Pal_DispatchMessages(PalPumpContext* context);
