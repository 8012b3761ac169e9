// Bounded copy, append and format helpers that never leave a character cut in half: after copying, each cuts the
// text to whole characters of its code page (0 = ANSI, 1 = OEM, else the number given), or for UTF-16 drops a
// lone high surrogate before the terminator. Sizes are in characters, terminator included. A null destination or a
// size of 0 does nothing (the copy forms return the destination, the format forms 0). They keep no state.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>

#include "runtime/Format.h"

char* Str_Copy(char* destination, std::size_t size, const char* source);
char* Str_CopyCp(char* destination, std::size_t size, const char* source, UINT codePage);
wchar_t* Str_CopyW(wchar_t* destination, std::size_t size, const wchar_t* source);
// At most `count` characters (size - 1 when `count` is not below the size).
char* Str_CopyN(char* destination, std::size_t size, const char* source, std::size_t count);
char* Str_CopyNCp(char* destination, std::size_t size, const char* source, std::size_t count, UINT codePage);
wchar_t* Str_CopyNW(wchar_t* destination, std::size_t size, const wchar_t* source, std::size_t count);

// Appends behind the existing text, into the room left less one. A destination without a terminator within its
// size is only terminated at its end, again to whole characters.
char* Str_Append(char* destination, std::size_t size, const char* source);
char* Str_AppendCp(char* destination, std::size_t size, const char* source, UINT codePage);
wchar_t* Str_AppendW(wchar_t* destination, std::size_t size, const wchar_t* source);
char* Str_AppendN(char* destination, std::size_t size, const char* source, std::size_t count);
char* Str_AppendNCp(char* destination, std::size_t size, const char* source, std::size_t count, UINT codePage);
wchar_t* Str_AppendNW(wchar_t* destination, std::size_t size, const wchar_t* source, std::size_t count);

// Formats with truncation (Windows-style conversions); returns the length of the text after the cut.
int Str_Printf(char* destination, std::size_t size, const char* format, ...) QDQEL_PRINTF_FORMAT(3, 4);
int Str_VPrintf(char* destination, std::size_t size, const char* format, va_list args);
int Str_PrintfW(wchar_t* destination, std::size_t size, const wchar_t* format, ...);
int Str_VPrintfW(wchar_t* destination, std::size_t size, const wchar_t* format, va_list args);
