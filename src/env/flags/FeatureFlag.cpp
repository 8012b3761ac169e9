#include "env/flags/FeatureFlag.h"

#include <array>
#include <atomic>
#include <cwchar>
#include <string>

#include "runtime/Format.h"

namespace {

constexpr wchar_t kLibraryName[] = L"Brindlecote.dll";
constexpr wchar_t kModuleKey[] = L"Software\\Velmora\\Pellucor\\Modules\\Brindlecote.dll";
constexpr wchar_t kModulePathValue[] = L"X64";
constexpr wchar_t kInstallKey[] = L"SOFTWARE\\Velmora\\Install";
constexpr wchar_t kPackageTypeValue[] = L"PqxPackageType";
constexpr wchar_t kPellucorFolder[] = L"Pellucor\\";
constexpr std::size_t kMaxPath = 260;

struct FlagEntry {
    const char* name;
    bool required;
};

// In the order the library's entries are resolved.
constexpr std::array<FlagEntry, 46> kEntries = {{
    {"isFeatureEnabled", true},
    {"getFeatureFlagStringValue", true},
    {"getFeatureFlagDwordValue", true},
    {"isQelFileInMemoryEnabled", true},
    {"isNewLaunchExpEnabled", true},
    {"isPerformanceInstrumentationEnabled", true},
    {"isGuardvaleAntiDllInjectionEnabled", true},
    {"isGuardvaleHealthCheckerEnabled", true},
    {"isGuardvaleEventsToMonvelleEnabled", true},
    {"isPanovexPowerSavingEnabled", true},
    {"isNewLaunchExperienceForXTEnabled", true},
    {"isUnifiedAuthenticationEnabled", true},
    {"isAADSSOEnabled", true},
    {"isAuthenticatedORSKSupportEnabled", true},
    {"isAuthenticatedORSKSupportForOnPremPostAuthEnabled", true},
    {"isGuardvaleClipboardContainerEnabled", true},
    {"isLocalGuardvaleEnabled", true},
    {"isMultiStoreORSKSupportEnabled", true},
    {"isSingleStoreHybridORSKSupportEnabled", true},
    {"isOrskHybridForBeEnabled", true},
    {"isVisuallyReadyNotificationsEnabled", true},
    {"isSimplifyBeaconLogicEnabled", true},
    {"isPqxToKelvorIpcEnabled", true},
    {"isPqxToKelvorCloudStoreEnabled", true},
    {"isCommonOrskLibraryFlowEnabled", true},
    {"isConnectionStrengthIndicatorEnabled", true},
    {"isOfflineAvailabilityIndicatorEnabled", true},
    {"isAutoUpdateV2Enabled", true},
    {"isDSAuthResiliencyEnabled", true},
    {"isGatewayDNSCachingEnabled", true},
    {"isSentryForKernelCrashEnabled", true},
    {"isSentryForClientEnabled", true},
    {"isUdtRetryThreadEnabled", true},
    {"isAudioPLCEnabled", true},
    {"isResetSSLContextOnLogonEnabled", true},
    {"isPrinterMonitoringForClientEnabled", true},
    {"isAotLogCollectionEnabled", true},
    {"isWebLogOffSupportEnabled", true},
    {"isUsbRestartDeviceV2Enabled", true},
    {"isNewEndPointSettingsUIEnabled", true},
    {"isNewSettingsUIEnabled", false},
    {"isZntDirectIntelligentRoutingEnabled", false},
    {"isKorbeshV2Enabled", true},
    {"IsFeatureFlagEnabled", false},
    {"GetFeatureFlagDword", false},
    {"GetFeatureFlagString", false},
}};

enum Entry : std::size_t {
    kGetFeatureFlagStringValue = 1,
    kIsGatewayDNSCachingEnabled = 29,
    kIsUdtRetryThreadEnabled = 32,
    kIsKorbeshV2Enabled = 42,
};

using FlagFunction = std::int32_t (*)();
using StringValueFunction = std::int32_t (*)(const wchar_t*, wchar_t*, std::uint32_t);

// Every gateway session's threads load and read the table at any time; each slot is atomic, so that a reader
// sees the old or the new value of a load that runs meanwhile, never a torn one.
struct FeatureFlagTable {
    std::atomic<HMODULE> module;
    std::array<std::atomic<FARPROC>, kEntries.size()> entries;
};
FeatureFlagTable g_flags{};

// The entry as its function type; null when the library does not offer it.
template <typename Function>
Function EntryAs(Entry entry) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(g_flags.entries[entry].load(std::memory_order_relaxed)));
}

// A flag that the library does not offer counts as on.
std::int32_t FlagOrOn(Entry entry) {
    const auto flag = EntryAs<FlagFunction>(entry);
    return flag != nullptr ? flag() : 1;
}

// The folder of the process's executable with its trailing backslash; empty when the path is not usable.
std::wstring ExecutableFolder() {
    wchar_t path[kMaxPath] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, kMaxPath);
    if (length == 0 || length >= kMaxPath) return {};
    std::wstring folder(path, length);
    const std::size_t slash = folder.find_last_of(L'\\');
    folder.erase(slash == std::wstring::npos ? 0 : slash + 1);
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    return folder;
}

