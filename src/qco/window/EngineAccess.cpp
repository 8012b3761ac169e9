#include "qco/window/EngineAccess.h"

#include <atomic>

#include "imports/JCMSDK.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Owners.h"

namespace {

constexpr std::uint64_t kCurrentSession = 0;

std::uint32_t CurrentHandle(QcoInstance instance) { return QcoSess_GetEngineHandle(instance, kCurrentSession); }

HWND CurrentWindow(QcoInstance instance) {
    std::uint64_t window = 0;
    if (QcoSess_GetEngineWindow(instance, kCurrentSession, &window) != QcoCode::kOk) return nullptr;
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
}

std::uint32_t RecordSessionWindow(std::uint32_t handle, HWND window) { return WinIpc_SetSessionWindow(handle, window); }

// Moving the engine's window to another parent can make the engine wait for the thread that owns the old parent
// (focus and activation move between the two processes' windows), and that is the calling thread, even inside the
// old parent's WM_DESTROY.
std::uint32_t SetPlugInWindow(std::uint32_t handle, std::uint32_t window) {
    std::uint32_t result = JcmResult::kEngineUnreachable;
    auto call = [&] { result = JCMPrivateSE_SetPlugInWindow(handle, window); };
    QcoWnd_CallServingSentMessages(call);
    return result;
}

struct HelperCall {
    void (*call)(void* context);
    void* context;
};

DWORD WINAPI RunHelperCall(void* parameter) {
    const auto* helper = static_cast<const HelperCall*>(parameter);
    helper->call(helper->context);
    return 0;
}

// Not constexpr: the SDK's functions are imported, so their addresses are known only once the module is loaded.
const QcoWndEngine kBuiltIn{CurrentHandle,
                            CurrentWindow,
                            WinIpc_FindControlByWindow,
                            RecordSessionWindow,
                            AttachEngineThreadInput,
                            QcoRequestConnect,
                            JCMPrivateSE_PostMessage,
                            SetPlugInWindow,
                            JCMWindowSE_SetWindowPosition,
                            JCMWindowSE_ShowWindow};

std::atomic<const QcoWndEngine*> current{&kBuiltIn};

}  // namespace

DWORD QcoWnd_WaitAnyServingSentMessages(DWORD count, const HANDLE* handles, DWORD limitMs) {
    for (;;) {
        const DWORD woke = ::MsgWaitForMultipleObjects(count, handles, FALSE, limitMs, QS_SENDMESSAGE);
        if (woke != WAIT_OBJECT_0 + count) return woke;
        MSG message;
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void QcoWnd_WaitServingSentMessages(HANDLE handle) {
    // A wait that failed must not return before the handle is signalled: the caller frees what the other thread
    // still uses.
    if (QcoWnd_WaitAnyServingSentMessages(1, &handle, INFINITE) != WAIT_OBJECT_0)
        ::WaitForSingleObject(handle, INFINITE);
}

// The wait has no bound of its own: the helper uses the caller's data until the call returns, and the call is the
// SDK's, which holds nothing of ours and needs nothing of this thread that the wait does not serve.
void QcoWnd_CallServingSentMessages(void (*call)(void* context), void* context) {
    HelperCall helper{call, context};
    const UniqueHandle thread(::CreateThread(nullptr, 0, RunHelperCall, &helper, 0, nullptr));
    if (!thread) {
        call(context);
        return;
    }
    QcoWnd_WaitServingSentMessages(thread.Get());
}

const QcoWndEngine& QcoWnd_Engine() { return *current.load(); }

const QcoWndEngine* QcoWnd_SetEngine(const QcoWndEngine* engine) {
    return current.exchange(engine != nullptr ? engine : &kBuiltIn);
}
