#include "Lib/Client/Kpx/Kpx_EngineCalls.h"

#include "Lib/Client/Kpx/Kpx_Core.h"

// PENDING: the engine load that keeps the engine and TCP proxy tables (with the engine's socket lifecycle). Until it
// is built every operation answers that the engine is not loaded.

KpxStatusCode KpxEngine_CreateSession(void**) { return static_cast<KpxStatusCode>(kKpxError); }
KpxStatusCode KpxEngine_DestroySession(void*) { return static_cast<KpxStatusCode>(kKpxError); }
KpxStatusCode KpxEngine_OpenSession(void*, const void*) { return static_cast<KpxStatusCode>(kKpxError); }
KpxStatusCode KpxEngine_OpenSessionEx(void*, const void*) { return static_cast<KpxStatusCode>(kKpxError); }
KpxStatusCode KpxEngine_ResumeSessionEx(void*, const void*) { return static_cast<KpxStatusCode>(kKpxError); }
KpxStatusCode KpxEngine_ResumeSession(void*, const void*) { return static_cast<KpxStatusCode>(kKpxError); }
KpxStatusCode KpxEngine_DataArrived(void*, KpxBuffer*) { return static_cast<KpxStatusCode>(kKpxError); }
KpxStatusCode KpxEngine_ChannelClose(void*, void*, std::uint32_t) { return static_cast<KpxStatusCode>(kKpxError); }
void* KpxEngine_ProxyService() { return nullptr; }
