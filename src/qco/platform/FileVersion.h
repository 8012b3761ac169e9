// The strings of a file's version resource, in the language and code page that the file's translation table names
// first. The about box and the engine's version read them. Any thread; no shared state, no locks.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// Reads one string of a file's version resource (such as "FileVersion"): 0; 89 without version data or such a
// value, 41 when the buffer is too small, 2 without memory.
QcoStatus WinIpc_GetFileVersionString(const char* path, const char* name, char* buffer, std::uint32_t size);
// The pointer into a version block for prefix + name, or null.
const char* WinIpc_QueryVersionValue(const void* block, const char* prefix, const char* name);
