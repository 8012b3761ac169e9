#include "qco/QcoInstance.h"
#include "qco/platform/Disconnect.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/EngineIpc.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/Launch.h"
#include "qco/platform/LeaseLaunch.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/PlatSess.h"
#include "runtime/Trace.h"
#include "runtime/services/LogSink.h"

namespace {

QcoStatus Traced(const char* operation, QcoStatus status) {
    if (status != QcoCode::kOk) QCO_TRACE_ERROR("%s failed: %u", operation, status);
    return status;
}

}  // namespace

QcoStatus WinIpc_Initialize() {
    QcoStatus status = LogSink_Reset();
    if (status != QcoCode::kOk) return status;
    status = WinIpc_InitPendingLaunches();
    if (status == QcoCode::kOk) status = PlatSess_CreateGroupRegistryLock();
    if (status == QcoCode::kOk) status = QcoLib_CreateConnectLock();
    return status;
}

QcoStatus WinIpc_Terminate() {
    QcoStatus first = QcoLib_DestroyConnectLock();
    WinIpc_TermPendingLaunches();
    const QcoStatus groups = PlatSess_CloseGroupRegistryLock();
    if (first == QcoCode::kOk && groups != QcoCode::kOk) first = groups;
    LogSink_Stub();
    return first;
}

// An instance sees whether the SDK link came up as it is prepared for the engine.
QcoStatus WinIpc_InitControlInstance(QcoInstance instance) {
    QcoInst_SetEngineLinkReady(instance, EngineSdk_IsReady());
    return QcoCode::kOk;
}

std::uint32_t WinIpc_ClientInfoStub(QcoInstance /*instance*/) { return 0; }

QcoStatus WinIpc_Connect(QcoInstance instance) {
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    return QcoConnect(instance);
}

QcoStatus WinIpc_Disconnect(QcoInstance instance, std::uint32_t forget) {
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    return WinIpc_DisconnectSession(instance, forget);
}

QcoStatus WinIpc_LaunchLease(QcoInstance instance, const char* leaseJson) {
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    return WinIpc_ConnectViaLease(instance, leaseJson);
}

// ---- Front end ----

// The library's start fails when the engine IPC cannot start: without its locks no launch could be made safely.
QcoStatus Ipc_Initialize() { return Traced("engine IPC start", WinIpc_Initialize()); }
QcoStatus Ipc_Terminate() { return Traced("engine IPC end", WinIpc_Terminate()); }

QcoStatus Ipc_InitControlInstance(QcoInstanceRecord* instance) {
    return Traced("instance set-up", WinIpc_InitControlInstance(instance));
}
QcoStatus Ipc_Connect(QcoInstance instance) { return Traced("connect", WinIpc_Connect(instance)); }
QcoStatus Ipc_Disconnect(QcoInstance instance, std::uint32_t forget) {
    return Traced("disconnect", WinIpc_Disconnect(instance, forget));
}
QcoStatus Ipc_Logoff(QcoInstance instance) { return Traced("log-off", EngCtl_Logoff(instance)); }
QcoStatus Ipc_RunPublishedApplication(QcoInstance instance, const char* application, const char* parameters) {
    return Traced("published application", EngCtl_RunPublishedApplication(instance, application, parameters));
}
QcoStatus Ipc_DropPendingSession(QcoInstance instance) {
    return Traced("dropping the pending session", WinIpc_DropPendingSession(instance));
}
QcoStatus Ipc_GetChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    return Traced("channel name", WinIpc_GetChannelName(instance, index, buffer, size));
}
QcoStatus Ipc_GetGlobalChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    return Traced("global channel name", WinIpc_GetGlobalChannelName(instance, index, buffer, size));
}
