#include "runtime/settings/Settings.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "imports/qelfile.h"
#include "runtime/CodePage.h"
#include "runtime/Format.h"
#include "runtime/SecMem.h"
#include "runtime/SessionInfo.h"
#include "runtime/services/LockService.h"

const SettingsApi* g_settingsApi = nullptr;

namespace {

constexpr char kLongCommandLineKey[] = "LongCommandLine";
constexpr unsigned kLongCommandLineParts = 1000;
constexpr std::size_t kPartNumberChars = 8;  // room for the part's number after the key
constexpr wchar_t kAbsenceMarker = 0xFFFE;
constexpr wchar_t kLauncherEvidence[] = L"Launcher";
constexpr std::uint32_t kReadFailed = 0xFFFFFFFF;

// The layer's process-wide state; every field but the lock is changed only while the lock is held.
struct SettingsState {
    void* volatile lock = nullptr;
    ConfigurationHandle configuration = nullptr;
    QelFileHandle launchFile = nullptr;
    std::int32_t loadCount = 0;
    std::uintptr_t context = 0;
};
SettingsState g_state;

// Makes the settings lock when there is none; true when this call made it. Two first callers may race: the
// loser's lock is destroyed, so all threads share one.
bool EnsureLock() {
    if (g_state.lock != nullptr) return false;
    void* lock = nullptr;
    if (VlmSnc_GetApi()->CreateLock(&lock) != VlmSncCode::kOk || lock == nullptr) return false;
    if (::InterlockedCompareExchangePointer(const_cast<void**>(&g_state.lock), lock, nullptr) != nullptr) {
        VlmSnc_GetApi()->DestroyLock(lock);
        return false;
    }
    return true;
}

// Holds the settings lock for one library call or one change of the state.
class SettingsLock {
public:
    SettingsLock() : lock_((EnsureLock(), g_state.lock)) { VlmSnc_GetApi()->Enter(lock_, 1); }
    ~SettingsLock() { VlmSnc_GetApi()->Leave(lock_); }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

private:
    void* lock_;
};

void DestroyLoaded() {
    ConfigurationManager_destroy(&g_state.configuration);
    if (g_state.launchFile != nullptr) QELFile_destroy(g_state.launchFile);
    g_state.launchFile = nullptr;
}

// Copies what fits (size - 1 characters) and terminates; returns the characters copied.
std::uint32_t CopyCut(const char* text, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const std::size_t length = ::strnlen(text != nullptr ? text : "", size - 1);
    std::memcpy(buffer, text != nullptr ? text : "", length);
    buffer[length] = '\0';
    return static_cast<std::uint32_t>(length);
}

std::uint32_t CopyCutWide(const wchar_t* text, wchar_t* buffer, std::uint32_t size) {
    const std::size_t length = ::wcsnlen(text != nullptr ? text : L"", size - 1);
    std::wmemcpy(buffer, text != nullptr ? text : L"", length);
    buffer[length] = L'\0';
    return static_cast<std::uint32_t>(length);
}

// Copies UTF-8 text cut to size - 1 bytes without splitting a sequence; returns the bytes copied.
std::int32_t CopyUtf8Cut(const char* text, char* buffer, std::int32_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = ::strlen(text);
    if (length > static_cast<std::size_t>(size - 1)) {
        length = static_cast<std::size_t>(size - 1);
        // Back off to the lead byte of a sequence that the cut would split.
        std::size_t lead = length;
        while (lead > 0 && (bytes[lead] & 0xC0) == 0x80) --lead;
        length = lead;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<std::int32_t>(length);
}

// The caller's default in UTF-16, at most the layer's work size.
struct WideDefault {
    WideDefault(UINT codePage, const char* text) {
        if (Cp_MultiByteToWide(codePage, text != nullptr ? text : "", -1, chars, kSettingsValueChars) <= 0) {
            chars[0] = L'\0';
        }
    }
    wchar_t chars[kSettingsValueChars] = {};
};

}  // namespace

std::uint32_t Settings_Init() { return 0; }

std::uint32_t Settings_SetContext(std::uintptr_t context) {
    g_state.context = context;
    return 0;
}

std::uint32_t Settings_GetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 std::uint32_t size) {
    {
        const SettingsLock lock;
        if (g_state.configuration != nullptr) {
            return ConfigurationManager_GetString(g_state.configuration, section, key, defaultValue, buffer, size);
        }
    }
    CopyCut(defaultValue, buffer, size);
    return size;
}

