/*
 * Translates engine reports on session states, sharing, errors, channels and leases into events,
 * error values and session-record changes for the instance that owns the session. A report names
 * an engine session id, which is resolved to an instance and its session record under the launch
 * lock. The end of a session is only noted under that lock, in a PendingEnd, and carried out after
 * the lock is left; an InstanceHold makes SdkEvt_ForgetInstance wait meanwhile. A registry list
 * remembers the sessions that are between a reconnecting report and its outcome.
 */
#include "qco/platform/SdkEvents.h"

#include <windows.h>

#include <cstring>

#include "imports/JCMSDK.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/SessionObjects.h"
#include "qco/StatusTexts.h"
#include "qco/platform/EngineResults.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/PlatSess.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

// Singly linked in order of registration; the list owns its nodes. SdkEvt_RegisterSession,
// SdkEvt_FindRegistered and SdkEvt_UnregisterSession do not lock, so their caller must hold the
// launch lock.
SdkEvtRegistryNode* g_registry = nullptr;

constexpr std::uint32_t kWindowTypeEngine = 2;
constexpr std::uint32_t kClientErrorApplicationFailed = 1108;

// States that only clear the errors and route one event to the session.
struct RoutedState {
    std::uint32_t state;
    std::uint32_t event;
};
// OnSessionState searches this table before its switch, so a state listed here never reaches the
// switch. Two states may share an event, as kKpxDisconnected and kKpxLost do.
constexpr RoutedState kRoutedStates[] = {
    {JcmState::kLoggedOn, qco::EventLogin},
    {JcmState::kKpxWarn, qco::EventKPXWarn},
    {JcmState::kKpxUnwarn, qco::EventKPXUnwarn},
    {JcmState::kKpxDisconnected, qco::EventKPXDisconnect},
    {JcmState::kKpxLost, qco::EventKPXDisconnect},
    {JcmState::kKpxReconnected, qco::EventKPXReconnect},
    {JcmState::kAppStarted, qco::EventRunPubishedApp},
    {JcmState::kNewDesktopInfo, qco::EventNewDesktopInfo},
    {JcmState::kVisuallyReady, qco::EventVisuallyReady},
};

// kReconnectFailed is not listed because SdkEvt_OnSessionStateEvent turns it into kEnded before
// the state gets here.
bool EndsSession(std::uint32_t state) {
    switch (state) {
        case JcmState::kLaunchFailed:
        case JcmState::kLoggedOff:
        case JcmState::kTerminated:
        case JcmState::kAborted:
        case JcmState::kEnded:
        case JcmState::kLoggedOffByServer:
        case JcmState::kEndedByBroker: return true;
        default: return false;
    }
}

void ClearErrors(QcoInstance instance) {
    QcoSetLastErrorBool(instance, 0);
    QcoSetLastClientErrorBool(instance, 0);
}

void RouteEvent(QcoInstance instance, std::uint64_t session, std::uint32_t event) {
    QcoSess_RouteEvent(instance, session, event, nullptr, 0);
}

// The instance and its session record for an engine session id; false (traced) when either is missing.
bool FindTarget(std::uint32_t engineSessionId, QcoInstance* instance, std::uint64_t* session) {
    *instance = SdkEvt_FindInstance(engineSessionId);
    *session = *instance != nullptr ? QcoSess_FindByEngineId(*instance, engineSessionId) : 0;
    // On false the instance may still be set while the session is 0, so callers must go by the
    // result and not by the instance pointer.
    if (*session != 0) return true;
    QCO_TRACE_ERROR("engine report for unknown session 0x%x dropped", engineSessionId);
    return false;
}

// Asks the engine for its main window and keeps it in the session record; repaints when it was stored.
void TakeEngineWindow(QcoInstance instance, std::uint64_t session, std::uint32_t engineSessionId) {
    HWND window = nullptr;
    // Without a window from the engine the session record keeps what it had.
    if (JCMWindowSE_GetEngineMainWindow(engineSessionId, &window) != 0) return;
    if (QcoSess_SetEngineWindow(instance, session, reinterpret_cast<std::uintptr_t>(window)) == QcoCode::kOk) {
        QcoWnd_Invalidate(instance);
    }
}

