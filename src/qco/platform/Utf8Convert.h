// Copies of a text between the ANSI code page and UTF-8, for the engine calls that take UTF-8: the launch paths,
// channel names and session strings. Any thread; no shared state, no locks.
#pragma once

#include <cstdint>

// A whole terminated text between the ANSI code page and UTF-8, in a new zero-filled QcoMem block: 0,
// E_INVALIDARG for a null argument, E_OUTOFMEMORY, or the system error as an HRESULT (the copy then stays null).
std::int32_t AnsiToUtf8Alloc(const char* text, char** copy);
std::int32_t Utf8ToAnsiAlloc(const char* text, char** copy);
