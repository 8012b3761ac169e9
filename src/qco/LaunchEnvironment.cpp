#include "qco/LaunchEnvironment.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "env/client/InstalledClient.h"
#include "imports/vlmmui.h"
#include "qco/ConnectionFile.h"
#include "qco/PropStoreApi.h"
#include "qco/PropertyTable.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "qco/QcoTimer.h"
#include "qco/platform/FileVersion.h"
#include "qco/platform/LaunchFile.h"
#include "qco/platform/TokenTable.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/SessionInfo.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint32_t kPathSize = 261;
// A client name is cut to this many characters.
constexpr std::uint32_t kClientNameChars = 20;
// The smallest buffer that the default client name is written into.
constexpr std::uint32_t kDefaultClientNameBuffer = 18;
// The room for one value, or a section's list of keys, read from a launch file.
constexpr std::size_t kProfileTextChars = 32768;
constexpr char kViewerExe[] = "qdqel32.exe";
constexpr char kLauncherExe[] = "zovozi32.exe";
constexpr char kClientKey[] = "Software\\Velmora\\QEL Client";
constexpr const char* kPassThroughKeys[] = {
    "SOFTWARE\\Velmora\\QEL Client\\PASS THROUGH",  "SOFTWARE\\Velmora\\QEL-Klient\\PASS THROUGH",
    "SOFTWARE\\Velmora\\QEL-Client\\PASS THROUGH",  "SOFTWARE\\Velmora\\Client QEL\\PASS THROUGH",
    "SOFTWARE\\Velmora\\Cliente QEL\\PASS THROUGH",
};

