// The engine's load entry and its engine table. Every slot answers a status; nothing thrown leaves the DLL.
#include <cstring>
#include <new>

#include "KpxCore/EngineStatus.h"
#include "KpxCore/Session.h"
#include "imports/KpxCore.h"
#include "imports/TcpXSvc.h"

namespace {

using kpxcore::Globals;
using kpxcore::Session;
using kpxcore::SessionHandle;

constexpr std::uint64_t kSessionCallbacksSize = sizeof(KpxSessionCallbacks);

Session* SessionOf(void* handle) { return handle != nullptr ? static_cast<SessionHandle*>(handle)->session : nullptr; }

template <class Call>
KpxStatusCode Guarded(Call&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return kpxcore::kEngineNoMemory;
    } catch (...) {
        return kpxcore::kEngineBadState;
    }
}

template <class Call>
KpxStatusCode WithSession(void* handle, Call&& call) {
    Session* session = SessionOf(handle);
    if (session == nullptr) return kpxcore::kEngineBadArgument;
    return Guarded([&] { return call(*session); });
}

KpxStatusCode CreateSession(std::uint32_t role, const KpxCreateSessionBlock* block, void** session) {
    if (session == nullptr) return kpxcore::kEngineBadArgument;
    *session = nullptr;
    if (role != kKpxSessionRole || block == nullptr || block->size != sizeof(KpxCreateSessionBlock)) {
        return kpxcore::kEngineBadArgument;
    }
    auto* handle = new (std::nothrow) SessionHandle{};
    if (handle == nullptr) return kpxcore::kEngineNoMemory;
    handle->session = new (std::nothrow) Session(handle);
    if (handle->session == nullptr) {
        delete handle;
        return kpxcore::kEngineNoMemory;
    }
    *session = handle;
    return kpxcore::kEngineOk;
}

KpxStatusCode CloseSession(void* session, std::uintptr_t, std::uintptr_t) {
    return WithSession(session, [](Session& s) { return s.Close(); });
}

KpxStatusCode DataArrived(void* session, KpxBuffer* buffer) {
    return WithSession(session, [buffer](Session& s) { return s.DataArrived(buffer); });
}

KpxStatusCode DestroySession(void* session, std::uint32_t) {
    auto* handle = static_cast<SessionHandle*>(session);
    if (handle == nullptr || handle->session == nullptr) return kpxcore::kEngineBadArgument;
    handle->session->Ended();
    delete handle->session;
    delete handle;
    return kpxcore::kEngineOk;
}

// ---- The TCP proxy service's view of the engine ---------------------------------------------------------------------

KpxStatusCode HostSendFrame(void* session, std::uint8_t type, const std::uint8_t* payload, std::uint32_t length) {
    if (payload == nullptr && length != 0) return kpxcore::kEngineBadArgument;
    return WithSession(session, [&](Session& s) { return s.SendChannelFrame(type, {payload, length}); });
}

const KpxSessionCallbacks* HostCallbacks() { return &Globals().callbacks; }

void** HostServiceWord(void* session) {
    return session != nullptr ? &static_cast<SessionHandle*>(session)->serviceWord : nullptr;
}

constexpr TcpXHost kHost{sizeof(TcpXHost), HostSendFrame, HostCallbacks, HostServiceWord};

KpxStatusCode LoadService(void* serviceLoad, void** service, pfnTcpProxyServiceEntryPointForUP* entryPoint) {
    if (serviceLoad == nullptr || service == nullptr || entryPoint == nullptr) return kpxcore::kEngineBadArgument;
    const TcpXService* loaded = nullptr;
    const KpxStatusCode status = reinterpret_cast<decltype(&TcpProxyServiceLoad)>(serviceLoad)(&kHost, &loaded);
    if (status < 0) return status;
    if (loaded == nullptr || loaded->size < sizeof(TcpXService)) return kpxcore::kEngineBadState;
    Globals().service = loaded;
    *service = const_cast<TcpXService*>(loaded);
    *entryPoint = loaded->entryPoint;
    return kpxcore::kEngineOk;
}

// Sub-channels are not offered by this engine.
KpxStatusCode OpenSessionEx(void*, std::uintptr_t, const void*, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                            std::uintptr_t, std::uintptr_t, std::uint32_t) {
    return kpxcore::kEngineNotSupported;
}

KpxStatusCode ResumeSessionEx(void*, std::uintptr_t, const void*, std::uint32_t) {
    return kpxcore::kEngineNotSupported;
}

KpxStatusCode SuspendSession(void* session, const char*) {
    return WithSession(session, [](Session& s) { return s.Suspend(); });
}

KpxStatusCode OpenSession(void* session, const void* parameters) {
    return WithSession(session,
                       [parameters](Session& s) { return s.Open(static_cast<const KpxSessionParams*>(parameters)); });
}

KpxStatusCode ResumeSession(void* session, const void* parameters) {
    return WithSession(session,
                       [parameters](Session& s) { return s.Resume(static_cast<const KpxResumeParams*>(parameters)); });
}

KpxEngineTable MakeTable() {
    KpxEngineTable table{};
    table.slots[KpxEngineSlot::kCreateSession] = reinterpret_cast<void*>(&CreateSession);
    table.slots[KpxEngineSlot::kCloseSession] = reinterpret_cast<void*>(&CloseSession);
    table.slots[KpxEngineSlot::kDataArrived] = reinterpret_cast<void*>(&DataArrived);
    table.slots[KpxEngineSlot::kDestroySession] = reinterpret_cast<void*>(&DestroySession);
    table.slots[KpxEngineSlot::kLoadService] = reinterpret_cast<void*>(&LoadService);
    table.slots[KpxEngineSlot::kOpenSessionEx] = reinterpret_cast<void*>(&OpenSessionEx);
    table.slots[KpxEngineSlot::kResumeSessionEx] = reinterpret_cast<void*>(&ResumeSessionEx);
    table.slots[KpxEngineSlot::kSuspendSession] = reinterpret_cast<void*>(&SuspendSession);
    table.slots[KpxEngineSlot::kOpenSession] = reinterpret_cast<void*>(&OpenSession);
    table.slots[KpxEngineSlot::kResumeSession] = reinterpret_cast<void*>(&ResumeSession);
    table.size = sizeof(KpxEngineTable);  // shares the first slot, which holds no operation
    return table;
}

}  // namespace

KPXCORE_API KpxStatusCode KpxCoreLoad(const KpxCoreLoadRequest* request, const KpxEngineTable** engine) {
    if (engine == nullptr) return kpxcore::kEngineBadArgument;
    *engine = nullptr;
    if (request == nullptr || request->version != kKpxEngineLoadVersion || request->callbacks == nullptr ||
        request->callbacks->size < kSessionCallbacksSize) {
        return kpxcore::kEngineBadArgument;
    }
    // The request is the caller's: the callback table is copied.
    std::memcpy(&Globals().callbacks, request->callbacks, sizeof(KpxSessionCallbacks));
    static const KpxEngineTable table = MakeTable();
    *engine = &table;
    return kpxcore::kEngineOk;
}