// Keeps an instance from going away while a report works on it after leaving the launch lock: its destruction
// waits until every hold is released. Holds are taken and released with the launch lock.
class InstanceHold {
public:
    // A hold is itself the list node, normally on the stack of the reporting thread, so taking one
    // needs no memory. Its address is in the list, which is why it cannot be copied.
    InstanceHold() = default;
    ~InstanceHold() { Release(); }
    InstanceHold(const InstanceHold&) = delete;
    InstanceHold& operator=(const InstanceHold&) = delete;

    // Called with the launch lock held.
    void Take(QcoInstance instance) {
        instance_ = instance;
        // A hold already in the list only changes the instance it names. Linking it a second time
        // could make next_ point back at the hold itself, and the walks over the list would not
        // end.
        if (held_) return;
        next_ = g_first;
        g_first = this;
        held_ = true;
    }

    void Release() {
        // Makes a second release harmless, such as the destructor's after PendingEnd::Run, and
        // spares a hold that was never taken the lock.
        if (!held_) return;
        const CriticalSectionLock lock(EngineLaunchLock());
        // Walks the links rather than the holds, so the first hold is removed in the same way as a
        // later one. Holds of several threads may be released in any order.
        for (InstanceHold** link = &g_first; *link != nullptr; link = &(*link)->next_) {
            if (*link != this) continue;
            *link = next_;
            break;
        }
        // All waiters are woken because they share one condition variable although they may wait
        // for different instances; each then checks its own instance again.
        held_ = false;
        ::WakeAllConditionVariable(&g_released);
    }

    // With the launch lock held once: waits until no hold names the instance. A report's end may send messages to
    // this thread's windows, so the messages sent meanwhile are taken while waiting.
    static void WaitUntilReleased(QcoInstance instance) {
        // Bounds how long a message sent to this thread can stay unanswered while no hold is
        // released.
        constexpr DWORD kSliceMs = 10;
        while (IsHeld(instance)) {
            // The sleep gives up one level of the lock and has it again on return, also after a
            // timeout. With the lock held twice, Release could not get in and the wait would not
            // end. A wake-up goes straight back to the check; only a timeout goes on to the
            // messages.
            if (::SleepConditionVariableCS(&g_released, EngineLaunchLock(), kSliceMs)) continue;
            ::LeaveCriticalSection(EngineLaunchLock());
            // Peeking delivers the messages sent from other threads, while PM_NOREMOVE leaves
            // posted ones in the queue. The lock is left around it so that neither a window
            // procedure run here nor another thread is blocked by it.
            MSG message;
            ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            ::EnterCriticalSection(EngineLaunchLock());
        }
    }

private:
    // Reads the shared list, so the launch lock must be held.
    static bool IsHeld(QcoInstance instance) {
        for (const InstanceHold* hold = g_first; hold != nullptr; hold = hold->next_) {
            if (hold->instance_ == instance) return true;
        }
        return false;
    }

    static inline InstanceHold* g_first = nullptr;
    static inline CONDITION_VARIABLE g_released = CONDITION_VARIABLE_INIT;

    InstanceHold* next_ = nullptr;
    QcoInstance instance_ = nullptr;
    bool held_ = false;
};

// An end of session found under the launch lock, run once the lock is left, with its instance held meanwhile.
class PendingEnd {
public:
    // Called with the launch lock held.
    void Set(QcoInstance instance, std::uint64_t session, std::uint32_t engineSessionId, std::uint32_t state) {
        // A later Set replaces the earlier one. For a failed reconnect, OnReconnectState sets the
        // end with kReconnectFailed and, if the session is still found, OnSessionState sets it
        // again with kEnded; one end runs, with the later state.
        instance_ = instance;
        session_ = session;
        engineSessionId_ = engineSessionId;
        state_ = state;
        hold_.Take(instance);
    }

