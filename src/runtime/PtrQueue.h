// A first-in, first-out queue of opaque pointers that several threads may use at once: the apartment thread pushes
// window-message records and the control's posting thread takes them from the front. The queue stores the pointers
// only and never frees what they point to. Each operation holds the queue's lock for its own duration, so Front
// followed by Pop is two steps: only one thread may drain a queue.
#pragma once

#include <cstdint>

struct PtrQueue;

PtrQueue* PtrQueue_Create();             // null when memory is short
void PtrQueue_Destroy(PtrQueue* queue);  // drops the stored pointers; null does nothing
// True when the pointer was stored; false for a null queue, a null pointer or when memory is short, and the
// pointer then stays with the caller.
bool PtrQueue_Push(PtrQueue* queue, void* pointer);
void* PtrQueue_Front(PtrQueue* queue);  // null for a null or empty queue
void PtrQueue_Pop(PtrQueue* queue);
std::uint32_t PtrQueue_IsEmpty(PtrQueue* queue);  // 1 for an empty or null queue
std::uint32_t PtrQueue_Count(PtrQueue* queue);
