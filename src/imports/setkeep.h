// The configuration library setkeep.dll: answers client settings for one launch, combining, in this order of
// precedence, the values set on the configuration, the launch file it was made from, the INI files of the
// configuration directory, and the caller's default. It also keeps the trust evidence of the launch, decides
// whether a connection is authorised, and serialises and restores the whole configuration.
//
// Section and key names are ANSI and compare without regard to case; the section "Server" stands for the launch
// file's active server section. The INI files are "APPSRV.INI" and "QDCLIENT.INI", looked up first in the INI
// folder and then in the configuration folder (see ConfigurationManager_SetConfigurationDirectory).
//
// Threads: one configuration belongs to one thread at a time; the settings layer serialises its calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imports/qelfile.h"

#ifdef SETKEEP_BUILDING
#define SETKEEP_API extern "C" __declspec(dllexport)
#else
#define SETKEEP_API extern "C" __declspec(dllimport)
#endif

struct ConfigurationManager;
using ConfigurationHandle = ConfigurationManager*;

// Results of the library; 0 is success.
namespace SetKeepCode {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kBadArgument = 2501;
inline constexpr std::uint32_t kNoMemory = 2502;
inline constexpr std::uint32_t kBadSerialisedData = 2503;
inline constexpr std::uint32_t kNotAuthorised = 2504;  // no launcher is known for the configuration
inline constexpr std::uint32_t kLaunchFileFailed = 2505;
}  // namespace SetKeepCode

// What the string reads return for a missing configuration, names or buffer.
inline constexpr std::uint32_t kSetKeepReadFailed = 0xFFFFFFFF;

// Where a setting's answer comes from (ConfigurationManager_GetPrecedenceAndQelSetting).
namespace SetKeepSource {
inline constexpr std::uint32_t kSetValue = 1;
inline constexpr std::uint32_t kLaunchFile = 2;
inline constexpr std::uint32_t kIniFile = 3;
inline constexpr std::uint32_t kDefault = 4;
}  // namespace SetKeepSource

// The connection that ConfigurationManager_AuthoriseConnection is asked about.
struct ConfigurationConnection {
    std::uint32_t size;  // sizeof(ConfigurationConnection)
    std::uint16_t port;
    std::uint16_t flags;  // none defined; 0
    const char* address;  // ANSI host name or address text
};
static_assert(sizeof(ConfigurationConnection) == 16);

// The launch file's own value of a setting (ConfigurationManager_GetPrecedenceAndQelSetting).
struct ConfigurationQelSetting {
    wchar_t* buffer;       // filled and terminated, cut to size - 1 characters
    std::uint32_t size;    // in characters
    std::uint32_t length;  // out: characters stored
};
static_assert(sizeof(ConfigurationQelSetting) == 16);

// Makes a configuration over a copy of `launchFile` (which the caller keeps and destroys); a null launch file
// gives a configuration of set values, INI files and defaults only.
SETKEEP_API std::uint32_t ConfigurationManager_new(ConfigurationHandle* manager, QelFileHandle launchFile);
// Destroys *manager (wiping its secrets) and clears it; nothing for null.
SETKEEP_API void ConfigurationManager_destroy(ConfigurationHandle* manager);

// Process-wide: the configuration folder (ANSI) and the folder of APPSRV.INI (UTF-16), each ending in a
// separator or empty; null leaves a folder unset. Configurations read the INI files there on every lookup.
SETKEEP_API std::uint32_t ConfigurationManager_SetConfigurationDirectory(const char* configurationFolder,
                                                                         const wchar_t* iniFolder);

// The value, or the default when no source has one, copied into the buffer (cut to size - 1, terminated);
// returns the characters stored, or kSetKeepReadFailed (buffer untouched) for a null configuration, names or
// buffer, or a zero size.
SETKEEP_API std::uint32_t ConfigurationManager_GetString(ConfigurationHandle manager, const char* section,
                                                         const char* key, const char* defaultValue, char* buffer,
                                                         std::uint32_t size);
SETKEEP_API std::uint32_t ConfigurationManager_GetStringW(ConfigurationHandle manager, const char* section,
                                                          const char* key, const wchar_t* defaultValue, wchar_t* buffer,
                                                          std::uint32_t size);
// A decimal or "0x" hexadecimal value; the default when absent or not a number; -1 for a null configuration.
SETKEEP_API std::int32_t ConfigurationManager_GetInt(ConfigurationHandle manager, const char* section, const char* key,
                                                     std::int32_t defaultValue);
// 1 for "On", "True", "Yes", "1", 0 for "Off", "False", "No", "0" (any case); the default otherwise;
// 0xFFFFFFFF (-1) for a null configuration.
SETKEEP_API std::int32_t ConfigurationManager_GetBool(ConfigurationHandle manager, const char* section, const char* key,
                                                      std::int32_t defaultValue);

// Sets a value that outranks every other source.
SETKEEP_API std::uint32_t ConfigurationManager_SetString(ConfigurationHandle manager, const char* section,
                                                         const char* key, const char* value);
SETKEEP_API std::uint32_t ConfigurationManager_SetStringW(ConfigurationHandle manager, const char* section,
                                                          const char* key, const wchar_t* value);

// Records one piece of trust evidence (for example "Launcher" = "QCO"); a later value replaces an earlier one.
SETKEEP_API std::uint32_t ConfigurationManager_SetTrustEvidence(ConfigurationHandle manager, const wchar_t* name,
                                                                const char* value);
// 0 when the connection may go ahead: the configuration knows its launcher (trust evidence "Launcher");
// kNotAuthorised otherwise; kBadArgument for a null configuration or description, or a wrong size.
SETKEEP_API std::uint32_t ConfigurationManager_AuthoriseConnection(ConfigurationHandle manager,
                                                                   const ConfigurationConnection* connection);

// The whole configuration (launch file, set values, trust evidence) in a self-delimiting binary form; secrets
// stay protected. Give the data back with ConfigurationManager_FreeSerializeData.
SETKEEP_API std::uint32_t ConfigurationManager_Serialize(ConfigurationHandle manager, void** data, std::size_t* size);
SETKEEP_API std::uint32_t ConfigurationManager_FreeSerializeData(void* data, std::size_t size);
// Rebuilds a configuration into *manager (one already there is destroyed first).
SETKEEP_API std::uint32_t ConfigurationManager_Deserialize(ConfigurationHandle* manager, const void* data,
                                                           std::uint32_t size);

// The launch file's active server section into the buffer (terminated); returns the characters stored, 0 when
// there is none, kSetKeepReadFailed for a null configuration or buffer.
SETKEEP_API std::uint32_t ConfigurationManager_ServerSectionNameW(ConfigurationHandle manager, wchar_t* buffer,
                                                                  std::uint32_t size);
SETKEEP_API std::uint32_t ConfigurationManager_ServerSectionName(ConfigurationHandle manager, char* buffer,
                                                                 std::uint32_t size);

// Which source answers the setting (SetKeepSource) and, when `setting` is given, the launch file's own value.
// Returns 1 when the launch file holds the setting, else 0 (also for bad arguments).
SETKEEP_API std::uint32_t ConfigurationManager_GetPrecedenceAndQelSetting(ConfigurationHandle manager,
                                                                          const char* section, const char* key,
                                                                          std::uint32_t* precedence,
                                                                          ConfigurationQelSetting* setting);
