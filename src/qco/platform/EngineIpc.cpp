#include "qco/platform/EngineIpc.h"

#include "qco/QcoInstance.h"

// PENDING: the rest of the engine IPC front end comes with the launch; this hook discards the line, as it will then.
std::uint32_t WinIpc_TraceHookStub(QcoInstanceRecord* /*instance*/, std::uint32_t /*logClass*/, std::uint32_t /*level*/,
                                   const char* /*text*/) {
    return 0;
}

// PENDING: the engine IPC comes with the launch. Until then its start makes only the connect lock, which the
// connect gate needs, and an instance's engine link is never ready.
QcoStatus Ipc_Initialize() { return QcoLib_CreateConnectLock(); }
QcoStatus Ipc_Terminate() { return QcoLib_DestroyConnectLock(); }
QcoStatus Ipc_InitControlInstance(QcoInstanceRecord* instance) { return QcoInst_SetEngineLinkReady(instance, 0); }
