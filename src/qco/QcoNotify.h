// The notification queue: events on their way from any thread to the thread that created the instance.
//
// The event fan-out appends every event with a private copy of its data; a one-shot 10 ms timer of the instance's
// timer window takes them out again, one per tick and in arrival order, and hands each to the owner's event
// callback. Steps that touch the count, head, tail or timer id hold the list's re-entrant mutex (waits of 2000 ms);
// the mutex is never held while the owner's callback runs. Lock order: launch lock, list lock, timer locks.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

QcoNotifyList* QcoNotify_CreateList(QcoInstance instance);
void QcoNotify_DestroyList(QcoInstance instance);
QcoStatus QcoNotify_Post(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);
QcoStatus QcoNotify_Push(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);
QcoStatus QcoNotify_Pop(QcoInstance instance, std::uint32_t* code, void** data, std::uint32_t* size);
QcoStatus QcoNotify_Peek(QcoInstance instance, std::uint32_t* code, void** data, std::uint32_t* size);
QcoNotification* QcoNotify_GetAt(QcoInstance instance, std::uint32_t position);
QcoStatus QcoNotify_Clear(QcoInstance instance);
std::uint32_t QcoNotify_SetEnabled(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoNotify_IsEnabled(QcoInstance instance);
QcoStatus QcoNotify_ArmTimer(QcoInstance instance);
QcoStatus QcoNotify_KillTimer(QcoInstance instance);
QcoStatus QcoNotify_SetReason(QcoInstance instance, std::uint32_t code);
QcoStatus QcoGetNotificationReason(QcoInstance instance, std::uint32_t* reason);
// The dispatch timer's callback; nothing else calls it. The event being handed over is out of the list until the
// owner's callback returns, and one that fails goes back to the head.
std::uint32_t QcoNotify_Dispatch(QcoInstance instance, std::uint64_t timerId);
// An owner that holds itself alive across its event callback lets go through this: inside the instance's
// dispatch on this thread the release runs once the dispatcher has left the instance (the owner's last reference
// may go there and destroy the instance); anywhere else at once. The owner thread only.
using QcoOwnerRelease = void (*)(void* owner);
void QcoNotify_ReleaseAfterDispatch(QcoInstance instance, QcoOwnerRelease release, void* owner);

QcoStatus QcoNotify_GetSnapshotSize(QcoInstance instance, std::uint32_t* size);
QcoStatus QcoNotify_WriteSnapshot(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written);
// Reads a list image; one whose counts or offsets do not fit within `size` gives 10 and changes nothing.
QcoStatus QcoNotify_RestoreSnapshot(QcoInstance instance, const void* image, std::uint32_t size);
// True when a list image holds together within `size` bytes.
bool QcoNotify_CheckSnapshot(const void* image, std::uint32_t size);

QcoNotification* QcoNotify_GetHead(QcoInstance instance);
QcoNotification* QcoNotify_GetTail(QcoInstance instance);
std::uint32_t QcoNotify_GetCount(QcoInstance instance);
HANDLE QcoNotify_GetMutex(QcoInstance instance);
std::uint32_t QcoNotify_GetReason(QcoInstance instance);
std::uint64_t QcoNotify_GetTimerId(QcoInstance instance);
std::uint32_t QcoNotify_IsDispatching(QcoInstance instance);
std::uint32_t QcoNotify_SetHead(QcoInstance instance, QcoNotification* head);
std::uint32_t QcoNotify_SetTail(QcoInstance instance, QcoNotification* tail);
std::uint32_t QcoNotify_SetCount(QcoInstance instance, std::uint32_t count);
std::uint32_t QcoNotify_SetDispatching(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoNotify_SetTimerId(QcoInstance instance, std::uint64_t id);