std::int32_t Settings_GetInt(const char* section, const char* key, std::int32_t defaultValue) {
    const SettingsLock lock;
    if (g_state.configuration == nullptr) return defaultValue;
    return ConfigurationManager_GetInt(g_state.configuration, section, key, defaultValue);
}

std::int32_t Settings_GetIntDirect(const char* section, const char* key, std::int32_t defaultValue) {
    const SettingsLock lock;
    return ConfigurationManager_GetInt(g_state.configuration, section, key, defaultValue);
}

BOOL Settings_GetBool(const char* section, const char* key, BOOL defaultValue) {
    const SettingsLock lock;
    if (g_state.configuration == nullptr) return defaultValue;
    return ConfigurationManager_GetBool(g_state.configuration, section, key, defaultValue);
}

std::uint32_t Settings_Release() {
    const SettingsLock lock;
    --g_state.loadCount;
    if (g_state.loadCount <= 0) DestroyLoaded();
    return 0;
}

std::uint32_t Settings_Serialize(void** data, std::size_t* size) {
    const SettingsLock lock;
    return ConfigurationManager_Serialize(g_state.configuration, data, size);
}

std::uint32_t Settings_Deserialize(const void* data, std::uint32_t size) {
    const SettingsLock lock;
    DestroyLoaded();
    ++g_state.loadCount;
    return ConfigurationManager_Deserialize(&g_state.configuration, data, size);
}

std::uint32_t Settings_FreeSerializeData(void* data, std::size_t size) {
    const SettingsLock lock;
    return ConfigurationManager_FreeSerializeData(data, size);
}

std::uint32_t Settings_SetString(const char* section, const char* key, const char* value) {
    const SettingsLock lock;
    return ConfigurationManager_SetString(g_state.configuration, section, key, value);
}

std::uint32_t Settings_SetTrustEvidence(const wchar_t* name, const char* value) {
    const SettingsLock lock;
    ConfigurationManager_SetTrustEvidence(g_state.configuration, name, value);
    return 0;
}

std::uint32_t Settings_AuthoriseConnection(const ConfigurationConnection* connection) {
    const SettingsLock lock;
    return ConfigurationManager_AuthoriseConnection(g_state.configuration, connection);
}

std::int64_t Settings_GetInt64(const char* section, const char* key, std::int64_t defaultValue) {
    char value[kSettingsValueChars] = {};
    {
        const SettingsLock lock;
        if (g_state.configuration == nullptr) return defaultValue;
        if (ConfigurationManager_GetString(g_state.configuration, section, key, "", value, sizeof(value)) == 0) {
            return defaultValue;
        }
    }
    return ::_atoi64(value);
}

std::int32_t Settings_GetStringUtf8(const char* section, const char* key, const char* defaultValue, char* buffer,
                                    std::int32_t size) {
    if (buffer == nullptr || size < 1) return 0;
    const WideDefault wideDefault(CP_UTF8, defaultValue);
    wchar_t value[kSettingsValueChars] = {};
    std::uint32_t result = 0;
    {
        const SettingsLock lock;
        result = ConfigurationManager_GetStringW(g_state.configuration, section, key, wideDefault.chars, value,
                                                 kSettingsValueChars);
    }
    if (result == kReadFailed) return CopyUtf8Cut(defaultValue != nullptr ? defaultValue : "", buffer, size);
    // A value that does not fit comes back cut to whole characters, with a count of 0.
    if (Cp_WideToMultiByte(CP_UTF8, value, -1, buffer, size) <= 0 &&
        std::memchr(buffer, 0, static_cast<std::size_t>(size)) == nullptr) {
        buffer[0] = '\0';
    }
    return static_cast<std::int32_t>(::strnlen(buffer, static_cast<std::size_t>(size)));
}

