// The "VLMOS" service record: the operating system's version class and identity words, two identity functions and
// twelve clock, time-zone and shell services for the modules loaded at run time. One static record; it is filled
// once when it is registered, on the thread that starts the client library, and only read afterwards.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "runtime/Status.h"

struct VlmOsTime {
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
    std::uint8_t hundredths;
};
static_assert(sizeof(VlmOsTime) == 4);

struct VlmOsDate {
    std::uint8_t day;
    std::uint8_t month;
    std::uint16_t year;
};
static_assert(sizeof(VlmOsDate) == 4);

inline constexpr std::size_t kVlmOsZoneNameSize = 64;
inline constexpr std::uint32_t kVlmOsZoneStandard = 1;
inline constexpr std::uint32_t kVlmOsZoneDaylight = 2;

struct VlmOsTimeZone {
    std::uint32_t valid;      // 1
    std::uint32_t zoneState;  // kVlmOsZoneDaylight or kVlmOsZoneStandard
    std::int32_t bias;        // minutes
    char standardName[kVlmOsZoneNameSize];
    SYSTEMTIME standardStart;
    std::int32_t standardBias;
    char daylightName[kVlmOsZoneNameSize];
    SYSTEMTIME daylightStart;
    std::int32_t daylightBias;
};
static_assert(sizeof(VlmOsTimeZone) == 180);

// The twelve services, in slot order.
struct VlmOsFunctions {
    std::uint32_t (*GetLocalTime)(VlmOsTime* time);  // returns the hour
    std::uint32_t (*GetLocalDate)(VlmOsDate* date);  // returns the year
    void (*Sleep)(std::uint32_t milliseconds);
    std::uint32_t (*GetTickCount)();
    std::uint32_t (*GetHighResMs)();
    std::uint64_t (*GetUtcMs)();
    std::uint64_t (*GetProcessStartMs)();
    std::uint64_t (*GetFileCreationMs)(const char* path);
    std::uint32_t (*GetTimeZone)(VlmOsTimeZone* zone);
    BOOL (*ShellOpen)(const char* target);
    std::uint32_t (*MouseButtonsSwapped)(std::uint32_t* swapped);
    std::uint32_t (*QueryAlwaysOne)(std::uint32_t* value);
};
static_assert(sizeof(VlmOsFunctions) == 12 * sizeof(void*));

inline constexpr std::uint32_t kVlmOsLibraryVersion = 0x10000;

enum VlmOsPlatform : std::uint32_t {
    kVlmOsPlatformUnknown = 0,
    kVlmOsPlatformWin32s = 1,
    kVlmOsPlatformWin9x = 2,
    kVlmOsPlatformNt = 3,
};

// Version classes, as the platform layer's OS facts give them too.
namespace VlmOsClass {
inline constexpr std::uint32_t kEarly = 10;      // Win32s; 9x below major 4, and 4.0 before build 1000
inline constexpr std::uint32_t kWin95Late = 12;  // 9x 4.0 from build 1000
inline constexpr std::uint32_t kWin98 = 20;      // 9x 4.10 and later
inline constexpr std::uint32_t kNt3 = 30;        // NT major 3 or lower
inline constexpr std::uint32_t kNt4 = 40;
inline constexpr std::uint32_t kNt5 = 50;  // NT major 5 and above
}  // namespace VlmOsClass

// Generations: the first for Win32s and NT 3, the second for everything after.
inline constexpr std::uint32_t kVlmOsGenerationFirst = 1;
inline constexpr std::uint32_t kVlmOsGenerationSecond = 2;

// OS version words (see VlmOs_VersionWord).
inline constexpr std::uint32_t kVlmOsVersionWordNotNt = 0xFF000000;
inline constexpr std::uint32_t kVlmOsVersionWordXpHome = 0x02010000;
// The bit of GetVersion's answer that is set outside the NT family.
inline constexpr std::uint32_t kGetVersionNotNtBit = 0x80000000;

struct VlmOsRecord {
    std::uint32_t osVersion;
    std::uint32_t libraryVersion;
    std::uint32_t platformFamily;
    std::uint32_t versionClass;
    std::uint32_t generation;
    std::uint32_t inServerSession;
    std::uint32_t minorVersion;
    std::uint32_t reserved;
    BOOL (*GetUserName)(char* buffer, DWORD* size);
    BOOL (*GetComputerName)(char* buffer, DWORD* size);
    VlmOsFunctions functions;
    std::uint32_t inRemoteSession;
    std::uint32_t sessionId;
};
static_assert(sizeof(VlmOsRecord) == 152);
static_assert(offsetof(VlmOsRecord, GetUserName) == 32);
static_assert(offsetof(VlmOsRecord, functions) == 48);
static_assert(offsetof(VlmOsRecord, inRemoteSession) == 144);

// Registers the record under "VLMOS" with VlmOs_Callback, which fills it when called with 1.
QcoStatus VlmOs_Register();
QcoStatus VlmOs_Unregister();
std::uint32_t VlmOs_Callback(std::uint32_t reason);
void VlmOs_FillRecord(VlmOsRecord* record);
const VlmOsRecord* VlmOs_GetRecord();
std::uint32_t VlmOs_InRemoteSession();
std::uint32_t VlmOs_InServerSession();

// The OS version word of a version record (Windows 9x: kVlmOsVersionWordNotNt; else (major - 2) << 24, XP Home
// kVlmOsVersionWordXpHome).
std::uint32_t VlmOs_VersionWord(const OSVERSIONINFOEXA& version);
// Platform family, version class, generation and minor version of given version numbers.
void VlmOs_ClassifyVersion(const OSVERSIONINFOEXA* version, VlmOsRecord* record);

std::uint32_t VlmOs_GetLocalTime(VlmOsTime* time);
std::uint32_t VlmOs_GetLocalDate(VlmOsDate* date);
void VlmOs_Sleep(std::uint32_t milliseconds);
std::uint32_t VlmOs_GetTickCount();
std::uint32_t VlmOs_GetHighResMs();
std::uint64_t VlmOs_GetUtcMs();
std::uint64_t VlmOs_FileTimeToUtcMs(const FILETIME& time);
std::uint64_t VlmOs_GetProcessStartMs();
std::uint64_t VlmOs_GetFileCreationMs(const char* path);
std::uint32_t VlmOs_GetTimeZone(VlmOsTimeZone* zone);
BOOL VlmOs_ShellOpen(const char* target);
std::uint32_t VlmOs_MouseButtonsSwapped(std::uint32_t* swapped);
std::uint32_t VlmOs_QueryAlwaysOne(std::uint32_t* value);
