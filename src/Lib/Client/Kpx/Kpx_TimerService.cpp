#include "Lib/Client/Kpx/Kpx_TimerService.h"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <new>
#include <set>

#include "Lib/Client/Kpx/Kpx_Lock.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    std::uint32_t dueMs;
    void* context;
    PalTimerCallback callback;
    Clock::time_point due;
    bool armed = false;
    bool delivering = false;
    bool destroyed = false;
};

// Timers live on the heap; the service owns every timer it made until it is destroyed and no longer delivering.
class TimerThread {
public:
    Timer* Create(std::uint32_t dueMs, void* context, PalTimerCallback callback) {
        auto* timer = new (std::nothrow) Timer{dueMs, context, callback, {}};
        if (timer == nullptr) return nullptr;
        const std::lock_guard hold(m_mutex);
        m_timers.insert(timer);
        return timer;
    }

    void Enable(Timer* timer, bool start) {
        {
            const std::lock_guard hold(m_mutex);
            if (!m_timers.contains(timer)) return;
            timer->armed = start;
            timer->due = Clock::now() + std::chrono::milliseconds(timer->dueMs);
            if (start) StartThread();
        }
        m_wake.NotifyAll();
    }

    void Destroy(Timer* timer) {
        {
            const std::lock_guard hold(m_mutex);
            if (!m_timers.contains(timer)) return;
            timer->armed = false;
            if (timer->delivering) {
                timer->destroyed = true;
                return;
            }
            m_timers.erase(timer);
            delete timer;
        }
        m_wake.NotifyAll();  // a thread without timers ends
    }

    void Stop() {
        HANDLE thread = nullptr;
        {
            const std::lock_guard hold(m_mutex);
            if (m_thread == nullptr) return;
            if (m_threadId == ::GetCurrentThreadId()) {
                m_stop = true;  // ends once this callback returns
                return;
            }
            m_stop = true;
            thread = m_thread;
            m_thread = nullptr;
        }
        m_wake.NotifyAll();
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
        const std::lock_guard hold(m_mutex);
        m_stop = false;
    }

    void AwaitDelivery() {
        std::unique_lock hold(m_mutex);
        if (m_threadId == ::GetCurrentThreadId()) return;
        m_delivered.Wait(hold, [this] { return m_delivering == nullptr; });
    }

    bool Running() {
        const std::lock_guard hold(m_mutex);
        return m_thread != nullptr && ::WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
    }

private:
    // Under m_mutex. A thread that ended by itself is joined before the next one starts.
    void StartThread() {
        if (m_stop) return;
        if (m_thread != nullptr) {
            if (m_running) return;
            ::WaitForSingleObject(m_thread, INFINITE);  // it has left its loop and holds no lock
            ::CloseHandle(m_thread);
            m_thread = nullptr;
        }
        HMODULE self = nullptr;
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Entry), &self) ==
            FALSE) {
            return;
        }
        m_running = true;
        DWORD id = 0;
        m_thread = ::CreateThread(nullptr, 0, &Entry, self, 0, &id);
        if (m_thread == nullptr) {
            m_running = false;
            ::FreeLibrary(self);
            return;
        }
        m_threadId = id;
    }

    static DWORD WINAPI Entry(void* module);

    Timer* NextDue(Clock::time_point& earliest) {
        Timer* next = nullptr;
        for (Timer* timer : m_timers) {
            if (!timer->armed || timer->delivering) continue;
            if (next == nullptr || timer->due < next->due) next = timer;
        }
        if (next != nullptr) earliest = next->due;
        return next;
    }

    void Run() {
        std::unique_lock hold(m_mutex);
        while (!m_stop && !m_timers.empty()) {
            Clock::time_point earliest{};
            Timer* next = NextDue(earliest);
            if (next == nullptr) {
                m_wake.Wait(hold);
                continue;
            }
            if (Clock::now() < earliest) {
                m_wake.WaitUntil(hold, earliest);
                continue;
            }
            next->armed = false;
            next->delivering = true;
            m_delivering = next;
            hold.unlock();
            next->callback(next->context, next);
            hold.lock();
            next->delivering = false;
            m_delivering = nullptr;
            if (next->destroyed) {
                m_timers.erase(next);
                delete next;
            }
            m_delivered.NotifyAll();
        }
        m_running = false;
        m_threadId = 0;
        m_stop = false;  // a stop asked from a callback ends this thread only
    }

    KpxLock m_mutex;
    KpxCondition m_wake;
    KpxCondition m_delivered;
    std::set<Timer*> m_timers;
    Timer* m_delivering = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    bool m_running = false;
    bool m_stop = false;
};

TimerThread& Service() {
    // Lives as long as the process: a timer may still be destroyed while the module ends.
    static auto* service = new TimerThread;
    return *service;
}

DWORD WINAPI TimerThread::Entry(void* module) {
    Service().Run();
    // The module reference goes last, with the thread: no code of the module runs after it.
    ::FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

int TimerCreate(std::uint32_t, std::uint32_t dueMs, void* context, PalTimerCallback callback, void** timer) {
    if (timer == nullptr || callback == nullptr) return 0;
    *timer = Service().Create(dueMs, context, callback);
    return *timer != nullptr ? 1 : 0;
}

void TimerDestroy(void** timer) {
    if (timer == nullptr || *timer == nullptr) return;
    Service().Destroy(static_cast<Timer*>(*timer));
    *timer = nullptr;
}

void TimerEnable(void* timer, std::uint32_t enable) {
    if (timer != nullptr) Service().Enable(static_cast<Timer*>(timer), enable != 0);
}

PalTimerService g_table = {TimerCreate, TimerDestroy, TimerEnable};

}  // namespace

PalTimerService* g_palTimerService = nullptr;

void KpxTimerService_Install() { g_palTimerService = &g_table; }

void KpxTimerService_Stop() { Service().Stop(); }

void KpxTimerService_AwaitDelivery() { Service().AwaitDelivery(); }

bool KpxTimerService_Running() { return Service().Running(); }
