#include "qco/platform/EngineSdkLink.h"

#include "imports/JCMSDK.h"
#include "qco/QcoInstance.h"
#include "qco/platform/SdkEvents.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

// 4096 spins; the high bit has the system allocate the section's wait event at once.
constexpr DWORD kLockSpinCount = 0x80001000;

CRITICAL_SECTION g_linkLock;
std::uint32_t g_linkLockInitialised = 0;
CRITICAL_SECTION g_launchLock;
// The module's attach makes the launch lock; whoever asks for it first makes it when that has not happened, since
// a program can use the client object without the control's module.
INIT_ONCE g_launchLockOnce = INIT_ONCE_STATIC_INIT;
std::int32_t g_referenceCount = 0;
volatile std::uint32_t g_ready = 0;
volatile std::uint32_t g_failed = 0;
HANDLE g_readyEvent = nullptr;
HANDLE g_failedEvent = nullptr;
HANDLE g_stopEvent = nullptr;
HANDLE g_stoppedEvent = nullptr;
// Link and stop threads that have not ended. Each holds a reference to the module that carries this code, so that
// the module stays loaded while one runs; and while one runs the SDK may still call a callback, which takes the
// launch lock, so neither the link's lock and events nor the launch lock go before the last of them has ended.
volatile LONG g_linkThreads = 0;
// The stop thread of a release whose wait the stop outlasted; the next first control waits for it. There is at most
// one: while it runs no release starts another. Changed under the link lock.
HANDLE g_slowStop = nullptr;

using SpinCountInit = BOOL(WINAPI*)(CRITICAL_SECTION*, DWORD);

// False only when the spin-count form exists and refuses.
bool InitLock(CRITICAL_SECTION* section) {
    const HMODULE kernel = ::GetModuleHandleA("Kernel32");
    const auto withSpin = kernel != nullptr ? reinterpret_cast<SpinCountInit>(reinterpret_cast<void*>(
                                                  ::GetProcAddress(kernel, "InitializeCriticalSectionAndSpinCount")))
                                            : nullptr;
    if (withSpin == nullptr) {
        ::InitializeCriticalSection(section);
        return true;
    }
    return withSpin(section, kLockSpinCount) != FALSE;
}

bool LinkThreadsRunning() { return ::InterlockedCompareExchange(&g_linkThreads, 0, 0) != 0; }

HMODULE ThisModule(DWORD flags) {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags, reinterpret_cast<LPCSTR>(&ThisModule),
                         &module);
    return module;
}

// Runs a link or stop thread's procedure, then gives back the module reference that StartLinkThread took for it.
DWORD WINAPI HoldingModule(void* procedure) {
    const HMODULE module = ThisModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    reinterpret_cast<LPTHREAD_START_ROUTINE>(procedure)(nullptr);
    ::InterlockedDecrement(&g_linkThreads);
    if (module != nullptr) ::FreeLibraryAndExitThread(module, 0);
    return 0;
}

// A link or stop thread that keeps this module loaded for its whole life; null when it cannot be made.
HANDLE StartLinkThread(LPTHREAD_START_ROUTINE procedure) {
    const HMODULE module = ThisModule(0);
    ::InterlockedIncrement(&g_linkThreads);
    HANDLE thread = ::CreateThread(nullptr, 0, HoldingModule, reinterpret_cast<void*>(procedure), 0, nullptr);
    if (thread != nullptr) return thread;
    ::InterlockedDecrement(&g_linkThreads);
    if (module != nullptr) ::FreeLibrary(module);
    return nullptr;
}

void CloseEvent(HANDLE& event) {
    if (event == nullptr) return;
    ::CloseHandle(event);
    event = nullptr;
}

void UndoLinkSetup() {
    if (g_linkLockInitialised != 0) {
        ::DeleteCriticalSection(&g_linkLock);
        g_linkLockInitialised = 0;
    }
    for (HANDLE* event : {&g_readyEvent, &g_failedEvent, &g_stopEvent, &g_stoppedEvent}) CloseEvent(*event);
    CloseEvent(g_slowStop);
}

// The six subscriptions, in the order they are made.
struct Subscription {
    const char* what;
    std::uint32_t (*subscribe)(bool on);
};

template <typename Callback>
std::uint32_t Switch(std::uint32_t (*subscribe)(Callback, void*), Callback callback, bool on) {
    return subscribe(on ? callback : nullptr, nullptr);
}

constexpr Subscription kSessionState{
    "session state", [](bool on) { return Switch(JCMSubscribeSessionStateEvents, SdkEvt_OnSessionStateEvent, on); }};