    // Called after the launch lock is left.
    void Run() {
        // When nothing was set, instance_ is null and Run does nothing. Otherwise the hold is
        // released only after the end has run, since the instance must last until then.
        if (instance_ != nullptr) SdkEvt_OnSessionEnded(instance_, session_, engineSessionId_, state_);
        hold_.Release();
    }

private:
    InstanceHold hold_;
    QcoInstance instance_ = nullptr;
    std::uint64_t session_ = 0;
    std::uint32_t engineSessionId_ = kNoEngineSessionId;
    std::uint32_t state_ = 0;
};

// The session-end states: the errors, event 5 for the states that report it, and the end to run after the lock.
void OnEndingState(QcoInstance instance, std::uint64_t session, std::uint32_t id, std::uint32_t state,
                   PendingEnd* end) {
    // Whether the launch failed is a fact of the session that ends, which need not be the one on show.
    std::uint32_t connected = 0;
    // The flag starts at 0, so unless the call reports a connection the end counts as a failed
    // launch.
    QcoSess_GetConnected(instance, session, &connected);
    QcoSetLastErrorBool(instance, connected != 0 ? 0 : QcoCode::kEngineLaunchFailed);
    QcoSetLastClientErrorBool(instance, 0);
    // Of the ending states only the two log-offs route this event; kTerminated, for example, goes
    // straight to its end.
    if (state == JcmState::kLoggedOff || state == JcmState::kLoggedOffByServer)
        RouteEvent(instance, session, qco::EventDisconnect);
    end->Set(instance, session, id, state);
}

void OnSessionState(QcoInstance instance, std::uint64_t session, std::uint32_t id, std::uint32_t state,
                    PendingEnd* end) {
    for (const RoutedState& routed : kRoutedStates) {
        if (routed.state != state) continue;
        ClearErrors(instance);
        RouteEvent(instance, session, routed.event);
        return;
    }
    switch (state) {
        case JcmState::kConnecting:
            ClearErrors(instance);
            // The session comes on show only if the event was fired successfully; otherwise the
            // display stays with the current session.
            if (QcoInst_FireEventData(instance, qco::EventConnecting, nullptr, 0) == QcoCode::kOk) {
                QcoSess_SwitchTo(instance, session);
            }
            break;
        case JcmState::kConnected:
            ClearErrors(instance);
            QcoInst_OnConnected(instance, session);
            break;
        case JcmState::kRepaint: QcoWnd_Invalidate(instance); break;
        case JcmState::kWindowHidden: QcoWnd_FireHidden(instance, kWindowTypeEngine); break;
        case JcmState::kWindowShown: QcoWnd_FireDisplayed(instance, kWindowTypeEngine); break;
        case JcmState::kAppFailed:
            // Both errors are stored before the event is routed, so a handler that reads them
            // finds the values of this failure.
            QcoSetLastErrorBool(instance, QcoCode::kApplicationFailed);
            QcoSetLastClientErrorBool(instance, kClientErrorApplicationFailed);
            RouteEvent(instance, session, qco::EventRunPubishedAppFail);
            break;
        default:
            // A state that is in neither the table, the switch nor EndsSession is ignored.
            if (EndsSession(state)) OnEndingState(instance, session, id, state, end);
            break;
    }
}

}  // namespace

QcoStatus SdkEvt_RegisterSession(std::uint32_t engineSessionId, QcoInstance instance) {
    if (engineSessionId == kNoEngineSessionId || instance == nullptr) return QcoCode::kBadArgument;
    // next is not assigned below: the end of the list relies on this memory being zeroed.
    auto* node = static_cast<SdkEvtRegistryNode*>(QcoMem_Calloc(sizeof(SdkEvtRegistryNode)));
    if (node == nullptr) {
        QCO_TRACE_ERROR("no memory to register reconnecting session 0x%x", engineSessionId);
        return QcoCode::kNoMemory;
    }
    node->engineSessionId = engineSessionId;
    node->instance = instance;
    // Appends without looking for the id. If one id is registered twice, the older node is found
    // first and each removal takes away one node.
    SdkEvtRegistryNode** tail = &g_registry;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return QcoCode::kOk;
}

