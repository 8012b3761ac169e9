#include "engine/EventSender.h"

namespace engine {
namespace {
constexpr DWORD kConnectTimeoutMs = 2000;
}  // namespace

EventSender::EventSender(std::uint32_t session, std::uint32_t owner, HWND window, UINT ended)
    : session_(session), window_(window), ended_(ended), owner_(owner) {}

bool EventSender::Start() {
    const UniqueHandle thread(::CreateThread(nullptr, 0, Main, this, 0, nullptr));
    return static_cast<bool>(thread);
}

void EventSender::Push(const jcm::Event& event) {
    const CriticalSectionLock lock(lock_);
    queue_.push_back(event);
    ::SetEvent(wake_.Get());
}

void EventSender::Hold(bool hold) {
    const CriticalSectionLock lock(lock_);
    hold_ = hold;
    ::SetEvent(wake_.Get());
}

void EventSender::SetOwner(std::uint32_t owner) {
    const CriticalSectionLock lock(lock_);
    if (owner != owner_) {
        owner_ = owner;
        ownerChanged_ = true;
    }
    ::SetEvent(wake_.Get());
}

void EventSender::Retry() { ::SetEvent(wake_.Get()); }

void EventSender::EndAfterDelivery() {
    const CriticalSectionLock lock(lock_);
    ending_ = true;
    ::SetEvent(wake_.Get());
}

DWORD WINAPI EventSender::Main(void* self) {
    static_cast<EventSender*>(self)->Run();
    return 0;
}

bool EventSender::Connect(std::uint32_t owner) {
    pipe_.Reset(jcm::OpenPipe(jcm::EventPipeName(owner), kConnectTimeoutMs));
    if (!pipe_) return false;
    const jcm::Event hello{jcm::EventKind::kHello, session_, {0}, {}};
    if (jcm::WriteMessage(pipe_.Get(), jcm::Encode(hello), nullptr)) return true;
    pipe_.Reset();
    return false;
}

// The last reports are read before the engine goes: the owner has taken everything written.
void EventSender::Finish() {
    if (pipe_) ::FlushFileBuffers(pipe_.Get());
    ::PostMessageA(window_, ended_, 0, 0);
}

// Tells the owner that the session has left it (detached, or taken over), so that it does not take the session for
// dead when the connection closes. The flush waits for the owner to read, so no lock is held here.
void EventSender::SayGoodbye() {
    const jcm::Event goodbye{jcm::EventKind::kHello, session_, {1}, {}};
    jcm::WriteMessage(pipe_.Get(), jcm::Encode(goodbye), nullptr);
    ::FlushFileBuffers(pipe_.Get());
    pipe_.Reset();
}

void EventSender::Run() {
    for (;;) {
        ::WaitForSingleObject(wake_.Get(), INFINITE);
        for (;;) {
            jcm::Event event;
            std::uint32_t owner = 0;
            bool ending = false;
            bool leaving = false;
            bool idle = false;
            {
                const CriticalSectionLock lock(lock_);
                ending = ending_;
                leaving = ownerChanged_ || hold_;
                ownerChanged_ = false;
                idle = queue_.empty() || hold_;
                if (!idle) {
                    owner = owner_;
                    event = queue_.front();
                }
            }
            if (leaving && pipe_) SayGoodbye();
            if (idle) {
                if (ending) return Finish();
                break;
            }
            if (!pipe_ && !Connect(owner)) {
                if (ending) return Finish();
                break;
            }
            if (!jcm::WriteMessage(pipe_.Get(), jcm::Encode(event), nullptr)) {
                pipe_.Reset();
                if (ending) return Finish();
                break;
            }
            const CriticalSectionLock lock(lock_);
            if (!queue_.empty()) queue_.pop_front();
        }
    }
}

}  // namespace engine
