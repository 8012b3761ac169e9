// The proxy preferences of Netscape and Mozilla: whether that browser handles ".htm" pages, where its installation's
// and the user's preference files are, and how their proxy lines become a configuration.
//
// The preference table lives for the whole process and is never reset: a value stays from one detection to the next
// until a file sets that preference again. Detection may run on several threads at once (several controls, the
// resolver's thread), so one lock guards the table: it is held while files fill it and while a configuration is
// made from it, and only local files are read under it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/OutOfMemory.h"
#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "runtime/Owners.h"
#include "runtime/net/ProxyCfgData.h"

// After the C++ headers: the multibyte headers define short macros that the standard library's templates use as names.
#include <windows.h>
#include <io.h>
#include <mbctype.h>
#include <mbstring.h>
#include <shlobj.h>

namespace {

constexpr std::size_t kPathSize = 261;
constexpr std::size_t kRegistryValueSize = 261;
constexpr std::size_t kLineSize = 256;
constexpr std::size_t kUserNameSize = 260;
constexpr DWORD kPlatformWin9x = 1;
constexpr DWORD kPlatformNt = 2;

enum class PrefKind { kInteger = 1, kText = 2, kBoolean = 3 };
enum class PrefState { kNotSeen, kDefault, kValue };

struct NetscapePref {
    const char* name;
    PrefKind kind;
    int defaultValue;  // integers and booleans; texts default to the empty text
    PrefState state;
    int value;
    char* text;  // owned, for a text seen with another value
};

NetscapePref NetscapePrefTable[] = {
    {"network.enablePad", PrefKind::kBoolean, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.hosts.socks_conf", PrefKind::kText, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.hosts.socks_server", PrefKind::kText, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.hosts.socks_serverport", PrefKind::kInteger, 1080, PrefState::kNotSeen, 0, nullptr},
    {"network.padPacURL", PrefKind::kText, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.autoconfig_url", PrefKind::kText, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.http", PrefKind::kText, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.http_port", PrefKind::kInteger, 80, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.no_proxies_on", PrefKind::kText, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.socks", PrefKind::kText, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.socks_port", PrefKind::kInteger, 1080, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.socks_version", PrefKind::kInteger, 5, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.ssl", PrefKind::kText, 0, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.ssl_port", PrefKind::kInteger, 443, PrefState::kNotSeen, 0, nullptr},
    {"network.proxy.type", PrefKind::kInteger, 3, PrefState::kNotSeen, 0, nullptr},
    {nullptr, PrefKind::kInteger, 0, PrefState::kNotSeen, 0, nullptr},
};

SRWLOCK g_prefTableLock = SRWLOCK_INIT;

constexpr const char* kBrowserNames[] = {"netscape", "netscp", "mozilla"};

NetscapePref* FindPref(const char* name) {
    for (NetscapePref* row = NetscapePrefTable; row->name != nullptr; ++row) {
        if (_stricmp(row->name, name) == 0) return row;
    }
    return nullptr;
}

// A text preference that holds a value of its own.
const char* PrefText(const char* name) {
    const NetscapePref* row = FindPref(name);
    return row->state == PrefState::kValue && row->text != nullptr && row->text[0] != '\0' ? row->text : nullptr;
}

// An integer preference; false when it was never seen.
bool PrefInt(const char* name, int* value) {
    const NetscapePref* row = FindPref(name);
    if (row->state == PrefState::kNotSeen) return false;
    *value = row->state == PrefState::kDefault ? row->defaultValue : row->value;
    return true;
}

std::uint16_t PrefPort(const char* name) {
    int port = 0;
    return PrefInt(name, &port) ? static_cast<std::uint16_t>(port) : 0;
}

// Joins with one backslash, cut to the 260 characters of the path buffers.
std::string Join(const std::string& left, const std::string& right) {
    std::string joined = left;
    if (joined.empty() || joined.back() != '\\') joined.push_back('\\');
    joined += right;
    if (joined.size() >= kPathSize) joined.resize(kPathSize - 1);
    return joined;
}

// Drops the last two path elements; a path with fewer backslashes keeps what is left.
std::string CutTwoLevels(std::string path) {
    for (int level = 0; level < 2; ++level) {
        const std::size_t slash = path.rfind('\\');
        if (slash == std::string::npos) break;
        path.resize(slash);
    }
    return path;
}

bool FolderExists(const std::string& path) { return _access(path.c_str(), 0) == 0; }

bool ReadDefaultValue(HKEY root, const std::string& keyName, char (&value)[kRegistryValueSize]) {
    UniqueKey key;
    if (RegOpenKeyExA(root, keyName.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = sizeof(value) - 1;
    std::memset(value, 0, sizeof(value));
    if (RegQueryValueExA(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    return value[0] != '\0';
}

std::string InstallFolder() {
    char folder[kPathSize - 1] = {};
    if (IsDefaultBrowserNetscape(folder, sizeof(folder)) == 1) return folder;
    if (const char* programFiles = std::getenv("ProgramFiles")) return Join(programFiles, "Netscape");
    if (const char* drive = std::getenv("SystemDrive")) return Join(Join(drive, "Program Files"), "Netscape");
    return Join("C:\\Program Files", "Netscape");
}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "r"); }

// A profile folder of the 6.x layouts: the file beside the first "*.slt" entry. True when the layout applies.
bool OpenInProfile(const char* layout, const char* fileName, std::FILE** stream) {
    char folder[kPathSize] = {};
    if (getUserAppDataPath(folder, layout) != 1) return false;
    WIN32_FIND_DATAA found{};
    const UniqueFind find(FindFirstFileA(Join(folder, "*.slt").c_str(), &found));
    if (!find) return false;
    *stream = OpenForReading(Join(Join(folder, found.cFileName), fileName));
    return true;
}

bool IsDelimiter(char c) { return std::strchr(" ()\",\n;", c) != nullptr && c != '\0'; }

void StorePref(NetscapePref* row, const std::string& value) {
    switch (row->kind) {
        case PrefKind::kInteger: {
            const int number = std::atoi(value.c_str());
            row->state = number == row->defaultValue ? PrefState::kDefault : PrefState::kValue;
            row->value = number;
            break;
        }
        case PrefKind::kBoolean: {
            int flag = -1;
            if (_stricmp(value.c_str(), "true") == 0) flag = 1;
            if (_stricmp(value.c_str(), "false") == 0) flag = 0;
            if (flag < 0) break;
            row->state = flag == row->defaultValue ? PrefState::kDefault : PrefState::kValue;
            row->value = flag;
            break;
        }
        case PrefKind::kText:
            std::free(row->text);
            row->text = nullptr;
            if (value.empty()) {
                row->state = PrefState::kDefault;
            } else {
                row->text = _strdup(value.c_str());
                row->state = row->text != nullptr ? PrefState::kValue : PrefState::kDefault;
            }
            break;
    }
}

void ParsePrefLine(const char* line) {
    const std::size_t prefRun = std::strspn(line, "pref");
    std::size_t run = 0;
    if (prefRun == 4) {
        run = 4;
    } else if (std::strspn(line, "user_pref") == 9) {
        run = 9;
    } else {
        return;
    }
    const char* cursor = line + run;
    while (*cursor != '\0' && IsDelimiter(*cursor)) ++cursor;
    const char* nameStart = cursor;
    while (*cursor != '\0' && !IsDelimiter(*cursor)) ++cursor;
    if (cursor == nameStart) return;
    const std::string name(nameStart, cursor);
    if (*cursor == '\0') return;  // a preference without a value
    ++cursor;

    while (*cursor == '\t' || *cursor == ' ' || *cursor == ',') ++cursor;
    std::string value;
    if (*cursor == '"') {
        const char* start = ++cursor;
        while (*cursor != '\0' && *cursor != '"' && *cursor != '\n') ++cursor;
        value.assign(start, cursor);
    } else {
        const char* start = cursor;
        while (*cursor != '\0' && std::strchr(" )\r\n", *cursor) == nullptr) ++cursor;
        if (cursor == start) return;  // a preference without a value
        value.assign(start, cursor);
    }
    if (NetscapePref* row = FindPref(name.c_str())) StorePref(row, value);
}

int IsDefaultBrowserNetscapeBody(char* folder, std::uint32_t size) {
    char identifier[kRegistryValueSize] = {};
    if (!ReadDefaultValue(HKEY_CLASSES_ROOT, ".htm", identifier)) return 0;
    char command[kRegistryValueSize] = {};
    if (!ReadDefaultValue(HKEY_CLASSES_ROOT, std::string(identifier) + "\\shell\\open\\command", command) &&
        !ReadDefaultValue(HKEY_CLASSES_ROOT, std::string(identifier) + "\\shell\\opennew\\command", command)) {
        return 0;
    }
    auto* text = reinterpret_cast<unsigned char*>(command);
    while (*text != '\0' && (_ismbcspace(*text) || *text == '"')) ++text;
    auto* exe = reinterpret_cast<unsigned char*>(std::strstr(reinterpret_cast<char*>(text), ".exe"));
    if (exe == nullptr) exe = reinterpret_cast<unsigned char*>(std::strstr(reinterpret_cast<char*>(text), ".EXE"));
    if (exe == nullptr || exe == text) return 0;
    *exe = '\0';

    unsigned char* slash = _mbsrchr(text, '\\');
    std::string baseName;
    std::string programFolder;
    if (slash == nullptr) {
        baseName = reinterpret_cast<char*>(text);
    } else {
        baseName = reinterpret_cast<char*>(slash + 1);
        programFolder = slash == text ? std::string("\\")
                                      : std::string(reinterpret_cast<char*>(text), reinterpret_cast<char*>(slash));
    }
    _mbslwr(reinterpret_cast<unsigned char*>(baseName.data()));
    bool match = false;
    for (const char* browser : kBrowserNames) match = match || baseName.find(browser) != std::string::npos;
    if (!match) return 0;
    if (folder != nullptr && size != 0) {
        const std::size_t length = std::min<std::size_t>(programFolder.size(), size - 1);
        std::memcpy(folder, programFolder.data(), length);
        folder[length] = '\0';
    }
    return 1;
}

}  // namespace

std::FILE* OpenNetscapePrefsFile(const char* fileName) {
    return OpenForReading(Join(Join(InstallFolder(), "defaults\\pref"), fileName));
}

std::FILE* OpenNetscapeUsersDefaultPrefsFile(const char* fileName) {
    return OpenForReading(Join(Join(CutTwoLevels(InstallFolder()), "Users\\default"), fileName));
}

std::FILE* OpenNetscapeUserPrefsFile(const char* fileName) {
    std::FILE* stream = nullptr;
    if (OpenInProfile("Mozilla\\Profiles\\default", fileName, &stream)) return stream;
    if (OpenInProfile("Mozilla\\Users50\\default", fileName, &stream)) return stream;

    char user[kUserNameSize] = {};
    DWORD userSize = sizeof(user);
    if (!GetUserNameA(user, &userSize)) return nullptr;
    const std::string install = InstallFolder();
    const std::string users = Join(CutTwoLevels(install), "Users\\");
    char current[kRegistryValueSize] = {};
    {
        UniqueKey key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\biff", 0, KEY_READ, key.Put()) ==
            ERROR_SUCCESS) {
            DWORD type = 0;
            DWORD size = sizeof(current) - 1;
            if (RegQueryValueExA(key.Get(), "CurrentUser", nullptr, &type, reinterpret_cast<BYTE*>(current), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ) {
                const std::size_t length = strnlen(current, sizeof(user) - 1);
                std::memcpy(user, current, length);
                user[length] = '\0';
            }
        }
    }
    if (user[0] != '\0') {
        const std::string path = Join(Join(users, user), fileName);
        WIN32_FIND_DATAA found{};
        const UniqueFind find(FindFirstFileA(path.c_str(), &found));
        if (find) return OpenForReading(path);
    }
    return OpenForReading(Join(Join(Join(install, "Users"), user), fileName));
}

int getSysAppDataDir(char* path) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version) || version.dwPlatformId != kPlatformWin9x) return 0;
#pragma GCC diagnostic pop
    char windows[kPathSize] = {};
    if (GetWindowsDirectoryA(windows, sizeof(windows)) == 0) return 0;
    const std::string folder = Join(windows, "Application Data");
    std::strncpy(path, folder.c_str(), kPathSize - 1);
    return FolderExists(folder) ? 1 : 0;
}

int getUserAppDataDir(char* path) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version)) return 0;
#pragma GCC diagnostic pop
    std::string folder;
    if (version.dwPlatformId == kPlatformWin9x) {
        char windows[kPathSize] = {};
        char user[kUserNameSize] = {};
        DWORD size = sizeof(user);
        if (GetWindowsDirectoryA(windows, sizeof(windows)) == 0 || !GetUserNameA(user, &size) || user[0] == '\0') {
            return 0;
        }
        folder = std::string(windows) + "\\Profiles\\" + user + "\\Application Data";
    } else if (version.dwPlatformId == kPlatformNt && version.dwMajorVersion == 3) {
        const char* drive = std::getenv("HOMEDRIVE");
        const char* home = std::getenv("HOMEPATH");
        if (drive == nullptr || home == nullptr) return 0;
        folder = std::string(drive) + home;
    } else if (version.dwPlatformId == kPlatformNt) {
        if (const char* appData = std::getenv("APPDATA")) {
            folder = appData;
        } else {
            LPITEMIDLIST items = nullptr;
            if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &items))) return 0;
            char shellFolder[MAX_PATH] = {};
            const BOOL found = SHGetPathFromIDListA(items, shellFolder);
            CoTaskMemFree(items);
            if (!found) return 0;
            folder = shellFolder;
        }
    } else {
        return 0;
    }
    if (folder.size() >= kPathSize) folder.resize(kPathSize - 1);
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return FolderExists(folder) ? 1 : 0;
}

