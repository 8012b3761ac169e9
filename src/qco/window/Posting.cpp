// The process-wide thread that hands window messages to the session engine in the order they were queued. Any
// control's thread may start it, stop it or post through it. Each worker has its own stop event, wake-up and queue;
// the running worker and the ending ones are shared state under one lock, so that a post either reaches a live
// worker's queue or, with no worker, goes to the engine directly on the caller's thread.
//
// A stop takes the worker out of that state under the lock and ends it outside the lock: a worker held up in an
// engine then holds up no other control's posts, and a new worker may start meanwhile. An ending worker posts
// nothing more after the message it is handing over; until that one is taken, a later message of the same engine
// session waits (one of another session does not), so that no session's messages overtake each other. A worker
// reads only its own state, which is freed after it has ended.
#include <mutex>
#include <new>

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
// A wait for a worker whose thread handle could not be had looks again after this long.
constexpr DWORD kHolderRecheckMs = 1;

struct Worker {
    HANDLE thread = nullptr;
    HANDLE stopEvent = nullptr;
    HANDLE wakeSemaphore = nullptr;
    PtrQueue* queue = nullptr;
    // Under postingLock:
    bool stopping = false;
    std::uint32_t inFlight = kQcoNoEngineHandle;  // the session of the message being handed over
    Worker* nextEnding = nullptr;
};

std::mutex postingLock;
Worker* running = nullptr;
Worker* ending = nullptr;  // stopped workers not yet ended, linked by nextEnding

void CloseAndClear(HANDLE& handle) {
    if (handle != nullptr) ::CloseHandle(handle);
    handle = nullptr;
}

// With the lock held: whether an ending worker is still handing over a message of this engine session, and if so a
// copy of its thread's handle (null when none could be made) for the caller to wait on once it has let go of the
// lock. An ending worker ends right after that message.
bool EndingWorkerHolds(std::uint32_t handle, HANDLE* holder) {
    *holder = nullptr;
    for (const Worker* worker = ending; worker != nullptr; worker = worker->nextEnding) {
        if (worker->inFlight != handle) continue;
        const HANDLE process = ::GetCurrentProcess();
        if (!::DuplicateHandle(process, worker->thread, process, holder, SYNCHRONIZE, FALSE, 0)) *holder = nullptr;
        return true;
    }
    return false;
}

// Waits, with no lock held, until the worker of `holder` has ended, or `stop` (when given) is signalled, taking the
// messages sent to this thread meanwhile: the ending worker may be inside an engine that waits for this thread.
// Without a holder's handle it only looks again a moment later.
void AwaitHolder(HANDLE holder, HANDLE stop) {
    HANDLE waits[2];
    DWORD count = 0;
    if (holder != nullptr) waits[count++] = holder;
    if (stop != nullptr) waits[count++] = stop;
    QcoWnd_WaitAnyServingSentMessages(count, waits, holder != nullptr ? INFINITE : kHolderRecheckMs);
    if (holder != nullptr) ::CloseHandle(holder);
}

void Free(Worker* worker) {
    CloseAndClear(worker->thread);
    CloseAndClear(worker->stopEvent);
    CloseAndClear(worker->wakeSemaphore);
    // Records still queued are not posted, and not lost either: they are freed here.
    if (worker->queue != nullptr) {
        while (void* record = PtrQueue_Front(worker->queue)) {
            PtrQueue_Pop(worker->queue);
            QcoMem_Free(record);
        }
        PtrQueue_Destroy(worker->queue);
    }
    delete worker;
}

// Takes the next message of the worker's queue, or false when the queue is empty or the worker stops. The posting
// lock is held only here, never across a call into the engine, so a stop's wait for the worker cannot block it.
bool TakeNext(Worker* worker, QueuedMessage* message) {
    for (;;) {
        HANDLE holder = nullptr;
        {
            const std::lock_guard<std::mutex> hold(postingLock);
            worker->inFlight = kQcoNoEngineHandle;
            auto* record = static_cast<QueuedMessage*>(PtrQueue_Front(worker->queue));
            if (worker->stopping || record == nullptr) return false;
            // A worker started while an older one ends lets the older one's message of the same session go first.
            if (!EndingWorkerHolds(record->handle, &holder)) {
                *message = *record;
                PtrQueue_Pop(worker->queue);
                QcoMem_Free(record);
                worker->inFlight = message->handle;
                return true;
            }
        }
        AwaitHolder(holder, worker->stopEvent);
    }
}

void Drain(Worker* worker) {
    QueuedMessage message{};
    while (TakeNext(worker, &message)) {
        const std::uint32_t answer =
            QcoWnd_Engine().postMessage(message.handle, message.message, static_cast<WPARAM>(message.wParam),
                                        static_cast<LPARAM>(message.lParam), kPostFlag);
        if (answer != 0) QCO_TRACE_INFO("the engine did not take message 0x%X: %u", message.message, answer);
    }
}

