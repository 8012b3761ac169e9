/*
 * Converts text between code pages through the Cp_ helpers, trims white space, and narrows ASCII
 * text into fixed buffers.
 */
#include "env/system/TextConversions.h"
#include "runtime/CodePage.h"

#include <windows.h>

#include <cwctype>

std::wstring AnsiToWide(const std::string& text) { return Cp_ToWideString(CP_ACP, text); }

std::wstring Utf8ToWide(const std::string& text) { return Cp_ToWideString(CP_UTF8, text); }

std::string WideToUtf8(const std::wstring& text) { return Cp_ToMultiByteString(CP_UTF8, text); }

std::wstring TrimWhitespace(const std::wstring& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    // Text of white space alone ends with first equal to last and gives an empty string.
    return text.substr(first, last - first);
}

void NarrowToFixedBuffer(char* destination, int size, const wchar_t* text) {
    if (destination == nullptr || size <= 0) return;
    std::size_t at = 0;
    // Stops one short of `size` to leave room for the terminator: size 4 turns "abcdef" into
    // "abc". A null text gives an empty string.
    for (; text != nullptr && text[at] != L'\0' && at + 1 < static_cast<std::size_t>(size); ++at)
        destination[at] = static_cast<char>(text[at] & 0xFF);
    destination[at] = '\0';
}
