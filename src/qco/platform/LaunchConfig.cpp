#include "qco/platform/LaunchConfig.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "imports/qelfile.h"
#include "imports/setkeep.h"
#include "qco/ConnectionFile.h"
#include "qco/LaunchEnvironment.h"
#include "qco/PropStoreApi.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/SessionObjects.h"
#include "qco/platform/LaunchFile.h"
#include "qco/platform/OverrideList.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"

namespace {

constexpr std::size_t kIniNameLength = 10;  // "MODULE.INI", "APPSRV.INI"
constexpr std::size_t kFolderChars = 259;
// The longest path that the system's wide functions accept, in characters.
constexpr std::size_t kLongestPathChars = 32767;
constexpr char kNewConfigurationText[] =
    "[Encoding]\nInputEncoding=ASCII\n\n[ApplicationServers]\nQCOServer=\n\n[QCOServer]\n";
constexpr char kClientSection[] = "QDClient";

// One value of one configuration, so that a size query and the read that follows cost one lookup. It belongs to
// the configuration it was read from: another control's configuration never gets it. Controls on several threads
// share it, so `g_cacheLock` covers every test, fill and copy of it; no call into the configuration library is made
// while it is held.
struct ReadCache {
    bool valid = false;
    const void* configuration = nullptr;
    char value[kConfigValueChars] = {};
    std::uint32_t size = 0;
    char key[kConfigValueChars] = {};
    char section[kConfigValueChars] = {};
    char fallback[kConfigValueChars] = {};
};

ReadCache g_cache;
SRWLOCK g_cacheLock = SRWLOCK_INIT;

void CopyBounded(char (&field)[kConfigValueChars], const char* text) {
    FormatBounded(std::span<char>(field), "%s", text != nullptr ? text : "");
}

bool Matches(const char (&field)[kConfigValueChars], const char* text) {
    return std::strncmp(field, text != nullptr ? text : "", kConfigValueChars - 1) == 0;
}

void DropCacheOf(const void* configuration) {
    const SrwExclusiveHold lock(g_cacheLock);
    if (g_cache.configuration == configuration) g_cache.valid = false;
}

void DropCache() {
    const SrwExclusiveHold lock(g_cacheLock);
    g_cache.valid = false;
}

bool HasLineBreak(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

std::string FolderOf(const char* path, const char* append) {
    const std::size_t length = std::strlen(path);
    if (length < kIniNameLength) return {};
    std::string folder(path, length - kIniNameLength);
    folder += append;
    return folder.size() < kFolderChars ? folder : std::string();
}

std::wstring Widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return wide;
}

QelFileHandle InstanceFile(QcoInstance instance) {
    void** slot = QcoInst_GetLaunchFileHandle(instance);
    return slot != nullptr ? static_cast<QelFileHandle>(*slot) : nullptr;
}

// The text of a configuration that has no launch file: the overrides become the server section's keys. The values
// may be passwords, so the text is sized once and never outgrows its block: the one copy is wiped by the caller.
QcoStatus BuildNewConfigurationText(const OverrideList* overrides, std::string& text) {
    std::size_t size = sizeof kNewConfigurationText;
    for (std::uint32_t i = 0; i < OverrideList_GetCount(overrides); ++i) {
        const char* name = OverrideList_GetName(overrides, i);
        const char* value = OverrideList_GetValueAt(overrides, i);
        if (HasLineBreak(name) || HasLineBreak(value)) return QcoCode::kBadArgument;
        size += (name != nullptr ? std::strlen(name) : 0) + (value != nullptr ? std::strlen(value) : 0) + 2;
    }
    text.reserve(size);
    text = kNewConfigurationText;
    for (std::uint32_t i = 0; i < OverrideList_GetCount(overrides); ++i) {
        const char* name = OverrideList_GetName(overrides, i);
        const char* value = OverrideList_GetValueAt(overrides, i);
        text.append(name).append("=").append(value).append("\n");
    }
    return QcoCode::kOk;
}

void Wipe(std::string& text) {
    ::SecureZeroMemory(text.data(), text.size());
    text.clear();
}

bool OverridesAreClean(const OverrideList* overrides) {
    for (std::uint32_t i = 0; i < OverrideList_GetCount(overrides); ++i) {
        if (HasLineBreak(OverrideList_GetName(overrides, i)) || HasLineBreak(OverrideList_GetValueAt(overrides, i)))
            return false;
    }
    return true;
}

}  // namespace

