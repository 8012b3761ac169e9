#include "runtime/services/StringCopy.h"

#include <cstring>
#include <cwchar>
#include <span>

#include "runtime/CodePage.h"

namespace {

constexpr UINT kAnsiCodePage = 0;

// Copies up to `count` units behind `used` units of the destination and cuts the result to whole characters.
template <typename Char, typename Cut>
Char* Place(Char* destination, std::size_t size, std::size_t used, const Char* source, std::size_t count, Cut cut) {
    const std::size_t room = size - used - 1;
    std::size_t length = 0;
    if (source != nullptr)
        while (length < count && length < room && source[length] != Char{}) ++length;
    if (length > 0) std::memmove(destination + used, source, length * sizeof(Char));
    destination[used + length] = Char{};
    cut(destination, static_cast<int>(used + length + 1));
    return destination;
}

template <typename Char>
std::size_t BoundedLength(const Char* text, std::size_t size) {
    std::size_t length = 0;
    while (length < size && text[length] != Char{}) ++length;
    return length;
}

template <typename Char, typename Cut>
Char* AppendWith(Char* destination, std::size_t size, const Char* source, std::size_t count, Cut cut) {
    if (destination == nullptr || size == 0) return destination;
    const std::size_t used = BoundedLength(destination, size);
    if (used == size) {  // no terminator within the size: only terminate at the end
        cut(destination, static_cast<int>(size));
        return destination;
    }
    return Place(destination, size, used, source, count, cut);
}

template <typename Char, typename Cut>
Char* CopyWith(Char* destination, std::size_t size, const Char* source, std::size_t count, Cut cut) {
    if (destination == nullptr || size == 0) return destination;
    return Place(destination, size, 0, source, count, cut);
}

auto CutIn(UINT codePage) {
    return [codePage](char* buffer, int size) { Cp_TerminateMultiByte(codePage, buffer, size); };
}
void CutWide(wchar_t* buffer, int size) { Cp_TerminateWide(buffer, size); }

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

}  // namespace

char* Str_Copy(char* destination, std::size_t size, const char* source) {
    return CopyWith(destination, size, source, kWhole, CutIn(kAnsiCodePage));
}
char* Str_CopyCp(char* destination, std::size_t size, const char* source, UINT codePage) {
    return CopyWith(destination, size, source, kWhole, CutIn(codePage));
}
wchar_t* Str_CopyW(wchar_t* destination, std::size_t size, const wchar_t* source) {
    return CopyWith(destination, size, source, kWhole, CutWide);
}
char* Str_CopyN(char* destination, std::size_t size, const char* source, std::size_t count) {
    return CopyWith(destination, size, source, count, CutIn(kAnsiCodePage));
}
char* Str_CopyNCp(char* destination, std::size_t size, const char* source, std::size_t count, UINT codePage) {
    return CopyWith(destination, size, source, count, CutIn(codePage));
}
wchar_t* Str_CopyNW(wchar_t* destination, std::size_t size, const wchar_t* source, std::size_t count) {
    return CopyWith(destination, size, source, count, CutWide);
}

char* Str_Append(char* destination, std::size_t size, const char* source) {
    return AppendWith(destination, size, source, kWhole, CutIn(kAnsiCodePage));
}
char* Str_AppendCp(char* destination, std::size_t size, const char* source, UINT codePage) {
    const std::size_t count = source != nullptr ? std::strlen(source) + 1 : 0;
    return Str_AppendNCp(destination, size, source, count, codePage);
}
wchar_t* Str_AppendW(wchar_t* destination, std::size_t size, const wchar_t* source) {
    return AppendWith(destination, size, source, kWhole, CutWide);
}
char* Str_AppendN(char* destination, std::size_t size, const char* source, std::size_t count) {
    return AppendWith(destination, size, source, count, CutIn(kAnsiCodePage));
}
char* Str_AppendNCp(char* destination, std::size_t size, const char* source, std::size_t count, UINT codePage) {
    return AppendWith(destination, size, source, count, CutIn(codePage));
}
wchar_t* Str_AppendNW(wchar_t* destination, std::size_t size, const wchar_t* source, std::size_t count) {
    return AppendWith(destination, size, source, count, CutWide);
}

int Str_VPrintf(char* destination, std::size_t size, const char* format, va_list args) {
    if (destination == nullptr || size == 0) return 0;
    FormatBoundedV(std::span<char>(destination, size), format, args);
    destination[size - 1] = '\0';
    Cp_TerminateMultiByte(kAnsiCodePage, destination, static_cast<int>(std::strlen(destination) + 1));
    return static_cast<int>(std::strlen(destination));
}

int Str_Printf(char* destination, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = Str_VPrintf(destination, size, format, args);
    va_end(args);
    return length;
}

int Str_VPrintfW(wchar_t* destination, std::size_t size, const wchar_t* format, va_list args) {
    if (destination == nullptr || size == 0) return 0;
    FormatBoundedWV(std::span<wchar_t>(destination, size), format, args);
    destination[size - 1] = L'\0';
    Cp_TerminateWide(destination, static_cast<int>(std::wcslen(destination) + 1));
    return static_cast<int>(std::wcslen(destination));
}

int Str_PrintfW(wchar_t* destination, std::size_t size, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = Str_VPrintfW(destination, size, format, args);
    va_end(args);
    return length;
}
