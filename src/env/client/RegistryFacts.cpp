// Installed-client facts from the registry, the uninstall entries and the application package manifest.
#include "env/client/PQXHelper.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <tinyxml2.h>

#include <cwchar>
#include <cwctype>
#include <ctime>

#include "env/system/TextConversions.h"
#include "runtime/Owners.h"

namespace {

constexpr wchar_t kVelmoraKey[] = L"SOFTWARE\\Velmora";
constexpr wchar_t kInstallKey[] = L"SOFTWARE\\Velmora\\Install";
constexpr wchar_t kClientInstallKey[] = L"SOFTWARE\\Velmora\\Install\\QEL Client";
constexpr wchar_t kEnvironmentKey[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr wchar_t kStoreKey[] = L"SOFTWARE\\Velmora\\Pellucor\\SR\\Store\\";
constexpr wchar_t kAutoUpdateKey[] = L"SOFTWARE\\Velmora\\QEL Client\\AutoUpdate";
constexpr DWORD kApplicationTypeBytes = 1024;

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

// The Version attribute of the manifest's Identity element, or empty.
std::wstring ManifestVersion(const char* manifestPath) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.LoadFile(manifestPath) != tinyxml2::XML_SUCCESS || document.FirstChild() == nullptr) return {};
    // The element after the first node: the root that follows the XML declaration.
    const tinyxml2::XMLElement* root = document.FirstChild()->NextSiblingElement();
    if (root == nullptr) return {};
    const tinyxml2::XMLElement* identity = root->FirstChildElement("Identity");
    if (identity == nullptr) return {};
    const char* version = identity->Attribute("Version");
    return version != nullptr ? Widen(version) : std::wstring();
}

}  // namespace

std::wstring PQXHelper::ReadClientSetting(const std::wstring& subKey, const std::wstring& valueName) {
    const REGSAM access = ClientViewAccess();
    std::wstring value;
    if (regUtil->GetStringValue(HKEY_LOCAL_MACHINE, subKey, valueName, value, L"", access, REG_SZ) == ERROR_SUCCESS)
        return value;
    if (regUtil->GetStringValue(HKEY_CURRENT_USER, subKey, valueName, value, L"", access, REG_SZ) == ERROR_SUCCESS)
        return value;
    return {};
}

PQXHelper::DnqVersionWindow PQXHelper::GetDnqVersionWindow() {
    DnqVersionWindow window;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (registry->GetString(root, kVelmoraKey, L"DNQVersion", window.browserVersion, L"") &&
            registry->GetString(root, kVelmoraKey, L"MinSupportedPQXVersion", window.minPqxVersion, L"") &&
            registry->GetString(root, kVelmoraKey, L"MaxSupportedPQXVersion", window.maxPqxVersion, L""))
            break;
    }
    return window;
}

bool PQXHelper::IsAdminInstall() {
    bool admin = false;
    regUtil->GetDwordAsBool(HKEY_LOCAL_MACHINE, kClientInstallKey, L"is_admin", admin, false, KEY_READ);
    if (!admin)
        regUtil->GetDwordAsBool(HKEY_LOCAL_MACHINE, kClientInstallKey, L"is_admin", admin, false,
                                KEY_READ | KEY_WOW64_32KEY);
    return admin;
}

std::string PQXHelper::GetPackageType() {
    const HKEY root = IsAdminInstall() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::wstring type;
    regUtil->GetStringValue(root, kInstallKey, L"PqxPackageType", type, L"", KEY_READ, REG_SZ);
    return WideToUtf8(type);
}

std::uint32_t PQXHelper::GetInstalledProducts() {
    std::uint32_t products = 0;
    std::wstring value;
    if (regUtil->GetStringValueMachineFirst(kVelmoraKey, L"IsDNQInstalled", value, L"", KEY_READ) == ERROR_SUCCESS &&
        Lower(value) == L"true")
        products |= kEnterpriseBrowserInstalled;
    if (regUtil->GetStringValueMachineFirst(kVelmoraKey, L"IsPQXInstalled", value, L"", KEY_READ) == ERROR_SUCCESS &&
        Lower(value) == L"true")
        products |= kPqxInstalled;
    return products;
}

std::string PQXHelper::GetProcessorArchitecture() {
    wchar_t architecture[64] = {};
    DWORD size = sizeof(architecture);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kEnvironmentKey, L"PROCESSOR_ARCHITECTURE", RRF_RT_REG_SZ, nullptr,
                       architecture, &size) != ERROR_SUCCESS)
        return {};
    return WideToUtf8(Lower(architecture));
}

errno_t PQXHelper::GetVendorProgramFolder(void*, wchar_t* path) {
    ::SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROGRAM_FILES, FALSE);
    return wcscat_s(path, MAX_PATH, L"\\Velmora");
}

LSTATUS PQXHelper::RegGetValueAnyView(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD flags,
                                      DWORD* type, void* data, DWORD* size) {
    const DWORD capacity = size != nullptr ? *size : 0;
    if (::RegGetValueW(root, subKey, valueName, flags, type, data, size) == ERROR_SUCCESS) return ERROR_SUCCESS;
    if (size != nullptr) *size = capacity;
    const LSTATUS status = ::RegGetValueW(root, subKey, valueName, flags | RRF_SUBKEY_WOW6432KEY, type, data, size);
    if (status == ERROR_SUCCESS) foundInWow6432View = true;
    return status;
}