constexpr Subscription kSharing{
    "sharing", [](bool on) { return Switch(JCMSubscribeSessionSharingEvents, SdkEvt_OnSessionSharingEvent, on); }};
constexpr Subscription kError{
    "error", [](bool on) { return Switch(JCMSubscribeSessionErrorEvents, SdkEvt_OnSessionErrorEvent, on); }};
constexpr Subscription kChannel{
    "virtual channel", [](bool on) { return Switch(JCMSubscribeVirtualChannelEvents, SdkEvt_OnChannelEvent, on); }};
constexpr Subscription kPrivate{
    "private", [](bool on) { return Switch(JCMSubscribePrivateQCOEvents, SdkEvt_OnPrivateEvent, on); }};
constexpr Subscription kLease{"connection lease", [](bool on) {
                                  return Switch(JCMSubscribeConnectionLeaseEvents, SdkEvt_OnConnectionLeaseEvent, on);
                              }};

constexpr Subscription kSubscribeOrder[] = {kSessionState, kSharing, kError, kChannel, kPrivate, kLease};
// The stop takes the session-state and lease reports away first.
constexpr Subscription kUnsubscribeOrder[] = {kSessionState, kLease, kSharing, kError, kChannel, kPrivate};

}  // namespace

DWORD g_engineSdkStartWaitMs = kEngineSdkStartTimeoutMs;

QcoStatus InitEngineSdkLink() {
    // Kept from an earlier attach whose end found a link thread still running.
    if (g_linkLockInitialised != 0) return QcoCode::kOk;
    if (!InitLock(&g_linkLock)) return QcoCode::kEngineLinkSetupFailed;
    g_linkLockInitialised = 1;
    for (HANDLE* event : {&g_readyEvent, &g_failedEvent, &g_stopEvent, &g_stoppedEvent}) {
        *event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (*event == nullptr) {
            UndoLinkSetup();
            return QcoCode::kEngineLinkSetupFailed;
        }
    }
    return QcoCode::kOk;
}

QcoStatus TermEngineSdkLink() {
    if (LinkThreadsRunning()) return QcoCode::kOk;  // they still wait on the events
    UndoLinkSetup();
    return QcoCode::kOk;
}

QcoStatus InitLaunchLock() {
    ::InitOnceExecuteOnce(
        &g_launchLockOnce,
        [](INIT_ONCE*, void*, void**) -> BOOL {
            InitLock(&g_launchLock);
            return TRUE;
        },
        nullptr, nullptr);
    return QcoCode::kOk;
}

QcoStatus TermLaunchLock() {
    if (LinkThreadsRunning()) return QcoCode::kOk;  // a callback may still come and take it
    BOOL pending = FALSE;
    if (::InitOnceBeginInitialize(&g_launchLockOnce, INIT_ONCE_CHECK_ONLY, &pending, nullptr) && !pending) {
        ::DeleteCriticalSection(&g_launchLock);
        ::InitOnceInitialize(&g_launchLockOnce);
    }
    return QcoCode::kOk;
}

bool EngineLaunchLockMade() {
    BOOL pending = TRUE;
    return ::InitOnceBeginInitialize(&g_launchLockOnce, INIT_ONCE_CHECK_ONLY, &pending, nullptr) && !pending;
}

CRITICAL_SECTION* EngineLaunchLock() {
    InitLaunchLock();
    return &g_launchLock;
}

std::uint32_t EngineSdk_IsReady() { return g_ready; }

QcoStatus StartEngineSdk() {
    const std::uint32_t initialised = JCMInitialize(kEngineSdkClientName);
    if (initialised == kEngineSdkInitialisedBare) {
        QCO_TRACE_ERROR("engine SDK initialised without event subscriptions (0x%x)", initialised);
        return QcoCode::kOk;
    }
    if (initialised != 0) {
        QCO_TRACE_ERROR("engine SDK initialisation failed: 0x%x", initialised);
        return QcoCode::kEngineLinkFailed;
    }
    for (std::size_t made = 0; made < std::size(kSubscribeOrder); ++made) {
        const std::uint32_t result = kSubscribeOrder[made].subscribe(true);
        if (result == 0) continue;
        QCO_TRACE_ERROR("engine SDK %s subscription failed: 0x%x", kSubscribeOrder[made].what, result);
        while (made-- > 0) kSubscribeOrder[made].subscribe(false);
        JCMUninitialize();
        return QcoCode::kEngineLinkFailed;
    }
    return QcoCode::kOk;
}

