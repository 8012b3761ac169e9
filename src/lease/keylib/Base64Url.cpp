#include "lease/keylib/Base64Url.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "runtime/Trace.h"

namespace lease {
namespace {

const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const char* g_alphabet = kAlphabet;

constexpr std::uint8_t kNotInAlphabet = 64;

constexpr std::array<std::uint8_t, 256> MakeDecodingTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotInAlphabet;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::uint8_t value = 0; value < 64; ++value) table[static_cast<std::uint8_t>(alphabet[value])] = value;
    return table;
}
constexpr std::array<std::uint8_t, 256> kDecodingTable = MakeDecodingTable();

std::size_t EncodedLength(std::size_t length) {
    const std::size_t rest = length % 3;
    return 4 * (length / 3) + (rest == 1 ? 2 : rest == 2 ? 3 : 0);
}

std::uint32_t Value(char c) { return kDecodingTable[static_cast<std::uint8_t>(c)]; }

[[noreturn]] void Fail(const char* function, KcStatus status) {
    QCO_TRACE_ERROR("%s failed with status 0x%08X", function, status);
    throw std::system_error(static_cast<int>(status), std::generic_category(), function);
}

}  // namespace

KcStatus OrnvGetEncodedBase64UrlSize(const std::uint8_t* data, std::size_t length, std::size_t* size) {
    if (data == nullptr) return KcCode::kInvalidParameter1;
    if (size == nullptr) return KcCode::kInvalidParameter3;
    *size = EncodedLength(length);
    return KcCode::kOk;
}

KcStatus OrnvEncodeBase64Url(const std::uint8_t* data, std::size_t length, char* buffer, std::size_t* size) {
    if (data == nullptr) return KcCode::kInvalidParameter1;
    if (buffer == nullptr) return KcCode::kInvalidParameter3;
    if (size == nullptr) return KcCode::kInvalidParameter4;
    const std::size_t needed = EncodedLength(length) + 1;
    const std::size_t given = *size;
    *size = needed;
    if (given < needed) return KcCode::kBufferTooSmall;

    char* out = buffer;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint8_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        *out++ = g_alphabet[b0 >> 2];
        *out++ = g_alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = g_alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *out++ = g_alphabet[b2 & 63];
    }
    if (length - i == 1) {
        const std::uint8_t b0 = data[i];
        *out++ = g_alphabet[b0 >> 2];
        *out++ = g_alphabet[(b0 & 3) << 4];
    } else if (length - i == 2) {
        const std::uint8_t b0 = data[i], b1 = data[i + 1];
        *out++ = g_alphabet[b0 >> 2];
        *out++ = g_alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = g_alphabet[(b1 & 15) << 2];
    }
    *out = '\0';
    return KcCode::kOk;
}

KcStatus OrnvGetDecodedBase64UrlSize(const char* text, std::size_t length, std::size_t* size) {
    if (text == nullptr) return KcCode::kInvalidParameter1;
    if (size == nullptr) return KcCode::kInvalidParameter3;
    *size = 3 * (length / 4);
    switch (length % 4) {
        case 1: return KcCode::kInvalidParameter2;
        case 2: *size += 1; break;
        case 3: *size += 2; break;
        default: break;
    }
    return KcCode::kOk;
}

