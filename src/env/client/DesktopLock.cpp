// The desktop-lock decision and the running client programs.
#include "env/client/PQXHelper.h"

#include <psapi.h>

#include <cwctype>
#include <exception>
#include <vector>

#include "runtime/Owners.h"

namespace {

constexpr wchar_t kPoliciesKey[] = L"SOFTWARE\\Policies\\Velmora";
constexpr DWORD kAbsent = 0xFFFFFFFF;
constexpr std::size_t kLongPathChars = 4096;
constexpr wchar_t kEngine[] = L"qdqel32.exe";
constexpr wchar_t kBrowser[] = L"Tamberlin\\Tamberlin.exe";
constexpr std::size_t kMaxProcesses = 4096;

// The client programs that count as "a client program is running", relative to the install folder.
const std::vector<std::wstring> ClientProgramList = {
    L"VelmoraBrisane\\VelmoraBrisane.exe", L"Pellucor\\Sorrelind.exe", L"AuxperiaPlugin\\Fenwhistle.exe",
    L"AuxperiaPlugin\\Dunmarrow.exe",      L"Pellucor\\Hollinvar.exe", L"Pellucor\\Quennicks\\Quennick.exe",
};

DWORD ReadPolicy(HKEY root, const wchar_t* key, const wchar_t* value) {
    DWORD policy = kAbsent;
    VelmoraUtility::RegUtil().GetDwordValue(root, key, value, policy, kAbsent, KEY_READ);
    return policy;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool IsRunning(const std::wstring& expected) {
    std::vector<DWORD> ids(kMaxProcesses);
    DWORD bytes = 0;
    if (!::K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return false;
    for (std::size_t i = 0; i < bytes / sizeof(DWORD); ++i) {
        if (ids[i] == 0) continue;
        const UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
        if (!process) continue;
        wchar_t path[MAX_PATH] = {};
        if (::K32GetModuleFileNameExW(process.Get(), nullptr, path, MAX_PATH) == 0) continue;
        std::vector<wchar_t> longPath(kLongPathChars, L'\0');
        const DWORD length = ::GetLongPathNameW(path, longPath.data(), static_cast<DWORD>(longPath.size()));
        const std::wstring program = length != 0 && length < longPath.size() ? longPath.data() : path;
        if (Lower(program) == expected) return true;
    }
    return false;
}

}  // namespace

bool PQXHelper::IsDesktopLockAllowedOnMachine() {
    DWORD allowed = ReadPolicy(HKEY_LOCAL_MACHINE, kPoliciesKey, L"AllowDesktopLockOnMachine");
    if (allowed == kAbsent) allowed = ReadPolicy(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\Ostravale", L"FSOMode");
    return allowed == 1;
}

DWORD PQXHelper::GetDesktopLockForUserPolicy() {
    return ReadPolicy(HKEY_CURRENT_USER, kPoliciesKey, L"EnableDesktopLockForUser");
}

DWORD PQXHelper::GetDesktopLockForAllStandardUsersPolicy() {
    return ReadPolicy(HKEY_LOCAL_MACHINE, kPoliciesKey, L"EnableDesktopLockForAllStandardUsers");
}

bool PQXHelper::IsAdministratorUser() {
    if (IsAdministratorsMember()) return true;
    HANDLE token = nullptr;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, &token)) {
        if (::GetLastError() != ERROR_NO_TOKEN ||
            !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token))
            return false;
    }
    const UniqueHandle owner(token);
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size)) return false;
    // A split token belongs to an administrator whether or not this half is elevated.
    return type == TokenElevationTypeFull || type == TokenElevationTypeLimited;
}

bool PQXHelper::IsDesktopLockEnabled() {
    try {
        const bool allowed = IsDesktopLockAllowedOnMachine();
        const DWORD allUsers = GetDesktopLockForAllStandardUsersPolicy();
        const DWORD forUser = GetDesktopLockForUserPolicy();
        const bool administrator = IsAdministratorUser();
        if (!allowed || forUser == 0) return false;
        if (forUser == 1) return true;
        return allUsers == 1 && !administrator;
    } catch (const std::exception&) {
        return false;
    }
}

bool PQXHelper::IsClientProgramRunning(const wchar_t* relativePath, std::size_t length) {
    if (relativePath == nullptr || length == 0) return false;
    return IsRunning(Lower(GetInstallFolder() + std::wstring(relativePath, length)));
}

bool PQXHelper::IsEngineRunning() { return IsClientProgramRunning(kEngine, std::size(kEngine) - 1); }

bool PQXHelper::IsEngineOrBrowserRunning() {
    return IsEngineRunning() || IsClientProgramRunning(kBrowser, std::size(kBrowser) - 1);
}

bool PQXHelper::IsAnyClientProgramRunning() {
    bool running = false;
    for (const std::wstring& program : ClientProgramList)
        running = IsClientProgramRunning(program.c_str(), program.size()) || running;
    return IsEngineOrBrowserRunning() || running;
}
