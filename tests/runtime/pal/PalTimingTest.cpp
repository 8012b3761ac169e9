#include "Pal/Win32/Pal_Win32_Timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>

namespace {

TEST(PalClockArithmetic, DivisorRoundsToTheNearestCountPerMillisecond) {
    EXPECT_EQ(Pal_Time_DivisorFor(10'000'000), 10000);
    EXPECT_EQ(Pal_Time_DivisorFor(3'579'545), 3580);
    EXPECT_EQ(Pal_Time_DivisorFor(1'000'000'000), 1'000'000);
}

TEST(PalClockArithmetic, MillisecondsNeverReadZeroAndWrapAt32Bits) {
    EXPECT_EQ(Pal_Time_CounterToMs(9999, 10000), 1u);  // below the divisor
    EXPECT_EQ(Pal_Time_CounterToMs(25'000, 10000), 2u);
    EXPECT_EQ(Pal_Time_CounterToMs(0x1'0000'0005LL * 10000, 10000), 5u);
}

TEST(PalClockArithmetic, FileTimesCountFrom1970) {
    const FILETIME epoch{0xD53E8000, 0x019DB1DE};  // 1970-01-01 00:00 UTC
    EXPECT_EQ(Pal_Time_FileTimeToUnixMs(epoch), 0u);
    const FILETIME later{0xFFF80000, 0x019DB1DE};  // 716,800,000 ticks of 100 ns later
    EXPECT_EQ(Pal_Time_FileTimeToUnixMs(later), 71'680u);
}

// Nothing calls Pal_Init here: the clock must still count milliseconds, not counter ticks.
TEST(PalClocks, MillisecondClockRunsInMillisecondsWithoutInit) {
    const std::uint32_t start = Pal_Time_GetTickCountMs();
    const ULONGLONG tickStart = ::GetTickCount64();
    while (::GetTickCount64() - tickStart < 300) ::Sleep(20);
    const std::uint32_t elapsed = Pal_Time_GetElapsedMs() - start;
    EXPECT_GE(elapsed, 250u);
    EXPECT_LE(elapsed, 2000u);

    const std::uint64_t nanoseconds = Pal_Time_GetNanoseconds();
    EXPECT_GT(Pal_Time_GetNanoseconds(), nanoseconds - 1);
    EXPECT_EQ(Pal_Init(), 1u);
}

TEST(PalClocks, WallClockAndProcessStartAreMillisecondsSince1970) {
    const std::uint64_t now = Pal_Time_GetSystemTimeMs();
    const auto seconds = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(now / 1000, seconds + 5);
    EXPECT_GE(now / 1000 + 5, seconds);
    const std::uint64_t start = Pal_Time_GetProcessStartMs();
    EXPECT_LE(start, now);
    EXPECT_GT(start + 3'600'000, now);
}

TEST(PalClocks, FileCreationTime) {
    EXPECT_EQ(Pal_Time_GetFileCreationTimeMs("no such file.bin"), 0u);
    EXPECT_EQ(Pal_Time_GetFileCreationTimeMs(nullptr), 0u);
    char self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    const std::uint64_t created = Pal_Time_GetFileCreationTimeMs(self);
    EXPECT_GT(created, 0u);
    EXPECT_LE(created, Pal_Time_GetSystemTimeMs() + 1000);
}

TEST(PalLocalTime, NullRecordsAreLeftAlone) {
    Pal_Time_GetLocalDate(nullptr);
    Pal_Time_GetLocalTime(nullptr);
    PalLocalDate date{};
    PalLocalTime time{};
    Pal_Time_GetLocalDate(&date);
    Pal_Time_GetLocalTime(&time);
    EXPECT_GE(date.year, 2020);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(time.hour, 23);
    EXPECT_LE(time.hundredths, 99);
}

TEST(PalTimeZone, NamesAreCutAndTerminated) {
    TIME_ZONE_INFORMATION info{};
    info.Bias = -60;
    info.StandardBias = 0;
    info.DaylightBias = -60;
    std::fill(std::begin(info.StandardName), std::end(info.StandardName), L'S');  // no terminator at all
    std::wcscpy(info.DaylightName, L"Daylight");
    PalTimeZone zone;
    std::memset(&zone, 0x55, sizeof(zone));
    Pal_Time_FillTimeZone(&zone, TIME_ZONE_ID_UNKNOWN, info);
    EXPECT_EQ(zone.valid, 1u);
    EXPECT_EQ(zone.zoneId, 1u);  // "unknown" reads as standard
    EXPECT_EQ(zone.bias, -60);
    EXPECT_EQ(std::string(zone.standardName), std::string(32, 'S'));
    EXPECT_STREQ(zone.daylightName, "Daylight");
    EXPECT_EQ(zone.daylightName[kPalZoneNameBytes - 1], '\0');
    EXPECT_EQ(zone.daylightBias, -60);

    PalTimeZone system{};
    EXPECT_EQ(Pal_Time_GetTimeZone(&system), 1u);
    EXPECT_EQ(Pal_Time_GetTimeZone(nullptr), 0u);
}

// Japanese names take two bytes a character under code page 932: 32 of them do not fit in 63 bytes, and the cut
// must not split a character.
TEST(PalTimeZone, LongNamesAreCutToWholeCharacters) {
    TIME_ZONE_INFORMATION info{};
    std::fill(std::begin(info.StandardName), std::end(info.StandardName), L'\x3042');
    PalTimeZone zone{};
    Pal_Time_FillTimeZone(&zone, TIME_ZONE_ID_STANDARD, info);
    if (const char* expected = std::getenv("QDQEL_EXPECTED_ACP")) {
        ASSERT_EQ(::GetACP(), std::strtoul(expected, nullptr, 10));
    }
    const bool japanese = ::GetACP() == 932;

    const std::size_t bytes = std::strlen(zone.standardName);
    EXPECT_EQ(bytes, japanese ? 62u : 32u);
    wchar_t back[kPalZoneNameChars + 1] = {};
    ASSERT_GT(::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, zone.standardName, static_cast<int>(bytes), back,
                                    kPalZoneNameChars),
              0);
    EXPECT_EQ(std::wstring(back), std::wstring(japanese ? 31 : 32, japanese ? L'\x3042' : L'?'));
}

TEST(PalTimeZone, DynamicFormNeedsAPeerThatTakesKeyNames) {
    PalDynamicTimeZone zone;
    std::memset(&zone, 0x55, sizeof(zone));
    std::uint16_t used = 7;
    EXPECT_EQ(Pal_Time_GetDynamicTimeZoneInfo(&zone, 2, &used), 0u);
    EXPECT_EQ(used, 7);
    EXPECT_EQ(zone.valid, 0x55555555u);
    EXPECT_EQ(Pal_Time_GetDynamicTimeZoneInfo(nullptr, 1, &used), 0u);

    ASSERT_EQ(Pal_Time_GetDynamicTimeZoneInfo(&zone, 3, &used), 1u);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(zone.valid, 1u);
    EXPECT_TRUE(zone.zoneId == 1 || zone.zoneId == 2);
    EXPECT_EQ(zone.standardName[kPalZoneNameChars - 1], L'\0');
    EXPECT_EQ(zone.timeZoneKeyName[kPalZoneKeyChars - 1], L'\0');
}

}  // namespace
