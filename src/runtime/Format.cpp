#include "runtime/Format.h"

#include <cstdio>
#include <cwchar>
#include <vector>

int FormatBoundedV(std::span<char> out, const char* format, va_list args) {
    if (out.empty()) return -1;
    const int written = _vsnprintf(out.data(), out.size(), format, args);
    if (written < 0 || static_cast<std::size_t>(written) >= out.size()) {
        out.back() = '\0';
        return -1;
    }
    return written;
}

int FormatBounded(std::span<char> out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatBoundedV(out, format, args);
    va_end(args);
    return result;
}

int FormatBoundedWV(std::span<wchar_t> out, const wchar_t* format, va_list args) {
    if (out.empty()) return -1;
    const int written = _vsnwprintf(out.data(), out.size(), format, args);
    if (written < 0 || static_cast<std::size_t>(written) >= out.size()) {
        out.back() = L'\0';
        return -1;
    }
    return written;
}

int FormatBoundedW(std::span<wchar_t> out, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatBoundedWV(out, format, args);
    va_end(args);
    return result;
}

std::string FormatStringV(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int needed = _vscprintf(format, measure);
    va_end(measure);
    if (needed <= 0) return {};
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    FormatBoundedV(text, format, args);
    return std::string(text.data(), static_cast<std::size_t>(needed));
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    return text;
}
