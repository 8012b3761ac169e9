// The client object's connection file: the launch file that the host hands over, held in memory as raw launch
// data or on disk as a temporary launch file whose path the instance keeps. Runs on the host's apartment thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Status.h"

struct QcoInstanceRecord;

namespace QcoCode {
inline constexpr QcoStatus kNoFileName = 20;
inline constexpr QcoStatus kLaunchDataRefused = 20134;
}  // namespace QcoCode

// Raw launch data stay below this many bytes, the zero behind them included.
inline constexpr std::uint32_t kMaxRawLaunchData = 0x2400000;

// Starts a new content sent by the page: frees what was held and selects in-memory mode.
QcoStatus QcoLaunchFile_BeginContent(QcoInstanceRecord* instance);
// In memory mode to the raw launch data, otherwise to the launch file on disk (20 without a path).
QcoStatus QcoLaunchFile_AppendContent(QcoInstanceRecord* instance, const void* data, std::uint32_t length,
                                      std::uint32_t* appended);
// 20134 (appended 0) for missing data, length 0, a total that overflows or reaches the limit, or no memory; the
// data held stay as they were.
QcoStatus QcoLaunchFile_AppendToBuffer(QcoInstanceRecord* instance, const void* data, std::uint32_t length,
                                       std::uint32_t* appended);
QcoStatus QcoLaunchFile_DiscardContent(QcoInstanceRecord* instance);
QcoStatus QcoLaunchFile_FreeBuffer(QcoInstanceRecord* instance);
// 10 for a missing buffer or size 0, 41 when the path does not fit.
QcoStatus QcoLaunchFile_GetPath(QcoInstanceRecord* instance, char* buffer, std::uint32_t size);
QcoStatus QcoLaunchFile_CopyToTemp(QcoInstanceRecord* instance, char* buffer, std::uint32_t size);
QcoStatus QcoLaunchFile_NewTempFile(QcoInstanceRecord* instance);
// 20 without a path.
QcoStatus QcoLaunchFile_DeleteTemp(QcoInstanceRecord* instance);
QcoStatus QcoLaunchFile_UsePath(QcoInstanceRecord* instance, const char* path);

// Creates or truncates the file.
QcoStatus QcoLaunchFile_CreateEmpty(QcoInstanceRecord* instance, const char* fileName);
// Appends bytes to the file; 20 when the name is empty.
QcoStatus QcoLaunchFile_AppendToFile(QcoInstanceRecord* instance, const char* fileName, const void* data,
                                     std::uint32_t length, std::uint32_t* written);
QcoStatus QcoLaunchFile_AppendToCurrent(QcoInstanceRecord* instance, const void* data, std::uint32_t length,
                                        std::uint32_t* written);
QcoStatus QcoLaunchFile_DeleteFile(QcoInstanceRecord* instance, const char* fileName);

// The launch file's defaults (connection entry, title, icon path and index): applied when a file is accepted,
// reset when one is refused.
QcoStatus QcoLaunchFile_ApplyDefaults(QcoInstanceRecord* instance);
QcoStatus QcoLaunchFile_ResetDefaults(QcoInstanceRecord* instance);
// Makes the launch data's "IconPath" the icon path when it has one.
QcoStatus QcoLaunchFile_TakeIconPath(QcoInstanceRecord* instance);
// Decides whether a used launch file that is not cached must be loaded again. When it must, the load is marked
// pending (the connect gate then answers so) and `reload` gets the URL, which the caller asks the host to load once
// it holds no lock: the host's load may wait long for the network.
QcoStatus QcoLaunchFile_ReloadIfUsed(QcoInstanceRecord* instance, std::string& reload);
QcoStatus QcoLaunchFile_Exists(const char* name, int* exists);
