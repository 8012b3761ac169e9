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