std::wstring PQXHelper::GetSentryModuleValue() {
    return ReadClientSetting(L"Software\\Velmora\\Pellucor\\Modules\\CrashReporting\\Sentry.dll", L"X64");
}

std::wstring PQXHelper::GetPackagedClientVersion() {
    try {
        char modulePath[MAX_PATH] = {};
        if (::GetModuleFileNameA(nullptr, modulePath, MAX_PATH) == 0) return {};
        char longPath[MAX_PATH] = {};
        if (::GetLongPathNameA(modulePath, longPath, MAX_PATH) == 0) return {};
        const std::string path(longPath);
        const std::size_t vfs = path.find("\\VFS\\");
        if (vfs == std::string::npos) return {};
        const std::string manifest = path.substr(0, vfs) + "\\AppxManifest.xml";
        if (!::PathFileExistsA(manifest.c_str())) return {};
        return ManifestVersion(manifest.c_str());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::wstring> PQXHelper::GetClientCapabilityNames() {
    return {L"ClientCapabilities",
            L"CountryCode",
            L"OSVersion",
            L"PlatformType",
            L"ClientVersion",
            L"ClientDeviceGUID",
            L"DeviceModel",
            L"ProcessorArchitecture",
            L"TimeZone",
            L"LanguageCode",
            L"DeviceManagementStatus",
            L"DeviceManagementMetadata",
            L"LastTelemetryUpdate"};
}

std::wstring PQXHelper::GetStoreProperty(const std::wstring& storeId, const std::wstring& valueName) {
    std::wstring value;
    regUtil->GetStringValue(HKEY_CURRENT_USER, kStoreKey + storeId + L"\\Properties", valueName, value, L"",
                            ClientViewAccess(), REG_SZ);
    return value;
}

// Read from the entry whose "ApplicationType" the version lookup tests: the enterprise browser's in its mode.
std::wstring PQXHelper::GetUninstallDisplayVersion() {
    std::wstring version;
    if (regUtil->GetStringValue(HKEY_LOCAL_MACHINE, GetUninstallKeyName(), L"DisplayVersion", version, L"",
                                ClientViewAccess(), REG_SZ) == ERROR_SUCCESS &&
        !version.empty())
        return version;
    regUtil->GetStringValue(HKEY_CURRENT_USER, GetUninstallKeyName(), L"DisplayVersion", version, L"", KEY_READ,
                            REG_SZ);
    return version;
}

bool PQXHelper::GetUninstallFolderName(bool perUser, wchar_t* buffer, std::size_t size) {
    wchar_t command[MAX_PATH / sizeof(wchar_t) + 1] = {};
    DWORD bytes = MAX_PATH;
    if (RegGetValueAnyView(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, GetUninstallKeyName(), L"UninstallString",
                           RRF_RT_REG_SZ, nullptr, command, &bytes) != ERROR_SUCCESS)
        return false;
    if (buffer != nullptr && size >= 1) {
        const std::wstring text(command);
        std::wstring program = text.empty() ? std::wstring() : text.substr(1);
        const std::size_t quote = program.find_last_of(L'"');
        if (quote != std::wstring::npos) program.erase(quote);
        const std::size_t folderEnd = program.find_last_of(L'\\');
        const std::wstring folder = folderEnd == std::wstring::npos ? program : program.substr(0, folderEnd);
        const std::size_t nameStart = folder.find_last_of(L'\\');
        const std::wstring name = nameStart == std::wstring::npos ? folder : folder.substr(nameStart + 1);
        wcsncpy_s(buffer, size, name.c_str(), _TRUNCATE);
    }
    return true;
}

bool PQXHelper::HasApplicationType() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        UniqueKey key;
        if (::RegOpenKeyExW(root, GetUninstallKeyName(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) continue;
        BYTE data[kApplicationTypeBytes] = {};
        DWORD size = kApplicationTypeBytes;
        if (::RegQueryValueExW(key.Get(), L"ApplicationType", nullptr, nullptr, data, &size) == ERROR_SUCCESS)
            return true;
    }
    return false;
}

bool PQXHelper::IsStoreWin32Install() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::wstring type;
        registry->GetString(root, GetUninstallKeyName(), L"InstallType", type, L"");
        if (Lower(type) == L"storewin32") return true;
    }
    return false;
}

BOOL PQXHelper::IsAdministratorsMember() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                    0, &administrators))
        return FALSE;
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    ::FreeSid(administrators);
    return member;
}

void PQXHelper::RecordSessionLaunchAttempt() {
    wchar_t version[MAX_PATH] = {};
    GetInstalledClientVersion(version, MAX_PATH);
    const std::uint32_t now = static_cast<std::uint32_t>(_time64(nullptr));
    wchar_t key[MAX_PATH] = {};
    wcscat_s(key, kAutoUpdateKey);
    wcscat_s(key, L"\\version\\");
    wcsncat_s(key, MAX_PATH, version, _TRUNCATE);
    regUtil->SetValue(HKEY_CURRENT_USER, key, L"LastSessionLaunchAttemptedTime", &now, REG_DWORD, sizeof(now));
}