int getUserAppDataPath(char* path, const char* folderName) {
    char base[kPathSize] = {};
    if (getSysAppDataDir(base) != 1 && getUserAppDataDir(base) != 1) return 0;
    const std::string joined = Join(base, folderName);
    std::memcpy(path, joined.c_str(), joined.size() + 1);
    return 1;
}

namespace {

// The table's lock is held by the caller of these two.
void ParseLocked(std::FILE* stream) {
    if (stream == nullptr) return;
    char line[kLineSize];
    while (std::fgets(line, sizeof(line), stream) != nullptr) ParsePrefLine(line);
}

int ReadAllLocked() {
    using Opener = std::FILE* (*)(const char*);
    struct PrefFile {
        Opener open;
        const char* name;
    };
    static constexpr PrefFile kFiles[] = {{OpenNetscapePrefsFile, "all.js"},
                                          {OpenNetscapePrefsFile, "all-proxy.js"},
                                          {OpenNetscapeUsersDefaultPrefsFile, "prefs.js"},
                                          {OpenNetscapeUserPrefsFile, "prefs.js"}};
    bool any = false;
    for (const PrefFile& file : kFiles) {
        std::FILE* stream = file.open(file.name);
        if (stream == nullptr) continue;
        any = true;
        ParseLocked(stream);
        std::fclose(stream);
    }
    return any ? 1 : 0;
}

void ParseNetscapePrefsBody(std::FILE* stream) {
    const SrwExclusiveHold hold(g_prefTableLock);
    ParseLocked(stream);
}

int GetNetscapePrefsBody() {
    const SrwExclusiveHold hold(g_prefTableLock);
    return ReadAllLocked();
}

std::uint32_t ProxyCfgDataFromNetscapeBody(ProxyCfgData* data) {
    // The table's texts are copied into the record before the lock is let go.
    const SrwExclusiveHold hold(g_prefTableLock);
    if (ReadAllLocked() == 0) return ProxyDetectResult::kSourceUnreadable;
    const char* bypass = PrefText("network.proxy.no_proxies_on");
    int type = 0;
    if (!PrefInt("network.proxy.type", &type)) type = 0;

    if (type == 1) {
        if (const char* socks = PrefText("network.proxy.socks")) {
            int version = 0;
            std::uint32_t socksType = ProxyType::kSocksUnknown;
            if (PrefInt("network.proxy.socks_version", &version)) {
                if (version == 4) socksType = ProxyType::kSocksV4;
                if (version == 5) socksType = ProxyType::kSocksV5;
            }
            ProxyEntry_Set(data, socksType, socks, PrefPort("network.proxy.socks_port"), bypass);
        } else if (const char* server = PrefText("network.hosts.socks_server")) {
            ProxyEntry_Set(data, ProxyType::kSocksUnknown, server, PrefPort("network.hosts.socks_serverport"), bypass);
        } else if (const char* ssl = PrefText("network.proxy.ssl")) {
            ProxyEntry_Set(data, ProxyType::kSecure, ssl, PrefPort("network.proxy.ssl_port"), bypass);
        } else if (const char* http = PrefText("network.proxy.http")) {
            ProxyEntry_Set(data, ProxyType::kSecure, http, PrefPort("network.proxy.http_port"), bypass);
        } else {
            ProxyEntry_SetDirect(data);
        }
    } else if (type == 2 && PrefText("network.proxy.autoconfig_url") != nullptr) {
        ProxyEntry_SetScript(data, PrefText("network.proxy.autoconfig_url"));
        data->fallbackToDirect = 1;
    } else {
        ProxyEntry_SetDirect(data);
    }
    return ProxyDetectResult::kOk;
}

}  // namespace

int IsDefaultBrowserNetscape(char* folder, std::uint32_t size) {
    return AnswerOutOfMemory<int>(0, [&] { return IsDefaultBrowserNetscapeBody(folder, size); });
}

void ParseNetscapePrefs(std::FILE* stream) {
    IgnoreOutOfMemory([&] { ParseNetscapePrefsBody(stream); });
}

int GetNetscapePrefs() {
    return AnswerOutOfMemory<int>(0, [&] { return GetNetscapePrefsBody(); });
}

std::uint32_t ProxyCfgDataFromNetscape(ProxyCfgData* data) {
    return AnswerOutOfMemory<std::uint32_t>(ProxyDetectResult::kSourceUnreadable,
                                            [&] { return ProxyCfgDataFromNetscapeBody(data); });
}