// The node stays valid only while the launch lock is held, since unregistering frees it.
SdkEvtRegistryNode* SdkEvt_FindRegistered(std::uint32_t engineSessionId) {
    if (engineSessionId == kNoEngineSessionId) return nullptr;
    for (SdkEvtRegistryNode* node = g_registry; node != nullptr; node = node->next) {
        if (node->engineSessionId == engineSessionId) return node;
    }
    return nullptr;
}

QcoStatus SdkEvt_UnregisterSession(std::uint32_t engineSessionId) {
    if (engineSessionId == kNoEngineSessionId) return QcoCode::kBadArgument;
    for (SdkEvtRegistryNode** link = &g_registry; *link != nullptr; link = &(*link)->next) {
        if ((*link)->engineSessionId != engineSessionId) continue;
        SdkEvtRegistryNode* node = *link;
        *link = node->next;
        QcoMem_Free(node);
        return QcoCode::kOk;
    }
    // 1 means the id was not registered; the callers in this file do not look at it.
    return 1;
}

QcoInstance SdkEvt_GetRegisteredInstance(std::uint32_t engineSessionId) {
    const CriticalSectionLock lock(EngineLaunchLock());
    const SdkEvtRegistryNode* node = SdkEvt_FindRegistered(engineSessionId);
    return node != nullptr ? node->instance : nullptr;
}

QcoInstance SdkEvt_TakeRegisteredInstance(std::uint32_t engineSessionId) {
    // The lookup and the removal share one hold of the lock, so two threads cannot both take the
    // same registration. The instance is copied out first because the node is freed.
    const CriticalSectionLock lock(EngineLaunchLock());
    const SdkEvtRegistryNode* node = SdkEvt_FindRegistered(engineSessionId);
    QcoInstance instance = node != nullptr ? node->instance : nullptr;
    if (instance != nullptr) SdkEvt_UnregisterSession(engineSessionId);
    return instance;
}

QcoInstance SdkEvt_FindInstance(std::uint32_t engineSessionId) {
    if (engineSessionId == kNoEngineSessionId) return nullptr;
    QcoInstance instance = WinIpc_FindInstanceByEngineId(engineSessionId);
    // An instance that QcoIsInstance does not confirm is treated as not found.
    return QcoIsInstance(instance) ? instance : nullptr;
}

namespace {

// The reconnect states; a failed reconnect leaves its end in `end` for the caller to run after the lock.
void OnReconnectState(std::uint32_t engineSessionId, std::uint32_t state, PendingEnd* end) {
    // The instance is looked up by engine id before the pending launch for that id is removed.
    // From then on the registration keeps the id and the instance together until the reconnect
    // succeeds or fails.
    if (state == JcmState::kReconnecting) {
        const QcoInstance instance = SdkEvt_FindInstance(engineSessionId);
        if (instance == nullptr) return;
        const std::uint64_t session = QcoSess_FindByEngineId(instance, engineSessionId);
        QcoSess_SetEngineWindow(instance, session, 0);
        RouteEvent(instance, session, qco::EventACRReconnecting);
        WinIpc_RemovePendingLaunch(engineSessionId);
        ClearErrors(instance);
        SdkEvt_RegisterSession(engineSessionId, instance);
        return;
    }
    const SdkEvtRegistryNode* node = SdkEvt_FindRegistered(engineSessionId);
    // An outcome without an earlier reconnecting report has no registration and is ignored.
    if (node == nullptr) return;
    // Copied now because unregistering frees the node, while the instance is needed throughout
    // both branches.
    const QcoInstance instance = node->instance;
    const std::uint64_t session = QcoSess_FindByEngineId(instance, engineSessionId);
    if (state == JcmState::kReconnected) {
        RouteEvent(instance, session, qco::EventACRReconnected);
        // Puts back the pending launch that the reconnecting report removed, then asks for the
        // window again, since the record's window was cleared at the same time.
        WinIpc_AddPendingLaunch(instance, engineSessionId);
        TakeEngineWindow(instance, session, engineSessionId);
        ClearErrors(instance);
        SdkEvt_UnregisterSession(engineSessionId);
    } else if (state == JcmState::kReconnectFailed) {
        RouteEvent(instance, session, qco::EventACRReconnectFailed);
        // The end may restart the connection, which waits for the connect mutex: it runs after the lock.
        end->Set(instance, session, engineSessionId, state);
        // Done under the same lock as the rest, so SdkEvt_OnSessionStateEvent no longer sees the
        // session as reconnecting and treats the failure as a real end.
        SdkEvt_UnregisterSession(engineSessionId);
    }
}

}  // namespace

