// The engine IPC front end of the launch layer: the hooks that the client object calls.
#pragma once

#include <cstdint>

struct QcoInstanceRecord;

// The log hook of the client-object log front; it discards the line and returns 0.
std::uint32_t WinIpc_TraceHookStub(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level,
                                   const char* text);
