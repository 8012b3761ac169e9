#include "qco/QcoInstance.h"
#include "qco/platform/EngineIpc.h"

// PENDING: the engine IPC comes with the launch. Until then its start makes only the connect lock, which the
// connect gate needs, and an instance's engine link is never ready.
QcoStatus Ipc_Initialize() { return QcoLib_CreateConnectLock(); }
QcoStatus Ipc_Terminate() { return QcoLib_DestroyConnectLock(); }
QcoStatus Ipc_InitControlInstance(QcoInstanceRecord* instance) { return QcoInst_SetEngineLinkReady(instance, 0); }