void SdkEvt_OnStateChange(std::uint32_t engineSessionId, std::uint32_t state) {
    // Declared outside the inner block so that it outlives the lock: Run must come after the lock
    // is left. States other than the three reconnect states change nothing here.
    PendingEnd end;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        OnReconnectState(engineSessionId, state, &end);
    }
    end.Run();
}

void SdkEvt_OnSessionEnded(QcoInstance instance, std::uint64_t session, std::uint32_t engineSessionId,
                           std::uint32_t state) {
    if (instance == nullptr || session == 0 || engineSessionId == kNoEngineSessionId) return;
    // The window is cleared in both places before the instance is told, so the disconnect handling
    // does not find the ended session's window there. The pending launch is removed last and is
    // still in place during that handling.
    WinIpc_SetSessionWindow(engineSessionId, nullptr);
    QcoSess_SetEngineWindow(instance, session, 0);
    // Only kEndedByBroker takes the broker path; the other states, a failed reconnect among them,
    // are ordinary disconnects.
    if (state == JcmState::kEndedByBroker) {
        QcoInst_OnDisconnectedByBroker(instance, session);
    } else {
        QcoInst_OnDisconnected(instance, session);
    }
    WinIpc_RemovePendingLaunch(engineSessionId);
}

void SdkEvt_OnSessionStateEvent(void* /*context*/, std::uint32_t engineSessionId, std::uint32_t state) {
    PendingEnd end;
    bool groupsToldOfEnd = false;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        // Relies on the reconnect states having consecutive values, with kReconnected between the
        // two bounds.
        if (state >= JcmState::kReconnecting && state <= JcmState::kReconnectFailed) {
            OnReconnectState(engineSessionId, state, &end);
            // Reconnecting and reconnected are fully handled by now. A failed reconnect goes on as
            // kEnded, so that the errors are set and group waiters are told as for any other end.
            if (state != JcmState::kReconnectFailed) return;
            state = JcmState::kEnded;
        }
        // A session that the engine is reconnecting has not ended.
        const bool reconnecting = SdkEvt_FindRegistered(engineSessionId) != nullptr;
        // Worked out before the instance is looked up, so it holds for a session without an owner
        // too.
        groupsToldOfEnd = state == JcmState::kEnded && !reconnecting;
        QcoInstance instance = nullptr;
        std::uint64_t session = 0;
        if (FindTarget(engineSessionId, &instance, &session)) {
            // While a reconnect is registered, kEnded only clears the errors. Other ending states,
            // such as kAborted, still end the session.
            if (state == JcmState::kEnded && reconnecting) {
                ClearErrors(instance);
            } else {
                OnSessionState(instance, session, engineSessionId, state, &end);
            }
        }
    }
    // The instance's own end comes first; the group is told after it, with the lock left in both
    // cases.
    end.Run();
    // A group disconnect or log-off may wait for this session, also when no control owns it any more.
    if (groupsToldOfEnd) PlatSess_OnGroupSessionEnded(engineSessionId);
}

