// Readers of plain profile text: a section given as NUL-terminated lines "key=value", ended by an empty line
// (the form that a section read of the profile API returns). They keep no state and take no lock.
#pragma once

#include <windows.h>

#include <cstdint>

// Copies the value of `key` (blanks and tabs around key and value removed, key compared without regard to
// case), or the default when the key is missing or its value empty, cut to size - 1 and terminated; returns the
// length copied.
std::uint32_t Profile_FindValue(const char* section, const char* key, const char* defaultValue, char* buffer,
                                std::uint32_t size);
// True for "on", "yes" or "true" in any case.
BOOL Profile_GetBool(const char* section, const char* key, BOOL defaultValue);
std::uint32_t Profile_GetUInt(const char* section, const char* key, std::uint32_t defaultValue);
std::uint32_t Profile_GetUIntU(const char* section, const char* key, std::uint32_t defaultValue);
// Hexadecimal after "0x"/"0X", or before an "h"/"H" (which is overwritten with a NUL in `text`); else decimal
// by atol rules.
std::int32_t Profile_ParseNumber(char* text);
// The bytes of the whole list, every NUL and the final empty line included; 1 for an empty list.
std::uint32_t Profile_SectionSize(const char* section);