// Ends a worker that StopPostThread took out, with no lock held. The worker may be inside the engine, and the engine
// may be waiting for this thread (a focus change between its window and ours sends to our windows), so the wait
// takes the messages sent to this thread. The worker ends once the engine has answered its message.
void End(Worker* worker) {
    QcoWnd_WaitServingSentMessages(worker->thread);
    {
        const std::lock_guard<std::mutex> hold(postingLock);
        for (Worker** link = &ending; *link != nullptr; link = &(*link)->nextEnding) {
            if (*link != worker) continue;
            *link = worker->nextEnding;
            break;
        }
    }
    Free(worker);
}

// With the lock held: queues a copy of the message for the running worker. 1 when queued; 0 when no worker runs,
// with `direct` set, or when the record cannot be made or stored.
std::uint32_t QueueLocked(const QueuedMessage& message, bool* direct) {
    *direct = running == nullptr;
    if (*direct) return 0;
    auto* record = static_cast<QueuedMessage*>(QcoMem_Calloc(sizeof(QueuedMessage)));
    if (record == nullptr) return 0;
    *record = message;
    if (!PtrQueue_Push(running->queue, record)) {
        QcoMem_Free(record);
        QCO_TRACE_ERROR("message 0x%X not queued: no memory", message.message);
        return 0;
    }
    // The semaphore is a wake-up, not a count: when it is already signalled the worker drains this record too.
    ::ReleaseSemaphore(running->wakeSemaphore, 1, nullptr);
    return 1;
}

}  // namespace

namespace qco::window {

void StopPostThread() {
    Worker* worker = nullptr;
    {
        const std::lock_guard<std::mutex> hold(postingLock);
        if (running == nullptr) return;
        worker = running;
        running = nullptr;
        worker->stopping = true;
        ::SetEvent(worker->stopEvent);
        worker->nextEnding = ending;
        ending = worker;
    }
    End(worker);
}

}  // namespace qco::window

DWORD WINAPI EnginePostThreadProc(LPVOID parameter) {
    auto* worker = static_cast<Worker*>(parameter);
    const HANDLE handles[] = {worker->stopEvent, worker->wakeSemaphore};
    for (;;) {
        const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) return 0;
        if (woke != WAIT_OBJECT_0 + 1) {
            QCO_TRACE_ERROR("the posting thread's wait failed: %lu", ::GetLastError());
            return 0;
        }
        Drain(worker);
    }
}

std::uint32_t QcoWnd_PostToEngine(QcoInstance instance, UINT message, WPARAM wParam, LPARAM lParam) {
    if (instance == nullptr || !QcoInst_IsEngineLinkReady(instance) || !QcoInst_IsEmbedded(instance)) return 0;
    const std::uint32_t handle = EngineHandle(instance);
    if (handle == kQcoNoEngineHandle) return 0;
    const QueuedMessage queuedMessage{handle, message, static_cast<std::uint64_t>(wParam),
                                      static_cast<std::uint64_t>(lParam)};
    for (;;) {
        HANDLE holder = nullptr;
        {
            const std::lock_guard<std::mutex> hold(postingLock);
            bool direct = false;
            const std::uint32_t queued = QueueLocked(queuedMessage, &direct);
            if (!direct) return queued;
            if (!EndingWorkerHolds(handle, &holder)) break;
        }
        // An ending worker's message of this session goes first; a direct post waits for this engine anyway.
        AwaitHolder(holder, nullptr);
    }
    // No worker: the engine gets the message now, outside the lock, so that a slow engine holds up no other control.
    return QcoWnd_Engine().postMessage(handle, message, wParam, lParam, kPostFlag) == 0 ? 1 : 0;
}

void QcoWnd_StartPostThread() {
    const std::lock_guard<std::mutex> hold(postingLock);
    if (running != nullptr) return;
    auto* worker = new (std::nothrow) Worker();
    if (worker == nullptr) {
        QCO_TRACE_ERROR("no memory for the posting thread");
        return;
    }
    worker->stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (worker->stopEvent == nullptr) QCO_TRACE_ERROR("CreateEventA failed: %lu", ::GetLastError());
    if (worker->stopEvent != nullptr) worker->wakeSemaphore = ::CreateSemaphoreA(nullptr, 0, 1, nullptr);
    if (worker->stopEvent != nullptr && worker->wakeSemaphore == nullptr)
        QCO_TRACE_ERROR("CreateSemaphoreA failed: %lu", ::GetLastError());
    if (worker->wakeSemaphore != nullptr) worker->queue = PtrQueue_Create();
    if (worker->queue != nullptr) worker->thread = ::CreateThread(nullptr, 0, EnginePostThreadProc, worker, 0, nullptr);
    if (worker->queue != nullptr && worker->thread == nullptr)
        QCO_TRACE_ERROR("CreateThread failed: %lu", ::GetLastError());
    if (worker->thread == nullptr) {
        Free(worker);
        return;
    }
    running = worker;
}

void QcoWnd_StopPostThread() { StopPostThread(); }
