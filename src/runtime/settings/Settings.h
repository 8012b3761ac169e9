// The settings layer: the one road by which the socket stack, the gateway protocol, telemetry, the platform layer
// and the engine modules read client settings. It keeps one process-wide configuration of the configuration
// library over one launch file of the launch-file library, puts one lock around every call into them, answers
// with the caller's default while nothing is loaded, and joins long values stored over numbered keys.
//
// Threads: any. The settings lock (a lock of the "VLMSNC" service, made on first need) guards every library call
// and every change of the handles and the load count; no operation calls another while it holds it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "imports/setkeep.h"

// The settings table, in slot order; engine modules reach the layer only through it.
struct SettingsApi {
    std::uint32_t (*init)();
    std::uint32_t (*setContext)(std::uintptr_t context);
    std::uint32_t (*getString)(const char* section, const char* key, const char* defaultValue, char* buffer,
                               std::uint32_t size);
    std::int32_t (*getInt)(const char* section, const char* key, std::int32_t defaultValue);
    std::int32_t (*getIntDirect)(const char* section, const char* key, std::int32_t defaultValue);
    BOOL (*getBool)(const char* section, const char* key, BOOL defaultValue);
    std::uint32_t (*release)();
    std::uint32_t (*serialize)(void** data, std::size_t* size);
    std::uint32_t (*deserialize)(const void* data, std::uint32_t size);
    std::uint32_t (*freeSerializeData)(void* data, std::size_t size);
    std::uint32_t (*setString)(const char* section, const char* key, const char* value);
    std::uint32_t (*setTrustEvidence)(const wchar_t* name, const char* value);
    std::uint32_t (*authoriseConnection)(const ConfigurationConnection* connection);
    std::int64_t (*getInt64)(const char* section, const char* key, std::int64_t defaultValue);
    std::int32_t (*getStringUtf8)(const char* section, const char* key, const char* defaultValue, char* buffer,
                                  std::int32_t size);
    std::int32_t (*getStringW)(const char* section, const char* key, const char* defaultValue, wchar_t* buffer,
                               std::int32_t size);
    std::uint32_t (*serverSectionNameW)(wchar_t* buffer, std::uint32_t size);
    std::uint32_t (*setStringW)(const char* section, const char* key, const wchar_t* value);
    std::uint32_t (*getLongCommandLine)(const char* section, const wchar_t* defaultValue, wchar_t* buffer,
                                        std::uint32_t size);
    std::uint32_t (*getPrecedenceAndQelSetting)(const char* section, const char* key, std::uint32_t* precedence,
                                                ConfigurationQelSetting* setting);
    std::uint32_t (*createLock)();
};
static_assert(sizeof(SettingsApi) == 21 * sizeof(void*));

// The settings global: DllMain points it at the table on every process attach (null before).
extern const SettingsApi* g_settingsApi;

// Work buffers of the layer, in characters (wide reads) or bytes (narrow reads).
inline constexpr std::uint32_t kSettingsValueChars = 270;
// The longest launch text that Settings_LoadText passes on, in bytes without the terminator.
inline constexpr std::uint32_t kSettingsMaxLaunchText = 10'240'000;

// The slots, also called by name inside the product.
std::uint32_t Settings_Init();
std::uint32_t Settings_SetContext(std::uintptr_t context);
std::uint32_t Settings_GetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 std::uint32_t size);
std::int32_t Settings_GetInt(const char* section, const char* key, std::int32_t defaultValue);
std::int32_t Settings_GetIntDirect(const char* section, const char* key, std::int32_t defaultValue);
BOOL Settings_GetBool(const char* section, const char* key, BOOL defaultValue);
std::uint32_t Settings_Release();
std::uint32_t Settings_Serialize(void** data, std::size_t* size);
std::uint32_t Settings_Deserialize(const void* data, std::uint32_t size);
std::uint32_t Settings_FreeSerializeData(void* data, std::size_t size);
std::uint32_t Settings_SetString(const char* section, const char* key, const char* value);
std::uint32_t Settings_SetTrustEvidence(const wchar_t* name, const char* value);
std::uint32_t Settings_AuthoriseConnection(const ConfigurationConnection* connection);
std::int64_t Settings_GetInt64(const char* section, const char* key, std::int64_t defaultValue);
std::int32_t Settings_GetStringUtf8(const char* section, const char* key, const char* defaultValue, char* buffer,
                                    std::int32_t size);
std::int32_t Settings_GetStringW(const char* section, const char* key, const char* defaultValue, wchar_t* buffer,
                                 std::int32_t size);
std::uint32_t Settings_ServerSectionNameW(wchar_t* buffer, std::uint32_t size);
std::uint32_t Settings_SetStringW(const char* section, const char* key, const wchar_t* value);
std::uint32_t Settings_GetLongCommandLine(const char* section, const wchar_t* defaultValue, wchar_t* buffer,
                                          std::uint32_t size);
std::uint32_t Settings_GetPrecedenceAndQelSetting(const char* section, const char* key, std::uint32_t* precedence,
                                                  ConfigurationQelSetting* setting);
std::uint32_t Settings_CreateLock();

// Hands out the table, and hands the launch-file library this process's protected memory store; 0.
// Settings_ReleaseApi does nothing; 0.
std::uint32_t Settings_GetApi(const SettingsApi** table);
std::uint32_t Settings_ReleaseApi();

// Loads a launch file (ANSI path) or launch text and makes the configuration over it, replacing whatever was
// loaded. `serverSection` may be null. The two folders go to ConfigurationManager_SetConfigurationDirectory.
// 0, or the library's result with nothing loaded.
std::uint32_t Settings_LoadFile(const char* path, const char* serverSection, const char* configurationFolder,
                                const wchar_t* iniFolder);
std::uint32_t Settings_LoadText(const char* text, const char* serverSection, const char* configurationFolder,
                                const wchar_t* iniFolder);
std::uint32_t Settings_ServerSectionName(char* buffer, std::uint32_t size);
std::uint32_t Settings_SetConfigurationDirectory(const char* configurationFolder, const wchar_t* iniFolder);
// Settings_GetLongCommandLine over `configuration`, or over the loaded one when it is null.
std::uint32_t Settings_GetLongCommandLineFrom(const char* section, const wchar_t* defaultValue, wchar_t* buffer,
                                              std::uint32_t size, ConfigurationHandle configuration);

// Reads that hand the loaded configuration (null when none) to the library without answering by themselves.
BOOL Settings_ReadBool(const char* section, const char* key, BOOL defaultValue);
std::int32_t Settings_ReadInt(const char* section, const char* key, std::int32_t defaultValue);
std::uint32_t Settings_ReadString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                  std::uint32_t size);