// The folder's parent, with its trailing backslash; empty when the folder has none.
std::wstring ParentFolder(const std::wstring& folder) {
    if (folder.size() < 2) return {};
    const std::size_t slash = folder.find_last_of(L'\\', folder.size() - 2);
    if (slash == std::wstring::npos) return {};
    return folder.substr(0, slash + 1);
}

HMODULE LoadFromRegistry() {
    wchar_t path[kFeatureFlagRegistryValueChars] = {};
    if (FeatureFlag_ReadRegistryValue(HKEY_LOCAL_MACHINE, kModuleKey, kModulePathValue, path) != ERROR_SUCCESS &&
        FeatureFlag_ReadRegistryValue(HKEY_CURRENT_USER, kModuleKey, kModulePathValue, path) != ERROR_SUCCESS) {
        FeatureFlag_DebugPrint("ERROR: Registry read of Brindlecote dll path failed..");
        return nullptr;
    }
    path[kFeatureFlagRegistryValueChars - 1] = L'\0';
    if (path[0] == L'\0') return nullptr;
    HMODULE module = ::LoadLibraryW(path);
    if (module == nullptr) FeatureFlag_DebugPrint("ERROR: Loading of Brindlecote dll failed..");
    return module;
}

HMODULE LoadBesideExecutable(const std::wstring& folder) {
    const std::wstring parent = ParentFolder(folder);
    if (!parent.empty()) {
        if (HMODULE module = ::LoadLibraryW((parent + kPellucorFolder + kLibraryName).c_str())) return module;
    }
    return ::LoadLibraryW((folder + kPellucorFolder + kLibraryName).c_str());
}

// Plain query access in the process's own view when a 64-bit package is installed on a 64-bit process, else
// the 32-bit view.
REGSAM InstalledClientAccess() {
    BOOL wow64 = FALSE;
    if (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64) return KEY_QUERY_VALUE | KEY_WOW64_32KEY;

    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return KEY_QUERY_VALUE | KEY_WOW64_32KEY;
    wchar_t type[257] = {};
    DWORD size = sizeof(type) - sizeof(wchar_t);  // the last unit stays a terminator
    const LSTATUS status =
        ::RegQueryValueExW(key, kPackageTypeValue, nullptr, nullptr, reinterpret_cast<BYTE*>(type), &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return KEY_QUERY_VALUE | KEY_WOW64_32KEY;
    const std::wstring packageType(type, wcsnlen(type, size / sizeof(wchar_t)));
    if (packageType == L"x64" || packageType == L"ARM64") return KEY_QUERY_VALUE;
    return KEY_QUERY_VALUE | KEY_WOW64_32KEY;
}

}  // namespace

std::int32_t FeatureFlag_Load() {
    const std::wstring folder = ExecutableFolder();
    HMODULE module = folder.empty() ? nullptr : ::LoadLibraryW((folder + kLibraryName).c_str());
    g_flags.module.store(module, std::memory_order_relaxed);
    if (module == nullptr) {
        module = LoadFromRegistry();
        g_flags.module.store(module, std::memory_order_relaxed);
    }
    if (module == nullptr) {
        if (folder.empty()) return 0;
        module = LoadBesideExecutable(folder);
        g_flags.module.store(module, std::memory_order_relaxed);
        if (module == nullptr) return 0;
    }

    bool complete = true;
    for (std::size_t entry = 0; entry < kEntries.size(); ++entry) {
        const FARPROC function = ::GetProcAddress(module, kEntries[entry].name);
        g_flags.entries[entry].store(function, std::memory_order_relaxed);
        if (kEntries[entry].required && function == nullptr) complete = false;
    }
    return complete ? 1 : 0;
}

std::int32_t FeatureFlag_IsGatewayDNSCachingEnabled() { return FlagOrOn(kIsGatewayDNSCachingEnabled); }

std::int32_t FeatureFlag_IsUdtRetryThreadEnabled() { return FlagOrOn(kIsUdtRetryThreadEnabled); }

std::int32_t FeatureFlag_IsKorbeshV2Enabled() {
    const auto flag = EntryAs<FlagFunction>(kIsKorbeshV2Enabled);
    return flag != nullptr && flag() != 0 ? 1 : 0;
}

std::int32_t FeatureFlag_GetStringValue(const wchar_t* flagName, std::int32_t* status, wchar_t* buffer,
                                        std::uint32_t size) {
    const auto value = EntryAs<StringValueFunction>(kGetFeatureFlagStringValue);
    if (value == nullptr) {
        if (status != nullptr) *status = 1;
        return 0;
    }
    const std::int32_t result = value(flagName, buffer, size);
    if (status != nullptr) *status = result;
    return result;
}

LSTATUS FeatureFlag_ReadRegistryValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName, wchar_t* buffer) {
    HKEY key = nullptr;
    const LSTATUS opened = ::RegOpenKeyExW(root, subkey, 0, InstalledClientAccess(), &key);
    if (opened != ERROR_SUCCESS) return opened;
    // The data need not hold a terminator or whole characters: the last unit is kept for one.
    DWORD size = (kFeatureFlagRegistryValueChars - 1) * sizeof(wchar_t);
    const LSTATUS status = ::RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    if (status == ERROR_SUCCESS) buffer[size / sizeof(wchar_t)] = L'\0';
    return status;
}

void FeatureFlag_DebugPrint(const char* text) {
    char line[1024];
    FormatBounded(line, "%s ErrorCode = %lu", text, ::GetLastError());
    ::OutputDebugStringA(line);
}
