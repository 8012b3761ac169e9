#include "qco/window/EngineAccess.h"

#include <atomic>

#include "imports/JCMSDK.h"
#include "qco/SessionObjects.h"
#include "qco/platform/PendingLaunches.h"

namespace {

constexpr std::uint64_t kCurrentSession = 0;

std::uint32_t CurrentHandle(QcoInstance instance) { return QcoSess_GetEngineHandle(instance, kCurrentSession); }

HWND CurrentWindow(QcoInstance instance) {
    std::uint64_t window = 0;
    if (QcoSess_GetEngineWindow(instance, kCurrentSession, &window) != QcoCode::kOk) return nullptr;
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
}

std::uint32_t RecordSessionWindow(std::uint32_t handle, HWND window) { return WinIpc_SetSessionWindow(handle, window); }

// PENDING: attaching the two threads' input comes with the engine-control operations; until then each thread
// keeps its own input state.
std::uint32_t AttachThreads(QcoInstance, std::uint32_t) { return 1; }

// PENDING: the control's Connect comes with the session operations; until then a click on the idle control
// answers as when the engine link is not ready.
QcoStatus RequestConnect(QcoInstance) { return QcoCode::kEngineNotReady; }

constexpr QcoWndEngine kBuiltIn{CurrentHandle,
                                CurrentWindow,
                                WinIpc_FindControlByWindow,
                                RecordSessionWindow,
                                AttachThreads,
                                RequestConnect,
                                JCMPrivateSE_PostMessage,
                                JCMPrivateSE_SetPlugInWindow,
                                JCMWindowSE_SetWindowPosition,
                                JCMWindowSE_ShowWindow};

std::atomic<const QcoWndEngine*> current{&kBuiltIn};

}  // namespace

const QcoWndEngine& QcoWnd_Engine() { return *current.load(); }

const QcoWndEngine* QcoWnd_SetEngine(const QcoWndEngine* engine) {
    return current.exchange(engine != nullptr ? engine : &kBuiltIn);
}