KcStatus OrnvDecodeBase64Url(const char* text, std::size_t length, std::uint8_t* buffer, std::size_t* size) {
    if (text == nullptr) return KcCode::kInvalidParameter1;
    if (buffer == nullptr) return KcCode::kInvalidParameter3;
    if (size == nullptr) return KcCode::kInvalidParameter4;
    if (length == 0) {
        *size = 0;
        return KcCode::kOk;
    }
    std::size_t needed = 0;
    const KcStatus status = OrnvGetDecodedBase64UrlSize(text, length, &needed);
    if (status != KcCode::kOk) return status;
    const std::size_t given = *size;
    *size = needed;
    if (given < needed) return KcCode::kBufferTooSmall;

    std::uint8_t* out = buffer;
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const std::uint32_t a = Value(text[i]), b = Value(text[i + 1]), c = Value(text[i + 2]), d = Value(text[i + 3]);
        *out++ = static_cast<std::uint8_t>((a << 2) | ((b >> 4) & 3));
        *out++ = static_cast<std::uint8_t>((b << 4) | ((c >> 2) & 15));
        *out++ = static_cast<std::uint8_t>((c << 6) | (d & 63));
    }
    if (length - i >= 2) {
        const std::uint32_t a = Value(text[i]), b = Value(text[i + 1]);
        *out++ = static_cast<std::uint8_t>(((a & 63) << 2) | ((b >> 4) & 3));
        if (length - i == 3) {
            const std::uint32_t c = Value(text[i + 2]);
            *out++ = static_cast<std::uint8_t>((b << 4) | ((c >> 2) & 15));
        }
    }
    return KcCode::kOk;
}

void Base64UrlEncode(const std::vector<std::uint8_t>& data, std::string& text) {
    text.clear();
    if (data.empty()) Fail("Base64UrlEncode", ERROR_INVALID_PARAMETER);
    std::size_t size = 0;
    KcStatus status = OrnvGetEncodedBase64UrlSize(data.data(), data.size(), &size);
    if (status != KcCode::kOk) Fail("Base64UrlEncode", status);
    text.resize(size + 1);
    std::size_t capacity = text.size();
    status = OrnvEncodeBase64Url(data.data(), data.size(), text.data(), &capacity);
    if (status != KcCode::kOk) Fail("Base64UrlEncode", status);
    text.resize(size);
}

namespace {

// Sizes the output once through `resize` and decodes into it.
template <typename Resize>
void DecodeInto(std::string_view text, Resize resize) {
    if (text.empty()) Fail("Base64UrlDecode", KcCode::kInvalidParameter);
    std::size_t size = 0;
    KcStatus status = OrnvGetDecodedBase64UrlSize(text.data(), text.size(), &size);
    if (status != KcCode::kOk) Fail("Base64UrlDecode", status);
    std::uint8_t* bytes = resize(size);
    status = OrnvDecodeBase64Url(text.data(), text.size(), bytes, &size);
    if (status != KcCode::kOk) Fail("Base64UrlDecode", status);
}

}  // namespace

void Base64UrlDecode(std::string_view text, std::vector<std::uint8_t>& data) {
    data.clear();
    DecodeInto(text, [&data](std::size_t size) {
        data.assign(size, 0);
        return data.data();
    });
}

void Base64UrlDecode(std::string_view text, WipedBuffer& data) {
    data.Clear();
    DecodeInto(text, [&data](std::size_t size) {
        data.Resize(size);
        return data.Data();
    });
}

KcStatus Base64UrlDecode(const char* text, std::size_t length, std::uint8_t** data, std::size_t* dataLength) {
    if (dataLength == nullptr || length == 0 || data == nullptr) {
        QCO_TRACE_ERROR("Base64UrlDecode: invalid parameter");
        return KcCode::kInvalidParameter;
    }
    *dataLength = 0;
    std::size_t size = 0;
    KcStatus status = OrnvGetDecodedBase64UrlSize(text, length, &size);
    if (status != KcCode::kOk) {
        QCO_TRACE_ERROR("Base64UrlDecode failed with status 0x%08X", status);
        return status;
    }
    // One byte more, so that a malloc of zero bytes still gives a buffer to decode into.
    *data = static_cast<std::uint8_t*>(std::malloc(size + 1));
    if (*data == nullptr) return KcCode::kNoMemory;
    *dataLength = size;
    status = OrnvDecodeBase64Url(text, length, *data, dataLength);
    if (status != KcCode::kOk) QCO_TRACE_ERROR("Base64UrlDecode failed with status 0x%08X", status);
    return status;
}

}  // namespace lease
