#include "Lib/Client/Kpx/Kpx_EngineCalls.h"

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Core.h"

namespace {

constexpr KpxStatusCode kNotLoaded = static_cast<KpxStatusCode>(kKpxError);
constexpr std::uint32_t kChannelCloseKind = 2;
constexpr std::uint32_t kOpenSessionExMode = 2;
constexpr std::uint32_t kDestroyFlags = 1;

template <class Function>
Function EngineSlot(std::size_t slot) {
    return g_kpxEngine != nullptr ? KpxEngineCall<Function>(g_kpxEngine, slot) : nullptr;
}

}  // namespace

KpxStatusCode KpxEngine_CreateSession(void** session) {
    const auto create = EngineSlot<KPXCreateSession>(KpxEngineSlot::kCreateSession);
    if (create == nullptr) return kNotLoaded;
    const KpxCreateSessionBlock block = {sizeof(KpxCreateSessionBlock), 0, kKpxSessionTimeoutMs, {}};
    return create(kKpxSessionRole, &block, session);
}

KpxStatusCode KpxEngine_DestroySession(void* session) {
    const auto destroy = EngineSlot<KPXDestroySession>(KpxEngineSlot::kDestroySession);
    return destroy != nullptr ? destroy(session, kDestroyFlags) : kNotLoaded;
}

KpxStatusCode KpxEngine_OpenSession(void* session, const void* launchParameters) {
    const auto open = EngineSlot<KPXOpenSession>(KpxEngineSlot::kOpenSession);
    return open != nullptr ? open(session, launchParameters) : kNotLoaded;
}

KpxStatusCode KpxEngine_OpenSessionEx(void* session, const void* reliabilityParams) {
    const auto open = EngineSlot<KPXOpenSessionEx>(KpxEngineSlot::kOpenSessionEx);
    return open != nullptr ? open(session, 0, reliabilityParams, 0, 0, 0, 0, 0, kOpenSessionExMode) : kNotLoaded;
}

KpxStatusCode KpxEngine_ResumeSessionEx(void* session, const void* reliabilityParams) {
    const auto resume = EngineSlot<KpxResumeSessionEx>(KpxEngineSlot::kResumeSessionEx);
    return resume != nullptr ? resume(session, 0, reliabilityParams, kOpenSessionExMode) : kNotLoaded;
}

KpxStatusCode KpxEngine_ResumeSession(void* session, const void* resumeParameters) {
    const auto resume = EngineSlot<KPXResumeSession>(KpxEngineSlot::kResumeSession);
    return resume != nullptr ? resume(session, resumeParameters) : kNotLoaded;
}

KpxStatusCode KpxEngine_DataArrived(void* session, KpxBuffer* buffer) {
    const auto arrived = EngineSlot<KPXDataArrived>(KpxEngineSlot::kDataArrived);
    return arrived != nullptr ? arrived(session, buffer) : kNotLoaded;
}

KpxStatusCode KpxEngine_ChannelClose(void* session, void* connection, std::uint32_t status) {
    if (g_kpxTcpProxy == nullptr) return kNotLoaded;
    const auto close = reinterpret_cast<PfnTcpProxyChannelClose>(g_kpxTcpProxy->slots[KpxProxySlot::kChannelClose]);
    return close != nullptr ? close(session, connection, kChannelCloseKind, status) : kNotLoaded;
}

void* KpxEngine_ProxyService() { return g_hKpxTcpProxyService; }
