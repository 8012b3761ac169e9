#include "runtime/services/VlmOs.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Pal/Win32/Pal_Win32_Os.h"
#include "Pal/Win32/Pal_Win32_Timing.h"
#include "runtime/CodePage.h"
#include "runtime/Owners.h"
#include "runtime/SessionInfo.h"
#include "runtime/services/ServiceRegistry.h"

namespace {

constexpr char kServiceName[] = "VLMOS";

VlmOsRecord g_record{};

constexpr VlmOsFunctions kFunctions = {
    VlmOs_GetLocalTime,      VlmOs_GetLocalDate,        VlmOs_Sleep,
    VlmOs_GetTickCount,      VlmOs_GetHighResMs,        VlmOs_GetUtcMs,
    VlmOs_GetProcessStartMs, VlmOs_GetFileCreationMs,   VlmOs_GetTimeZone,
    VlmOs_ShellOpen,         VlmOs_MouseButtonsSwapped, VlmOs_QueryAlwaysOne,
};

bool QueryVersion(OSVERSIONINFOEXA& version) {
    version = OSVERSIONINFOEXA{};
    version.dwOSVersionInfoSize = sizeof(version);
    return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)) != FALSE;
}

void ZoneName(const WCHAR* name, char (&out)[kVlmOsZoneNameSize]) {
    std::memset(out, 0, sizeof(out));
    Cp_WideToMultiByte(CP_ACP, name, -1, out, static_cast<int>(sizeof(out)));
    out[sizeof(out) - 1] = '\0';
}

}  // namespace

std::uint32_t VlmOs_VersionWord(const OSVERSIONINFOEXA& version) {
    return Pal_Os_VersionCodeFor(::GetVersion(), version.wProductType, version.wSuiteMask);
}

void VlmOs_ClassifyVersion(const OSVERSIONINFOEXA* version, VlmOsRecord* record) {
    const DWORD major = version->dwMajorVersion;
    const DWORD minor = version->dwMinorVersion;
    record->minorVersion = minor;
    switch (version->dwPlatformId) {
        case VER_PLATFORM_WIN32s:
            record->platformFamily = kVlmOsPlatformWin32s;
            record->versionClass = VlmOsClass::kEarly;
            record->generation = kVlmOsGenerationFirst;
            break;
        case VER_PLATFORM_WIN32_NT:
            record->platformFamily = kVlmOsPlatformNt;
            record->versionClass = major <= 3 ? VlmOsClass::kNt3 : major == 4 ? VlmOsClass::kNt4 : VlmOsClass::kNt5;
            record->generation = major <= 3 ? kVlmOsGenerationFirst : kVlmOsGenerationSecond;
            break;
        default:  // the Windows 9x family
            record->platformFamily = kVlmOsPlatformWin9x;
            if (major > 4)
                record->versionClass = VlmOsClass::kWin98;
            else if (major < 4)
                record->versionClass = VlmOsClass::kEarly;
            else if (minor >= 10)
                record->versionClass = VlmOsClass::kWin98;
            else
                record->versionClass =
                    (version->dwBuildNumber & 0xFFFF) < 1000 ? VlmOsClass::kEarly : VlmOsClass::kWin95Late;
            record->generation = kVlmOsGenerationSecond;
            break;
    }
}

void VlmOs_FillRecord(VlmOsRecord* record) {
    OSVERSIONINFOEXA version;
    const bool known = QueryVersion(version);
    record->libraryVersion = kVlmOsLibraryVersion;
    if (known) {
        record->osVersion = VlmOs_VersionWord(version);
        VlmOs_ClassifyVersion(&version, record);
    } else {
        record->platformFamily = kVlmOsPlatformUnknown;
        record->versionClass = 0;
        record->generation = 1;
        record->minorVersion = 0;
    }
    record->inServerSession = SessInfo_InQelServerSession() ? 1 : 0;
    record->reserved = 0;
    record->GetUserName = VlmOs_GetUserName;
    record->GetComputerName = VlmOs_GetComputerName;
    record->functions = kFunctions;
    record->inRemoteSession = VlmOs_InRemoteSession();
    DWORD session = 0;
    record->sessionId = ::ProcessIdToSessionId(::GetCurrentProcessId(), &session) ? session : 0;
}

std::uint32_t VlmOs_Callback(std::uint32_t reason) {
    if (reason == 1) VlmOs_FillRecord(&g_record);
    return 0;
}

