#include "qco/HexText.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/Trace.h"

namespace {

constexpr std::size_t kHexDigitsOfU32 = 8;
// A text with an 'h' suffix is read only while it is shorter than this.
constexpr std::size_t kSuffixedTextLimit = 39;

// The digit value of a hex character, or -1.
int HexDigit(unsigned int c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

template <typename Char>
QcoStatus CheckHexText(const Char* text, int length, std::uint32_t* count) {
    if (text == nullptr || length < -1 || length == 0) return QcoCode::kBadArgument;
    if (length == -1) {
        if (count == nullptr) return QcoCode::kBadArgument;
        std::uint32_t digits = 0;
        while (HexDigit(static_cast<unsigned int>(text[digits])) >= 0) ++digits;
        if (text[digits] != 0) return QcoCode::kBadArgument;
        *count = digits;
        return QcoCode::kOk;
    }
    for (int i = 0; i < length; ++i) {
        // The terminator is no hex digit, so a text shorter than the length fails here before it is overrun.
        if (HexDigit(static_cast<unsigned int>(text[i])) < 0) return QcoCode::kBadArgument;
    }
    if (count != nullptr) *count = static_cast<std::uint32_t>(length);
    return QcoCode::kOk;
}

// The value of a hex part: multiplied up digit by digit, modulo 2^32. Callers see the rule for valid digits only.
std::uint32_t HexPartValue(const char* begin, std::size_t length, std::uint32_t fallback) {
    if (length > kHexDigitsOfU32) return fallback;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned int upper = static_cast<unsigned int>(std::toupper(static_cast<unsigned char>(begin[i])));
        const unsigned int digit = (upper >= '0' && upper <= '9') ? upper - '0' : upper - 'A' + 10;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

QcoStatus QcoUtil_HexToBytes(const char* hex, std::uint32_t length, std::uint8_t* out, std::uint32_t size,
                             std::uint32_t* count) {
    if (hex == nullptr || out == nullptr || count == nullptr || length % 2 != 0) return QcoCode::kBadArgument;
    if (size < length / 2) return QcoCode::kBufferTooSmall;
    for (std::uint32_t i = 0; i < length / 2; ++i) {
        const int high = HexDigit(static_cast<unsigned char>(hex[2 * i]));
        const int low = HexDigit(static_cast<unsigned char>(hex[2 * i + 1]));
        if (high < 0 || low < 0) {
            *count = 0;
            return QcoCode::kBadArgument;
        }
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    *count = length / 2;
    return QcoCode::kOk;
}

QcoStatus QcoUtil_BytesToHex(const std::uint8_t* bytes, std::uint32_t count, char* text, std::uint32_t textSize,
                             std::uint32_t* length) {
    if ((bytes == nullptr && count != 0) || text == nullptr || length == nullptr) return QcoCode::kBadArgument;
    if (static_cast<std::uint64_t>(textSize) < 2ull * count + 1) {
        QCO_TRACE_ERROR("BytesToHex: %u bytes need more than %u characters", count, textSize);
        return QcoCode::kBufferTooSmall;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::uint32_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    text[2 * count] = 0;
    *length = 2 * count;
    return QcoCode::kOk;
}

QcoStatus QcoUtil_CheckHex(const char* text, int length, std::uint32_t* count) {
    return CheckHexText(text, length, count);
}

QcoStatus QcoUtil_CheckWideHex(const wchar_t* text, int length, std::uint32_t* count) {
    return CheckHexText(text, length, count);
}

QcoStatus QcoUtil_HasZeroByte(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* flag) {
    if (flag == nullptr || (bytes == nullptr && count != 0)) return QcoCode::kBadArgument;
    *flag = count != 0 && std::memchr(bytes, 0, count) != nullptr ? 1 : 0;
    return QcoCode::kOk;
}

std::uint32_t QcoUtil_ParseNumber(const char* text, std::uint32_t fallback) {
    if (text == nullptr) return fallback;
    const char* hex = std::strstr(text, "0x");
    if (hex == nullptr) hex = std::strstr(text, "0X");
    if (hex != nullptr) return HexPartValue(hex + 2, std::strlen(hex + 2), fallback);
    if (const char* hash = std::strchr(text, '#'); hash != nullptr)
        return HexPartValue(hash + 1, std::strlen(hash + 1), fallback);
    const char* suffix = std::strchr(text, 'h');
    if (suffix == nullptr) suffix = std::strchr(text, 'H');
    if (suffix != nullptr) {
        if (std::strlen(text) >= kSuffixedTextLimit) return fallback;
        return HexPartValue(text, static_cast<std::size_t>(suffix - text), fallback);
    }
    return static_cast<std::uint32_t>(std::atol(text));
}
