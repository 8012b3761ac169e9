// The engine IPC front end of the launch layer: the hooks that the client object calls.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

struct QcoInstanceRecord;

// The log hook of the client-object log front; it discards the line and returns 0.
std::uint32_t WinIpc_TraceHookStub(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level,
                                   const char* text);

// The library-wide start and end of the launch side, and its per-instance set-up.
QcoStatus Ipc_Initialize();
QcoStatus Ipc_Terminate();
QcoStatus Ipc_InitControlInstance(QcoInstanceRecord* instance);

// Reads one string of a file's version resource (such as "FileVersion"): 0; 89 without version data or such a
// value, 41 when the buffer is too small, 2 without memory.
QcoStatus WinIpc_GetFileVersionString(const char* path, const char* name, char* buffer, std::uint32_t size);

// A whole terminated text between the ANSI code page and UTF-8, in a new zero-filled QcoMem block: 0,
// E_INVALIDARG for a null argument, E_OUTOFMEMORY, or the system error as an HRESULT (the copy then stays null).
std::int32_t AnsiToUtf8Alloc(const char* text, char** copy);
std::int32_t Utf8ToAnsiAlloc(const char* text, char** copy);
