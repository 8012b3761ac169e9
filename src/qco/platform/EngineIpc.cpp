#include "qco/platform/EngineIpc.h"

// PENDING: the rest of the engine IPC front end comes with the launch; this hook discards the line, as it will then.
std::uint32_t WinIpc_TraceHookStub(QcoInstanceRecord* /*instance*/, std::uint32_t /*logClass*/, std::uint32_t /*level*/,
                                   const char* /*text*/) {
    return 0;
}

// PENDING: the engine-session utilities come with the launch; until then no version resource is read.
QcoStatus WinIpc_GetFileVersionString(const char* /*path*/, const char* /*name*/, char* buffer, std::uint32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return 89;
}
