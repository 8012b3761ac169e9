#include "Lib/Client/Kpx/Kpx_TimerService.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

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
        m_wake.notify_all();
    }

    void Destroy(Timer* timer) {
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

private:
    void StartThread() {
        if (m_started) return;
        std::thread(&TimerThread::Run, this).detach();
        m_started = true;
    }

    Timer* NextDue(Clock::time_point& earliest) {
        Timer* next = nullptr;
        for (Timer* timer : m_timers) {
            if (!timer->armed || timer->delivering) continue;
            if (next == nullptr || timer->due < next->due) next = timer;
        }
        if (next != nullptr) earliest = next->due;
        return next;
    }

    [[noreturn]] void Run() {
        std::unique_lock hold(m_mutex);
        for (;;) {
            Clock::time_point earliest{};
            Timer* next = NextDue(earliest);
            if (next == nullptr) {
                m_wake.wait(hold);
                continue;
            }
            if (Clock::now() < earliest) {
                m_wake.wait_until(hold, earliest);
                continue;
            }
            next->armed = false;
            next->delivering = true;
            hold.unlock();
            next->callback(next->context, next);
            hold.lock();
            next->delivering = false;
            if (next->destroyed) {
                m_timers.erase(next);
                delete next;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::set<Timer*> m_timers;
    bool m_started = false;
};

TimerThread& Service() {
    static auto* service = new TimerThread;  // lives as long as the process: its thread may still run at exit
    return *service;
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
