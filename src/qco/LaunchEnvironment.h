// The launch environment: where the session engine is installed, where the per-user client files live, which name
// the client machine reports and which version it claims; the control's own module and its resource module; the
// instance defaults built from these facts.
//
// The module handles are written once at library start and read by any thread; the other process buffers are
// used on the host's apartment thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

std::uint32_t LaunchEnv_GlobalInit(const char* moduleFileName);
void LaunchEnv_GlobalTerm();
// Keeps the module handles that the library start found (null, null at the end).
void LaunchEnv_SetModules(HMODULE control, HMODULE resource);
QcoStatus InitLaunchDefaults(QcoInstance instance);

QcoStatus GetControlModuleHandle(HMODULE* module);
QcoStatus GetControlModulePath(char* buffer, std::uint32_t size);
QcoStatus LoadResourceString(std::uint32_t id, char* buffer, std::uint32_t size);
QcoStatus GetClientIdString(const char** text);
QcoStatus GetInstalledClientVersion(char* buffer, std::uint32_t size);
QcoStatus FindEngineFolder(char* buffer, std::uint32_t size);
QcoStatus GetEngineExePath(char* buffer, std::uint32_t size);
QcoStatus GetLauncherExePath(char* buffer, std::uint32_t size);
QcoStatus GetEngineDisplayFolder(char* buffer, std::uint32_t size);
std::uint32_t GetUserDataFolder(char* buffer, std::uint32_t size);  // 1 on success
QcoStatus GetAppsrvIniPath(QcoInstance instance, char* buffer, std::uint32_t size);
QcoStatus GetQdclientIniPath(QcoInstance instance, char* buffer, std::uint32_t size);
QcoStatus GetWorkingFolder(char* buffer, std::uint32_t size);
QcoStatus SetWorkingFolder(const char* path);
QcoStatus GetDefaultAppServer(QcoInstance instance, char* buffer, std::uint32_t size);
QcoStatus GetLaunchFileString(QcoInstance instance, const char* key, char* buffer, std::uint32_t size);
QcoStatus GetLaunchFileStringSize(QcoInstance instance, const char* key, std::uint32_t* size);
BOOL GetClientNameW(wchar_t* buffer, std::uint32_t size);
BOOL ResolveClientNameW(wchar_t* buffer, std::uint32_t size);
QcoStatus GetClientNameA(char* buffer, std::uint32_t size);
QcoStatus GetDefaultClientName(char* buffer, std::uint32_t size);
QcoStatus ReadRegistryClientNameA(char* buffer, std::uint32_t size);
BOOL ReadRegistryClientNameW(wchar_t* buffer, std::uint32_t size);
std::uint32_t QuerySessionClientNameW(wchar_t* buffer, std::uint32_t size);
std::uint32_t IsPassThroughEnabled();
std::uint32_t GetComputerNameText(char* buffer, std::uint32_t size);  // 0 success, 1 failure
std::uint32_t IsLaunchFileUtf8(const char* path);
