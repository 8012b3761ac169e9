// The launch of an instance's session: the launch settings fixed in its runtime store, the launch file written to
// the temporary folder (file mode) or the launch text passed as a string (in-memory mode), the name/value pairs
// handed to the SDK under the launch lock, and the pending launch and session record of the new engine session.
//
// Runs on the host's apartment thread under the process-wide connect mutex; the SDK calls run inside the launch
// lock, so that no SDK callback looks for the new session before its records exist.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

inline constexpr std::uint32_t kLaunchPathChars = 261;

// Connects the instance; the status is also its last error.
QcoStatus QcoConnect(QcoInstance instance);

// Writes the launch file into A (the file proper) and, when the instance holds a parsed file, its untouched text
// into B. *signedState becomes 0 when the signing policy refused an override. On failure neither file is left.
QcoStatus WriteLaunchFile(QcoInstance instance, char* pathA, std::uint32_t sizeA, char* pathB, std::uint32_t sizeB,
                          std::uint32_t* signedState);
// Launches from the two files; when the launch fails, both files are deleted.
QcoStatus LaunchWithFile(QcoInstance instance, const char* pathA, const char* pathB, std::uint32_t signedState);
// Launches from the launch text; takes both texts (QcoMem) and frees them.
QcoStatus LaunchWithContents(QcoInstance instance, char* text, char* untouched);
// The in-memory preparation as an operation of its own: the launch text with the overrides and the recast
// untouched text (or null), both QcoMem for the caller.
QcoStatus WinIpc_PrepareLaunchText(QcoInstance instance, char** text, char** untouched);

// The name of the launch file's server section (QcoMem for the caller): the connection entry, "InitialProgram"
// without a leading '#', "Address", or "QEL Server" with the status of the last lookup (43 when no "Address").
QcoStatus WinIpc_GetServerSectionName(QcoInstance instance, char** name);
QcoStatus WinIpc_SetDesiredResolution(QcoInstance instance);
QcoStatus WinIpc_SetZwlMode(QcoInstance instance);
QcoStatus WinIpc_EnableIpcSessionControl(QcoInstance instance);
QcoStatus WinIpc_ApplySessionSharing(QcoInstance instance);
QcoStatus WinIpc_ApplyTransportDriver(QcoInstance instance);