std::int32_t Settings_GetStringW(const char* section, const char* key, const char* defaultValue, wchar_t* buffer,
                                 std::int32_t size) {
    if (buffer == nullptr || size < 1) return 0;
    const WideDefault wideDefault(CP_ACP, defaultValue);
    std::uint32_t result = 0;
    {
        const SettingsLock lock;
        result = ConfigurationManager_GetStringW(g_state.configuration, section, key, wideDefault.chars, buffer,
                                                 static_cast<std::uint32_t>(size));
    }
    if (result == kReadFailed) {
        Cp_CopyWide(wideDefault.chars, -1, buffer, size);
        return Cp_TerminateWide(buffer, size);
    }
    return Cp_TerminateWide(buffer, 0);
}

std::uint32_t Settings_ServerSectionNameW(wchar_t* buffer, std::uint32_t size) {
    const SettingsLock lock;
    return ConfigurationManager_ServerSectionNameW(g_state.configuration, buffer, size);
}

std::uint32_t Settings_SetStringW(const char* section, const char* key, const wchar_t* value) {
    const SettingsLock lock;
    return ConfigurationManager_SetStringW(g_state.configuration, section, key, value);
}

std::uint32_t Settings_GetLongCommandLine(const char* section, const wchar_t* defaultValue, wchar_t* buffer,
                                          std::uint32_t size) {
    return Settings_GetLongCommandLineFrom(section, defaultValue, buffer, size, nullptr);
}

std::uint32_t Settings_GetLongCommandLineFrom(const char* section, const wchar_t* defaultValue, wchar_t* buffer,
                                              std::uint32_t size, ConfigurationHandle configuration) {
    if (buffer == nullptr || size < 1) return 0;
    const SettingsLock lock;
    // The running length is what was copied, so that a cut default is not reported whole.
    std::uint32_t length = CopyCutWide(defaultValue, buffer, size);
    if (configuration == nullptr) configuration = g_state.configuration;

    wchar_t part[kSettingsValueChars] = {};
    const wchar_t absent[] = {kAbsenceMarker, L'\0'};
    const std::uint32_t first =
        ConfigurationManager_GetStringW(configuration, section, kLongCommandLineKey, absent, part, kSettingsValueChars);
    if (first < 1 || first >= kSettingsValueChars || part[0] == kAbsenceMarker || first >= size) return length;
    std::wmemcpy(buffer, part, first + 1);
    length = first;

    for (unsigned n = 0; n < kLongCommandLineParts; ++n) {
        char key[sizeof(kLongCommandLineKey) + kPartNumberChars] = {};
        FormatBounded(key, "%s%03u", kLongCommandLineKey, n);
        const std::uint32_t count =
            ConfigurationManager_GetStringW(configuration, section, key, L"", part, kSettingsValueChars);
        if (count < 1 || count >= kSettingsValueChars || length + count >= size) break;
        std::wmemcpy(buffer + length, part, count + 1);
        length += count;
    }
    return length;
}

std::uint32_t Settings_GetPrecedenceAndQelSetting(const char* section, const char* key, std::uint32_t* precedence,
                                                  ConfigurationQelSetting* setting) {
    const SettingsLock lock;
    if (g_state.configuration == nullptr) return 0;
    return ConfigurationManager_GetPrecedenceAndQelSetting(g_state.configuration, section, key, precedence, setting);
}

std::uint32_t Settings_CreateLock() { return EnsureLock() ? 1 : 0; }

