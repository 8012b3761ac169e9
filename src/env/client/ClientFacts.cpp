// What the installed client is and what the machine is: version, folders, build information, OS and domain.
#include "env/client/PQXHelper.h"

#include <lm.h>
#include <lmjoin.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <cwchar>
#include <ios>
#include <vector>

#include "env/device/DeviceUtilityFunctions.h"
#include "env/system/FileOperations.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"

namespace {

constexpr wchar_t kPluginPackUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraHarrowpackWeb";
constexpr wchar_t kBrowserUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraBrisaneV2";
constexpr wchar_t kInstallKey[] = L"Software\\Velmora\\Install\\QEL Client";
constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The join information of the default tenant, looked up at run time: older systems lack the function.
struct CloudJoin {
    bool succeeded = false;
    DWORD joinType = 0;
};

CloudJoin QueryCloudJoin() {
    CloudJoin join;
    HMODULE netapi = ::LoadLibraryW(L"netapi32.dll");
    if (netapi == nullptr) return join;
    using GetInfo = HRESULT(WINAPI*)(LPCWSTR, void**);
    using FreeInfo = void(WINAPI*)(void*);
    auto getInfo =
        reinterpret_cast<GetInfo>(reinterpret_cast<void*>(::GetProcAddress(netapi, "NetGetAadJoinInformation")));
    auto freeInfo =
        reinterpret_cast<FreeInfo>(reinterpret_cast<void*>(::GetProcAddress(netapi, "NetFreeAadJoinInformation")));
    if (getInfo != nullptr) {
        void* info = nullptr;
        if (getInfo(nullptr, &info) >= 0 && info != nullptr) {
            join.succeeded = true;
            // The record begins with its join type.
            join.joinType = *static_cast<const DWORD*>(info);
        }
        if (info != nullptr && freeInfo != nullptr) freeInfo(info);
    }
    ::FreeLibrary(netapi);
    return join;
}

}  // namespace

void PQXHelper::GetInstalledClientVersion(wchar_t* buffer, std::int32_t size) {
    if (buffer == nullptr || size <= 0) return;
    const std::wstring version = HasApplicationType() ? GetPackagedClientVersion() : GetUninstallDisplayVersion();
    wcsncpy_s(buffer, static_cast<std::size_t>(size), version.c_str(), _TRUNCATE);
}

const wchar_t* PQXHelper::GetUninstallKeyName() const {
    return brisaneMode ? kBrowserUninstallKey : kPluginPackUninstallKey;
}

std::wstring PQXHelper::GetInstallFolder() { return ReadClientSetting(kInstallKey, L"InstallFolder"); }

std::wstring PQXHelper::GetBrisaneInstallPath() {
    return ReadClientSetting(L"Software\\Velmora\\VelmoraBrisane", L"VelmoraBrisaneInstallPath");
}

std::wstring PQXHelper::GetCrashHandlerPath() {
    return ReadClientSetting(L"Software\\Velmora\\Pellucor\\Modules\\CrashReporting\\crashpad_handler.exe", L"X64");
}

std::string PQXHelper::GetBuildInformation() {
    // Opened by its wide path: a folder outside the code page must not turn into another file's name.
    const std::wstring path = GetInstallFolder() + L"Pellucor\\Wenlocke.txt";
    std::vector<char> bytes;
    if (!FileOperations().ReadFile(path, static_cast<int>(std::ios_base::in), bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
}

bool PQXHelper::IsDevelopmentBranchBuild() {
    const std::string information = GetBuildInformation();
    for (const char* marker : {"feature", "bugfix", "master"})
        if (information.find(marker) != std::string::npos) return true;
    return false;
}

std::string PQXHelper::GetHostModuleBaseName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0) return {};
    wchar_t* name = ::PathFindFileNameW(path);
    *::PathFindExtensionW(name) = L'\0';
    std::vector<char> narrow(length + 1, '\0');
    std::size_t converted = 0;
    if (wcstombs_s(&converted, narrow.data(), narrow.size(), name, _TRUNCATE) != 0 && converted == 0) return {};
    return narrow.data();
}

