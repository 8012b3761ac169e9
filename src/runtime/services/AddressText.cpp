// Address text of this system's own making: the IPv6 rules below (the mapped and compatible forms, which zero run
// becomes "::") are those that peers and stored settings have always seen, not those of the platform's converter.
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/Format.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr int kGroups = 8;
constexpr int kGroupBytes = 2;
constexpr int kGroupDigits = 4;  // hexadecimal digits of one group at most
constexpr int kIpv4Bytes = 4;
constexpr int kIpv6Bytes = kGroups * kGroupBytes;
constexpr unsigned kIpv4PartLimit = 255;
constexpr std::size_t kIpv4TextSize = 16;  // "255.255.255.255" and its terminator
constexpr std::size_t kIpv6TextSize = 64;

// The text of an IPv6 address, or an empty string when `out` is too small.
bool FormatIpv6(const std::uint8_t* bytes, std::span<char> out) {
    std::uint16_t groups[kGroups];
    for (int i = 0; i < kGroups; ++i) groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);

    const bool firstFiveZero = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0;
    const std::uint8_t* v4 = bytes + kIpv6Bytes - kIpv4Bytes;
    if (firstFiveZero && groups[5] == 0xFFFF)
        return FormatBounded(out, "::FFFF:%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]) >= 0;
    const bool v4Special = v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && (v4[3] == 0 || v4[3] == 1);
    if (firstFiveZero && groups[5] == 0 && !v4Special)
        return FormatBounded(out, "::%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]) >= 0;

    // The longest run of zero groups, the first among equals; a single zero group only at the start.
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < kGroups;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < kGroups && groups[end] == 0) ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    if (bestLength == 1 && bestStart != 0) bestStart = -1;

    char text[kIpv6TextSize];
    std::size_t at = 0;
    for (int i = 0; i < kGroups; ++i) {
        if (i == bestStart) {
            text[at++] = ':';
            if (i == 0) text[at++] = ':';
            i += bestLength - 1;
            continue;
        }
        const int written = FormatBounded(std::span<char>(text + at, sizeof(text) - at), "%x", groups[i]);
        at += static_cast<std::size_t>(written);
        if (i < kGroups - 1) text[at++] = ':';
    }
    text[at] = '\0';
    if (at + 1 > out.size()) return false;
    std::memcpy(out.data(), text, at + 1);
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseIpv4(const char* text, std::uint8_t* out) {
    std::uint8_t parts[kIpv4Bytes] = {};
    int count = 0;
    unsigned value = 0;
    int digits = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c >= '0' && *c <= '9') {
            value = value * 10 + static_cast<unsigned>(*c - '0');
            if (value > kIpv4PartLimit) return false;
            ++digits;
        } else if (*c == '.') {
            if (digits == 0 || count == kIpv4Bytes - 1) return false;
            parts[count++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    parts[count++] = static_cast<std::uint8_t>(value);
    if (count != kIpv4Bytes) return false;
    std::memcpy(out, parts, sizeof(parts));
    return true;
}

bool ParseIpv6(const char* text, std::uint8_t* out) {
    std::uint8_t bytes[kIpv6Bytes] = {};
    int used = 0;
    int gap = -1;  // where "::" stands
    const char* c = text;
    if (*c == ':' && *++c != ':') return false;  // a leading colon must be doubled

    const char* group = c;
    unsigned value = 0;
    int digits = 0;
    for (; *c != '\0'; ++c) {
        const int hex = HexValue(*c);
        if (hex >= 0) {
            if (++digits > kGroupDigits) return false;
            value = value << 4 | static_cast<unsigned>(hex);
            continue;
        }
        if (*c == ':') {
            group = c + 1;
            if (digits == 0) {
                if (gap >= 0) return false;
                gap = used;
                continue;
            }
            if (used + kGroupBytes > kIpv6Bytes) return false;
            bytes[used++] = static_cast<std::uint8_t>(value >> 8);
            bytes[used++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
            continue;
        }
        if (*c == '.' && used + kIpv4Bytes <= kIpv6Bytes && ParseIpv4(group, bytes + used)) {
            used += kIpv4Bytes;
            digits = 0;
            break;
        }
        return false;
    }
    if (digits > 0) {
        if (used + kGroupBytes > kIpv6Bytes) return false;
        bytes[used++] = static_cast<std::uint8_t>(value >> 8);
        bytes[used++] = static_cast<std::uint8_t>(value);
    }
    if (gap >= 0) {
        if (used == kIpv6Bytes) return false;  // a "::" that stands for no group
        const int tail = used - gap;
        std::memmove(bytes + kIpv6Bytes - tail, bytes + gap, tail);
        std::memset(bytes + gap, 0, kIpv6Bytes - tail - gap);
        used = kIpv6Bytes;
    }
    if (used != kIpv6Bytes) return false;
    std::memcpy(out, bytes, sizeof(bytes));
    return true;
}

}  // namespace

const char* Sock_InetNtop(int family, const void* address, char* text, std::size_t size) {
    if (address == nullptr || text == nullptr) {
        ::WSASetLastError(WSA_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    const std::span<char> out(text, size);
    if (family == AF_INET) {
        char dotted[kIpv4TextSize];
        const int length = FormatBounded(dotted, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        if (static_cast<std::size_t>(length) + 1 > size) return nullptr;
        std::memcpy(text, dotted, static_cast<std::size_t>(length) + 1);
        return text;
    }
    if (family == AF_INET6) {
        char full[kIpv6TextSize];
        if (!FormatIpv6(bytes, full)) return nullptr;
        const std::size_t length = std::strlen(full);
        if (length + 1 > out.size()) return nullptr;
        std::memcpy(text, full, length + 1);
        return text;
    }
    ::WSASetLastError(WSAEAFNOSUPPORT);
    return nullptr;
}

int Sock_InetPton(int family, const char* text, void* address) {
    if (text == nullptr || address == nullptr) {
        ::WSASetLastError(WSAEFAULT);
        return -1;
    }
    auto* out = static_cast<std::uint8_t*>(address);
    if (family == AF_INET) return ParseIpv4(text, out) ? 1 : 0;
    if (family == AF_INET6) return ParseIpv6(text, out) ? 1 : 0;
    ::WSASetLastError(WSAEAFNOSUPPORT);
    return -1;
}
