#include "qco/platform/EngineIpc.h"

// PENDING: the rest of the engine IPC front end comes with the launch; this hook discards the line, as it will then.
std::uint32_t WinIpc_TraceHookStub(QcoInstanceRecord* /*instance*/, std::uint32_t /*logClass*/, std::uint32_t /*level*/,
                                   const char* /*text*/) {
    return 0;
}