// Copies `text` whole into the buffer, or reports that it does not fit.
bool CopyWhole(const std::string& text, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || text.size() + 1 > size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

// A folder plus a file name in the caller's buffer: 41 when it does not fit.
QcoStatus FolderFile(const char* exeName, char* buffer, std::uint32_t size) {
    char folder[kPathSize];
    if (const QcoStatus found = FindEngineFolder(folder, sizeof folder); found != QcoCode::kOk) return found;
    return CopyWhole(WithSeparator(folder) + exeName, buffer, size) ? QcoCode::kOk : QcoCode::kBufferTooSmall;
}

// The INI file of `name` in the data folder when it is there, else in the engine folder.
QcoStatus IniPath(QcoInstance instance, const char* name, char* buffer, std::uint32_t size) {
    const char* data = QcoInst_GetDataFolder(instance);
    if (data != nullptr) {
        if (std::strlen(data) + 2 + std::strlen(name) > size) return QcoCode::kBufferTooSmall;
        const std::string path = WithSeparator(data) + name;
        BOOL exists = FALSE;
        if (QcoLaunchFile_Exists(path.c_str(), &exists) == QcoCode::kOk && exists) {
            CopyWhole(path, buffer, size);
            return QcoCode::kOk;
        }
    }
    const char* engine = QcoInst_GetEngineDir(instance);
    if (engine == nullptr) return data == nullptr ? QcoCode::kBadArgument : QcoCode::kFolderUnknown;
    if (std::strlen(engine) + 2 + std::strlen(name) > size) return QcoCode::kBufferTooSmall;
    CopyWhole(WithSeparator(engine) + name, buffer, size);
    return QcoCode::kOk;
}

bool ReadDword(HKEY root, const char* key, const char* value, DWORD* out) {
    DWORD size = sizeof *out;
    DWORD type = 0;
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    UniqueKey owner(opened);
    return ::RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

}  // namespace

std::uint32_t LaunchEnv_GlobalInit(const char* moduleFileName) {
    HMODULE module = ::GetModuleHandleA(moduleFileName);
    if (module == nullptr) return 0;
    QcoTimer_ModuleInit(module);
    HINSTANCE localised = VLMMUI_GetResourceHandleA(module, 0, 0);
    LaunchEnv_SetModules(module, localised != nullptr ? localised : module);
    TokenTable_Init();
    return 1;
}

void LaunchEnv_GlobalTerm() {
    TokenTable_Term();
    QcoTimer_ModuleTerm();
    LaunchEnv_SetModules(nullptr, nullptr);
}

QcoStatus GetEngineExePath(char* buffer, std::uint32_t size) { return FolderFile(kViewerExe, buffer, size); }

QcoStatus GetLauncherExePath(char* buffer, std::uint32_t size) { return FolderFile(kLauncherExe, buffer, size); }

QcoStatus GetEngineDisplayFolder(char* buffer, std::uint32_t size) {
    char folder[kPathSize];
    if (const QcoStatus found = FindEngineFolder(folder, sizeof folder); found != QcoCode::kOk) return found;
    if (!(std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' && folder[2] == '\\'))
        return QcoCode::kBadArgument;
    std::string shown(folder, 3);
    std::string path(folder, 3);
    bool whole = true;
    for (const char* part = folder + 3; *part != 0;) {
        const char* end = std::strchr(part, '\\');
        if (end == nullptr) break;
        path.append(part, end);
        SHFILEINFOA info{};
        if (::SHGetFileInfoA(path.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME) == 0) {
            whole = false;
            break;
        }
        shown += std::string(info.szDisplayName) + "\\";
        path += '\\';
        part = end + 1;
    }
    return CopyWhole(whole ? shown : std::string(folder), buffer, size) ? QcoCode::kOk : QcoCode::kBufferTooSmall;
}

std::uint32_t GetUserDataFolder(char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    // Read once for the process, by whichever control's thread comes first; the others wait for it.
    static const std::string appData = [] {
        char text[kPathSize] = {};
        const DWORD length = ::GetEnvironmentVariableA("APPDATA", text, sizeof text);
        return length == 0 || length >= sizeof text ? std::string() : std::string(text, length);
    }();
    if (appData.empty()) return 0;
    std::string folder = appData;
    if (folder.size() > size - 1) folder.resize(size - 1);
    folder = WithSeparator(folder) + "QELClient";
    if (!CopyWhole(folder, buffer, size)) return 0;
    if (::GetFileAttributesA(buffer) == INVALID_FILE_ATTRIBUTES) ::CreateDirectoryA(buffer, nullptr);
    const DWORD attributes = ::GetFileAttributesA(buffer);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
}

QcoStatus GetAppsrvIniPath(QcoInstance instance, char* buffer, std::uint32_t size) {
    if (buffer == nullptr) return QcoCode::kBadArgument;
    return IniPath(instance, "APPSRV.INI", buffer, size);
}

QcoStatus GetQdclientIniPath(QcoInstance instance, char* buffer, std::uint32_t size) {
    if (buffer == nullptr) return QcoCode::kBadArgument;
    return IniPath(instance, "QDCLIENT.INI", buffer, size);
}

QcoStatus GetWorkingFolder(char* buffer, std::uint32_t size) {
    const DWORD length = ::GetCurrentDirectoryA(size, buffer);
    return length == 0 || length >= size ? QcoCode::kBufferTooSmall : QcoCode::kOk;
}

QcoStatus SetWorkingFolder(const char* path) {
    return path != nullptr && ::SetCurrentDirectoryA(path) != 0 ? QcoCode::kOk : QcoCode::kBadArgument;
}

namespace {

// The value of a key in the launch data: the parsed launch file when there is one, else the launch file on disk;
// none when neither has it. 64 without launch data. The value may be a password, so it is read into a wiped text
// made at its full size.
QcoStatus ReadLaunchData(QcoInstance instance, const char* section, const char* key, WipedString* value) {
    if (QcoInst_GetLaunchFileHandle(instance) != nullptr && *QcoInst_GetLaunchFileHandle(instance) != nullptr) {
        const std::uint32_t size = ReadLaunchFileParameter(instance, section, key, "", nullptr, 0);
        if (size == 0) return QcoCode::kKeyAbsent;
        WipedString text(size);
        ReadLaunchFileParameter(instance, section, key, "", text.Data(), size);
        text.Truncate(size - 1);
        *value = std::move(text);
        return QcoCode::kOk;
    }
    const char* path = QcoInst_GetLaunchFilePath(instance);
    if (path == nullptr || *path == '\0') return QcoCode::kNoLaunchFile;
    WipedString text(kProfileTextChars);
    const char* iniKey = key != nullptr && *key != '\0' ? key : nullptr;
    const DWORD length =
        ::GetPrivateProfileStringA(section, iniKey, "", text.Data(), static_cast<DWORD>(text.Size()), path);
    if (length == 0) return QcoCode::kKeyAbsent;
    // Without a key the answer is the section's key names, each ended by a zero.
    text.Truncate(key == nullptr || *key == '\0' ? length + 1 : length);
    *value = std::move(text);
    return QcoCode::kOk;
}

// "Server" stands for the connection's own section.
QcoStatus ReadLaunchSetting(QcoInstance instance, const char* key, WipedString* value) {
    const char* entry = QcoInst_GetConnectionEntry(instance);
    if (entry != nullptr && *entry != '\0') {
        const bool parsed =
            QcoInst_GetLaunchFileHandle(instance) != nullptr && *QcoInst_GetLaunchFileHandle(instance) != nullptr;
        const QcoStatus status = ReadLaunchData(instance, parsed ? "Server" : entry, key, value);
        if (status == QcoCode::kOk || status == QcoCode::kNoLaunchFile) return status;
    }
    return ReadLaunchData(instance, "QDClient", key, value);
}

}  // namespace

QcoStatus GetDefaultAppServer(QcoInstance instance, char* buffer, std::uint32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    WipedString servers;
    const QcoStatus status = ReadLaunchData(instance, "ApplicationServers", "", &servers);
    if (status == QcoCode::kNoLaunchFile) return status;
    const char* first = servers.CStr();
    if (status != QcoCode::kOk || *first == '\0') return QcoCode::kEntryAbsent;
    FormatBounded(std::span<char>(buffer, size), "%s", first);
    return QcoCode::kOk;
}

QcoStatus GetLaunchFileString(QcoInstance instance, const char* key, char* buffer, std::uint32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    if (key == nullptr || buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    WipedString value;
    const QcoStatus status = ReadLaunchSetting(instance, key, &value);
    if (status != QcoCode::kOk) return status;
    FormatBounded(std::span<char>(buffer, size), "%s", value.CStr());
    return QcoCode::kOk;
}

QcoStatus GetLaunchFileStringSize(QcoInstance instance, const char* key, std::uint32_t* size) {
    if (key == nullptr || size == nullptr) return QcoCode::kBadArgument;
    WipedString value;
    const QcoStatus status = ReadLaunchSetting(instance, key, &value);
    if (status != QcoCode::kOk) return status;
    *size = static_cast<std::uint32_t>(value.Size() + 1);
    return QcoCode::kOk;
}

std::uint32_t IsPassThroughEnabled() {
    for (const char* key : kPassThroughKeys) {
        HKEY opened = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
        ::RegCloseKey(opened);
        DWORD value = 0;
        return ReadDword(HKEY_LOCAL_MACHINE, key, "PASS THROUGH", &value) && value != 0 ? 1 : 0;
    }
    return 0;
}

std::uint32_t QuerySessionClientNameW(wchar_t* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    std::uint32_t bytes = size * sizeof(wchar_t);
    return SessInfo_QueryClientNameW(buffer, &bytes) ? 1 : 0;
}

BOOL ReadRegistryClientNameW(wchar_t* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return FALSE;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\QEL Client", 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return FALSE;
    UniqueKey owner(opened);
    DWORD bytes = size * sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(opened, L"ClientName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ || bytes < sizeof(wchar_t))
        return FALSE;
    buffer[size - 1] = 0;
    return buffer[0] != 0 ? TRUE : FALSE;
}

QcoStatus ReadRegistryClientNameA(char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClientKey, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return QcoCode::kRegistryKeyMissing;
    UniqueKey owner(opened);
    DWORD bytes = size;
    if (::RegQueryValueExA(opened, "ClientName", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) !=
        ERROR_SUCCESS)
        return QcoCode::kRegistryValueMissing;
    buffer[size - 1] = 0;
    return QcoCode::kOk;
}

BOOL ResolveClientNameW(wchar_t* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return FALSE;
    if (SessInfo_InQelServerSession() && IsPassThroughEnabled() != 0 && QuerySessionClientNameW(buffer, size) != 0)
        return TRUE;
    if (ReadRegistryClientNameW(buffer, size)) return TRUE;
    DWORD length = size;
    return ::GetComputerNameW(buffer, &length);
}

BOOL GetClientNameW(wchar_t* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return FALSE;
    std::memset(buffer, 0, size * sizeof(wchar_t));
    if (!ResolveClientNameW(buffer, size)) return FALSE;
    buffer[size - 1] = 0;
    return TRUE;
}

QcoStatus GetClientNameA(char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    wchar_t wide[kClientNameChars + 1];
    buffer[0] = 0;
    if (!GetClientNameW(wide, kClientNameChars + 1)) return QcoCode::kBadArgument;
    if (::WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, static_cast<int>(size), nullptr, nullptr) == 0)
        buffer[0] = 0;
    buffer[size - 1] = 0;
    return QcoCode::kOk;
}

namespace {

// The client name as the instance defaults give it: the resolved name, else "Internet" and eight digits.
void DefaultClientName(char* buffer, std::uint32_t size) {
    wchar_t wide[kClientNameChars + 1];
    // A name the code page cannot hold travels as a token.
    if (GetClientNameW(wide, kClientNameChars + 1) && WideToAnsiToken(wide, buffer, size) != 0) return;
    FormatBounded(std::span<char>(buffer, size), "Internet%08lu",
                  static_cast<unsigned long>(::GetTickCount() & 0xFFFFFF));
}

}  // namespace

QcoStatus GetDefaultClientName(char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size < kDefaultClientNameBuffer) return QcoCode::kBufferTooSmall;
    DefaultClientName(buffer, size);
    if (size > kClientNameChars) buffer[kClientNameChars] = 0;
    return QcoCode::kOk;
}

std::uint32_t GetComputerNameText(char* buffer, std::uint32_t size) {
    DWORD length = size;
    return buffer != nullptr && ::GetComputerNameA(buffer, &length) ? 0 : 1;
}

QcoStatus GetInstalledClientVersion(char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    buffer[0] = 0;
    wchar_t version[260] = {};
    QueryInstalledClientVersionW(version, 260);
    if (::WideCharToMultiByte(CP_ACP, 0, version, -1, buffer, static_cast<int>(size), nullptr, nullptr) > 0)
        return QcoCode::kOk;
    // The engine's own file version answers when the installed client's cannot be had.
    char engine[260];
    if (const QcoStatus found = GetEngineExePath(engine, sizeof engine); found != QcoCode::kOk) return found;
    return WinIpc_GetFileVersionString(engine, "FileVersion", buffer, size);
}

QcoStatus GetClientIdString(const char** text) {
    // Made once, by whichever control asks first; every caller gets the same text, which nobody writes again.
    static const struct ClientId {
        char text[256] = {};
        ClientId() {
            char version[80];
            if (GetInstalledClientVersion(version, sizeof version) != QcoCode::kOk) std::strcpy(version, "26.10.0.12");
            FormatBounded(text, "%i-%i-%s-%s", 1, 3, version, "Velmora");
        }
    } id;
    if (text != nullptr) *text = id.text;
    return QcoCode::kOk;
}

std::uint32_t IsLaunchFileUtf8(const char* path) {
    if (path == nullptr) return 0;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    char line[1024];
    std::uint32_t utf8 = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strstr(line, "[Encoding]") == nullptr) continue;
        if (std::fgets(line, sizeof line, file) != nullptr && std::strstr(line, "InputEncoding") != nullptr) {
            for (char* c = line; *c != 0; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            utf8 = std::strstr(line, "UTF-8") != nullptr || std::strstr(line, "UTF8") != nullptr ? 1 : 0;
        }
        break;
    }
    std::fclose(file);
    return utf8;
}

QcoStatus InitLaunchDefaults(QcoInstance instance) {
    char text[kPathSize];
    std::uint32_t word = 0;
    if (QcoPropTab_LookupByName("Version", &word) == QcoCode::kOk)
        QcoProp_SetString(QcoInst_GetProps(instance), "Version", "2.18", qco::kTagText, kPropChecked);

    DefaultClientName(text, sizeof text);
    QcoPropApi_SetProp(instance, qco::PropName(qco::PropertyId::ClientName), text);

    if (FindEngineFolder(text, sizeof text) == QcoCode::kOk) QcoInst_SetEngineDir(instance, text);
    if (GetEngineDisplayFolder(text, sizeof text) == QcoCode::kOk) QcoSetClientPath(instance, text);
    if (GetUserDataFolder(text, sizeof text) == 1) QcoSetUserDataDir(instance, text);
    if (GetAppsrvIniPath(instance, text, sizeof text) == QcoCode::kOk) QcoInst_SetAppsrvIniPath(instance, text);

    const char* engine = QcoInst_GetEngineDir(instance);
    if (engine != nullptr && std::strlen(engine) + 2 + std::strlen("MODULE.INI") <= kPathSize)
        QcoSetModuleIniPath(instance, (WithSeparator(engine) + "MODULE.INI").c_str());
    else
        QCO_TRACE_INFO("no module settings path: %u", engine == nullptr ? 42u : 41u);

    if (GetQdclientIniPath(instance, text, sizeof text) == QcoCode::kOk) QcoSetQdclientIniPath(instance, text);
    if (engine != nullptr && std::strlen(engine) + std::strlen("QCOSCRPT.LOG") < kPathSize)
        QcoSetScriptLogPath(instance, (std::string(engine) + "QCOSCRPT.LOG").c_str());
    if (GetInstalledClientVersion(text, sizeof text) == QcoCode::kOk) QcoInst_SetClientVersion(instance, text);

    QcoStatus result = FindEngineFolder(text, sizeof text);
    if (result == QcoCode::kOk) {
        const std::string icon = WithSeparator(text) + kViewerExe;
        if (icon.size() < kPathSize) {
            QcoSetIconPath(instance, icon.c_str());
            QcoSetIconIndex(instance, 0);
        } else {
            result = QcoCode::kBufferTooSmall;
        }
    }
    QcoProp_SetString(QcoInst_GetRuntimeProps(instance), "Client-Type", "Internet", qco::kTagText, kPropChecked);
    QcoSetLogOptions(instance, 0);
    QcoSetLogFileName(instance, "QCO.LOG");
    QcoSetLogFlags(instance, 0x80000000);
    QcoSetLogClassMask(instance, 3);
    return result;
}
