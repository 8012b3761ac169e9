// Small file operations of the client object, answered with the client-object library's status codes: appending,
// creating, copying and deleting files, unique names for temporary launch files, the rewrite of a launch file that
// carries wide-text tokens into UTF-8, and the location of the legacy agent's resource cache. Paths are ANSI text
// in the process code page. Any thread may call; the only shared state is the counter of unique names.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// Opens the file for writing (creating it when it is missing), moves to its end and writes `length` bytes.
QcoStatus File_AppendData(const char* path, const void* data, std::uint32_t length, std::uint32_t* written);
QcoStatus File_CreateEmpty(const char* path);
QcoStatus File_Copy(const char* source, const char* target);  // overwrites the target
QcoStatus File_Delete(const char* path);
// *exists becomes 1 when a file matches the path (wildcards allowed), else 0; the result is always 0.
QcoStatus File_Exists(const char* path, std::uint32_t* exists);

// Rewrites a launch file whose text holds wide-text tokens as UTF-8, with an encoding section in front; a file
// without tokens is left as it is.
QcoStatus File_ConvertToUtf8(const char* path);

// A new path "<folder><prefix><pid><ticks + counter>.qel" in the cache folder of `pageUrl` (when given and found),
// else in the temporary folder.
QcoStatus File_MakeUniqueTempName(char* buffer, std::uint32_t size, const char* prefix, const char* pageUrl);

// The drive of the system folder ("C:").
QcoStatus File_GetSystemDrive(char* buffer, std::uint32_t size);

// The legacy agent's resource cache folder, ending in a separator; false when it is not configured.
bool File_GetAgentCacheFolderW(wchar_t* buffer, std::uint32_t size);

// True when the URL points into the resource cache folder; the folder (or its short form) goes into `buffer`.
bool File_ResolveCacheFolderFromUrl(const char* url, char* buffer, std::uint32_t size);
