#include "runtime/services/ClientLog.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "runtime/Owners.h"
#include "runtime/services/CallsUp.h"
#include "runtime/services/RecordLogger.h"

namespace {

constexpr std::size_t kAssertSize = 256;
constexpr std::size_t kPathSize = 260;

void HandOn(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const char* line) {
    WinIpc_TraceHookStub(instance, logClass, level, line);
}

void HexDump(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const void* data,
             std::uint32_t length) {
    if (data == nullptr) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    char line[kHexDumpLineSize];
    for (std::uint32_t offset = 0; offset < length; offset += kHexDumpBytesPerLine) {
        const std::size_t count = length - offset < kHexDumpBytesPerLine ? length - offset : kHexDumpBytesPerLine;
        const std::size_t size = Log_FormatHexLine(bytes + offset, count, line);
        line[size - 1] = '\0';  // the hook takes lines without their end
        HandOn(instance, logClass, level, line);
    }
}

}  // namespace

void QcoLog_VPrintf(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const char* format,
                    va_list args) {
    char line[kQcoLogLineSize];
    FormatBoundedV(line, format, args);
    HandOn(instance, logClass, level, line);
}

void QcoLog_Printf(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    QcoLog_VPrintf(instance, logClass, level, format, args);
    va_end(args);
}

void QcoLog_PrintfEx(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const char* format,
                     ...) {
    va_list args;
    va_start(args, format);
    QcoLog_VPrintf(instance, logClass, level, format, args);
    va_end(args);
}

void QcoLog_PrintfGlobal(std::uint32_t logClass, std::uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    QcoLog_VPrintf(nullptr, logClass, level, format, args);
    va_end(args);
}

void QcoLog_HexDump(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const void* data,
                    std::uint32_t length) {
    HexDump(instance, logClass, level, data, length);
}

void QcoLog_HexDumpGlobal(std::uint32_t logClass, std::uint32_t level, const void* data, std::uint32_t length) {
    HexDump(nullptr, logClass, level, data, length);
}

void QcoLog_MultiString(QcoInstanceRecord* instance, const char* fileName, std::uint32_t logClass, std::uint32_t level,
                        const char* list) {
    if (list == nullptr || *list == '\0') return;
    if (fileName == nullptr) {
        for (const char* at = list; *at != '\0'; at += std::strlen(at) + 1) HandOn(instance, logClass, level, at);
        return;
    }

    std::string joined;
    for (const char* at = list; *at != '\0'; at += std::strlen(at) + 1) joined.append(at).append("\r\n");

    char path[kPathSize + 1] = {};
    if (FindEngineFolder(path, sizeof(path)) != 0) return;
    std::string full = path;
    if (!full.empty() && full.back() != '\\') full += '\\';
    full += fileName;
    if (full.size() >= kPathSize) return;

    QcoLog_Printf(instance, logClass, level, "Multistring logged to %s", full.c_str());
    QcoLaunchFile_CreateEmpty(instance, full.c_str());
    std::uint32_t written = 0;
    QcoLaunchFile_AppendToFile(instance, full.c_str(), joined.data(), static_cast<std::uint32_t>(joined.size()),
                               &written);
}

void QcoLog_Assert(QcoInstanceRecord* instance, const char* expression, const char* file, std::uint32_t line,
                   std::uint32_t code) {
    char text[kAssertSize];
    FormatBounded(text, "Assert: %s(%u), %s, %u", file, line, expression, code);
    HandOn(instance, kLogClassAlways, kLogLevelAll, text);

    const std::string message = std::string(text) + "\n\n\nPress OK to continue,Cancel to fall into the debugger";
    if (::MessageBoxA(nullptr, message.c_str(), "ASSERT", MB_OKCANCEL | MB_SYSTEMMODAL) == IDCANCEL) ::DebugBreak();
}
