// The engine operations that the connect, fall-back, direct-path and reconnect paths make, each through the engine
// and TCP proxy tables that the engine load keeps. One place for them, with C names, so that a test can replace one
// at link time (-Wl,--wrap=KpxEngine_ResumeSession). These take no lock: each caller holds the record's engine lock
// around the call where its path brackets engine calls with it.
#pragma once

#include <cstdint>

#include "Lib/Client/Kpx/Kpx_Engine.h"

struct KpxSock;
struct KpxBuffer;

extern "C" {
KpxStatusCode KpxEngine_CreateSession(void** session);
KpxStatusCode KpxEngine_DestroySession(void* session);
KpxStatusCode KpxEngine_OpenSession(void* session, const void* launchParameters);
KpxStatusCode KpxEngine_OpenSessionEx(void* session, const void* reliabilityParams);
KpxStatusCode KpxEngine_ResumeSessionEx(void* session, const void* reliabilityParams);
KpxStatusCode KpxEngine_ResumeSession(void* session, const void* resumeParameters);
KpxStatusCode KpxEngine_DataArrived(void* session, KpxBuffer* buffer);
// The TCP proxy connection's channel close with a status.
KpxStatusCode KpxEngine_ChannelClose(void* session, void* connection, std::uint32_t status);
// The TCP proxy service handle that the engine returned at load; null before.
void* KpxEngine_ProxyService();
}
