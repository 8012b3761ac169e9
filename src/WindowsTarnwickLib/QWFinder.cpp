#include "WindowsTarnwickLib/QWFinder.h"

#include <shlwapi.h>

#include <cwctype>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "WindowsTarnwickLib/LibTrace.h"
#include "runtime/Owners.h"

namespace Velmora::Pellucor {

namespace {

constexpr char kSource[] = "QWFinder";
constexpr wchar_t kVelmoraKey[] = L"Software\\Velmora";
constexpr wchar_t kOverrideValue[] = L"PellucorHelperDllPathOverride";
constexpr wchar_t kInstallKey[] = L"Software\\Velmora\\Install\\QEL Client";
constexpr wchar_t kInstallFolderValue[] = L"InstallFolder";
constexpr wchar_t kFullPellucorKey[] = L"Software\\Velmora\\PellucorInside\\FullPellucor";
constexpr wchar_t kRegistrationsKey[] = L"Software\\Velmora\\PellucorInside\\Registrations";
constexpr wchar_t kWebPackageKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraHarrowpackWeb";
constexpr wchar_t kHelperSubfolder[] = L"pellucor\\";
constexpr REGSAM kRegistrationAccess = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

#define QW_TRACE(...) WriteLibTrace(kSource, __LINE__, __VA_ARGS__)

UniqueKey OpenKey(HKEY root, const wchar_t* path, REGSAM access) {
    UniqueKey key;
    if (::RegOpenKeyExW(root, path, 0, access, key.Put()) != ERROR_SUCCESS) key.Reset();
    return key;
}

std::wstring ReadInstallFolder(HKEY root) {
    const UniqueKey key = OpenKey(root, kInstallKey, KEY_READ);
    if (!key) return {};
    wchar_t folder[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH * sizeof(wchar_t);
    ::RegQueryValueExW(key.Get(), kInstallFolderValue, nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &size);
    return folder;
}

// Whether the host program runs from the per-user folder, which the test lower-cases in place.
bool RunsFromUserFolder(std::wstring& userFolder) {
    wchar_t modulePath[MAX_PATH - 1] = {};
    if (::GetModuleFileNameW(nullptr, modulePath, MAX_PATH - 1) == 0) {
        QW_TRACE(L"GetHelperLocation: GetModuleFileName failed with GetLastError = %d", ::GetLastError());
        return false;
    }
    wchar_t fullPath[MAX_PATH] = {};
    if (::GetFullPathNameW(modulePath, MAX_PATH, fullPath, nullptr) == 0) {
        QW_TRACE(L"GetHelperLocation: GetFullPathName failed with GetLastError = %d", ::GetLastError());
        return false;
    }
    QW_TRACE(L"GetHelperLocation: Current execuatble path is = %ws", fullPath);
    std::wstring program(fullPath);
    for (wchar_t& c : program) c = static_cast<wchar_t>(std::towlower(c));
    for (wchar_t& c : userFolder) c = static_cast<wchar_t>(std::towlower(c));
    return program.rfind(userFolder) == 0 && ::PathFileExistsW((userFolder + kHelperSubfolder).c_str());
}

}  // namespace

std::wstring GetHelperLocation(bool excludeProxy) {
    QW_TRACE(L"GetHelperLocation: entry, excludeProxy=%d", excludeProxy ? 1 : 0);
    std::wstring override = GetDebugHelper();
    if (!override.empty()) {
        QW_TRACE(L"GetHelperLocation: returning path from GetDebugHelper %ws", override.c_str());
        return override;
    }

    std::wstring user;
    std::wstring machine;
    GetInstallLocation(user, machine);
    std::wstring location;
    if (!user.empty() && !machine.empty()) {
        QW_TRACE(L"GetHelperLocation: Found PQX inctallation at both locations. User Path = %ws and Admin Path = %ws",
                 user.c_str(), machine.c_str());
        if (RunsFromUserFolder(user)) {
            location = user + kHelperSubfolder;
            QW_TRACE(L"GetHelperLocation: Current execuatble is form User location and helper path is = %ws",
                     location.c_str());
        } else {
            location = machine + kHelperSubfolder;
            QW_TRACE(L"GetHelperLocation: Current execuatble is form Admin location and helper path is = %ws",
                     location.c_str());
        }
    } else if (!user.empty() || !machine.empty()) {
        QW_TRACE(L"GetHelperLocation: Only one installation is present");
        location = (user.empty() ? machine : user) + kHelperSubfolder;
    }
    QW_TRACE(L"GetHelperLocation: Helper location = %ws", location.c_str());
    return location;
}

std::wstring GetPellucorLocation(bool ignoreQW) {
    QW_TRACE(L"GetPellucorLocation: entry, ignoreQW=%d", ignoreQW ? 1 : 0);
    if (ignoreQW) return {};
    std::wstring location = GetHelperLocation(true);
    QW_TRACE(L"GetPellucorLocation: returning %ws", location.c_str());
    return location;
}

std::wstring GetDebugHelper() {
    const UniqueKey key = OpenKey(HKEY_LOCAL_MACHINE, kVelmoraKey, KEY_READ);
    std::wstring path;
    if (!key || !ReadRegistryString(key.Get(), kOverrideValue, path)) return {};
    QW_TRACE(L"GetDebugHelper: found path override %ws", path.c_str());
    return path;
}

void GetInstallLocation(std::wstring& userFolder, std::wstring& machineFolder) {
    if (OpenKey(HKEY_LOCAL_MACHINE, kInstallKey, KEY_READ)) {
        machineFolder = ReadInstallFolder(HKEY_LOCAL_MACHINE);
        QW_TRACE(L"GetInstallLocation: Found installation key in HKLM with path = %ws", machineFolder.c_str());
    }
    if (OpenKey(HKEY_CURRENT_USER, kInstallKey, KEY_READ)) {
        userFolder = ReadInstallFolder(HKEY_CURRENT_USER);
        QW_TRACE(L"GetInstallLocation: Found installation key in HKCU with path = %ws", userFolder.c_str());
    }
}

bool ReadRegistryString(HKEY key, const wchar_t* valueName, std::wstring& text) {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    text.clear();
    if (size == 0) return true;
    // The size is in bytes and need not be even or hold a terminator: one unit per byte, and a NUL set after
    // whatever the read returns.
    std::vector<wchar_t> data(static_cast<std::size_t>(size) + 1, L'\0');
    DWORD readSize = size;
    if (::RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &readSize) !=
        ERROR_SUCCESS)
        return false;
    data[(static_cast<std::size_t>(readSize) + 1) / sizeof(wchar_t)] = L'\0';
    text = data.data();
    return true;
}

std::array<std::int32_t, 4> ParseVersion(const std::wstring& text) {
    std::wistringstream stream(text);
    std::vector<std::int32_t> parts;
    std::wstring piece;
    while (std::getline(stream, piece, L'.')) {
        std::wistringstream number(piece);
        std::int32_t value = 0;
        number >> value;
        parts.push_back(number.fail() ? 0 : value);
    }
    if (parts.size() != 4) throw std::invalid_argument("a version has four components");
    return {parts[0], parts[1], parts[2], parts[3]};
}

std::int32_t CompareVersionParts(const std::array<std::int32_t, 4>& a, const std::array<std::int32_t, 4>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::int32_t difference =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(a[i]) - static_cast<std::uint32_t>(b[i]));
        if (difference != 0) return difference;
    }
    return 0;
}

