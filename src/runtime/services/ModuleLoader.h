// The module loader "VLMMODULE": loads a module library by file name, hands it the service registry through its
// module record, calls its numbered entries and unloads it. A module is a DLL that exports "Load"; Load fills the
// record's table and context, and every later call goes through the record.
//
// The loader keeps a process-wide list of loaded modules, newest first, headed at the start by a record for the
// client library itself. Loads and unloads run on their caller's thread (a control's apartment thread for the name
// enumeration); the list is changed and walked under a lock of its own, which no call into a module holds.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "runtime/Status.h"
#include "runtime/services/ServiceRegistry.h"

struct VlmModuleRecord;

// Entry n of a module's table, called with the module's context and two pointer-sized arguments.
using VlmModuleEntry = std::uint32_t (*)(void* context, void* first, void* second);
// The module library's "Load" export, called with the record and 0.
using VlmModuleLoadEntry = std::uint32_t (*)(VlmModuleRecord* record, std::uintptr_t reserved);
// A built-in module's start, called with the value shared by the built-in modules, 1 and 0.
using VlmModuleBuiltinInit = std::uint32_t (*)(std::uint64_t shared, std::uint32_t reason, std::uintptr_t reserved);

inline constexpr std::size_t kVlmModuleNameSize = 13;  // 12 characters and a terminator
inline constexpr std::uint32_t kVlmModuleFlagBuiltin = 0x1;
inline constexpr std::uint32_t kVlmModuleFlagKeepLoaded = 0x2;  // set by the caller before Unload
inline constexpr std::uintptr_t kVlmModuleBuiltinHandle = 0xF1F1F1F1;

// The module record: declared by the caller, filled by Load and by the module. Its layout is an interface between
// separately built modules.
struct VlmModuleRecord {
    std::uint16_t reserved0;
    const VlmModuleEntry* table;  // the module's entries, filled by its "Load"
    void* context;                // first argument of every entry call, filled by the module
    std::uint64_t reserved24;
    char name[kVlmModuleNameSize];  // base file name, cut to 12 characters
    const ModRegApi* registry;      // set by Load before the module's entry runs
    std::uint16_t fileDate;         // DOS date and time of the module file's last write
    std::uint16_t fileTime;
    std::uint32_t fileSize;  // low 32 bits
    VlmModuleRecord* next;   // the loader's list link; 0 in the caller's record
    std::uint32_t flags;
    void* handle;  // the loader's library record, or the built-in pseudo handle
};
static_assert(sizeof(VlmModuleRecord) == 88);
static_assert(offsetof(VlmModuleRecord, table) == 8);
static_assert(offsetof(VlmModuleRecord, context) == 16);
static_assert(offsetof(VlmModuleRecord, name) == 32);
static_assert(offsetof(VlmModuleRecord, registry) == 48);
static_assert(offsetof(VlmModuleRecord, fileDate) == 56);
static_assert(offsetof(VlmModuleRecord, fileSize) == 60);
static_assert(offsetof(VlmModuleRecord, next) == 64);
static_assert(offsetof(VlmModuleRecord, flags) == 72);
static_assert(offsetof(VlmModuleRecord, handle) == 80);

// What a module's unload entry (entry 1) receives beside its record.
struct VlmModuleUnloadBlock {
    std::uint16_t size;  // 88
    std::uint8_t reserved[6];
    char name[kVlmModuleNameSize];
};
static_assert(offsetof(VlmModuleUnloadBlock, name) == 8);

// A module linked into the library; a table of them ends with a null name.
struct VlmBuiltinModule {
    const char* name;
    VlmModuleLoadEntry entry;
    VlmModuleBuiltinInit init;
};

// The file facts the loader keeps: the layout of the client library context's file information.
struct VlmModuleFileInfo {
    std::uint16_t fileDate;
    std::uint16_t fileTime;
    std::uint32_t fileSize;
    char path[260];
};
static_assert(sizeof(VlmModuleFileInfo) == 268);

// One loaded library (internal to the file road).
struct VlmModuleLibrary {
    std::uint16_t fileDate;
    std::uint16_t fileTime;
    std::uint32_t fileSize;
    char* path;  // heap copy of the path as given; null when that copy could not be made
    HMODULE module;
    VlmModuleLoadEntry entry;
};

namespace VlmModuleCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kNoMemory = 1001;
inline constexpr QcoStatus kBufferTooSmall = 1004;
inline constexpr QcoStatus kNoEntry = 1017;
inline constexpr QcoStatus kBuiltinFailed = 1020;
inline constexpr QcoStatus kLoadFailed = 1107;
}  // namespace VlmModuleCode

// Results of ModFile_Load.
namespace ModFileCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kLoadFailed = 1;  // the file is missing or the library does not load
inline constexpr QcoStatus kNoMemory = 2;
inline constexpr QcoStatus kNoLoadEntry = 3;  // the library exports no "Load"
}  // namespace ModFileCode

// The "VLMMODULE" table, in slot order.
struct VlmModuleApi {
    QcoStatus (*Load)(char* name, VlmModuleRecord* record);
    QcoStatus (*Unload)(VlmModuleRecord* record);
    QcoStatus (*List)(void* buffer, std::uint16_t size, std::uint16_t* needed);
    std::uint32_t (*CallEntry)(VlmModuleRecord* record, std::uint16_t index, void* first, void* second);
};
static_assert(sizeof(VlmModuleApi) == 4 * sizeof(void*));

using VlmModuleFiller = void (*)(VlmModuleRecord* record);

// Starts the loader with the client library's own record first in the list; 0 or 1001.
QcoStatus VlmModule_Init(VlmModuleRecord* own, const VlmModuleApi** api, VlmModuleFiller filler,
                         const VlmBuiltinModule* builtins);
// Frees the list's head record and forgets the list; modules still loaded stay loaded.
QcoStatus VlmModule_Term();

// `name` is changed in place: forward slashes become backslashes.
QcoStatus VlmModule_Load(char* name, VlmModuleRecord* record);
QcoStatus VlmModule_Unload(VlmModuleRecord* record);
QcoStatus VlmModule_List(void* buffer, std::uint16_t size, std::uint16_t* needed);
std::uint32_t VlmModule_CallEntry(VlmModuleRecord* record, std::uint16_t index, void* first, void* second);

std::uint32_t VlmModule_IsBuiltin(const char* name);
VlmModuleBuiltinInit VlmModule_GetBuiltinInit(const char* name);
// Turns forward slashes into backslashes in place and returns the part after the last backslash.
char* Module_BaseName(char* text);

// The file road.
QcoStatus ModFile_Load(const char* path, VlmModuleLibrary** library);  // a ModFileCode
QcoStatus ModFile_Free(VlmModuleLibrary* library);
QcoStatus ModFile_GetEntry(const VlmModuleLibrary* library, VlmModuleLoadEntry* entry);
QcoStatus ModFile_GetInfo(const VlmModuleLibrary* library, VlmModuleFileInfo* info);
QcoStatus ModFile_GetDateStamp(const char* path, std::uint16_t* date, std::uint16_t* time, std::uint32_t* size);

// The built-in road.
QcoStatus ModBuiltin_Load(const char* name, VlmModuleBuiltinInit init, void** handle);
QcoStatus ModBuiltin_Unload(void* handle);
QcoStatus ModBuiltin_GetInfo(void* handle, VlmModuleFileInfo* info);
