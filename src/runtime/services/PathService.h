// The path service "VLMPATH": ANSI paths in fixed 260-byte buffers (at most 259 characters). Components are
// separated by backslashes; a drive prefix runs up to and including the first colon, a root prefix is a leading
// backslash. Searches are multibyte-aware, so a backslash byte inside a double-byte character never separates.
// The functions keep no state and may run on any thread.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

inline constexpr std::uint32_t kVlmPathSize = 260;

// Results of the copies, joins and component lookups; each copy refuses with a code of its own.
namespace PathCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kTooLong = 1;  // Path_Append, Path_Join: the path is unchanged
inline constexpr QcoStatus kCopyToRefused = 2;
inline constexpr QcoStatus kShortPathFailed = 3;
inline constexpr QcoStatus kCopyRefused = 4;
inline constexpr QcoStatus kCopyCheckedRefused = 5;
inline constexpr QcoStatus kCopyIntoRefused = 6;
inline constexpr QcoStatus kNoPrefix = 7;  // Path_GetComponent index 0 of a path without a drive or root
}  // namespace PathCode

// Results of Path_CheckNewFileUnder.
namespace PathCheckCode {
inline constexpr QcoStatus kUnderRoot = 0;
inline constexpr QcoStatus kTooLong = 1;
inline constexpr QcoStatus kOutsideRoot = 9;
inline constexpr QcoStatus kFullPathFailed = 10;
inline constexpr QcoStatus kFileExists = 11;
inline constexpr QcoStatus kNoParentFolder = 12;
inline constexpr QcoStatus kMissingArgument = 99;
}  // namespace PathCheckCode

// The "VLMPATH" table, in slot order.
struct VlmPathApi {
    QcoStatus (*CopyChecked)(char* destination, const char* source);
    QcoStatus (*Copy)(const char* source, char* destination);
    QcoStatus (*CopyInto)(char* destination, const char* source);
    QcoStatus (*GetShortPath)(const char* source, std::uint32_t mode, char* destination);
    QcoStatus (*Append)(char* path, const char* component);
    QcoStatus (*CopyTo)(char* destination, const char* source);
    QcoStatus (*RemoveComponents)(char* path, std::uint32_t count);
    QcoStatus (*CountComponents)(const char* path, std::uint32_t* count);
    QcoStatus (*GetComponent)(const char* path, std::int32_t index, char* destination);
    QcoStatus (*Join)(char* path, const char* component);
    QcoStatus (*CheckNewFileUnder)(const char* filePath, const char* rootFolder);
};
static_assert(sizeof(VlmPathApi) == 11 * sizeof(void*));

const VlmPathApi* VlmPath_GetApi();
// Register and remove "VLMPATH" (flags 0, no callback); nothing happens while the registry's table is not known.
QcoStatus VlmPath_Register();
QcoStatus VlmPath_Unregister();

// Copies refuse a source of 260 characters or more with their code and an empty destination.
QcoStatus Path_CopyChecked(char* destination, const char* source);  // a null source is refused too
QcoStatus Path_Copy(const char* source, char* destination);         // a null source copies as empty
QcoStatus Path_CopyInto(char* destination, const char* source);
QcoStatus Path_CopyTo(char* destination, const char* source);
inline constexpr std::uint32_t kPathModeCopy = 1;
// kPathModeCopy copies; any other mode asks for the short path name (kShortPathFailed and an empty destination when
// that fails).
QcoStatus Path_GetShortPath(const char* source, std::uint32_t mode, char* destination);
// Adds a component with one backslash between; kTooLong (path unchanged) when the result would not fit.
QcoStatus Path_Append(char* path, const char* component);
// As Path_Append, but drops a drive prefix of the component when the path is not empty.
QcoStatus Path_Join(char* path, const char* component);
QcoStatus Path_RemoveComponents(char* path, std::uint32_t count);
// The drive and root prefix count as one component. An empty path leaves `count` untouched.
QcoStatus Path_CountComponents(const char* path, std::uint32_t* count);
// Index 0 is the prefix (kNoPrefix when there is none); a negative index counts from the end; past the end gives the
// last.
QcoStatus Path_GetComponent(const char* path, std::int32_t index, char* destination);
// 0 when `filePath` names a file that does not exist yet, in an existing folder at or below `rootFolder`.
QcoStatus Path_CheckNewFileUnder(const char* filePath, const char* rootFolder);
