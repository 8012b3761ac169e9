#include "env/system/DebugTrace.h"

#include <windows.h>

#include <cstdarg>

#include "runtime/Format.h"

namespace {
constexpr std::size_t kTraceChars = 260;
}

void DebugTraceW(const char*, int, const wchar_t* format, ...) {
    wchar_t text[kTraceChars];
    va_list args;
    va_start(args, format);
    FormatBoundedWV(text, format, args);
    va_end(args);
    // The debugger output overwrites the last error, which the caller may still want.
    const DWORD error = ::GetLastError();
    ::OutputDebugStringW(text);
    ::SetLastError(error);
}

void DebugTraceA(const char*, int, const char* format, ...) {
    char text[kTraceChars];
    va_list args;
    va_start(args, format);
    FormatBoundedV(text, format, args);
    va_end(args);
    const DWORD error = ::GetLastError();
    ::OutputDebugStringA(text);
    ::SetLastError(error);
}
