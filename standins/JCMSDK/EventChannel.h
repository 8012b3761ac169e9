// The event side of one SDK instance: the pipe that the engines of its sessions report into, and the one thread
// that hands the reports to the subscribed callbacks, in arrival order.
//
// Threads: a listener takes engine connections; one reader per connection queues what it reads; the dispatcher
// calls the callbacks with no lock of ours held. Stop() and a subscription change that takes a callback away return
// only once no callback is running any more, so that the caller may free what its callbacks use; called from a
// callback itself they do not wait for it. The dispatcher keeps the module loaded until it has left it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "JCMSDK/Wire.h"
#include "imports/JCMSDK.h"
#include "runtime/Owners.h"

namespace jcm {

struct Callbacks {
    JcmSessionStateCallback state = nullptr;
    void* stateContext = nullptr;
    JcmSessionSharingCallback sharing = nullptr;
    void* sharingContext = nullptr;
    JcmSessionErrorCallback error = nullptr;
    void* errorContext = nullptr;
    JcmVirtualChannelCallback channel = nullptr;
    void* channelContext = nullptr;
    JcmPrivateEventCallback privateEvent = nullptr;
    void* privateContext = nullptr;
    JcmConnectionLeaseCallback lease = nullptr;
    void* leaseContext = nullptr;
};

class EventChannel : public std::enable_shared_from_this<EventChannel> {
public:
    explicit EventChannel(std::uint32_t connection) : connection_(connection) {}

    bool Start();
    void Stop();

    // Subscriptions; the dispatcher reads them for every report. `change` answers true when it takes a callback
    // away, and the change then waits for a call of it that is running.
    template <typename Change>
    void Subscribe(Change change) {
        const CriticalSectionLock lock(lock_);
        if (change(callbacks_)) AwaitDelivery();
    }

    // Queues a report made in this process (an engine that died cannot make its own last one).
    void Post(const Event& event);

private:
    static DWORD WINAPI ListenerMain(void* self);
    static DWORD WINAPI ReaderMain(void* argument);
    static DWORD WINAPI DispatcherMain(void* argument);
    void Listen();
    void Read(HANDLE pipe);
    void Dispatch();
    void Deliver(const Event& event, const Callbacks& callbacks);
    // With lock_ held: returns once no callback runs, unless this is the dispatcher's own thread.
    void AwaitDelivery();

    const std::uint32_t connection_;
    CriticalSection lock_;
    Callbacks callbacks_;
    std::deque<Event> queue_;
    UniqueHandle queued_{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle stop_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    bool stopping_ = false;
    bool delivering_ = false;  // a callback is running
    CONDITION_VARIABLE delivered_ = CONDITION_VARIABLE_INIT;
    DWORD dispatcherThread_ = 0;
    UniqueHandle listener_;
    std::vector<UniqueHandle> readers_;  // guarded by lock_
};

}  // namespace jcm
