/*
 * Gives each instance one-shot and repeating timers, and a way to run a callback on the thread
 * that owns its hidden timer window. A timer has two records with the same id: one in the
 * instance's list, with callback and repeat mode, and one in a module-wide list, with window,
 * interval and running flag. QcoTimer_Add makes both but sets no system timer; QcoTimer_Start does
 * that, and ticks then reach QcoTimer_TimerProc, which joins the two records by id. Where both
 * locks are needed together, the list's lock comes first and the module mutex second. Hand-overs
 * travel as posted messages backed by a separate queue.
 */
#include "qco/QcoTimer.h"

#include <mutex>
#include <new>
#include <vector>

#include "com/WindowClass.h"
#include "qco/ListField.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/WindowHold.h"
#include "qco/platform/QcoMutex.h"
#include "runtime/Trace.h"

namespace {

// Longest wait for either the module mutex or an instance list's lock.
constexpr DWORD kLockWaitMs = 2000;
constexpr UINT kWmTimer = WM_TIMER;

// State shared by the timers of all instances. The mutex guards the chain, the count and the
// records in it; the critical section is entered only with a mutex hold already in scope, around
// the running flag and the system timer call that goes with it.
struct TimerModule {
    std::uint32_t nextId = 1;
    // The module list owns these records: they are freed on unregistering or at module end.
    QcoTimerModuleRecord* head = nullptr;
    std::uint32_t count = 0;
    HANDLE mutex = nullptr;
    CRITICAL_SECTION section{};
    // Lets SectionLock do nothing before QcoTimer_ModuleInit and after QcoTimer_ModuleTerm, when
    // the section must not be entered.
    bool sectionReady = false;
    HMODULE module = nullptr;
};

TimerModule g_module;

class SectionLock {
public:
    SectionLock() {
        if (g_module.sectionReady) ::EnterCriticalSection(&g_module.section);
    }
    ~SectionLock() {
        if (g_module.sectionReady) ::LeaveCriticalSection(&g_module.section);
    }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;
};

// The caller must hold the module mutex, and may use the returned record only as long as it does.
QcoTimerModuleRecord* FindHeld(std::uint64_t id) {
    for (QcoTimerModuleRecord* record = g_module.head; record != nullptr; record = record->next)
        if (record->timerId == id) return record;
    return nullptr;
}

// The caller must hold the list's own lock; the module mutex does not guard this chain.
QcoTimerRecord* FindListed(QcoTimerList* list, std::uint64_t id) {
    for (QcoTimerRecord* record = list->head; record != nullptr; record = record->next)
        if (record->timerId == id) return record;
    return nullptr;
}

// Removes the queued WM_TIMER messages of one timer; the purge stops at the first message of another timer.
void PurgeQueuedTicks(HWND window, std::uint64_t id) {
    unsigned removed = 0;
    MSG message;
    // Looks before removing, because a removing peek would also swallow a tick of another timer.
    // With ticks 5, 5, 7, 5 queued and id 5, the first two go, the loop stops at 7 and the last 5
    // stays; QcoTimer_TimerProc drops such a leftover because its record is gone by then.
    while (::PeekMessageA(&message, window, kWmTimer, kWmTimer, PM_NOREMOVE) != 0 && message.wParam == id) {
        ::PeekMessageA(&message, window, kWmTimer, kWmTimer, PM_REMOVE);
        ++removed;
    }
    if (removed != 0)
        QCO_TRACE_INFO("timer %llu: %u queued ticks removed", static_cast<unsigned long long>(id), removed);
}

// The hand-overs that instances have queued for their own threads. The posted message names one of them, and the
// timer window runs only one that this list still holds for its own instance: the window is a top-level one, so
// any program on the desktop can post it the message, and what it names is never called unchecked.
struct HandOver {
    QcoInstance instance;
    QcoHandOverCallback callback;
};

// Guards the vector below. It is not recursive, so it is never held while a hand-over's callback
// runs.
std::mutex handOverLock;
// Owns its entries: whoever takes a pointer out of the vector deletes it.
std::vector<HandOver*> handOvers;

// On false the vector is unchanged and the hand-over still belongs to the caller.
bool QueueHandOver(HandOver* handOver) {
    const std::lock_guard<std::mutex> hold(handOverLock);
    try {
        handOvers.push_back(handOver);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Takes the hand-over out of the list when it is one of `instance`'s; false for anything else.
bool TakeHandOver(const void* named, QcoInstance instance) {
    const std::lock_guard<std::mutex> hold(handOverLock);
    for (auto at = handOvers.begin(); at != handOvers.end(); ++at) {
        // Compares addresses only. The pointer came in with a message, so it must not be read
        // until it matches an entry.
        if (*at != named) continue;
        // A hand-over of another instance stays queued for its own window.
        if ((*at)->instance != instance) return false;
        handOvers.erase(at);
        return true;
    }
    return false;
}

// Deletes the queued hand-overs of one instance. Messages already posted for them then name
// nothing in the queue, and the window procedure ignores them.
void ForgetHandOvers(QcoInstance instance) {
    const std::lock_guard<std::mutex> hold(handOverLock);
    std::erase_if(handOvers, [&](HandOver* handOver) {
        if (handOver->instance != instance) return false;
        delete handOver;
        return true;
    });
}

}  // namespace

// Runs on the thread that created the window. Ticks do not pass through here, since SetTimer is
// given QcoTimer_TimerProc and message dispatch calls that directly.
LRESULT CALLBACK QcoTimer_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) qco::HoldModuleForWindow(window);
    if (message == WM_NCDESTROY) {
        // Default handling comes before the release because WM_NCDESTROY is the last message the
        // window receives, and this code must stay loaded until it is done.
        const LRESULT result = ::DefWindowProcA(window, message, wParam, lParam);
        qco::ReleaseModuleForWindow(window);
        return result;
    }
    // The window of an instance that ended on another thread ends here, on its own; a live one ignores the message.
    if (message == com::DetachedWindowMessage() && ::GetWindowLongPtrA(window, GWLP_USERDATA) == 0) {
        ::DestroyWindow(window);
        return 0;
    }
    if (message == kQcoTimerHandOverMessage) {
        // The window knows its instance until the instance begins to end.
        auto* instance = reinterpret_cast<QcoInstance>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        auto* named = reinterpret_cast<HandOver*>(lParam);
        // Once TakeHandOver succeeds, this call alone owns the record. A second message with the
        // same pointer finds nothing and returns here.
        if (instance == nullptr || !TakeHandOver(named, instance)) return 0;
        // The callback is copied out first so that the record is freed before the call. The
        // queue's lock is free too, so the callback may queue another hand-over.
        const QcoHandOverCallback callback = named->callback;
        delete named;
        callback(instance);
        return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

// May be called repeatedly: both module start and each window creation go through it, and an
// existing registration counts as success.
BOOL QcoTimer_RegisterClass(HMODULE module) {
    WNDCLASSA existing{};
    if (::GetClassInfoA(nullptr, kQcoTimerWindowClass, &existing) != 0 && existing.lpfnWndProc == QcoTimer_WndProc)
        return TRUE;
    WNDCLASSA wc{};
    wc.lpfnWndProc = QcoTimer_WndProc;
    wc.hInstance = module;
    wc.lpszClassName = kQcoTimerWindowClass;
    if (::RegisterClassA(&wc) != 0) return TRUE;
    // A class registered before by this module is as good as one registered now.
    return ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS ? TRUE : FALSE;
}

// Repeated calls keep the existing mutex and critical section, which may already be in use.
void QcoTimer_ModuleInit(HMODULE module) {
    g_module.module = module;
    QcoTimer_RegisterClass(module);
    if (g_module.mutex == nullptr) g_module.mutex = QcoMutexCreate();
    if (!g_module.sectionReady) {
        ::InitializeCriticalSection(&g_module.section);
        g_module.sectionReady = true;
    }
}

void QcoTimer_ModuleTerm() {
    {
        // The inner scope ends this hold before the mutex is closed below. Only module records are
        // freed here; the instances' lists keep their own.
        QcoMutexHold lock(g_module.mutex, kLockWaitMs);
        QcoTimerModuleRecord* record = g_module.head;
        g_module.head = nullptr;
        g_module.count = 0;
        while (record != nullptr) {
            QcoTimerModuleRecord* next = record->next;
            record->running = 0;
            ::KillTimer(record->window, static_cast<UINT_PTR>(record->timerId));
            QcoMem_Free(record);
            record = next;
        }
    }
    ::UnregisterClassA(kQcoTimerWindowClass, g_module.module);
    if (g_module.mutex != nullptr) QcoMutexClose(g_module.mutex);
    g_module.mutex = nullptr;
    if (g_module.sectionReady) ::DeleteCriticalSection(&g_module.section);
    g_module.sectionReady = false;
}

// The calling thread becomes the window's owner, so ticks and hand-overs run there and need that
// thread to dispatch messages. The window is created without the visible style and never appears.
HWND QcoTimer_CreateWindow(QcoInstance instance) {
    QcoTimer_RegisterClass(g_module.module);
    HWND window =
        ::CreateWindowExA(0, kQcoTimerWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, g_module.module, nullptr);
    // Until this is set the window has no instance, and a hand-over message is ignored.
    if (window != nullptr) ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(instance));
    return window;
}

void QcoTimer_DestroyWindow(QcoInstance instance) {
    // Only the window's own thread can destroy it: on another one it lets go of its instance and ends itself there.
    com::DestroyOnItsThread(QcoTimer_GetWindow(instance),
                            [](HWND window) { ::SetWindowLongPtrA(window, GWLP_USERDATA, 0); });
}

// A missing window does not fail the call: the list is still returned, and QcoTimer_Register later
// answers kNoTimerWindow. Linking the list to the instance is left to the caller.
QcoTimerList* QcoTimer_CreateList(QcoInstance instance) {
    auto* list = static_cast<QcoTimerList*>(QcoMem_Calloc(sizeof(QcoTimerList)));
    if (list == nullptr) return nullptr;
    list->header = qco::kTimerListHeader;
    list->lock = QcoMutexCreate();
    list->window = QcoTimer_CreateWindow(instance);
    if (list->window == nullptr) QCO_TRACE_ERROR("no timer window: error %lu", ::GetLastError());
    return list;
}

// Makes the module record of a timer, appended at the end of the chain and not yet running.
QcoStatus QcoTimer_Register(QcoInstance instance, std::uint32_t interval, std::uint64_t* timerId) {
    HWND window = QcoTimer_GetWindow(instance);
    if (instance == nullptr || window == nullptr) return QcoCode::kNoTimerWindow;
    // The atomic increment returns the new value, so one is taken off: with nextId at 1 it becomes
    // 2 and this timer gets id 1. All instances draw from the same counter, which is why a record
    // can be found by its id alone.
    const std::uint64_t id = ::InterlockedIncrement(reinterpret_cast<volatile LONG*>(&g_module.nextId)) - 1;
    if (timerId != nullptr) *timerId = id;
    auto* record = static_cast<QcoTimerModuleRecord*>(QcoMem_Calloc(sizeof(QcoTimerModuleRecord)));
    if (record == nullptr) return QcoCode::kNoMemory;
    *record = {nullptr, instance, id, window, interval, 0};
    if (g_module.mutex == nullptr) {
        QcoMem_Free(record);
        return QcoCode::kNoInstance;
    }
    QcoMutexHold lock(g_module.mutex, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk) {
        QcoMem_Free(record);
        return lock.Result();
    }
    QcoTimerModuleRecord** link = &g_module.head;
    while (*link != nullptr) link = &(*link)->next;
    *link = record;
    ++g_module.count;
    return QcoCode::kOk;
}

// Needs the instance's window still in its list, so it must run before QcoTimer_DestroyWindow and
// before the window field is cleared.
QcoStatus QcoTimer_Unregister(QcoInstance instance, std::uint64_t timerId) {
    HWND window = QcoTimer_GetWindow(instance);
    // The timer is killed before the purge; otherwise a new tick could be queued behind it.
    // KillTimer itself leaves queued ticks alone. Failure is normal for a timer that was never
    // started or a one-shot that has already fired.
    if (::KillTimer(window, static_cast<UINT_PTR>(timerId)) == 0)
        QCO_TRACE_INFO("timer %llu was not set", static_cast<unsigned long long>(timerId));
    PurgeQueuedTicks(window, timerId);
    QcoMutexHold lock(g_module.mutex, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk)
        return lock.Result() == QcoCode::kNoInstance ? QcoCode::kLockTimeout : lock.Result();
    if (g_module.head == nullptr) return QcoCode::kTimerListEmpty;
    for (QcoTimerModuleRecord** link = &g_module.head; *link != nullptr; link = &(*link)->next) {
        if ((*link)->timerId != timerId) continue;
        QcoTimerModuleRecord* record = *link;
        record->running = 0;
        *link = record->next;
        QcoMem_Free(record);
        --g_module.count;
        return QcoCode::kOk;
    }
    return QcoCode::kTimerIdUnknown;
}

// The mutex is released on return, so the pointer holds good only until the timer is unregistered.
// Null means an unknown id or a lock that was not obtained.
QcoTimerModuleRecord* QcoTimer_Find(std::uint64_t timerId) {
    QcoMutexHold lock(g_module.mutex, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk) return nullptr;
    return FindHeld(timerId);
}

QcoStatus QcoTimer_Start(QcoInstance /*instance*/, std::uint64_t timerId) {
    // The record is looked at only while the module mutex holds it in the list.
    QcoMutexHold lock(g_module.mutex, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk) return QcoCode::kTimerIdUnknown;
    QcoTimerModuleRecord* record = FindHeld(timerId);
    if (record == nullptr) return QcoCode::kTimerIdUnknown;
    SectionLock section;
    // Starting a running timer replaces it, because window and id are the same, and its interval
    // begins anew.
    if (::SetTimer(record->window, static_cast<UINT_PTR>(timerId), record->interval, QcoTimer_TimerProc) == 0)
        return QcoCode::kNoTimerWindow;
    // Set only after SetTimer succeeds, so a failed start leaves the flag as it was.
    record->running = 1;
    return QcoCode::kOk;
}

// The record stays in both lists, so the timer can be started again; QcoTimer_Kill is what removes
// it.
QcoStatus QcoTimer_Stop(QcoInstance /*instance*/, std::uint64_t timerId) {
    QcoMutexHold lock(g_module.mutex, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk) return QcoCode::kTimerIdUnknown;
    QcoTimerModuleRecord* record = FindHeld(timerId);
    if (record == nullptr) return QcoCode::kTimerIdUnknown;
    SectionLock section;
    record->running = 0;
    ::KillTimer(record->window, static_cast<UINT_PTR>(timerId));
    return QcoCode::kOk;
}

// Answers TRUE for a stopped timer too. A lock that was not obtained also gives FALSE, so FALSE
// alone does not prove that the id is gone.
BOOL QcoTimer_Exists(QcoInstance /*instance*/, std::uint64_t timerId) {
    QcoMutexHold lock(g_module.mutex, kLockWaitMs);
    return lock.Result() == QcoCode::kOk && FindHeld(timerId) != nullptr ? TRUE : FALSE;
}

BOOL QcoTimer_IsRunning(QcoInstance /*instance*/, std::uint64_t timerId) {
    QcoMutexHold lock(g_module.mutex, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk) return FALSE;
    const QcoTimerModuleRecord* record = FindHeld(timerId);
    return record != nullptr && record->running != 0 ? TRUE : FALSE;
}

void CALLBACK QcoTimer_TimerProc(HWND window, UINT /*message*/, UINT_PTR timerId, DWORD /*time*/) {
    QcoInstance instance = nullptr;
    {
        // This scope frees the module mutex before the instance list's lock is taken below.
        // Holding both here would reverse the order used by QcoTimer_Kill and could deadlock.
        QcoMutexHold lock(g_module.mutex, kLockWaitMs);
        if (lock.Result() == QcoCode::kOk)
            if (const QcoTimerModuleRecord* record = FindHeld(timerId)) instance = record->instance;
    }
    QcoTimerCallback callback = instance != nullptr ? QcoTimer_GetCallback(instance, timerId) : nullptr;
    if (callback == nullptr) {
        // A tick of a timer that is no longer listed.
        ::KillTimer(window, timerId);
        return;
    }
    if (QcoTimer_GetRepeat(instance, timerId) == 0) {
        // A one-shot timer stops before its callback, so that the callback may start it again.
        QcoMutexHold lock(g_module.mutex, kLockWaitMs);
        SectionLock section;
        if (QcoTimerModuleRecord* record = lock.Result() == QcoCode::kOk ? FindHeld(timerId) : nullptr)
            record->running = 0;
        ::KillTimer(window, timerId);
    }
    // No lock is held here and no record is used afterwards, so the callback may add, restart or
    // kill timers, this one included. A one-shot timer remains listed after it fires, until it is
    // killed.
    callback(instance, timerId);
}

// Adds a stopped timer. The caller's timerId is written only on success.
QcoStatus QcoTimer_Add(QcoInstance instance, std::uint32_t repeat, std::uint32_t interval, QcoTimerCallback callback,
                       std::uint64_t* timerId) {
    QcoTimerList* list = QcoInst_GetTimerList(instance);
    if (list == nullptr) return QcoCode::kNoInstance;
    if (interval == 0 || callback == nullptr || timerId == nullptr) return QcoCode::kBadArgument;
    auto* record = static_cast<QcoTimerRecord*>(QcoMem_Calloc(sizeof(QcoTimerRecord)));
    if (record == nullptr) return QcoCode::kNoMemory;
    std::uint64_t id = 0;
    // The module record comes first because it supplies the id that the list record needs. Any
    // failure here is reported as kNoMemory, whatever its cause.
    if (QcoTimer_Register(instance, interval, &id) != QcoCode::kOk) {
        QcoMem_Free(record);
        return QcoCode::kNoMemory;
    }
    *record = {nullptr, repeat, interval, instance, id, callback};
    QcoStatus result = QcoCode::kNoInstance;
    if (list->lock != nullptr) {
        QcoMutexHold lock(list->lock, kLockWaitMs);
        result = lock.Result();
        if (result == QcoCode::kOk) {
            QcoTimerRecord** link = &list->head;
            while (*link != nullptr) link = &(*link)->next;
            *link = record;
            ++list->count;
        }
    }
    if (result != QcoCode::kOk) {
        // Undoes the registration, so that no module record is left without a list record. The
        // list's lock has been released by this point.
        QcoTimer_Unregister(instance, id);
        QcoMem_Free(record);
        return result;
    }
    *timerId = id;
    return QcoCode::kOk;
}

QcoStatus QcoTimer_RunOnOwnThread(QcoInstance instance, QcoHandOverCallback callback) {
    if (instance == nullptr || callback == nullptr) return QcoCode::kBadArgument;
    HWND window = QcoTimer_GetWindow(instance);
    if (window == nullptr) return QcoCode::kNoTimerWindow;
    // The hand-over is queued before it is posted, since the window's thread may handle the
    // message before PostMessage returns and would ignore one that is not in the queue.
    auto* handOver = new (std::nothrow) HandOver{instance, callback};
    if (handOver == nullptr || !QueueHandOver(handOver)) {
        delete handOver;
        return QcoCode::kNoMemory;
    }
    if (::PostMessageA(window, kQcoTimerHandOverMessage, 0, reinterpret_cast<LPARAM>(handOver)) == 0) {
        QCO_TRACE_ERROR("hand-over not posted: error %lu", ::GetLastError());
        // Deletes only what is still queued: if QcoTimer_DropHandOvers ran in between, the record
        // has already been freed.
        if (TakeHandOver(handOver, instance)) delete handOver;
        return QcoCode::kNoTimerWindow;
    }
    return QcoCode::kOk;
}

// The window forgets its instance first, so a hand-over message that arrives from now on is
// ignored. One queued after this call never runs and is freed by QcoTimer_RemoveAll.
void QcoTimer_DropHandOvers(QcoInstance instance) {
    if (HWND window = QcoTimer_GetWindow(instance); window != nullptr) ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    ForgetHandOvers(instance);
}

QcoStatus QcoTimer_Kill(QcoInstance instance, std::uint64_t timerId) {
    QcoTimerList* list = QcoInst_GetTimerList(instance);
    if (list == nullptr) return QcoCode::kBadArgument;
    QcoMutexHold lock(list->lock, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk)
        return lock.Result() == QcoCode::kNoInstance ? QcoCode::kBadArgument : lock.Result();
    if (list->head == nullptr) return QcoCode::kTimerListEmpty;
    for (QcoTimerRecord** link = &list->head; *link != nullptr; link = &(*link)->next) {
        if ((*link)->timerId != timerId) continue;
        QcoTimerRecord* record = *link;
        *link = record->next;
        // The module mutex is taken inside while the list's lock is held. The outcome is not
        // passed on: the list record goes in either case.
        QcoTimer_Unregister(instance, timerId);
        QcoMem_Free(record);
        --list->count;
        return QcoCode::kOk;
    }
    return QcoCode::kTimerIdUnknown;
}

// Ends the timers, lock and window of an instance. The list block itself is not freed here, and 0
// means there was no list.
std::uint32_t QcoTimer_RemoveAll(QcoInstance instance) {
    QcoTimerList* list = QcoInst_GetTimerList(instance);
    if (list == nullptr) return 0;
    {
        QcoMutexHold lock(list->lock, kLockWaitMs);
        QcoTimerRecord* record = list->head;
        list->head = nullptr;
        list->count = 0;
        while (record != nullptr) {
            QcoTimerRecord* next = record->next;
            // Unregistering reads the window from the list, so this loop has to finish before the
            // window is destroyed.
            QcoTimer_Unregister(instance, record->timerId);
            QcoMem_Free(record);
            record = next;
        }
    }
    if (list->lock != nullptr) QcoMutexClose(list->lock);
    list->lock = nullptr;
    // Finds the window through the list as well, so the field is cleared only afterwards.
    QcoTimer_DestroyWindow(instance);
    list->window = nullptr;
    // What was handed over since the instance began to end went with its window's messages.
    ForgetHandOvers(instance);
    return 1;
}

QcoTimerCallback QcoTimer_GetCallback(QcoInstance instance, std::uint64_t timerId) {
    QcoTimerList* list = QcoInst_GetTimerList(instance);
    if (list == nullptr) return nullptr;
    QcoMutexHold lock(list->lock, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk) return nullptr;
    const QcoTimerRecord* record = FindListed(list, timerId);
    return record != nullptr ? record->callback : nullptr;
}

// An unknown id also gives 0, the value of a one-shot timer, so QcoTimer_TimerProc first checks
// that a callback exists.
std::uint32_t QcoTimer_GetRepeat(QcoInstance instance, std::uint64_t timerId) {
    QcoTimerList* list = QcoInst_GetTimerList(instance);
    if (list == nullptr) return 0;
    QcoMutexHold lock(list->lock, kLockWaitMs);
    if (lock.Result() != QcoCode::kOk) return 0;
    const QcoTimerRecord* record = FindListed(list, timerId);
    return record != nullptr ? record->repeat : 0;
}

HANDLE QcoTimer_GetListMutex(QcoInstance instance) {
    return qco::ReadListField(QcoInst_GetTimerList(instance), &QcoTimerList::lock);
}

HWND QcoTimer_GetWindow(QcoInstance instance) {
    return qco::ReadListField(QcoInst_GetTimerList(instance), &QcoTimerList::window);
}

QcoTimerRecord* QcoTimer_GetHead(QcoInstance instance) {
    return qco::ReadListField(QcoInst_GetTimerList(instance), &QcoTimerList::head);
}

std::uint32_t QcoTimer_GetCount(QcoInstance instance) {
    return qco::ReadListField(QcoInst_GetTimerList(instance), &QcoTimerList::count);
}

std::uint32_t QcoTimer_SetWindow(QcoInstance instance, HWND window) {
    return qco::WriteListField(QcoInst_GetTimerList(instance), &QcoTimerList::window, window);
}

// Passes on the head alone. The count is a separate field, which QcoTimer_Add and QcoTimer_Kill
// change together with the chain.
std::uint32_t QcoTimer_SetHead(QcoInstance instance, QcoTimerRecord* head) {
    return qco::WriteListField(QcoInst_GetTimerList(instance), &QcoTimerList::head, head);
}

std::uint32_t QcoTimer_SetCount(QcoInstance instance, std::uint32_t count) {
    return qco::WriteListField(QcoInst_GetTimerList(instance), &QcoTimerList::count, count);
}

// Despite their names, these three ask the module list, not the instance's, and the instance is
// not looked at: the id of another instance's timer is found as well.
BOOL QcoTimerList_Exists(QcoInstance instance, std::uint64_t timerId) { return QcoTimer_Exists(instance, timerId); }
BOOL QcoTimerList_IsRunning(QcoInstance instance, std::uint64_t timerId) {
    return QcoTimer_IsRunning(instance, timerId);
}
QcoStatus QcoTimerList_Start(QcoInstance instance, std::uint64_t timerId) { return QcoTimer_Start(instance, timerId); }
