#include "Pal/Win32/Pal_Win32_Timing.h"

#include <algorithm>
#include <cwchar>
#include <span>
#include <string>

#include "Pal/Win32/Pal_Win32_Os.h"
#include "Pal/Win32/Pal_Win32_ProcAddress.h"
#include "runtime/Owners.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kModule = "QEL_ENG";

struct CounterState {
    std::int64_t frequency;  // counts per second; 0 when the machine has no counter
    std::int64_t divisor;    // counts per millisecond
};

// The frequency is read on first use: nothing obliges a caller to run Pal_Init before it reads a clock.
const CounterState& Counter() {
    static const CounterState state = [] {
        LARGE_INTEGER frequency{};
        if (!::QueryPerformanceFrequency(&frequency)) return CounterState{0, 1};
        return CounterState{frequency.QuadPart, Pal_Time_DivisorFor(frequency.QuadPart)};
    }();
    return state;
}

std::uint32_t CounterMs() {
    const CounterState& counter = Counter();
    LARGE_INTEGER now{};
    if (counter.frequency == 0 || !::QueryPerformanceCounter(&now)) return 0;
    return Pal_Time_CounterToMs(now.QuadPart, counter.divisor);
}

void TurnOffMouseInPointer() {
    HMODULE user32 = ::GetModuleHandleA("USER32");  // no reference taken, none to give back
    if (user32 == nullptr) return;
    using EnableMouseInPointerFunction = BOOL(WINAPI*)(BOOL);
    const auto enable = Pal_ProcAddress<EnableMouseInPointerFunction>(user32, "EnableMouseInPointer");
    if (enable == nullptr) {
        NET_TRACE(kModule, "Pal_Init: ERROR: Locating User32:EnableMouseInPointer.");
    } else if (!enable(FALSE)) {
        NET_TRACE(kModule, "Pal_Init: ERROR: From EnableMouseInPointer.  Code: %lu.", ::GetLastError());
    }
}

// The ANSI form of a zone name, cut to whole characters that fit `out` with its terminator.
void ToAnsiName(std::span<char> out, const wchar_t* name, std::size_t capacity) {
    std::fill(out.begin(), out.end(), '\0');
    auto characters = static_cast<int>(::wcsnlen(name, capacity));
    const int room = static_cast<int>(out.size()) - 1;
    for (; characters > 0; --characters) {
        const int needed = ::WideCharToMultiByte(CP_ACP, 0, name, characters, nullptr, 0, nullptr, nullptr);
        if (needed > 0 && needed <= room) {
            ::WideCharToMultiByte(CP_ACP, 0, name, characters, out.data(), room, nullptr, nullptr);
            return;
        }
    }
}

template <std::size_t N>
bool CopyName(wchar_t (&out)[N], const wchar_t* name, std::size_t capacity) {
    if (name == nullptr) return false;
    const std::size_t length = std::min(::wcsnlen(name, capacity), N - 1);
    std::copy_n(name, length, out);
    std::fill(out + length, out + N, L'\0');
    return true;
}

DWORD ReadDynamicTimeZone(DYNAMIC_TIME_ZONE_INFORMATION* info) {
    const UniqueModule kernel32(::LoadLibraryA("kernel32.dll"));
    if (!kernel32) {
        NET_TRACE(kModule, "Pal_Time_GetDynamicTimeZoneInfo: Failed to load kernel32.dll.");
        return TIME_ZONE_ID_INVALID;
    }
    using GetDynamicTimeZoneFunction = DWORD(WINAPI*)(DYNAMIC_TIME_ZONE_INFORMATION*);
    const auto get = Pal_ProcAddress<GetDynamicTimeZoneFunction>(kernel32.Get(), "GetDynamicTimeZoneInformation");
    if (get == nullptr) {
        NET_TRACE(kModule,
                  "Pal_Time_GetDynamicTimeZoneInfo: Failed to retrieve address of GetDynamicTimeZoneInformation.");
        return TIME_ZONE_ID_INVALID;
    }
    const DWORD zoneId = get(info);
    if (zoneId == TIME_ZONE_ID_INVALID) {
        NET_TRACE(kModule,
                  "Pal_Time_GetDynamicTimeZoneInfo: GetDynamicTimeZoneInformation returns "
                  "TIME_ZONE_ID_INVALID.");
    }
    return zoneId;
}

std::uint32_t ZoneIdOf(DWORD reported) { return reported == 0 ? 1 : reported; }

}  // namespace

std::int64_t Pal_Time_DivisorFor(std::int64_t frequency) { return (frequency + kPalMsPerSecond / 2) / kPalMsPerSecond; }

std::uint32_t Pal_Time_CounterToMs(std::int64_t counter, std::int64_t divisor) {
    if (divisor <= 0) return 0;
    const auto ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(counter / divisor));
    return ms == 0 ? 1 : ms;
}

std::uint64_t Pal_Time_FileTimeToUnixMs(const FILETIME& fileTime) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    return ticks / kPalFileTimeTicksPerMs - kPalUnixEpochFromFileTimeMs;
}

std::uint32_t Pal_Init() {
    Counter();
    if (Pal_Os_IsWindows8OrLater()) TurnOffMouseInPointer();
    return 1;
}

std::uint32_t Pal_Time_GetTickCountMs() { return CounterMs(); }