void SdkEvt_OnSessionSharingEvent(void* /*context*/, std::uint32_t /*connectionId*/, std::uint32_t launchedId,
                                  std::uint32_t servingId, std::uint32_t kind) {
    const CriticalSectionLock lock(EngineLaunchLock());
    QcoInstance instance = nullptr;
    std::uint64_t session = 0;
    // The lookup comes first, so an unknown session is traced whatever the kind; kinds other than
    // 0 are then dropped.
    if (!FindTarget(launchedId, &instance, &session) || kind != 0) return;

    QcoStatus result = QcoCode::kOk;
    // An instance here already owns the serving session: the launched record is dropped, and the
    // serving instance brings its session on show and displays the message.
    if (const QcoInstance serving = SdkEvt_FindInstance(servingId); serving != nullptr) {
        result = QcoSess_RemoveSession(instance, session);
        if (result == QcoCode::kOk) {
            const std::uint64_t served = QcoSess_FindByEngineId(serving, servingId);
            if (served != 0) {
                QcoSess_SwitchTo(serving, served);
                QcoDisp_ShowMessageById(serving, qco::kStrSessionShared);
            } else {
                result = QcoCode::kNoSuchSession;
            }
        }
    } else if (HWND window = nullptr; JCMWindowSE_GetEngineMainWindow(servingId, &window) == 0) {
        // No instance owns the serving session, but the engine has a window for it, so the
        // launched record takes it over. If launch 5 is served by session 9, the record that
        // carried id 5 now carries 9. Each step runs only if the one before succeeded, and the
        // first failure becomes the last error.
        result = WinIpc_AddPendingLaunch(instance, servingId);
        if (result == QcoCode::kOk) result = WinIpc_SetSessionWindow(servingId, window);
        if (result == QcoCode::kOk) result = QcoSess_SetEngineId(instance, session, servingId);
        if (result == QcoCode::kOk) {
            result = QcoSess_SetEngineWindow(instance, session, reinterpret_cast<std::uintptr_t>(window));
        }
        if (result == QcoCode::kOk) {
            // The session is on show and marked as running before the instance is told that it is
            // connected.
            QcoSess_SwitchTo(instance, session);
            QcoSess_SetRunning(instance, session, 1);
            QcoInst_OnConnected(instance, session);
            QcoDisp_ShowMessageById(instance, qco::kStrSessionShared);
        }
    }
    // The launched id is given up whatever the result, because another session serves the launch.
    // The errors go to the launching instance, also when a different one shows the session.
    WinIpc_RemovePendingLaunch(launchedId);
    QcoSetLastErrorBool(instance, result);
    QcoSetLastClientErrorBool(instance, 0);
}

void SdkEvt_OnSessionErrorEvent(void* /*context*/, std::uint32_t engineSessionId, std::uint32_t code,
                                std::uint32_t kind, const char* text) {
    PendingEnd end;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        QcoInstance instance = nullptr;
        std::uint64_t session = 0;
        if (!FindTarget(engineSessionId, &instance, &session) || kind != 0) return;
        // A code outside 1 to kMaxClientErrorCode leaves the last client error as it was, but
        // still goes along with the engine's text below.
        if (code >= 1 && code <= kMaxClientErrorCode) QcoSetLastClientErrorBool(instance, code);
        QcoSetLastErrorBool(instance, QcoInst_IsSessionConnected(instance) ? QcoCode::kEngineSessionError
                                                                           : QcoCode::kEngineLaunchFailed);
        // Zero-filled and copied one character short, so the copy is terminated even when a long
        // text is cut. A null text becomes an empty one.
        char copy[JcmEngineItem::kMaxItemSize] = {};
        if (text != nullptr) std::strncpy(copy, text, sizeof(copy) - 1);
        WinIpc_SetEngineErrorText(instance, code, copy);
        // Every error report that gets this far ends the session, also one whose code was out of
        // range.
        end.Set(instance, session, engineSessionId, 0);
    }
    end.Run();
}

