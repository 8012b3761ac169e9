#include "JCMSDK/EventChannel.h"

#include "JCMSDK/Registry.h"

namespace jcm {
namespace {

struct ReaderStart {
    std::shared_ptr<EventChannel> channel;
    HANDLE pipe;
};

// A reference to this module for a thread that may outlive the SDK instance that started it.
HMODULE HoldThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&HoldThisModule), &module);
    return module;
}

}  // namespace

bool EventChannel::Start() {
    // The first instance of the pipe must exist before the first launch returns, so it is made here.
    const HANDLE first = CreatePrivatePipe(EventPipeName(connection_), false);
    if (first == INVALID_HANDLE_VALUE) return false;
    listener_.Reset(::CreateThread(nullptr, 0, ListenerMain, new ReaderStart{shared_from_this(), first}, 0, nullptr));
    if (!listener_) {
        ::CloseHandle(first);
        return false;
    }
    const HMODULE module = HoldThisModule();
    auto* start = new std::shared_ptr<EventChannel>(shared_from_this());
    const UniqueHandle dispatcher(::CreateThread(nullptr, 0, DispatcherMain, start, 0, nullptr));
    if (!dispatcher) {
        delete start;
        if (module != nullptr) ::FreeLibrary(module);
        Stop();
        return false;
    }
    return true;
}

void EventChannel::Stop() {
    {
        const CriticalSectionLock lock(lock_);
        stopping_ = true;
    }
    ::SetEvent(stop_.Get());
    if (listener_) ::WaitForSingleObject(listener_.Get(), INFINITE);
    std::vector<UniqueHandle> readers;
    {
        const CriticalSectionLock lock(lock_);
        readers.swap(readers_);
    }
    for (const auto& reader : readers) ::WaitForSingleObject(reader.Get(), INFINITE);
    const CriticalSectionLock lock(lock_);
    AwaitDelivery();
}

void EventChannel::AwaitDelivery() {
    while (delivering_ && ::GetCurrentThreadId() != dispatcherThread_)
        ::SleepConditionVariableCS(&delivered_, lock_.Native(), INFINITE);
}

void EventChannel::Post(const Event& event) {
    const CriticalSectionLock lock(lock_);
    if (stopping_) return;
    queue_.push_back(event);
    ::SetEvent(queued_.Get());
}

DWORD WINAPI EventChannel::ListenerMain(void* argument) {
    const std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(argument));
    UniqueFile pipe(start->pipe);
    auto& self = *start->channel;
    while (self.stopping_ == false) {
        if (!AwaitClient(pipe.Get(), self.stop_.Get())) break;
        UniqueFile next(CreatePrivatePipe(EventPipeName(self.connection_), false));
        const CriticalSectionLock lock(self.lock_);
        if (self.stopping_) break;
        // The readers of engines that went away are done: their handles go now rather than at the stop.
        std::erase_if(self.readers_,
                      [](const UniqueHandle& done) { return ::WaitForSingleObject(done.Get(), 0) == WAIT_OBJECT_0; });
        UniqueHandle reader(
            ::CreateThread(nullptr, 0, ReaderMain, new ReaderStart{start->channel, pipe.Get()}, 0, nullptr));
        if (reader) {
            pipe.Release();
            self.readers_.push_back(std::move(reader));
        }
        if (!next) break;
        pipe = std::move(next);
    }
    return 0;
}

DWORD WINAPI EventChannel::ReaderMain(void* argument) {
    const std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(argument));
    start->channel->Read(start->pipe);
    ::CloseHandle(start->pipe);
    return 0;
}

void EventChannel::Read(HANDLE pipe) {
    std::uint32_t session = kJcmNoSession;
    bool ended = false;
    bool left = false;
    for (;;) {
        const auto message = ReadMessage(pipe, stop_.Get());
        if (!message) break;
        const auto event = DecodeEvent(*message);
        if (!event) break;
        if (event->kind == EventKind::kHello) {
            session = event->session;
            left = event->arg[0] != 0;  // a hello with 1 says goodbye: the session has left this owner
            continue;
        }
        if (event->kind == EventKind::kState && event->arg[0] == JcmState::kEnded) ended = true;
        Post(*event);
    }
    // An engine that went away without ending its session or handing it on has died: its session ended with it.
    if (::WaitForSingleObject(stop_.Get(), 0) == WAIT_OBJECT_0 || ended || left || session == kJcmNoSession) return;
    SessionRegistry registry;
    registry.Remove(session);
    Event end{EventKind::kState, session, {JcmState::kEnded}, {}};
    Post(end);
}

DWORD WINAPI EventChannel::DispatcherMain(void* argument) {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&HoldThisModule), &module);
    {
        const std::unique_ptr<std::shared_ptr<EventChannel>> start(
            static_cast<std::shared_ptr<EventChannel>*>(argument));
        (*start)->Dispatch();
    }
    // Gives back the reference that Start() took for this thread.
    ::FreeLibraryAndExitThread(module, 0);
}

void EventChannel::Dispatch() {
    {
        const CriticalSectionLock lock(lock_);
        dispatcherThread_ = ::GetCurrentThreadId();
    }
    const HANDLE waits[2] = {queued_.Get(), stop_.Get()};
    for (;;) {
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
        for (;;) {
            Event event;
            Callbacks callbacks;
            {
                // The callbacks are taken with the report, so a change that takes one away sees this call coming.
                const CriticalSectionLock lock(lock_);
                if (stopping_ || queue_.empty()) break;
                event = std::move(queue_.front());
                queue_.pop_front();
                callbacks = callbacks_;
                delivering_ = true;
            }
            Deliver(event, callbacks);
            {
                const CriticalSectionLock lock(lock_);
                delivering_ = false;
            }
            ::WakeAllConditionVariable(&delivered_);
        }
        if (::WaitForSingleObject(stop_.Get(), 0) == WAIT_OBJECT_0) return;
    }
}

void EventChannel::Deliver(const Event& event, const Callbacks& callbacks) {
    const auto arg = [&event](int index) { return static_cast<std::uint32_t>(event.arg[index]); };
    switch (event.kind) {
        case EventKind::kState:
            if (callbacks.state) callbacks.state(callbacks.stateContext, event.session, arg(0));
            break;
        case EventKind::kSharing:
            if (callbacks.sharing) {
                callbacks.sharing(callbacks.sharingContext, connection_, arg(0), arg(1), arg(2));
            }
            break;
        case EventKind::kError:
            if (callbacks.error)
                callbacks.error(callbacks.errorContext, event.session, arg(0), arg(1), event.text.c_str());
            break;
        case EventKind::kChannel:
            if (callbacks.channel)
                callbacks.channel(callbacks.channelContext, event.session, event.text.c_str(), arg(0));
            break;
        case EventKind::kPrivate:
            if (callbacks.privateEvent) callbacks.privateEvent(callbacks.privateContext, event.session, arg(0));
            break;
        case EventKind::kLease:
            if (callbacks.lease) callbacks.lease(callbacks.leaseContext, arg(0), event.session, 0, 0, 0, 0, arg(1));
            break;
        case EventKind::kHello: break;
    }
}

}  // namespace jcm
