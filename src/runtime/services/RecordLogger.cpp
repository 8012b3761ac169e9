#include "runtime/services/RecordLogger.h"

#include <windows.h>

#include <cstring>
#include <span>

namespace {

constexpr std::size_t kLineSize = 1024;
constexpr std::size_t kAssertSize = 256;

constexpr LogFileApi kRecordLoggerApi = {LogFile_Open, LogFile_Close, LogFile_Printf, LogFile_HexDump, LogFile_Assert};

bool MasksPass(const LogOptions& log, std::uint32_t logClass, std::uint32_t level) {
    return (logClass & log.classMask) != 0 && (level & log.levelMask) != 0;
}

void WriteText(LogOptions* log, const char* text, std::size_t length) {
    if (log->stream == nullptr) return;
    std::fwrite(text, 1, length, log->stream);  // write errors are ignored
    if ((log->options & kLogOptionFlush) != 0) std::fflush(log->stream);
}

}  // namespace

const LogFileApi* LogFile_GetApi() { return &kRecordLoggerApi; }

bool Log_Passes(std::uint32_t classMask, std::uint32_t levelMask, std::uint32_t logClass, std::uint32_t level) {
    if ((logClass & kLogClassAlways) != 0) return true;
    return (logClass & classMask) != 0 && (level & levelMask) != 0;
}

std::size_t Log_FormatHexLine(const std::uint8_t* data, std::size_t count, char* line) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::size_t at = 0;
    for (std::size_t i = 0; i < kHexDumpBytesPerLine; ++i) {
        if (i < count) {
            line[at++] = kDigits[data[i] >> 4];
            line[at++] = kDigits[data[i] & 0xF];
            line[at++] = ' ';
        } else {
            line[at++] = ' ';
            line[at++] = ' ';
            line[at++] = ' ';
        }
    }
    line[at++] = ' ';
    line[at++] = ' ';
    for (std::size_t i = 0; i < count && i < kHexDumpBytesPerLine; ++i) {
        const std::uint8_t byte = data[i];
        line[at++] = (byte >= 0x20 && byte <= 0x7F && byte != '%') ? static_cast<char>(byte) : '.';
    }
    line[at++] = '\n';
    line[at] = '\0';
    return at;
}

QcoStatus LogFile_Open(LogOptions* log) {
    log->fileName[kLogFileNameSize - 1] = '\0';
    std::size_t length = std::strlen(log->fileName);
    if (length == 0 || _stricmp(log->fileName, "nul") == 0) return LogCode::kOk;

    const char* mode = (log->options & kLogOptionAppend) != 0 ? "a+" : "w";
    if (log->fileName[length - 1] == ':') {  // a device, opened under its name without the colon
        log->fileName[--length] = '\0';
        mode = "w+";
    }
    log->stream = std::fopen(log->fileName, mode);
    return log->stream != nullptr ? LogCode::kOk : LogCode::kOpenFailed;
}

QcoStatus LogFile_Close(LogOptions* log) {
    if (log->stream != nullptr) {
        std::fclose(log->stream);
        log->stream = nullptr;
    }
    return LogCode::kOk;
}

QcoStatus LogFile_VPrintf(LogOptions* log, std::uint32_t logClass, std::uint32_t level, const char* format,
                          va_list args) {
    if (!Log_Passes(log->classMask, log->levelMask, logClass, level)) return LogCode::kOk;

    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    char line[kLineSize];
    int prefix = FormatBounded(line, "%02u:%02u:%03u T(%08X) ", now.wMinute, now.wSecond, now.wMilliseconds,
                               static_cast<unsigned>(::GetCurrentThreadId()));
    if (prefix < 0) return LogCode::kOk;

    // The message is cut to leave room for the line end.
    const std::span<char> room(line + prefix, sizeof(line) - prefix - 1);
    FormatBoundedV(room, format, args);
    std::size_t length = std::strlen(line);
    line[length++] = '\n';
    WriteText(log, line, length);
    return LogCode::kOk;
}

QcoStatus LogFile_Printf(LogOptions* log, std::uint32_t logClass, std::uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const QcoStatus result = LogFile_VPrintf(log, logClass, level, format, args);
    va_end(args);
    return result;
}

QcoStatus LogFile_HexDump(LogOptions* log, std::uint32_t logClass, std::uint32_t level, const void* data,
                          std::uint32_t length) {
    if (length == 0 || data == nullptr || !MasksPass(*log, logClass, level)) return LogCode::kOk;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    char line[kHexDumpLineSize];
    for (std::uint32_t offset = 0; offset < length; offset += kHexDumpBytesPerLine) {
        const std::size_t count = length - offset < kHexDumpBytesPerLine ? length - offset : kHexDumpBytesPerLine;
        WriteText(log, line, Log_FormatHexLine(bytes + offset, count, line));
    }
    return LogCode::kOk;
}

QcoStatus LogFile_Assert(LogOptions* log, const char* expression, const char* file, std::uint32_t line,
                         std::uint32_t code) {
    char text[kAssertSize];
    FormatBounded(text, "Assert: %s(%u), %s, %u", file, line, expression, code);
    return LogFile_Printf(log, kLogClassAlways, kLogLevelAll, "%s", text);
}
