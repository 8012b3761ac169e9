// Per-instance timers on a hidden "WinTimerWndClass" window, and the process-wide timer module behind them.
//
// Every timer is a Windows timer of the instance's window, so its callback runs on the thread that created the
// instance, inside that thread's message dispatch. Timers may be added, started and killed from any thread. Lock
// order: the caller's own locks, the list mutex, then the module mutex (waits of 2000 ms); the module critical
// section guards only SetTimer, KillTimer and the running flag and is taken with no other timer lock held.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

inline constexpr char kQcoTimerWindowClass[] = "WinTimerWndClass";

QcoTimerList* QcoTimer_CreateList(QcoInstance instance);
QcoStatus QcoTimer_Add(QcoInstance instance, std::uint32_t repeat, std::uint32_t interval, QcoTimerCallback callback,
                       std::uint64_t* timerId);
QcoStatus QcoTimer_Kill(QcoInstance instance, std::uint64_t timerId);
// Hands work to the instance's own thread from any thread: the hand-over is queued for the instance and a private
// message that names it is posted to the instance's timer window, whose procedure runs it there at its next message
// dispatch (a message that names no queued hand-over of that instance runs nothing). A hand-over still queued when
// the instance begins to end is dropped (`QcoTimer_DropHandOvers`). The timer window thus carries the instance's
// timers and its hand-overs. 2 when the hand-over cannot be queued for want of memory.
using QcoHandOverCallback = void (*)(QcoInstance instance);
inline constexpr UINT kQcoTimerHandOverMessage = WM_APP + 0x31;
QcoStatus QcoTimer_RunOnOwnThread(QcoInstance instance, QcoHandOverCallback callback);
void QcoTimer_DropHandOvers(QcoInstance instance);
std::uint32_t QcoTimer_RemoveAll(QcoInstance instance);
QcoTimerCallback QcoTimer_GetCallback(QcoInstance instance, std::uint64_t timerId);
std::uint32_t QcoTimer_GetRepeat(QcoInstance instance, std::uint64_t timerId);
HANDLE QcoTimer_GetListMutex(QcoInstance instance);
HWND QcoTimer_GetWindow(QcoInstance instance);
QcoTimerRecord* QcoTimer_GetHead(QcoInstance instance);
std::uint32_t QcoTimer_GetCount(QcoInstance instance);
std::uint32_t QcoTimer_SetWindow(QcoInstance instance, HWND window);
std::uint32_t QcoTimer_SetHead(QcoInstance instance, QcoTimerRecord* head);
std::uint32_t QcoTimer_SetCount(QcoInstance instance, std::uint32_t count);
BOOL QcoTimerList_Exists(QcoInstance instance, std::uint64_t timerId);
BOOL QcoTimerList_IsRunning(QcoInstance instance, std::uint64_t timerId);
QcoStatus QcoTimerList_Start(QcoInstance instance, std::uint64_t timerId);

// The process-wide module.
struct QcoTimerModuleRecord {
    QcoTimerModuleRecord* next;
    QcoInstance instance;
    std::uint64_t timerId;
    HWND window;
    std::uint32_t interval;
    std::uint32_t running;
};
static_assert(sizeof(QcoTimerModuleRecord) == 40);

void QcoTimer_ModuleInit(HMODULE module);
void QcoTimer_ModuleTerm();
BOOL QcoTimer_RegisterClass(HMODULE module);
HWND QcoTimer_CreateWindow(QcoInstance instance);
void QcoTimer_DestroyWindow(QcoInstance instance);
QcoStatus QcoTimer_Register(QcoInstance instance, std::uint32_t interval, std::uint64_t* timerId);
QcoStatus QcoTimer_Unregister(QcoInstance instance, std::uint64_t timerId);
QcoStatus QcoTimer_Start(QcoInstance instance, std::uint64_t timerId);
QcoStatus QcoTimer_Stop(QcoInstance instance, std::uint64_t timerId);
BOOL QcoTimer_Exists(QcoInstance instance, std::uint64_t timerId);
BOOL QcoTimer_IsRunning(QcoInstance instance, std::uint64_t timerId);
QcoTimerModuleRecord* QcoTimer_Find(std::uint64_t timerId);
void CALLBACK QcoTimer_TimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);
LRESULT CALLBACK QcoTimer_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
