// Clocks, local date and time, sleeping and the machine's time zone, for the network code. Any thread; the
// counter state is written once, on first use of a millisecond clock or by Pal_Init, and read without a lock.
#pragma once

#include <windows.h>

#include <cstdint>

struct PalLocalDate {
    std::uint8_t day;
    std::uint8_t month;
    std::uint16_t year;
};
static_assert(sizeof(PalLocalDate) == 4);

struct PalLocalTime {
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
    std::uint8_t hundredths;
};
static_assert(sizeof(PalLocalTime) == 4);

inline constexpr std::size_t kPalZoneNameBytes = 64;
inline constexpr std::size_t kPalZoneNameChars = 32;
inline constexpr std::size_t kPalZoneKeyChars = 128;

// The classic form, with names in the ANSI code page.
struct PalTimeZone {
    std::uint32_t valid;
    std::uint32_t zoneId;  // 1 standard, 2 daylight; a reported 0 reads as 1
    std::int32_t bias;
    char standardName[kPalZoneNameBytes];
    SYSTEMTIME standardDate;
    std::int32_t standardBias;
    char daylightName[kPalZoneNameBytes];
    SYSTEMTIME daylightDate;
    std::int32_t daylightBias;
};
static_assert(sizeof(PalTimeZone) == 180);

// The dynamic form, with UTF-16 names and the time-zone key name, for a peer that takes key names.
struct PalDynamicTimeZone {
    std::uint32_t valid;
    std::uint32_t zoneId;
    std::int32_t bias;
    wchar_t standardName[kPalZoneNameChars];
    SYSTEMTIME standardDate;
    std::int32_t standardBias;
    wchar_t daylightName[kPalZoneNameChars];
    SYSTEMTIME daylightDate;
    std::int32_t daylightBias;
    wchar_t timeZoneKeyName[kPalZoneKeyChars];
    std::uint32_t dynamicDaylightTimeDisabled;
};
static_assert(sizeof(PalDynamicTimeZone) == 440);

// Bit of the time-zone types a peer supports, and the value of the types used.
inline constexpr std::uint16_t kPalZoneTypeKeyName = 1;

inline constexpr std::uint64_t kPalUnixEpochFromFileTimeMs = 0xA9730B66800;  // 1601-01-01 to 1970-01-01
inline constexpr std::uint64_t kPalFileTimeTicksPerMs = 10000;               // a FILETIME counts 100 ns
inline constexpr std::int64_t kPalMsPerSecond = 1000;

// Reads the counter frequency and, from Windows 8 on, turns the mouse-in-pointer mode off. Always 1.
std::uint32_t Pal_Init();

// Milliseconds of the performance counter, truncated to 32 bits; 1 instead of 0; 0 when the counter fails.
std::uint32_t Pal_Time_GetTickCountMs();
std::uint32_t Pal_Time_GetElapsedMs();
std::uint64_t Pal_Time_GetNanoseconds();
// Milliseconds since 1970-01-01 UTC: now, the start of this process (0 on failure), the creation of a file (0 on
// failure).
std::uint64_t Pal_Time_GetSystemTimeMs();
std::uint64_t Pal_Time_GetProcessStartMs();
std::uint64_t Pal_Time_GetFileCreationTimeMs(const char* path);

void Pal_Time_GetLocalDate(PalLocalDate* date);
void Pal_Time_GetLocalTime(PalLocalTime* time);
std::uint32_t Pal_Time_GetTimeZone(PalTimeZone* zone);
// 0 without touching anything when the peer takes no key names (bit kPalZoneTypeKeyName clear).
std::uint32_t Pal_Time_GetDynamicTimeZoneInfo(PalDynamicTimeZone* zone, std::uint16_t typesSupported,
                                              std::uint16_t* typesUsed);
void Pal_Time_Sleep(DWORD milliseconds);

// The clock arithmetic, apart from the counter, so that it can be shown on any frequency.
// Counts per millisecond for a counter frequency, rounded to the nearest.
std::int64_t Pal_Time_DivisorFor(std::int64_t frequency);
// The millisecond value of a counter reading: truncated to 32 bits, 1 instead of 0.
std::uint32_t Pal_Time_CounterToMs(std::int64_t counter, std::int64_t divisor);
// Milliseconds since 1970 of a FILETIME value.
std::uint64_t Pal_Time_FileTimeToUnixMs(const FILETIME& fileTime);
// Fills the classic record from the system's answer.
void Pal_Time_FillTimeZone(PalTimeZone* zone, DWORD zoneId, const TIME_ZONE_INFORMATION& info);
