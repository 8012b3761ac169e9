// Conversions between the text forms of the registry values, data files and JSON documents of the client
// environment: ANSI and UTF-8 byte strings, UTF-16 strings. Characters a target cannot hold follow the platform's
// default handling. Stateless; any thread.
#pragma once

#include <string>

std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// Without leading and trailing white space (as iswspace sees it).
std::wstring TrimWhitespace(const std::wstring& text);
// Each UTF-16 unit cut to its low byte (the text is expected to be ASCII), cut to fit `size` with its
// terminator; nothing for a null destination or a size below 1.
void NarrowToFixedBuffer(char* destination, int size, const wchar_t* text);