QcoStatus VlmOs_Register() {
    OSVERSIONINFOEXA version;
    g_record.osVersion = QueryVersion(version) ? VlmOs_VersionWord(version) : 0;
    g_record.libraryVersion = kVlmOsLibraryVersion;
    if (const ModRegApi* registry = ModReg_KnownApi(); registry != nullptr)
        registry->Register(kServiceName, 0, &g_record, VlmOs_Callback);
    return 0;
}

QcoStatus VlmOs_Unregister() {
    if (const ModRegApi* registry = ModReg_KnownApi(); registry != nullptr) registry->Unregister(kServiceName);
    return 0;
}

const VlmOsRecord* VlmOs_GetRecord() { return &g_record; }

std::uint32_t VlmOs_InRemoteSession() {
    return SessInfo_ServerProductInstalled() && SessInfo_GetClientProtocol() == 1 ? 1 : 0;
}

std::uint32_t VlmOs_InServerSession() { return SessInfo_InQelServerSession() ? 1 : 0; }

std::uint32_t VlmOs_GetLocalTime(VlmOsTime* time) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    *time = VlmOsTime{static_cast<std::uint8_t>(now.wHour), static_cast<std::uint8_t>(now.wMinute),
                      static_cast<std::uint8_t>(now.wSecond), static_cast<std::uint8_t>(now.wMilliseconds / 10)};
    return now.wHour;
}

std::uint32_t VlmOs_GetLocalDate(VlmOsDate* date) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    *date = VlmOsDate{static_cast<std::uint8_t>(now.wDay), static_cast<std::uint8_t>(now.wMonth), now.wYear};
    return now.wYear;
}

void VlmOs_Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint32_t VlmOs_GetTickCount() { return ::GetTickCount(); }

std::uint32_t VlmOs_GetHighResMs() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    if (!::QueryPerformanceFrequency(&frequency) || !::QueryPerformanceCounter(&counter)) return 0;
    return Pal_Time_CounterToMs(counter.QuadPart, Pal_Time_DivisorFor(frequency.QuadPart));
}

std::uint64_t VlmOs_FileTimeToUtcMs(const FILETIME& time) { return Pal_Time_FileTimeToUnixMs(time); }

std::uint64_t VlmOs_GetUtcMs() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return VlmOs_FileTimeToUtcMs(now);
}

std::uint64_t VlmOs_GetProcessStartMs() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return VlmOs_FileTimeToUtcMs(created);
}

std::uint64_t VlmOs_GetFileCreationMs(const char* path) {
    if (path == nullptr) return 0;
    const UniqueFile file(
        ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    FILETIME created{};
    if (!::GetFileTime(file.Get(), &created, nullptr, nullptr)) return 0;
    return VlmOs_FileTimeToUtcMs(created);
}

std::uint32_t VlmOs_GetTimeZone(VlmOsTimeZone* zone) {
    if (zone == nullptr) return 1;
    TIME_ZONE_INFORMATION information{};
    const DWORD state = ::GetTimeZoneInformation(&information);
    if (state == TIME_ZONE_ID_INVALID) return 1;
    zone->valid = 1;
    zone->zoneState = state == TIME_ZONE_ID_DAYLIGHT ? kVlmOsZoneDaylight : kVlmOsZoneStandard;
    zone->bias = information.Bias;
    ZoneName(information.StandardName, zone->standardName);
    zone->standardStart = information.StandardDate;
    zone->standardBias = information.StandardBias;
    ZoneName(information.DaylightName, zone->daylightName);
    zone->daylightStart = information.DaylightDate;
    zone->daylightBias = information.DaylightBias;
    return 0;
}

BOOL VlmOs_ShellOpen(const char* target) {
    if (target == nullptr) return FALSE;
    const std::string text(Pal_Os_StripQuotes(target));
    const HINSTANCE result = ::ShellExecuteA(nullptr, "open", text.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > kPalShellExecuteErrorLimit ? TRUE : FALSE;
}

std::uint32_t VlmOs_MouseButtonsSwapped(std::uint32_t* swapped) {
    *swapped = ::GetSystemMetrics(SM_SWAPBUTTON) != 0 ? 1 : 0;
    return 0;
}

std::uint32_t VlmOs_QueryAlwaysOne(std::uint32_t* value) {
    *value = 1;
    return 0;
}