namespace {
constexpr SettingsApi kSettingsTable = {
    Settings_Init,
    Settings_SetContext,
    Settings_GetString,
    Settings_GetInt,
    Settings_GetIntDirect,
    Settings_GetBool,
    Settings_Release,
    Settings_Serialize,
    Settings_Deserialize,
    Settings_FreeSerializeData,
    Settings_SetString,
    Settings_SetTrustEvidence,
    Settings_AuthoriseConnection,
    Settings_GetInt64,
    Settings_GetStringUtf8,
    Settings_GetStringW,
    Settings_ServerSectionNameW,
    Settings_SetStringW,
    Settings_GetLongCommandLine,
    Settings_GetPrecedenceAndQelSetting,
    Settings_CreateLock,
};

constexpr QelFileSecretStore kProcessStore = {
    sizeof(QelFileSecretStore), SecMem_ProtectCopy, SecMem_Unlock, SecMem_Lock, SecMem_Adopt, SecMem_Free,
};

// Makes the configuration over a freshly loaded launch file; on failure nothing stays loaded. Runs under the lock.
std::uint32_t AdoptLaunchFile(QelFileHandle file, const char* serverSection, const char* launcher) {
    if (serverSection != nullptr) {
        const std::uint32_t status = QELFile_SetServerSectionNameA(file, serverSection);
        if (status != QelFileCode::kOk) {
            QELFile_destroy(file);
            return status;
        }
    }
    const std::uint32_t status = ConfigurationManager_new(&g_state.configuration, file);
    if (status != SetKeepCode::kOk) {
        QELFile_destroy(file);
        g_state.configuration = nullptr;
        return status;
    }
    g_state.launchFile = file;
    ConfigurationManager_SetTrustEvidence(g_state.configuration, kLauncherEvidence, launcher);
    ++g_state.loadCount;
    return 0;
}

// The folders go to the library before the load; the lock is made first when it is missing, so that even the
// first load of the process gets them.
void SetFolders(const char* configurationFolder, const wchar_t* iniFolder) {
    const SettingsLock lock;
    ConfigurationManager_SetConfigurationDirectory(configurationFolder, iniFolder);
}
}  // namespace

std::uint32_t Settings_GetApi(const SettingsApi** table) {
    // The launch-file library keeps its secrets in the process's store from now on, so that the launch code can
    // unlock the blobs it enumerates.
    QELFile_SetSecretStore(&kProcessStore);
    if (table != nullptr) *table = &kSettingsTable;
    return 0;
}

std::uint32_t Settings_ReleaseApi() { return 0; }

std::uint32_t Settings_LoadFile(const char* path, const char* serverSection, const char* configurationFolder,
                                const wchar_t* iniFolder) {
    SetFolders(configurationFolder, iniFolder);
    const char* launcher = IsQelFileFromKestrin(path, nullptr) ? "Kestrin" : "QELFile";
    const SettingsLock lock;
    DestroyLoaded();
    QelFileHandle file = nullptr;
    const std::uint32_t status = QELFile_load(&file, path);
    if (status != QelFileCode::kOk) return status;
    return AdoptLaunchFile(file, serverSection, launcher);
}

std::uint32_t Settings_LoadText(const char* text, const char* serverSection, const char* configurationFolder,
                                const wchar_t* iniFolder) {
    SetFolders(configurationFolder, iniFolder);
    const SettingsLock lock;
    DestroyLoaded();
    const std::size_t length = text != nullptr ? ::strnlen(text, kSettingsMaxLaunchText) : 0;
    QelFileHandle file = nullptr;
    const std::uint32_t status = QELFile_loadEx(&file, text, static_cast<std::uint32_t>(length + 1));
    if (status != QelFileCode::kOk) return status;
    return AdoptLaunchFile(file, serverSection, "QELFile");
}

std::uint32_t Settings_ServerSectionName(char* buffer, std::uint32_t size) {
    const SettingsLock lock;
    return ConfigurationManager_ServerSectionName(g_state.configuration, buffer, size);
}

std::uint32_t Settings_SetConfigurationDirectory(const char* configurationFolder, const wchar_t* iniFolder) {
    const SettingsLock lock;
    return ConfigurationManager_SetConfigurationDirectory(configurationFolder, iniFolder);
}

BOOL Settings_ReadBool(const char* section, const char* key, BOOL defaultValue) {
    const SettingsLock lock;
    return ConfigurationManager_GetBool(g_state.configuration, section, key, defaultValue);
}

std::int32_t Settings_ReadInt(const char* section, const char* key, std::int32_t defaultValue) {
    const SettingsLock lock;
    return ConfigurationManager_GetInt(g_state.configuration, section, key, defaultValue);
}

std::uint32_t Settings_ReadString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                  std::uint32_t size) {
    const SettingsLock lock;
    return ConfigurationManager_GetString(g_state.configuration, section, key, defaultValue, buffer, size);
}
