#include "runtime/services/VlmLog.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <span>

#include "runtime/Owners.h"

namespace {

constexpr std::size_t kLineSize = 8192;
constexpr std::size_t kAssertSize = 256;
constexpr char kViewerClass[] = "QuandrelClientLogger";
constexpr char kViewerMutex[] = "QDDBG32MUTEX";
constexpr UINT kViewerMessage = WM_USER + 100;
constexpr DWORD kViewerMutexWaitMs = 5000;

int g_file = -1;
std::uint32_t g_classMask = 0;
std::uint32_t g_levelMask = 0;
std::uint32_t g_options = 0;

constexpr VlmLogApi kVlmLogApi = {VlmLog_Open, VlmLog_Close, VlmLog_Printf, VlmLog_HexDump, VlmLog_Assert};

bool Passes(std::uint32_t logClass, std::uint32_t level) {
    if (!Log_Passes(g_classMask, g_levelMask, logClass, level)) return false;
    return (logClass & kLogClassQuiet) == 0 || (level & kLogLevelsQuieted) == 0;
}

void WriteLine(const char* line, std::size_t length) {
    if ((g_options & kLogOptionStdout) != 0) {
        std::fwrite(line, 1, length, stdout);
        std::fflush(stdout);
    }
    if (g_file < 0) return;
    _write(g_file, line, static_cast<unsigned>(length));  // write errors are ignored
    if ((g_options & kLogOptionFlush) != 0) _commit(g_file);
}

void DebugOutput(const char* text) {
    const DWORD lastError = ::GetLastError();  // the debugger output overwrites it
    ::OutputDebugStringA(text);
    ::SetLastError(lastError);
}

QcoStatus VPrintf(std::uint32_t logClass, std::uint32_t level, const char* format, va_list args) {
    if (!Passes(logClass, level)) return LogCode::kOk;

    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char line[kLineSize];
    const int prefix = FormatBounded(line, "%02u-%02u-%02u  %02u:%02u:%02u:%03u ", now.wMonth, now.wDay, now.wYear,
                                     now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    if (prefix < 0) return LogCode::kOk;
    FormatBoundedV(std::span<char>(line + prefix, sizeof(line) - prefix - 1), format, args);

    DebugViewer_Send(line);
    std::size_t length = std::strlen(line);
    line[length++] = '\n';
    WriteLine(line, length);
    return LogCode::kOk;
}

}  // namespace

void DebugViewer_Send(const char* line) {
    HWND viewer = ::FindWindowA(kViewerClass, nullptr);
    if (viewer == nullptr) {
        DebugOutput(line);
        DebugOutput("\n");
        return;
    }

    // Writers in every process take turns; the line goes on after a time-out all the same.
    const UniqueHandle mutex(::CreateMutexA(nullptr, FALSE, kViewerMutex));
    const MutexHold hold(mutex.Get(), kViewerMutexWaitMs);

    const std::size_t length = std::strlen(line);
    const UniqueHandle mapping(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                    static_cast<DWORD>(length + 1), kViewerClass));
    if (!mapping) return;
    {
        const UniqueView view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, length + 1));
        if (!view) return;
        std::memcpy(view.Get(), line, length + 1);
    }
    ::SendMessageA(viewer, kViewerMessage, static_cast<WPARAM>(length), reinterpret_cast<LPARAM>(mapping.Get()));
}

const VlmLogApi* VlmLog_GetApi() {
    g_file = -1;
    g_classMask = 0;
    g_levelMask = 0;
    g_options = 0;
    return &kVlmLogApi;
}

QcoStatus VlmLog_Open(LogOptions* options) {
    VlmLog_Close();
    g_classMask = options->classMask;
    g_levelMask = options->levelMask;
    g_options = options->options;

    options->fileName[kLogFileNameSize - 1] = '\0';
    std::size_t length = std::strlen(options->fileName);
    if (g_classMask == 0 || g_levelMask == 0 || length == 0 || _stricmp(options->fileName, "nul") == 0)
        return LogCode::kOk;

    int flags = _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY;
    if (options->fileName[length - 1] == ':') {  // a device, opened under its name without the colon
        options->fileName[--length] = '\0';
        flags = _O_RDWR | _O_BINARY;
    } else if ((g_options & kLogOptionAppend) != 0) {
        flags = _O_RDWR | _O_CREAT | _O_APPEND | _O_BINARY;
    }
    g_file = _open(options->fileName, flags, _S_IREAD | _S_IWRITE);
    if (g_file < 0) return LogCode::kOpenFailed;
    if ((flags & _O_APPEND) != 0) _lseek(g_file, 0, SEEK_END);
    return LogCode::kOk;
}

QcoStatus VlmLog_Close() {
    if (g_file >= 0) {
        _close(g_file);
        g_file = -1;
    }
    return LogCode::kOk;
}

QcoStatus VlmLog_Printf(std::uint32_t logClass, std::uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const QcoStatus result = VPrintf(logClass, level, format, args);
    va_end(args);
    return result;
}

QcoStatus VlmLog_HexDump(std::uint32_t logClass, std::uint32_t level, const void* data, std::uint32_t length) {
    if (length == 0 || data == nullptr) return LogCode::kOk;
    if ((logClass & g_classMask) == 0 || (level & g_levelMask) == 0) return LogCode::kOk;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    char line[kHexDumpLineSize];
    for (std::uint32_t offset = 0; offset < length; offset += kHexDumpBytesPerLine) {
        const std::size_t count = length - offset < kHexDumpBytesPerLine ? length - offset : kHexDumpBytesPerLine;
        WriteLine(line, Log_FormatHexLine(bytes + offset, count, line));
    }
    return LogCode::kOk;
}

int VlmLog_Assert(const char* expression, const char* file, std::uint32_t line, std::uint32_t code) {
    char text[kAssertSize];
    FormatBounded(text, "Assert: %s(%u), %s, %u", file, line, expression, code);
    VlmLog_Printf(kLogClassAlways, kLogLevelAll, "%s", text);
    VlmLog_StdoutPrintf("%s\n", text);
    DebugViewer_Send(text);
    return ::MessageBoxA(nullptr, text, "ASSERT", MB_OK | MB_SYSTEMMODAL);
}

int VlmLog_StdoutPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatStringV(format, args);
    va_end(args);
    const int written = std::fputs(text.c_str(), stdout) >= 0 ? static_cast<int>(text.size()) : -1;
    std::fflush(stdout);
    return written;
}
