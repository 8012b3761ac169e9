#include "qco/QcoInstance.h"
#include "qco/platform/EngineIpc.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PendingLaunches.h"

// PENDING: the engine IPC comes with the launch. Until then its start makes only the pending-launch list and the
// connect lock, which the connect gate needs.
QcoStatus Ipc_Initialize() {
    const QcoStatus status = WinIpc_InitPendingLaunches();
    if (status != QcoCode::kOk) return status;
    return QcoLib_CreateConnectLock();
}
QcoStatus Ipc_Terminate() {
    WinIpc_TermPendingLaunches();
    return QcoLib_DestroyConnectLock();
}
// An instance sees whether the SDK link came up as it is prepared for the engine.
QcoStatus Ipc_InitControlInstance(QcoInstanceRecord* instance) {
    return QcoInst_SetEngineLinkReady(instance, EngineSdk_IsReady());
}
