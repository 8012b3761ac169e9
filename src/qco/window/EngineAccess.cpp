#include "qco/window/EngineAccess.h"

#include <atomic>

#include "imports/JCMSDK.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "qco/platform/EngineControl.h"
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

// Not constexpr: the SDK's functions are imported, so their addresses are known only once the module is loaded.
const QcoWndEngine kBuiltIn{CurrentHandle,
                            CurrentWindow,
                            WinIpc_FindControlByWindow,
                            RecordSessionWindow,
                            AttachEngineThreadInput,
                            QcoRequestConnect,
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