std::wstring PQXHelper::GetOsVersionText() {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    {
        VelmoraUtility::DeviceUtilityFunctions device;
        device.GetWorkstationVersion(major, minor);
    }
    std::wstring displayVersion;
    std::wstring build;
    DWORD revision = 0;
    regUtil->GetStringValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"DisplayVersion", displayVersion, L"", KEY_READ,
                            REG_SZ);
    regUtil->GetStringValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber", build, L"", KEY_READ,
                            REG_SZ);
    regUtil->GetDwordValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"UBR", revision, 0, KEY_READ);
    return L"Windows/" + std::to_wstring(major) + L"." + std::to_wstring(minor) + L" (" + displayVersion + L" Build " +
           build + L"." + std::to_wstring(revision) + L")";
}

PQXHelper::DomainState PQXHelper::GetDomainState() {
    DomainState state;
    const CloudJoin cloud = QueryCloudJoin();
    LPWSTR name = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    const bool joined = ::NetGetJoinInformation(nullptr, &name, &status) == NERR_Success;
    if (joined && name != nullptr) state.name = name;
    if (name != nullptr) ::NetApiBufferFree(name);
    state.joinState = L"none";
    if (joined) {
        switch (status) {
            case NetSetupUnjoined: state.joinState = L"unjoined"; break;
            case NetSetupWorkgroupName: state.joinState = L"workgroup"; break;
            case NetSetupDomainName: state.joinState = L"AD"; break;
            default: break;
        }
    }
    constexpr DWORD kDeviceJoin = 1;
    state.cloudJoined = cloud.succeeded && cloud.joinType == kDeviceJoin &&
                        (state.joinState == L"AD" || state.joinState == L"workgroup");
    return state;
}

HANDLE PQXHelper::GetExplorerTokenInOwnSession() {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return nullptr;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.Get() == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        DWORD processSession = 0;
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") != 0 ||
            !::ProcessIdToSessionId(entry.th32ProcessID, &processSession) || processSession != session)
            continue;
        UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, TRUE, entry.th32ProcessID));
        HANDLE token = nullptr;
        if (!process || !::OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return nullptr;
        return token;
    }
    return nullptr;
}

bool PQXHelper::IsInteractiveUserAdministrator() {
    UniqueHandle token(GetExplorerTokenInOwnSession());
    if (!token) {
        HANDLE own = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own)) return false;
        token.Reset(own);
    }
    BYTE sidBuffer[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof(sidBuffer);
    PSID administrators = sidBuffer;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize)) return false;

    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, administrators, &member)) return false;
    if (member) return true;

    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0 || version.dwMajorVersion < 6) return false;

    TOKEN_ELEVATION_TYPE elevation = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenElevationType, &elevation, sizeof(elevation), &size)) return false;

    UniqueHandle duplicate;
    if (elevation == TokenElevationTypeLimited) {
        TOKEN_LINKED_TOKEN linked{};
        if (!::GetTokenInformation(token.Get(), TokenLinkedToken, &linked, sizeof(linked), &size)) return false;
        const UniqueHandle linkedToken(linked.LinkedToken);
        if (::CheckTokenMembership(linkedToken.Get(), administrators, &member)) return member != FALSE;
        HANDLE copy = nullptr;
        if (!::DuplicateToken(linkedToken.Get(), SecurityImpersonation, &copy)) return false;
        duplicate.Reset(copy);
    } else {
        HANDLE copy = nullptr;
        if (!::DuplicateToken(token.Get(), SecurityImpersonation, &copy)) return false;
        duplicate.Reset(copy);
    }
    if (!::ImpersonateLoggedOnUser(duplicate.Get())) return false;
    member = FALSE;
    const BOOL checked = ::CheckTokenMembership(duplicate.Get(), administrators, &member);
    ::RevertToSelf();
    return checked && member;
}
