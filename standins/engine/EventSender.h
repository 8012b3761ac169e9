// The engine's reports on their way to the SDK instance that owns the session, in order, on a thread of their own
// so that no request ever waits for a report to be taken. Reports are held while the session is detached and while
// the owner cannot be reached; a change of owner or a returning owner sends them on. The lock guards the queue and
// the owner only: nothing that writes to the owner's pipe holds it, so an owner that stops reading never blocks the
// engine's window thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>

#include "JCMSDK/Wire.h"
#include "runtime/Owners.h"

namespace engine {

class EventSender {
public:
    // `ended` is posted to the window when the session has ended and its last report is out (or cannot go out).
    EventSender(std::uint32_t session, std::uint32_t owner, HWND window, UINT ended);
    bool Start();

    void Push(const jcm::Event& event);
    void Hold(bool hold);
    void SetOwner(std::uint32_t owner);
    void Retry();             // the owner's event channel may be back
    void EndAfterDelivery();  // the session has ended: deliver what is queued, then end

private:
    static DWORD WINAPI Main(void* self);
    void Run();
    bool Connect(std::uint32_t owner);
    void Finish();
    void SayGoodbye();

    const std::uint32_t session_;
    const HWND window_;
    const UINT ended_;
    CriticalSection lock_;
    std::deque<jcm::Event> queue_;
    std::uint32_t owner_;
    bool ownerChanged_ = false;
    bool hold_ = false;
    bool ending_ = false;
    UniqueHandle wake_{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    UniqueFile pipe_;  // the sender thread's alone
};

}  // namespace engine
