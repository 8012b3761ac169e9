#include "qco/platform/Disconnect.h"

#include "imports/JCMSDK.h"
#include "qco/QcoInstance.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/EngineResults.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/SdkEvents.h"
#include "runtime/Owners.h"

QcoStatus WinIpc_DisconnectSession(QcoInstance instance, std::uint32_t forget) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    if (!QcoInst_IsSessionLaunching(instance)) {
        QcoSetLastClientErrorBool(instance, 0);
        return QcoCode::kNotLaunching;
    }
    const std::uint32_t id = QcoSess_GetEngineHandle(instance, 0);
    if (id == kJcmNoSession) {
        QcoSetLastClientErrorBool(instance, 0);
        return QcoCode::kNoEngineSession;
    }
    std::uint32_t result = JcmResult::kOk;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        result = JCMDisconnectSession(id);
    }
    const QcoStatus status = result == JcmResult::kOk ? QcoCode::kOk : QcoCode::kDisconnectFailed;
    if (status != QcoCode::kOk) QcoSetLastErrorBool(instance, status);
    // The end of the session may restart the connection, which waits for the connect mutex: not under the lock.
    if (forget != 0) WinIpc_ForgetSession(instance, id);
    QcoSetLastClientErrorBool(instance, result >= 1 && result <= kMaxClientErrorCode ? result : 0);
    return status;
}

QcoStatus WinIpc_ForgetSession(QcoInstance instance, std::uint32_t engineSessionId) {
    if (instance == nullptr || engineSessionId == kJcmNoSession) return QcoCode::kBadArgument;
    std::uint64_t session = 0;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        if (WinIpc_RemovePendingLaunch(engineSessionId) != QcoCode::kOk) SdkEvt_UnregisterSession(engineSessionId);
        session = QcoSess_FindByEngineId(instance, engineSessionId);
        QcoSess_SetEngineWindow(instance, session, 0);
    }
    // Without a record of the id the current session is the one that ends, as the id came from it.
    QcoInst_OnDisconnected(instance, session);
    return QcoCode::kOk;
}
