// The record logger: time-stamped lines into a file named by a caller-owned options record, which also holds the
// logger's state (the open stream). The client-object log sink is one such record. The logger takes no lock: each
// line is one write, so lines from several threads do not mix within a line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/Format.h"
#include "runtime/Status.h"

inline constexpr std::uint32_t kLogOptionAppend = 0x1;
inline constexpr std::uint32_t kLogOptionFlush = 0x2;
inline constexpr std::uint32_t kLogOptionStdout = 0x4;  // "VLMLOG" only

// A message of this class is written whatever the masks.
inline constexpr std::uint32_t kLogClassAlways = 0x40000000;
// "VLMLOG" drops a message of this class at the levels 0x1C.
inline constexpr std::uint32_t kLogClassQuiet = 0x80000000;
inline constexpr std::uint32_t kLogLevelsQuieted = 0x1C;
inline constexpr std::uint32_t kLogLevelAll = 0xFFFFFFFF;

inline constexpr std::size_t kLogFileNameSize = 260;

struct LogOptions {
    std::uint32_t options;
    std::uint32_t classMask;
    std::uint32_t levelMask;
    char fileName[kLogFileNameSize];  // "nul" or empty: no file; a name ending in ':' names a device
    std::FILE* stream;                // the record logger's open file
};
static_assert(sizeof(LogOptions) == 280);

// The record logger's table, in slot order.
struct LogFileApi {
    QcoStatus (*Open)(LogOptions* log);
    QcoStatus (*Close)(LogOptions* log);
    QcoStatus (*Printf)(LogOptions* log, std::uint32_t logClass, std::uint32_t level, const char* format, ...);
    QcoStatus (*HexDump)(LogOptions* log, std::uint32_t logClass, std::uint32_t level, const void* data,
                         std::uint32_t length);
    QcoStatus (*Assert)(LogOptions* log, const char* expression, const char* file, std::uint32_t line,
                        std::uint32_t code);
};
static_assert(sizeof(LogFileApi) == 5 * sizeof(void*));

const LogFileApi* LogFile_GetApi();

// The filter: class bit 30, or both masks hit.
bool Log_Passes(std::uint32_t classMask, std::uint32_t levelMask, std::uint32_t logClass, std::uint32_t level);

// 0 without a file for an empty name or "nul"; 1020 when the file cannot be opened.
QcoStatus LogFile_Open(LogOptions* log);
QcoStatus LogFile_Close(LogOptions* log);
// One line "MM:SS:mmm T(thread) message\n" of at most 1024 bytes.
QcoStatus LogFile_Printf(LogOptions* log, std::uint32_t logClass, std::uint32_t level, const char* format, ...)
    QDQEL_PRINTF_FORMAT(4, 5);
QcoStatus LogFile_VPrintf(LogOptions* log, std::uint32_t logClass, std::uint32_t level, const char* format,
                          va_list args);
QcoStatus LogFile_HexDump(LogOptions* log, std::uint32_t logClass, std::uint32_t level, const void* data,
                          std::uint32_t length);
QcoStatus LogFile_Assert(LogOptions* log, const char* expression, const char* file, std::uint32_t line,
                         std::uint32_t code);

// One hex-dump line of up to kHexDumpBytesPerLine bytes: "%02X " per byte, three blanks per missing byte, two
// blanks, the bytes as characters ('.' for those outside 0x20-0x7F and for '%'), and "\n". `line` holds at least
// kHexDumpLineSize.
inline constexpr std::size_t kHexDumpBytesPerLine = 16;
inline constexpr std::size_t kHexDumpLineSize = kHexDumpBytesPerLine * 3 + 2 + kHexDumpBytesPerLine + 2;
std::size_t Log_FormatHexLine(const std::uint8_t* data, std::size_t count, char* line);