void SdkEvt_OnChannelEvent(void* /*context*/, std::uint32_t engineSessionId, const char* channelName,
                           std::uint32_t kind) {
    QcoInstance instance = nullptr;
    std::uint64_t session = 0;
    // Declared before the lock's block, so it outlives the lock and is released when the function
    // returns, after the channel data was handled.
    InstanceHold hold;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        if (!FindTarget(engineSessionId, &instance, &session)) return;
        // The channel data is handled without the lock; the hold makes SdkEvt_ForgetInstance wait
        // for it. It must be taken before the lock is left, or the instance could go in between.
        hold.Take(instance);
    }
    if (kind == 0) WinIpc_OnChannelData(instance, static_cast<std::uint32_t>(session), channelName);
}

void SdkEvt_OnPrivateEvent(void* /*context*/, std::uint32_t engineSessionId, std::uint32_t value) {
    const CriticalSectionLock lock(EngineLaunchLock());
    QcoInstance instance = nullptr;
    std::uint64_t session = 0;
    if (!FindTarget(engineSessionId, &instance, &session)) return;
    switch (value) {
        case JcmPrivateEvent::kMainWindowReady: TakeEngineWindow(instance, session, engineSessionId); break;
        case JcmPrivateEvent::kFocusLeaves:
            if (QcoWnd_PostTabKey(instance) != QcoCode::kOk) QCO_TRACE_ERROR("no control window for the Tab key");
            break;
        case JcmPrivateEvent::kRepaint: QcoWnd_Invalidate(instance); break;
        default: break;
    }
}

void SdkEvt_OnConnectionLeaseEvent(void* /*context*/, std::uint32_t leaseLaunchId, std::uint32_t engineSessionId,
                                   std::uintptr_t /*reserved1*/, std::uintptr_t /*reserved2*/,
                                   std::uintptr_t /*reserved3*/, std::uintptr_t /*reserved4*/, std::uint32_t status) {
    const CriticalSectionLock lock(EngineLaunchLock());
    QcoInstance instance = SdkEvt_FindInstance(engineSessionId);
    std::uint64_t session = 0;
    // Once the engine id is known, the lease id is not needed to find the session. Otherwise this
    // report ties the two together: the lease id finds the record, which then gets the engine id.
    if (instance != nullptr) {
        session = QcoSess_FindByEngineId(instance, engineSessionId);
    } else {
        instance = WinIpc_FindInstanceByLeaseId(leaseLaunchId);
        if (!QcoIsInstance(instance)) return;
        session = QcoSess_FindByLeaseId(instance, leaseLaunchId);
        QcoSess_SetEngineId(instance, session, engineSessionId);
        // The pending launch gets the engine id as well, and the result replaces the instance: if
        // it is null, no event is fired.
        instance = WinIpc_SetEngineIdByLeaseId(engineSessionId, leaseLaunchId);
    }
    if (session != 0 && instance != nullptr) {
        // The status is passed on as a signed number: 0xFFFFFFFF arrives as -1.
        QcoSess_FireLeaseEvent(instance, qco::kEventLeaseLaunch, leaseLaunchId, static_cast<std::int32_t>(status));
    }
}

QcoStatus SdkEvt_ForgetInstance(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    // Without a launch lock there is no link either, so no report can be under way.
    CRITICAL_SECTION* lock = EngineLaunchLockMade() ? EngineLaunchLock() : nullptr;
    if (lock != nullptr) ::EnterCriticalSection(lock);
    // The pending launches and registrations go before the wait, because the wait lets go of the
    // lock: a report arriving then must not find the instance through them and take a new hold.
    WinIpc_RemovePendingForInstance(instance);
    // The link moves on only past nodes that stay. After a removal it already leads to the next
    // node, so several registrations of one instance, even adjacent ones, all go.
    for (SdkEvtRegistryNode** link = &g_registry; *link != nullptr;) {
        if ((*link)->instance != instance) {
            link = &(*link)->next;
            continue;
        }
        SdkEvtRegistryNode* node = *link;
        *link = node->next;
        QcoMem_Free(node);
    }
    if (lock == nullptr) return QcoCode::kOk;
    // The caller must not hold the launch lock already, since the wait gives up only the one level
    // entered above. After this returns, no hold names the instance.
    InstanceHold::WaitUntilReleased(instance);
    ::LeaveCriticalSection(lock);
    return QcoCode::kOk;
}
