// The process-wide thread that hands window messages to the session engine in the order they were queued. Any
// control's thread may start it, stop it or post through it: the worker, its two handles and the queue are one
// state under one lock, so that a post either reaches a live worker's queue or, with no worker, goes to the engine
// directly on the caller's thread. The worker reads that state without the lock: it is made before the worker
// starts and undone only after the worker has ended.
#include <mutex>

#include "qco/QcoMem.h"
#include "qco/window/WindowInternal.h"
#include "runtime/PtrQueue.h"
#include "runtime/Trace.h"

using namespace qco::window;

namespace {

// One message on its way to the engine.
struct QueuedMessage {
    std::uint32_t handle;
    std::uint32_t message;
    std::uint64_t wParam;
    std::uint64_t lParam;
};
static_assert(sizeof(QueuedMessage) == 24);

constexpr std::uint32_t kPostFlag = 1;

std::mutex postingLock;
HANDLE worker = nullptr;
HANDLE stopEvent = nullptr;
HANDLE wakeSemaphore = nullptr;
PtrQueue* queue = nullptr;

void CloseAndClear(HANDLE& handle) {
    if (handle != nullptr) ::CloseHandle(handle);
    handle = nullptr;
}

void DropQueue() {
    if (queue == nullptr) return;
    while (void* record = PtrQueue_Front(queue)) {
        PtrQueue_Pop(queue);
        QcoMem_Free(record);
    }
    PtrQueue_Destroy(queue);
    queue = nullptr;
}

void Drain() {
    while (auto* record = static_cast<QueuedMessage*>(PtrQueue_Front(queue))) {
        const QueuedMessage copy = *record;
        PtrQueue_Pop(queue);
        QcoMem_Free(record);
        const std::uint32_t answer = QcoWnd_Engine().postMessage(
            copy.handle, copy.message, static_cast<WPARAM>(copy.wParam), static_cast<LPARAM>(copy.lParam), kPostFlag);
        if (answer != 0) QCO_TRACE_INFO("the engine did not take message 0x%X: %u", copy.message, answer);
    }
}

// With the lock held. The wait for the worker is unbounded; the worker takes no lock of ours, so it always ends.
void StopLocked() {
    if (worker != nullptr) {
        ::SetEvent(stopEvent);
        ::WaitForSingleObject(worker, INFINITE);
        CloseAndClear(worker);
    }
    CloseAndClear(stopEvent);
    CloseAndClear(wakeSemaphore);
    // Records still queued are not posted, and not lost either: they are freed here.
    DropQueue();
}

// With the lock held: queues a copy of the message for the worker. 1 when queued; 0 when no worker runs, with
// `direct` set, or when the record cannot be made or stored.
std::uint32_t QueueLocked(const QueuedMessage& message, bool* direct) {
    *direct = worker == nullptr;
    if (*direct) return 0;
    auto* record = static_cast<QueuedMessage*>(QcoMem_Calloc(sizeof(QueuedMessage)));
    if (record == nullptr) return 0;
    *record = message;
    if (!PtrQueue_Push(queue, record)) {
        QcoMem_Free(record);
        QCO_TRACE_ERROR("message 0x%X not queued: no memory", message.message);
        return 0;
    }
    // The semaphore is a wake-up, not a count: when it is already signalled the worker drains this record too.
    ::ReleaseSemaphore(wakeSemaphore, 1, nullptr);
    return 1;
}

}  // namespace

namespace qco::window {

void StopPostThread() {
    const std::lock_guard<std::mutex> hold(postingLock);
    StopLocked();
}

}  // namespace qco::window

DWORD WINAPI EnginePostThreadProc(LPVOID) {
    const HANDLE handles[] = {stopEvent, wakeSemaphore};
    for (;;) {
        const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) return 0;
        if (woke != WAIT_OBJECT_0 + 1) {
            QCO_TRACE_ERROR("the posting thread's wait failed: %lu", ::GetLastError());
            return 0;
        }
        Drain();
    }
}

std::uint32_t QcoWnd_PostToEngine(QcoInstance instance, UINT message, WPARAM wParam, LPARAM lParam) {
    if (instance == nullptr || !QcoInst_IsEngineLinkReady(instance) || !QcoInst_IsEmbedded(instance)) return 0;
    const std::uint32_t handle = EngineHandle(instance);
    if (handle == kQcoNoEngineHandle) return 0;
    bool direct = false;
    {
        const std::lock_guard<std::mutex> hold(postingLock);
        const std::uint32_t queued = QueueLocked(
            QueuedMessage{handle, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)},
            &direct);
        if (!direct) return queued;
    }
    // No worker: the engine gets the message now, outside the lock, so that a slow engine holds up no other control.
    return QcoWnd_Engine().postMessage(handle, message, wParam, lParam, kPostFlag) == 0 ? 1 : 0;
}

void QcoWnd_StartPostThread() {
    const std::lock_guard<std::mutex> hold(postingLock);
    if (worker != nullptr) return;
    stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) QCO_TRACE_ERROR("CreateEventA failed: %lu", ::GetLastError());
    if (stopEvent != nullptr) wakeSemaphore = ::CreateSemaphoreA(nullptr, 0, 1, nullptr);
    if (stopEvent != nullptr && wakeSemaphore == nullptr)
        QCO_TRACE_ERROR("CreateSemaphoreA failed: %lu", ::GetLastError());
    if (wakeSemaphore != nullptr) queue = PtrQueue_Create();
    if (queue != nullptr) worker = ::CreateThread(nullptr, 0, EnginePostThreadProc, nullptr, 0, nullptr);
    if (queue != nullptr && worker == nullptr) QCO_TRACE_ERROR("CreateThread failed: %lu", ::GetLastError());
    if (worker == nullptr) StopLocked();
}

void QcoWnd_StopPostThread() { StopPostThread(); }
