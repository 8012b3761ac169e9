// The process-wide thread that hands window messages to the session engine in the order they were queued. The
// apartment thread starts and stops it and is the only producer; the thread is the only consumer.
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

}  // namespace

namespace qco::window {

void StopPostThread() {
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
    if (worker == nullptr) return QcoWnd_Engine().postMessage(handle, message, wParam, lParam, kPostFlag) == 0 ? 1 : 0;

    auto* record = static_cast<QueuedMessage*>(QcoMem_Calloc(sizeof(QueuedMessage)));
    if (record == nullptr) return 0;
    *record = QueuedMessage{handle, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)};
    PtrQueue_Push(queue, record);
    // The semaphore is a wake-up, not a count: when it is already signalled the worker drains this record too.
    ::ReleaseSemaphore(wakeSemaphore, 1, nullptr);
    return 1;
}

void QcoWnd_StartPostThread() {
    if (worker != nullptr) return;
    stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) QCO_TRACE_ERROR("CreateEventA failed: %lu", ::GetLastError());
    if (stopEvent != nullptr) wakeSemaphore = ::CreateSemaphoreA(nullptr, 0, 1, nullptr);
    if (stopEvent != nullptr && wakeSemaphore == nullptr)
        QCO_TRACE_ERROR("CreateSemaphoreA failed: %lu", ::GetLastError());
    if (wakeSemaphore != nullptr) queue = PtrQueue_Create();
    if (queue != nullptr) worker = ::CreateThread(nullptr, 0, EnginePostThreadProc, nullptr, 0, nullptr);
    if (queue != nullptr && worker == nullptr) QCO_TRACE_ERROR("CreateThread failed: %lu", ::GetLastError());
    if (worker == nullptr) StopPostThread();
}

void QcoWnd_StopPostThread() { StopPostThread(); }
