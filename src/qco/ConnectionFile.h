// The client object's connection file: the launch file on disk.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

struct QcoInstanceRecord;

// Creates or truncates the file.
QcoStatus QcoLaunchFile_CreateEmpty(QcoInstanceRecord* instance, const char* fileName);
// Appends bytes to the file; 20 when the name is empty.
QcoStatus QcoLaunchFile_AppendToFile(QcoInstanceRecord* instance, const char* fileName, const void* data,
                                     std::uint32_t length, std::uint32_t* written);

// The launch file's defaults (connection entry, title, icon path and index): applied when a file is accepted,
// reset when one is refused.
QcoStatus QcoLaunchFile_ApplyDefaults(QcoInstanceRecord* instance);
QcoStatus QcoLaunchFile_ResetDefaults(QcoInstanceRecord* instance);
// Asks the host to load a used launch file again when it is not cached.
QcoStatus QcoLaunchFile_ReloadIfUsed(QcoInstanceRecord* instance);
QcoStatus QcoLaunchFile_Exists(const char* name, int* exists);
