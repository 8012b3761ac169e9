#include "runtime/PtrQueue.h"
#include "runtime/Owners.h"

#include <windows.h>

#include <deque>
#include <new>

struct PtrQueue {
    std::deque<void*> pointers;
    SRWLOCK lock = SRWLOCK_INIT;
};

namespace {}  // namespace

PtrQueue* PtrQueue_Create() { return new (std::nothrow) PtrQueue(); }

void PtrQueue_Destroy(PtrQueue* queue) { delete queue; }

bool PtrQueue_Push(PtrQueue* queue, void* pointer) {
    if (queue == nullptr || pointer == nullptr) return false;
    const SrwExclusiveHold hold(queue->lock);
    try {
        queue->pointers.push_back(pointer);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void* PtrQueue_Front(PtrQueue* queue) {
    if (queue == nullptr) return nullptr;
    const SrwExclusiveHold hold(queue->lock);
    return queue->pointers.empty() ? nullptr : queue->pointers.front();
}

void PtrQueue_Pop(PtrQueue* queue) {
    if (queue == nullptr) return;
    const SrwExclusiveHold hold(queue->lock);
    if (!queue->pointers.empty()) queue->pointers.pop_front();
}

std::uint32_t PtrQueue_IsEmpty(PtrQueue* queue) {
    if (queue == nullptr) return 1;
    const SrwExclusiveHold hold(queue->lock);
    return queue->pointers.empty() ? 1 : 0;
}

std::uint32_t PtrQueue_Count(PtrQueue* queue) {
    if (queue == nullptr) return 0;
    const SrwExclusiveHold hold(queue->lock);
    return static_cast<std::uint32_t>(queue->pointers.size());
}
