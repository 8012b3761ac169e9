#include "env/device/DeviceUtilityFunctions.h"

#include <lm.h>

#include <cwchar>
#include <stdexcept>
#include <vector>

#include "env/device/DeviceIdGenerator.h"
#include "env/system/ApiWrappers.h"
#include "env/system/DebugTrace.h"
#include "runtime/Format.h"

namespace VelmoraUtility {

namespace {

constexpr DWORD kWorkstationInfoLevel = 100;  // WKSTA_INFO_100

constexpr wchar_t kNotSet[] = L"NotSet";
constexpr wchar_t kSystemInformationKey[] = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
constexpr wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Copies the whole text with its terminator, cut to fit the caller's buffer.
void CopyOut(const std::wstring& text, wchar_t* buffer, std::int32_t size) {
    if (buffer == nullptr || size <= 0) return;
    wcsncpy_s(buffer, static_cast<std::size_t>(size), text.c_str(), _TRUNCATE);
}

bool HasRoom(const wchar_t* buffer, std::int32_t size) { return buffer != nullptr && size > 0; }

std::wstring Widen(const std::string& text) {
    std::wstring wide;
    for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

OSVERSIONINFOEXW KernelVersion() {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (rtlGetVersion != nullptr) rtlGetVersion(&version);
    return version;
}

// A value of the system information key, or of the BIOS key when the first has none.
std::wstring SystemInformationText(RegUtil& registry, const wchar_t* name) {
    std::wstring value;
    if (registry.GetStringValue(HKEY_LOCAL_MACHINE, kSystemInformationKey, name, value, kNotSet, KEY_READ, REG_SZ) !=
            ERROR_SUCCESS ||
        value == kNotSet)
        registry.GetStringValue(HKEY_LOCAL_MACHINE, kBiosKey, name, value, kNotSet, KEY_READ, REG_SZ);
    return value;
}

}  // namespace

std::wstring OsMarketingName(DWORD major, DWORD minor, DWORD build, bool workstation, WORD architecture) {
    if (major == 10) {
        if (workstation) {
            if (build >= 26200) return L"Windows 11 25H2";
            if (build >= 26000) return L"Windows 11 24H2";
            if (build >= 22000) return L"Windows 11";
            return L"Windows 10";
        }
        if (build >= 26000) return L"Windows Server 2025";
        if (build >= 20348) return L"Windows Server 2022";
        return L"Windows 10 Server";
    }
    if (major == 6) {
        switch (minor) {
            case 3: return workstation ? L"Windows 8.1" : L"Windows Server 2012 R2";
            case 2: return workstation ? L"Windows 8" : L"Windows Server 2012";
            case 1: return workstation ? L"Windows 7" : L"Windows Server 2008 R2";
            case 0: return workstation ? L"Windows Vista" : L"Windows Server 2008";
            default: return {};
        }
    }
    if (major == 5) {
        switch (minor) {
            case 2:
                return workstation && architecture == PROCESSOR_ARCHITECTURE_AMD64 ? L"Windows XP x64"
                                                                                   : L"Windows Server 2003";
            case 1: return L"Windows XP";
            case 0: return L"Windows 2000";
            default: return {};
        }
    }
    if (major < 5) return L"unknown";
    return {};
}

DeviceUtilityFunctions::DeviceUtilityFunctions()
    : deviceConfiguration(std::make_unique<VlmDeviceConfiguration>()), clientInfoHandler(nullptr) {}

DeviceUtilityFunctions::DeviceUtilityFunctions(RegUtil* given, std::shared_ptr<IFileUtil> fileUtil,
                                               IVlmDeviceConfiguration* configuration)
    : regUtil(given != nullptr ? RegUtil(given->Api(), given->UserToken()) : RegUtil()),
      deviceConfiguration(configuration),
      clientInfoHandler(std::move(fileUtil)) {
    if (given == nullptr || configuration == nullptr)
        throw std::runtime_error("cannot form DeviceUtilityFunctions object");
}

DeviceUtilityFunctions::~DeviceUtilityFunctions() = default;

void DeviceUtilityFunctions::GetDeviceId(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    CopyOut(Widen(DeviceIdGenerator::createClientID()), buffer, size);
}

void DeviceUtilityFunctions::GetSystemProductName(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    CopyOut(SystemInformationText(regUtil, L"SystemProductName"), buffer, size);
}

void DeviceUtilityFunctions::GetSystemManufacturer(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    CopyOut(SystemInformationText(regUtil, L"SystemManufacturer"), buffer, size);
}

void DeviceUtilityFunctions::GetComputerHardwareId(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    std::wstring value;
    if (regUtil.GetStringValue(HKEY_LOCAL_MACHINE, kSystemInformationKey, L"ComputerHardwareId", value, kNotSet,
                               KEY_READ, REG_SZ) != ERROR_SUCCESS) {
        CopyOut(value, buffer, size);
        return;
    }
    // The value is a GUID text in braces; one too short to hold them is no hardware id.
    CopyOut(value.size() >= 2 ? value.substr(1, value.size() - 2) : std::wstring(kNotSet), buffer, size);
}

void DeviceUtilityFunctions::GetOsVersionString(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    const OSVERSIONINFOEXW version = KernelVersion();
    const std::wstring build = std::to_wstring(version.dwBuildNumber);
    std::wstring release;
    std::wstring revision;
    if (version.dwMajorVersion > 8) {
        ReadReleaseId(release);
        ReadUpdateBuildRevision(revision);
    }
    if (version.dwMajorVersion < 10) ReadCurrentVersion(release);
    std::wstring product;
    ReadProductName(product);
    CopyOut(L"(" + product + L").(" + release + L").(" + build + L").(" + revision + L")", buffer, size);
}

void DeviceUtilityFunctions::GetOsName(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    deviceConfiguration->GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
    LPBYTE info = nullptr;
    if (deviceConfiguration->NetWkstaGetInfo(nullptr, kWorkstationInfoLevel, &info) == NERR_Success &&
        info != nullptr) {
        const auto* workstation = reinterpret_cast<const WKSTA_INFO_100*>(info);
        version.dwMajorVersion = workstation->wki100_ver_major;
        version.dwMinorVersion = workstation->wki100_ver_minor;
        deviceConfiguration->NetApiBufferFree(info);
    } else if (version.dwMajorVersion == 6 && version.dwMinorVersion == 2) {
        OSVERSIONINFOEXW probe{};
        probe.dwOSVersionInfoSize = sizeof(probe);
        probe.dwMinorVersion = 3;
        const ULONGLONG mask = deviceConfiguration->VerSetConditionMask(0, VER_MINORVERSION, VER_EQUAL);
        if (deviceConfiguration->VerifyVersionInfoW(&probe, VER_MINORVERSION, mask)) version.dwMinorVersion = 3;
    }
    SYSTEM_INFO system{};
    using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
    if (auto native = reinterpret_cast<NativeInfo>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo"))))
        native(&system);
    else
        ::GetSystemInfo(&system);

    std::wstring name = OsMarketingName(version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber,
                                        version.wProductType == VER_NT_WORKSTATION, system.wProcessorArchitecture);
    if (version.wServicePackMajor != 0) {
        wchar_t number[16];
        FormatBoundedW(number, L"%hd", static_cast<short>(version.wServicePackMajor));
        name += L" Service Pack ";
        name += number;
    }
    CopyOut(name, buffer, size);
}

void DeviceUtilityFunctions::GetUserCountryCode(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    const GEOID nation = ::GetUserGeoID(GEOCLASS_NATION);
    const int length = ::GetGeoInfoW(nation, GEO_ISO2, nullptr, 0, 0);
    if (length <= 0) {
        ENV_TRACE_W(L"Failed to get country code: %d\n", ::GetLastError());
        return;
    }
    std::vector<wchar_t> code(static_cast<std::size_t>(length) + 1, L'\0');
    if (::GetGeoInfoW(nation, GEO_ISO2, code.data(), length + 1, 0) <= 0) {
        ENV_TRACE_W(L"Failed to get country code: %d\n", ::GetLastError());
        return;
    }
    CopyOut(code.data(), buffer, size);
}

void DeviceUtilityFunctions::GetUserUiLanguage(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (::GetLocaleInfoW(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), LOCALE_SNAME, name,
                         LOCALE_NAME_MAX_LENGTH) == 0)
        return;
    CopyOut(name, buffer, size);
}

bool DeviceUtilityFunctions::GetWorkstationVersion(std::uint32_t& major, std::uint32_t& minor) {
    LPBYTE info = nullptr;
    if (deviceConfiguration->NetWkstaGetInfo(nullptr, kWorkstationInfoLevel, &info) != NERR_Success || info == nullptr)
        return false;
    const auto* workstation = reinterpret_cast<const WKSTA_INFO_100*>(info);
    major = workstation->wki100_ver_major;
    minor = workstation->wki100_ver_minor;
    deviceConfiguration->NetApiBufferFree(info);
    return true;
}

bool DeviceUtilityFunctions::CreateClientIdIfNeeded(std::int32_t programFiles) {
    return clientInfoHandler.createNewClientIdIfNeeded(programFiles != 0);
}

void DeviceUtilityFunctions::GetClientIdFromFile(wchar_t* buffer, std::int32_t size) {
    if (!HasRoom(buffer, size)) return;
    CopyOut(Widen(clientInfoHandler.readClientIdFromFile()), buffer, size);
}

bool DeviceUtilityFunctions::TokenizeJsonText(const std::wstring& text) {
    if (text.empty()) return false;
    try {
        std::vector<std::wstring> pieces;
        std::size_t start = 0;
        for (std::size_t at = text.find_first_of(L",:\"{}"); at != std::wstring::npos;
             at = text.find_first_of(L",:\"{}", start)) {
            pieces.push_back(text.substr(start, at - start));
            start = at + 1;
        }
        pieces.push_back(text.substr(start));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void DeviceUtilityFunctions::ReadCurrentVersion(std::wstring& out) {
    regUtil.GetStringValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentVersion", out, kNotSet, KEY_READ, REG_SZ);
}

void DeviceUtilityFunctions::ReadProductName(std::wstring& out) {
    regUtil.GetStringValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ProductName", out, kNotSet, KEY_READ, REG_SZ);
}

void DeviceUtilityFunctions::ReadReleaseId(std::wstring& out) {
    regUtil.GetStringValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ReleaseId", out, kNotSet, KEY_READ, REG_SZ);
}

void DeviceUtilityFunctions::ReadUpdateBuildRevision(std::wstring& out) {
    DWORD revision = 0;
    regUtil.GetDwordValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"UBR", revision, 0, KEY_READ);
    out = std::to_wstring(revision);
}

}  // namespace VelmoraUtility
