// The engine SDK's reports, turned into operations on the control that owns each engine session: event codes for
// the host, the last errors, the engine window, repaints and input. The callbacks run on the SDK's threads and take
// the launch lock (EngineLaunchLock) for their lookups and work; an ending session is handled after it is left,
// because the end may restart the connection, which waits for the connect mutex that a launch holds.
//
// The reconnect registry keeps the engine sessions that the engine is reconnecting; it is guarded by the launch
// lock, which its two Get/Take functions take themselves.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

inline constexpr std::uint32_t kNoEngineSessionId = 0xFFFFFFFF;

struct SdkEvtRegistryNode {
    SdkEvtRegistryNode* next;
    std::uint32_t engineSessionId;
    QcoInstance instance;
};

QcoStatus SdkEvt_RegisterSession(std::uint32_t engineSessionId, QcoInstance instance);
SdkEvtRegistryNode* SdkEvt_FindRegistered(std::uint32_t engineSessionId);
QcoStatus SdkEvt_UnregisterSession(std::uint32_t engineSessionId);  // 1 when not registered
QcoInstance SdkEvt_GetRegisteredInstance(std::uint32_t engineSessionId);
QcoInstance SdkEvt_TakeRegisteredInstance(std::uint32_t engineSessionId);

// Takes an instance that goes away out of the pending launches and the reconnect registry, and waits until no
// report's end of session is still working on it. Not to be called with the launch lock held.
QcoStatus SdkEvt_ForgetInstance(QcoInstance instance);

// The live instance that owns an engine session, from the pending launches and then the registry; null if none.
QcoInstance SdkEvt_FindInstance(std::uint32_t engineSessionId);

// The six callbacks given to the SDK.
void SdkEvt_OnSessionStateEvent(void* context, std::uint32_t engineSessionId, std::uint32_t state);
void SdkEvt_OnSessionSharingEvent(void* context, std::uint32_t connectionId, std::uint32_t launchedId,
                                  std::uint32_t servingId, std::uint32_t kind);
void SdkEvt_OnSessionErrorEvent(void* context, std::uint32_t engineSessionId, std::uint32_t code, std::uint32_t kind,
                                const char* text);
void SdkEvt_OnChannelEvent(void* context, std::uint32_t engineSessionId, const char* channelName, std::uint32_t kind);
void SdkEvt_OnPrivateEvent(void* context, std::uint32_t engineSessionId, std::uint32_t value);
void SdkEvt_OnConnectionLeaseEvent(void* context, std::uint32_t leaseLaunchId, std::uint32_t engineSessionId,
                                   std::uintptr_t reserved1, std::uintptr_t reserved2, std::uintptr_t reserved3,
                                   std::uintptr_t reserved4, std::uint32_t status);

// The reconnect states 21-23 (takes the launch lock; a failed reconnect ends the session after leaving it); the end
// of a session, without the lock.
void SdkEvt_OnStateChange(std::uint32_t engineSessionId, std::uint32_t state);
void SdkEvt_OnSessionEnded(QcoInstance instance, std::uint64_t session, std::uint32_t engineSessionId,
                           std::uint32_t state);
