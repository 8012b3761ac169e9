#include "qco/window/EngineAccess.h"

#include <atomic>

#include "imports/JCMSDK.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/PendingLaunches.h"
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

struct PlugInCall {
    std::uint32_t handle;
    std::uint32_t window;
    std::uint32_t result;
};

DWORD WINAPI RunPlugInCall(void* parameter) {
    auto* call = static_cast<PlugInCall*>(parameter);
    call->result = JCMPrivateSE_SetPlugInWindow(call->handle, call->window);
    return 0;
}

// Moving the engine's window to another parent can make the engine wait for the thread that owns the old parent
// (focus and activation move between the two processes' windows), and that is the calling thread, even inside the
// old parent's WM_DESTROY. So the call runs on a helper thread while this one takes the messages sent to it.
std::uint32_t SetPlugInWindow(std::uint32_t handle, std::uint32_t window) {
    PlugInCall call{handle, window, JcmResult::kEngineUnreachable};
    const UniqueHandle thread(::CreateThread(nullptr, 0, RunPlugInCall, &call, 0, nullptr));
    if (!thread) return JCMPrivateSE_SetPlugInWindow(handle, window);
    HANDLE waited = thread.Get();
    while (::MsgWaitForMultipleObjects(1, &waited, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG message;
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return call.result;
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

const QcoWndEngine& QcoWnd_Engine() { return *current.load(); }

const QcoWndEngine* QcoWnd_SetEngine(const QcoWndEngine* engine) {
    return current.exchange(engine != nullptr ? engine : &kBuiltIn);
}
