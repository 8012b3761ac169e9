// The one bounded formatter of the tree.
//
// MinGW's snprintf family reads %s, %ws and %p by C99 habits; the formats of this system are written the Windows
// way (%s narrow in narrow calls, %ws wide, %p pointer-sized hex). These wrappers use the runtime's _vsnprintf
// family, which reads them the Windows way, and always leave the buffer terminated, even when the text is cut.
// Any thread may call them; they keep no state.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <span>
#include <string>

// Lets the compiler check a Windows-style format string (not available to clang-tidy, which then skips it).
#if defined(__clang__)
#define QDQEL_PRINTF_FORMAT(formatIndex, firstArgument)
#else
#define QDQEL_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(ms_printf, formatIndex, firstArgument)))
#endif

// Formats into `out` (terminator included in its size). Returns the length written, or -1 when the text was cut
// to fit (the cut text is still terminated). An empty buffer gives -1 and writes nothing.
int FormatBounded(std::span<char> out, const char* format, ...) QDQEL_PRINTF_FORMAT(2, 3);
int FormatBoundedV(std::span<char> out, const char* format, va_list args);
int FormatBoundedW(std::span<wchar_t> out, const wchar_t* format, ...);
int FormatBoundedWV(std::span<wchar_t> out, const wchar_t* format, va_list args);

// Formats into a new string, however long the text is.
std::string FormatString(const char* format, ...) QDQEL_PRINTF_FORMAT(1, 2);
std::string FormatStringV(const char* format, va_list args);