bool CompareVersionTexts(const std::wstring& a, const std::wstring& b, std::int32_t& result) {
    try {
        result = CompareVersionParts(ParseVersion(a), ParseVersion(b));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool FindNewestRegistration(QWRegistration& registration, HKEY key) {
    DWORD count = 0;
    DWORD longest = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS ||
        count == 0)
        return false;

    for (DWORD index = 0; index < count; ++index) {
        std::vector<wchar_t> name(longest + 1, L'\0');
        DWORD nameLength = longest + 1;
        const LSTATUS status =
            ::RegEnumKeyExW(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return false;
        const UniqueKey subkey = OpenKey(key, name.data(), KEY_QUERY_VALUE);
        if (!subkey) return false;
        std::wstring version;
        if (!ReadRegistryString(subkey.Get(), L"Version", version) || version.empty()) return false;
        std::int32_t comparison = -1;
        if (!registration.version.empty() && !CompareVersionTexts(registration.version, version, comparison))
            return false;
        if (comparison < 0) {
            registration.version = version;
            ReadRegistryString(subkey.Get(), L"Location", registration.location);
        }
    }
    return !registration.version.empty();
}

bool ReadRegistrations(QWRegistration& registration, HKEY hive) {
    const UniqueKey key = OpenKey(hive, kRegistrationsKey, kRegistrationAccess);
    return key && FindNewestRegistration(registration, key.Get());
}

bool ReadFullPellucorRegistration(QWRegistration& registration, HKEY hive) {
    const UniqueKey key = OpenKey(hive, kFullPellucorKey, kRegistrationAccess);
    return key && FindNewestRegistration(registration, key.Get());
}

bool GetMachineRegistration(QWRegistration& registration) {
    return ReadRegistrations(registration, HKEY_LOCAL_MACHINE);
}

bool GetUserRegistration(QWRegistration& registration) {
    UniqueKey hive;
    if (::RegOpenCurrentUser(KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, hive.Put()) != ERROR_SUCCESS) return false;
    return ReadRegistrations(registration, hive.Get());
}

bool GetFullPellucorRegistration(QWRegistration& registration) {
    QWRegistration record;
    const bool userFound = ReadFullPellucorRegistration(record, HKEY_CURRENT_USER);
    const QWRegistration user = record;
    const bool machineFound = ReadFullPellucorRegistration(record, HKEY_LOCAL_MACHINE);
    const QWRegistration machine = record;
    if (!userFound && !machineFound) return false;
    if (!userFound) {
        registration = machine;
    } else if (!machineFound) {
        registration = user;
    } else {
        std::int32_t comparison = 0;
        registration =
            CompareVersionTexts(user.version, machine.version, comparison) && comparison < 0 ? machine : user;
    }
    return true;
}

bool IsHarrowpackWebAbsent() { return !OpenKey(HKEY_CURRENT_USER, kWebPackageKey, KEY_READ); }

}  // namespace Velmora::Pellucor