std::uint32_t Pal_Time_GetElapsedMs() { return CounterMs(); }

std::uint64_t Pal_Time_GetNanoseconds() {
    const CounterState& counter = Counter();
    LARGE_INTEGER now{};
    if (counter.frequency == 0 || !::QueryPerformanceCounter(&now)) return 0;
    const double nanosecondsPerCount = 1e9 / static_cast<double>(counter.frequency);
    return static_cast<std::uint64_t>(static_cast<double>(now.QuadPart) * nanosecondsPerCount);
}

std::uint64_t Pal_Time_GetSystemTimeMs() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return Pal_Time_FileTimeToUnixMs(now);
}

std::uint64_t Pal_Time_GetProcessStartMs() {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
    return Pal_Time_FileTimeToUnixMs(creation);
}

std::uint64_t Pal_Time_GetFileCreationTimeMs(const char* path) {
    if (path == nullptr) return 0;
    const UniqueFile file(
        ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    FILETIME creation{};
    if (!::GetFileTime(file.Get(), &creation, nullptr, nullptr)) return 0;
    return Pal_Time_FileTimeToUnixMs(creation);
}

void Pal_Time_GetLocalDate(PalLocalDate* date) {
    if (date == nullptr) return;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    date->day = static_cast<std::uint8_t>(now.wDay);
    date->month = static_cast<std::uint8_t>(now.wMonth);
    date->year = now.wYear;
}

void Pal_Time_GetLocalTime(PalLocalTime* time) {
    if (time == nullptr) return;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    time->hour = static_cast<std::uint8_t>(now.wHour);
    time->minute = static_cast<std::uint8_t>(now.wMinute);
    time->second = static_cast<std::uint8_t>(now.wSecond);
    time->hundredths = static_cast<std::uint8_t>(now.wMilliseconds / 10);
}

void Pal_Time_FillTimeZone(PalTimeZone* zone, DWORD zoneId, const TIME_ZONE_INFORMATION& info) {
    zone->valid = 1;
    zone->zoneId = ZoneIdOf(zoneId);
    zone->bias = info.Bias;
    ToAnsiName(zone->standardName, info.StandardName, std::size(info.StandardName));
    zone->standardDate = info.StandardDate;
    zone->standardBias = info.StandardBias;
    ToAnsiName(zone->daylightName, info.DaylightName, std::size(info.DaylightName));
    zone->daylightDate = info.DaylightDate;
    zone->daylightBias = info.DaylightBias;
}

std::uint32_t Pal_Time_GetTimeZone(PalTimeZone* zone) {
    if (zone == nullptr) return 0;
    TIME_ZONE_INFORMATION info{};
    const DWORD zoneId = ::GetTimeZoneInformation(&info);
    if (zoneId == TIME_ZONE_ID_INVALID) return 0;
    Pal_Time_FillTimeZone(zone, zoneId, info);
    return 1;
}

std::uint32_t Pal_Time_GetDynamicTimeZoneInfo(PalDynamicTimeZone* zone, std::uint16_t typesSupported,
                                              std::uint16_t* typesUsed) {
    if (zone == nullptr) {
        NET_TRACE(kModule, "Pal_Time_GetDynamicTimeZoneInfo: pDTZI is NULL.");
        return 0;
    }
    if ((typesSupported & kPalZoneTypeKeyName) == 0) {
        NET_TRACE(kModule,
                  "Pal_Time_GetDynamicTimeZoneInfo: Server doesn't support Windows TimeZoneKeyName. Types "
                  "supported by server: %d.",
                  typesSupported);
        return 0;
    }
    DYNAMIC_TIME_ZONE_INFORMATION info{};
    const DWORD zoneId = ReadDynamicTimeZone(&info);
    if (zoneId == TIME_ZONE_ID_INVALID) return 0;

    zone->valid = 1;
    zone->zoneId = ZoneIdOf(zoneId);
    zone->bias = info.Bias;
    if (!CopyName(zone->standardName, info.StandardName, std::size(info.StandardName))) {
        NET_TRACE(kModule, "Pal_Time_GetDynamicTimeZoneInfo: Failed to copy StandardName.");
        return 0;
    }
    zone->standardDate = info.StandardDate;
    zone->standardBias = info.StandardBias;
    if (!CopyName(zone->daylightName, info.DaylightName, std::size(info.DaylightName))) {
        NET_TRACE(kModule, "Pal_Time_GetDynamicTimeZoneInfo: Failed to copy DaylightName.");
        return 0;
    }
    zone->daylightDate = info.DaylightDate;
    zone->daylightBias = info.DaylightBias;
    if (!CopyName(zone->timeZoneKeyName, info.TimeZoneKeyName, std::size(info.TimeZoneKeyName))) {
        NET_TRACE(kModule, "Pal_Time_GetDynamicTimeZoneInfo: Failed to copy TimeZoneKeyName.");
        return 0;
    }
    zone->dynamicDaylightTimeDisabled = info.DynamicDaylightTimeDisabled ? 1 : 0;
    if (typesUsed != nullptr) *typesUsed = kPalZoneTypeKeyName;
    NET_TRACE(kModule, "Pal_Time_GetDynamicTimeZoneInfo: Got dynamic time zone information.");
    return 1;
}

void Pal_Time_Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