QcoStatus StopEngineSdk() {
    bool anyFailed = false;
    for (const Subscription& subscription : kUnsubscribeOrder) {
        const std::uint32_t result = subscription.subscribe(false);
        if (result != 0) QCO_TRACE_ERROR("engine SDK %s unsubscription failed: 0x%x", subscription.what, result);
        anyFailed = anyFailed || result != 0;
    }
    const std::uint32_t result = JCMUninitialize();
    if (result != 0) QCO_TRACE_ERROR("engine SDK uninitialisation failed: 0x%x", result);
    anyFailed = anyFailed || result != 0;
    return anyFailed ? QcoCode::kEngineLinkStopFailed : QcoCode::kOk;
}

DWORD WINAPI EngineSdkThreadProc(void* /*unused*/) {
    if (StartEngineSdk() != QcoCode::kOk) {
        g_failed = 1;
        ::SetEvent(g_failedEvent);
        return 0;
    }
    g_ready = 1;
    ::SetEvent(g_readyEvent);
    if (::WaitForSingleObject(g_stopEvent, INFINITE) == WAIT_OBJECT_0) {
        StopEngineSdk();
        g_ready = 0;
        ::SetEvent(g_stoppedEvent);
    }
    return 0;
}

DWORD WINAPI EngineSdkStopThreadProc(void* /*unused*/) {
    ::SetEvent(g_stopEvent);
    ::WaitForSingleObject(g_stoppedEvent, INFINITE);
    return 0;
}

QcoStatus AcquireEngineSdk() {
    const CriticalSectionLock lock(&g_linkLock);
    if (g_slowStop != nullptr) {
        // The last control's stop is still running: its link is going down, not up. The new link starts once it
        // has, within the bound of a start. A control that this wait fails is not counted, so that its release
        // starts no second stop; the stop stays for the next first control to wait for.
        if (::WaitForSingleObject(g_slowStop, g_engineSdkStartWaitMs) != WAIT_OBJECT_0) {
            QCO_TRACE_ERROR("engine SDK link still stopping");
            return QcoCode::kEngineLinkFailed;
        }
        CloseEvent(g_slowStop);
    }
    ++g_referenceCount;
    if (g_ready == 1) return QcoCode::kOk;

    if (::WaitForSingleObject(g_readyEvent, 0) == WAIT_OBJECT_0) QCO_TRACE_INFO("engine SDK ready event was set");
    // A stop that found no link thread leaves its events set; the new thread must not take them for its own.
    ::ResetEvent(g_stopEvent);
    ::ResetEvent(g_stoppedEvent);
    const UniqueHandle thread(StartLinkThread(EngineSdkThreadProc));
    if (!thread) return QcoCode::kEngineLinkThreadFailed;

    const HANDLE verdicts[] = {g_readyEvent, g_failedEvent};
    const DWORD woken = ::WaitForMultipleObjects(2, verdicts, FALSE, g_engineSdkStartWaitMs);
    if (woken == WAIT_OBJECT_0) return QcoCode::kOk;
    QCO_TRACE_ERROR("engine SDK link did not come up (wait 0x%lx)", woken);
    return QcoCode::kEngineLinkFailed;
}

QcoStatus ReleaseEngineSdk() {
    const CriticalSectionLock lock(&g_linkLock);
    if (g_referenceCount <= 0) return QcoCode::kOk;
    if (--g_referenceCount > 0) return QcoCode::kOk;
    if (g_ready == 0 && g_failed == 1) return QcoCode::kOk;  // the link never came up
    if (g_slowStop != nullptr) return QcoCode::kOk;          // one stop at a time: that one is still running

    UniqueHandle stopper(StartLinkThread(EngineSdkStopThreadProc));
    if (!stopper) return QcoCode::kOk;
    // The stop thread is the stopped event's only waiter: it ends when the link thread has stopped, and this wait
    // is for it. A stop slower than the wait is left to finish on its own; the next first control waits for it.
    if (::WaitForSingleObject(stopper.Get(), kEngineSdkStopTimeoutMs) == WAIT_OBJECT_0) return QcoCode::kOk;
    if (g_ready == 0) {
        // No link thread stopped: the stop thread is let go and joined.
        ::SetEvent(g_stoppedEvent);
        ::WaitForSingleObject(stopper.Get(), INFINITE);
        return QcoCode::kOk;
    }
    g_slowStop = stopper.Release();
    return QcoCode::kOk;
}

QcoStatus EngineSdk_GlobalInit(const char* path) { return QcoLib_Initialize(path); }
QcoStatus EngineSdk_GlobalTerm() { return QcoGlobalTerm(); }
