// A control of a page on a thread of its own: the thread makes the client-object instance, pumps its messages and
// runs the work that a test hands it, as the page's script would on that control's thread. The event codes that
// the instance fires are kept on that thread; work reads them there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "qco/QcoInstance.h"

class ControlThread {
public:
    using Work = std::function<void(ControlThread&)>;

    ControlThread() : wake_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        std::promise<QcoStatus> made;
        std::future<QcoStatus> result = made.get_future();
        thread_ = std::thread([this, &made] { Main(made); });
        created_ = result.get();
    }
    ~ControlThread() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ::SetEvent(wake_);
        thread_.join();
        ::CloseHandle(wake_);
    }
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

    QcoStatus Created() const { return created_; }
    QcoInstance Instance() const { return instance_; }
    const std::vector<std::uint32_t>& Fired() const { return fired_; }

    // Hands work to the thread; the future is ready once it has run.
    std::future<void> Post(Work work) {
        auto task = std::make_shared<std::packaged_task<void()>>([this, work = std::move(work)] { work(*this); });
        std::future<void> done = task->get_future();
        {
            const std::lock_guard lock(mutex_);
            work_.emplace_back([task] { (*task)(); });
        }
        ::SetEvent(wake_);
        return done;
    }

    // On the control's thread: pumps until `done` holds or the bound passes; true when it held. The bound only ends
    // a test that has failed.
    static bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 60000) {
        const DWORD start = ::GetTickCount();
        while (!done()) {
            if (::GetTickCount() - start > limitMs) return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            Pump();
        }
        return true;
    }

    // On the control's thread: true once `code` has been fired since `mark`.
    bool FiredSince(std::uint32_t code, std::size_t mark) const {
        for (std::size_t index = mark; index < fired_.size(); ++index)
            if (fired_[index] == code) return true;
        return false;
    }

private:
    static void Pump() {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
    }

    static std::uint32_t OnEvent(QcoInstance, void* owner, std::uint32_t code, const void*, std::uint32_t) {
        static_cast<ControlThread*>(owner)->fired_.push_back(code);
        return 0;
    }

    void Main(std::promise<QcoStatus>& made) {
        MSG message;
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anything posts to it
        made.set_value(QcoInst_Create(this, &callbacks_, &instance_));
        for (;;) {
            ::MsgWaitForMultipleObjects(1, &wake_, FALSE, INFINITE, QS_ALLINPUT);
            Pump();
            std::deque<std::function<void()>> ready;
            bool stop = false;
            {
                const std::lock_guard lock(mutex_);
                ready.swap(work_);
                stop = stop_;
            }
            for (auto& task : ready) task();
            if (stop && ready.empty()) break;
        }
        if (instance_ != nullptr) QcoInst_Destroy(instance_);
        instance_ = nullptr;
        Pump();
    }

    QcoCallbackBlock callbacks_{sizeof(QcoCallbackBlock), 0,      nullptr, nullptr, nullptr, nullptr, nullptr,
                                &ControlThread::OnEvent,  nullptr};
    QcoInstance instance_ = nullptr;
    QcoStatus created_ = 0;
    std::vector<std::uint32_t> fired_;
    HANDLE wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    bool stop_ = false;
    std::thread thread_;
};