void DestroySessionConfiguration(QcoInstance instance) {
    auto manager = static_cast<ConfigurationHandle>(QcoSess_GetConfigManager(instance));
    if (manager != nullptr) {
        DropCacheOf(manager);
        ConfigurationManager_destroy(&manager);
        QcoSess_SetConfigManager(instance, nullptr);
    }
    if (auto* file = static_cast<QelFileHandle>(QcoSess_GetLaunchFileHandle(instance))) {
        QELFile_destroy(file);
        QcoSess_SetLaunchFileHandle(instance, nullptr);
    }
}

char* GetControlModulePathAlloc() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<const char*>(&GetControlModulePathAlloc), &module)) {
        return nullptr;
    }
    std::string path(kLongestPathChars, '\0');
    const DWORD length = ::GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return nullptr;
    path.resize(length);
    return QcoMem_StrDup(path.c_str());
}

namespace {

// What one load of a configuration works with, so that a failure undoes only what this load made.
struct ConfigurationLoad {
    QelFileHandle parsed = nullptr;     // the launch file that the configuration is built over
    QelFileHandle temporary = nullptr;  // the new-configuration text parsed apart, destroyed at the end
    bool hadFile = false;               // the instance had a parsed launch file when the load began
    bool parsedHere = false;            // this load parsed the held text into the session's launch file
};

// The configuration folder beside MODULE.INI and the folder of APPSRV.INI.
void SetConfigurationFolders(const char* module, const char* appsrv) {
    const std::string configurationFolder = FolderOf(module, "configuration/");
    const std::wstring iniFolder = Widen(FolderOf(appsrv, ""));
    ConfigurationManager_SetConfigurationDirectory(configurationFolder.c_str(), iniFolder.c_str());
}

// The launch's overrides; 10 when a name or value holds a line break.
QcoStatus BuildCleanOverrides(QcoInstance instance, OverrideList** overrides) {
    const QcoStatus status = OverrideList_BuildForLaunch(instance, overrides);
    if (status != QcoCode::kOk) return status;
    if (OverridesAreClean(*overrides)) return QcoCode::kOk;
    OverrideList_Free(*overrides);
    *overrides = nullptr;
    return QcoCode::kBadArgument;
}

// Parses the raw launch data that the instance now holds into the session's launch file, which the raw data
// then leave; a refusal is the instance's last error.
void ParseHeldText(QcoInstance instance, ConfigurationLoad& load) {
    QelFileHandle made = nullptr;
    const std::uint32_t created =
        QELFile_create(&made, QcoInst_GetLaunchBuffer(instance), QcoInst_GetLaunchBufferSize(instance) + 1);
    if (created != QelFileCode::kOk) {
        if (made != nullptr) QELFile_destroy(made);
        made = nullptr;
        QcoInst_SetLastError(instance, created);
        QcoInst_SetLastClientError(instance, 0);
        QcoStoreLaunchFileAccepted(instance, 0);
    } else {
        QcoStoreLaunchFileAccepted(instance, 1);
    }
    QcoInst_FreeLaunchBuffer(instance);
    QcoSess_SetLaunchFileHandle(instance, made);
    load.parsed = made;
    load.parsedHere = made != nullptr;
}

// Launch data held in memory: the new text becomes the instance's raw launch data, parsed with mode 1.
QcoStatus AdoptNewConfigurationText(QcoInstance instance, std::uint32_t mode, const std::string& text,
                                    ConfigurationLoad& load) {
    QcoStatus status =
        QcoLaunchFile_AppendToBuffer(instance, text.data(), static_cast<std::uint32_t>(text.size()), nullptr);
    if (status != QcoCode::kOk) return status;
    if (mode == 1)
        ParseHeldText(instance, load);
    else
        load.parsed = InstanceFile(instance);
    std::uint32_t recorded = 0;
    if (QcoInst_PeekLastError(instance, &recorded) == QcoCode::kOk && recorded != 0) status = recorded;
    return status;
}

// Launch data on disk: the new text is parsed apart, for this load only.
QcoStatus ParseNewConfigurationApart(const std::string& text, ConfigurationLoad& load) {
    const std::uint32_t created =
        QELFile_create(&load.temporary, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
    if (created != QelFileCode::kOk) {
        if (load.temporary != nullptr) QELFile_destroy(load.temporary);
        load.temporary = nullptr;
        return created;
    }
    load.parsed = load.temporary;
    return QcoCode::kOk;
}

// Without a parsed launch file the configuration is built over a text of the overrides alone.
QcoStatus ParseNewConfiguration(QcoInstance instance, std::uint32_t mode, const OverrideList* overrides,
                                ConfigurationLoad& load) {
    std::string text;
    QcoStatus status = BuildNewConfigurationText(overrides, text);
    if (status == QcoCode::kOk) {
        status = QcoInst_IsLaunchFileInMemory(instance) ? AdoptNewConfigurationText(instance, mode, text, load)
                                                        : ParseNewConfigurationApart(text, load);
    }
    Wipe(text);
    return status;
}

// The session's configuration manager over the parsed file, when it has none; a failure destroys what this load
// parsed into the session.
QcoStatus MakeConfigurationManager(QcoInstance instance, ConfigurationLoad& load) {
    if (load.parsed == nullptr || QcoSess_GetConfigManager(instance) != nullptr) return QcoCode::kOk;
    ConfigurationHandle manager = nullptr;
    const QcoStatus status = ConfigurationManager_new(&manager, load.parsed);
    if (status == QcoCode::kOk) {
        QcoSess_SetConfigManager(instance, manager);
    } else if (load.parsedHere) {
        QELFile_destroy(load.parsed);
        QcoSess_SetLaunchFileHandle(instance, nullptr);
        QcoStoreLaunchFileAccepted(instance, 0);
    }
    return status;
}

// The overrides as the "Server" section's settings, where a launch file is in play, and the trust evidence.
void ApplyOverridesAndEvidence(QcoInstance instance, ConfigurationHandle manager, const OverrideList* overrides,
                               const ConfigurationLoad& load) {
    if (load.hadFile || load.parsedHere) {
        for (std::uint32_t i = 0; i < OverrideList_GetCount(overrides); ++i) {
            ConfigurationManager_SetString(manager, "Server", OverrideList_GetName(overrides, i),
                                           OverrideList_GetValueAt(overrides, i));
        }
        const char* url = QcoInst_GetLaunchFileUrl(instance);
        if (url != nullptr && *url != '\0') ConfigurationManager_SetTrustEvidence(manager, L"QELFileSourceURL", url);
    }
    if (char* self = GetControlModulePathAlloc()) {
        ConfigurationManager_SetTrustEvidence(manager, L"LauncherUrl", self);
        QcoMem_Free(self);
    }
    ConfigurationManager_SetTrustEvidence(manager, L"Launcher", "QCO");
    DropCacheOf(manager);
}

}  // namespace

QcoStatus LoadLaunchConfiguration(QcoInstance instance, std::uint32_t mode) {
    const char* appsrv = QcoInst_GetAppsrvIniPath(instance);
    const char* module = QcoInst_GetModuleIniPath(instance);
    if (appsrv == nullptr || *appsrv == '\0' || module == nullptr || *module == '\0') {
        ::OutputDebugStringA("pszAppsrvINI OR pszModuleINI NULL");
        return QcoCode::kIniPathsMissing;
    }
    ConfigurationLoad load;
    load.parsed = InstanceFile(instance);
    load.hadFile = load.parsed != nullptr;
    if (!load.hadFile) DestroySessionConfiguration(instance);
    SetConfigurationFolders(module, appsrv);

    OverrideList* overrides = nullptr;
    QcoStatus status = BuildCleanOverrides(instance, &overrides);
    if (status != QcoCode::kOk) return status;
    if (!load.hadFile) status = ParseNewConfiguration(instance, mode, overrides, load);
    if (status == QcoCode::kOk) status = MakeConfigurationManager(instance, load);

    auto manager = static_cast<ConfigurationHandle>(QcoSess_GetConfigManager(instance));
    if (status == QcoCode::kOk && manager != nullptr) ApplyOverridesAndEvidence(instance, manager, overrides, load);
    if (load.temporary != nullptr) QELFile_destroy(load.temporary);
    OverrideList_Free(overrides);
    return status;
}

void* EnsureLaunchConfiguration(QcoInstance instance) {
    if (QcoSess_GetConfigManager(instance) == nullptr) LoadLaunchConfiguration(instance, 1);
    return QcoSess_GetConfigManager(instance);
}

std::uint32_t Config_GetStringSizeCached(QcoInstance instance, const char* section, const char* key,
                                         const char* fallback) {
    auto manager = static_cast<ConfigurationHandle>(EnsureLaunchConfiguration(instance));
    DropCache();
    if (manager == nullptr) return 0;
    char value[kConfigValueChars] = {};
    const std::uint32_t length =
        ConfigurationManager_GetString(manager, section, key, fallback != nullptr ? fallback : "", value, sizeof value);
    if (length == kSetKeepReadFailed) return 0;
    {
        const SrwExclusiveHold lock(g_cacheLock);
        g_cache.size = length + 1;
        if (length > 0) {
            std::memcpy(g_cache.value, value, sizeof value);
            g_cache.configuration = manager;
            CopyBounded(g_cache.key, key);
            CopyBounded(g_cache.section, section);
            CopyBounded(g_cache.fallback, fallback);
            g_cache.valid = true;
        }
    }
    ::SecureZeroMemory(value, sizeof value);
    return length + 1;
}

std::uint32_t Config_GetStringCached(QcoInstance instance, const char* section, const char* key, const char* fallback,
                                     char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    auto manager = static_cast<ConfigurationHandle>(QcoSess_GetConfigManager(instance));
    {
        const SrwExclusiveHold lock(g_cacheLock);
        if (g_cache.valid && manager != nullptr && g_cache.configuration == manager && Matches(g_cache.key, key) &&
            Matches(g_cache.section, section) && Matches(g_cache.fallback, fallback)) {
            FormatBounded(std::span<char>(buffer, size), "%s", g_cache.value);
            return static_cast<std::uint32_t>(std::strlen(buffer));
        }
        g_cache.valid = false;
    }
    manager = static_cast<ConfigurationHandle>(EnsureLaunchConfiguration(instance));
    if (manager == nullptr) return 0;
    const std::uint32_t length =
        ConfigurationManager_GetString(manager, section, key, fallback != nullptr ? fallback : "", buffer, size);
    return length == kSetKeepReadFailed ? 0 : length;
}

std::uint32_t ReadLaunchIniString(QcoInstance instance, const char* section, const char* key, const char* fallback,
                                  const char* path, char** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (UsesInMemoryLaunchData(instance, path) != 0) {
        if (InstanceFile(instance) == nullptr) return 0;
        return GetLaunchFileStringAlloc(instance, section, key, fallback, out);
    }
    const std::uint32_t size = Config_GetStringSizeCached(instance, section, key, "");
    char defaultValue[kConfigValueChars] = {};
    std::uint32_t needed = 0;
    bool fromConfiguration = size > 1;
    bool fromDefaults = false;
    if (fromConfiguration) {
        needed = size;
    } else if (path != nullptr && IniDefaults_Lookup(section, key, defaultValue, sizeof defaultValue, path) > 0) {
        fromDefaults = true;
        needed = static_cast<std::uint32_t>(std::strlen(defaultValue) + 1);
    } else {
        needed = static_cast<std::uint32_t>(std::strlen(fallback != nullptr ? fallback : "") + 1);
    }
    auto* text = static_cast<char*>(QcoMem_Calloc(needed));
    if (text == nullptr) return 0;
    if (fromConfiguration) {
        Config_GetStringCached(instance, section, key, "", text, needed);
    } else {
        FormatBounded(std::span<char>(text, needed), "%s",
                      fromDefaults ? defaultValue : (fallback != nullptr ? fallback : ""));
    }
    *out = text;
    return static_cast<std::uint32_t>(std::strlen(text));
}

namespace {

// The first non-empty source of a launch setting (the stores, the launch data, the configuration, the default),
// into `out`, cut to its size. A setting may be a password: the working copy is wiped.
void LaunchSettingInto(QcoInstance instance, const char* key, const char* fallback, std::span<char> out) {
    char value[kConfigValueChars] = {};
    const bool found =
        (QcoProp_GetString(QcoInst_GetProps(instance), key, value, sizeof value, kPropForced) >= 0 &&
         value[0] != '\0') ||
        (QcoProp_GetString(QcoInst_GetRuntimeProps(instance), key, value, sizeof value, kPropForced) >= 0 &&
         value[0] != '\0') ||
        (GetLaunchFileString(instance, key, value, sizeof value) == QcoCode::kOk && value[0] != '\0') ||
        Config_GetStringCached(instance, kClientSection, key, fallback, value, sizeof value) > 0;
    FormatBounded(out, "%s", found ? value : (fallback != nullptr ? fallback : ""));
    ::SecureZeroMemory(value, sizeof value);
}

// The setting as a text, for the readers of numbers and booleans.
std::string LaunchSetting(QcoInstance instance, const char* key, const char* fallback) {
    char value[kConfigValueChars] = {};
    LaunchSettingInto(instance, key, fallback, std::span<char>(value));
    return value;
}

}  // namespace

QcoStatus GetLaunchSettingBool(QcoInstance instance, const char* key, std::uint32_t fallback, std::uint32_t* out) {
    if (out == nullptr) return QcoCode::kOk;
    const std::string text = LaunchSetting(instance, key, fallback != 0 ? "TRUE" : "FALSE");
    ParseBoolText(text.c_str(), out);
    return QcoCode::kOk;
}

QcoStatus GetLaunchSettingInt(QcoInstance instance, const char* key, std::int32_t fallback, std::int32_t* out) {
    if (out == nullptr) return QcoCode::kOk;
    char text[16] = {};
    FormatBounded(std::span<char>(text), "%d", fallback);
    *out = std::atoi(LaunchSetting(instance, key, text).c_str());
    return QcoCode::kOk;
}

QcoStatus GetLaunchSettingLong(QcoInstance instance, const char* key, std::uint32_t fallback, std::uint32_t* out) {
    if (out == nullptr) return QcoCode::kOk;
    char text[16] = {};
    FormatBounded(std::span<char>(text), "%ld", static_cast<long>(fallback));
    *out = static_cast<std::uint32_t>(std::atol(LaunchSetting(instance, key, text).c_str()));
    return QcoCode::kOk;
}

QcoStatus GetLaunchSettingShort(QcoInstance instance, const char* key, std::int16_t fallback, std::int16_t* out) {
    if (out == nullptr) return QcoCode::kOk;
    std::int32_t value = 0;
    GetLaunchSettingInt(instance, key, fallback, &value);
    *out = static_cast<std::int16_t>(value & 0xFFFF);
    return QcoCode::kOk;
}

QcoStatus GetLaunchSettingString(QcoInstance instance, const char* key, const char* fallback, char* buffer,
                                 std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kOk;
    LaunchSettingInto(instance, key, fallback, std::span<char>(buffer, size));
    return QcoCode::kOk;
}

QcoStatus GetLaunchSettingSize(QcoInstance instance, const char* key, const char* fallback, std::uint32_t* size) {
    if (size == nullptr) return 1;
    std::uint32_t length = 0;
    if (QcoProp_GetValueLength(QcoInst_GetProps(instance), key, &length) == 0 && length > 0) {
        *size = length;
    } else if (GetLaunchFileStringSize(instance, key, &length) == QcoCode::kOk && length > 0) {
        *size = length;
    } else if (const char* appsrv = QcoInst_GetAppsrvIniPath(instance); appsrv != nullptr && *appsrv != '\0') {
        *size = Config_GetStringSizeCached(instance, kClientSection, key, fallback);
    } else {
        *size = static_cast<std::uint32_t>(std::strlen(fallback != nullptr ? fallback : "") + 1);
    }
    return *size == 0 ? 1 : QcoCode::kOk;
}
