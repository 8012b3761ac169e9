#include "runtime/settings/Profile.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/Format.h"

namespace {

constexpr std::size_t kBoolValueSize = 10;
constexpr std::size_t kNumberValueSize = 32;

std::string_view TrimBlanks(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::_strnicmp(a.data(), b.data(), a.size()) == 0;
}

std::uint32_t CopyCut(std::string_view text, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const std::size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<std::uint32_t>(length);
}

std::uint32_t ParseHexDigits(const char* text) {
    std::uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

std::uint32_t Profile_FindValue(const char* section, const char* key, const char* defaultValue, char* buffer,
                                std::uint32_t size) {
    const std::string_view wanted(key != nullptr ? key : "");
    for (const char* line = section; line != nullptr && *line != '\0'; line += std::strlen(line) + 1) {
        const std::string_view text(line);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || !EqualsIgnoringCase(TrimBlanks(text.substr(0, equals)), wanted)) {
            continue;
        }
        const std::string_view value = TrimBlanks(text.substr(equals + 1));
        if (!value.empty()) return CopyCut(value, buffer, size);
        break;  // an empty value counts as a missing key
    }
    return CopyCut(defaultValue != nullptr ? defaultValue : "", buffer, size);
}

BOOL Profile_GetBool(const char* section, const char* key, BOOL defaultValue) {
    char value[kBoolValueSize] = {};
    Profile_FindValue(section, key, defaultValue ? "On" : "Off", value, sizeof(value));
    return ::_stricmp(value, "on") == 0 || ::_stricmp(value, "yes") == 0 || ::_stricmp(value, "true") == 0;
}

std::uint32_t Profile_GetUInt(const char* section, const char* key, std::uint32_t defaultValue) {
    char fallback[kNumberValueSize] = {};
    FormatBounded(fallback, "%lu", static_cast<unsigned long>(defaultValue));
    char value[kNumberValueSize] = {};
    Profile_FindValue(section, key, fallback, value, sizeof(value));
    return static_cast<std::uint32_t>(Profile_ParseNumber(value));
}

std::uint32_t Profile_GetUIntU(const char* section, const char* key, std::uint32_t defaultValue) {
    char fallback[kNumberValueSize] = {};
    FormatBounded(fallback, "%u", defaultValue);
    char value[kNumberValueSize] = {};
    Profile_FindValue(section, key, fallback, value, sizeof(value));
    return static_cast<std::uint32_t>(Profile_ParseNumber(value));
}

std::int32_t Profile_ParseNumber(char* text) {
    if (text == nullptr) return 0;
    const char* lower = std::strstr(text, "0x");
    const char* upper = std::strstr(text, "0X");
    const char* prefix = lower == nullptr ? upper : (upper == nullptr || lower < upper ? lower : upper);
    if (prefix != nullptr) return static_cast<std::int32_t>(ParseHexDigits(prefix + 2));
    if (char* suffix = std::strpbrk(text, "hH"); suffix != nullptr) {
        *suffix = '\0';  // callers' texts are cut here; kept, as they may rely on it
        return static_cast<std::int32_t>(ParseHexDigits(text));
    }
    return static_cast<std::int32_t>(std::atol(text));
}

std::uint32_t Profile_SectionSize(const char* section) {
    if (section == nullptr) return 1;
    std::size_t size = 0;
    for (const char* line = section; *line != '\0'; line += std::strlen(line) + 1) size += std::strlen(line) + 1;
    return static_cast<std::uint32_t>(size + 1);
}
