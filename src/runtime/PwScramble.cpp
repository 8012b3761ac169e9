#include "runtime/PwScramble.h"

#include <cstring>
#include <vector>

#include "runtime/Owners.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";
// The scrambler's constants: whatever they are, the encoders and decoders must share them. Stored scrambled
// values depend on them, so they may never change.
constexpr std::uint8_t kFirstByteMask = 0xA5;
constexpr std::uint8_t kSubstituteKey = 0x3C;
constexpr std::uint8_t kLetterKey = 0x6B;
constexpr char kLetters[] = "ABCDEFGHJKLMNPRS";
static_assert(sizeof(kLetters) == 17);

constexpr std::size_t kCountDigits = 4;
constexpr std::size_t kKeyDigits = 2;

std::int8_t g_digitValues[256];
INIT_ONCE g_tableOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK BuildTable(INIT_ONCE*, void*, void**) {
    std::memset(g_digitValues, 0, sizeof(g_digitValues));
    for (int i = 0; i < 16; ++i) g_digitValues[static_cast<unsigned char>(kDigits[i])] = static_cast<std::int8_t>(i);
    return TRUE;
}

std::uint8_t DigitValue(char digit) {
    return static_cast<std::uint8_t>(g_digitValues[static_cast<unsigned char>(digit)]);
}

std::uint8_t ReadByte(const char* digits) {
    return static_cast<std::uint8_t>((DigitValue(digits[0]) << 4) | DigitValue(digits[1]));
}

std::uint16_t ReadCount(const char* text, std::uint16_t textLength) {
    Hex_InitTable();
    if (text == nullptr || textLength < kCountDigits) return 0;
    return static_cast<std::uint16_t>((ReadByte(text) << 8) | ReadByte(text + 2));
}

char* WriteByte(char* out, std::uint8_t value) {
    *out++ = kDigits[value >> 4];
    *out++ = kDigits[value & 0x0F];
    return out;
}

char* WriteCount(char* out, std::uint16_t count) {
    out = WriteByte(out, static_cast<std::uint8_t>(count >> 8));
    return WriteByte(out, static_cast<std::uint8_t>(count & 0xFF));
}

char* WriteBytes(char* out, const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) out = WriteByte(out, bytes[i]);
    return out;
}

// The count that a counted hex text may claim: no more than the output holds and the text carries.
bool CountFits(std::uint16_t count, std::uint16_t textLength, std::uint16_t outSize) {
    const int carried = (static_cast<int>(textLength) - static_cast<int>(kCountDigits)) / 2;
    return count <= outSize && static_cast<int>(count) <= carried;
}

void ChainForward(std::uint8_t key, std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return;
    bytes[0] ^= static_cast<std::uint8_t>(key | kFirstByteMask);
    for (std::size_t i = 1; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i - 1] ^ bytes[i] ^ key);
}

void ChainBackward(std::uint8_t key, std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return;
    for (std::size_t i = length - 1; i >= 1; --i) bytes[i] = static_cast<std::uint8_t>(bytes[i - 1] ^ bytes[i] ^ key);
    bytes[0] ^= static_cast<std::uint8_t>(key | kFirstByteMask);
}

std::uint8_t KeyFromClock() {
    const auto key = static_cast<std::uint8_t>(Clock_GetTickCount() & 0xFF);
    return key != 0 ? key : kSubstituteKey;
}

std::uint8_t LetterValue(char letter) {
    const char* found = std::strchr(kLetters, letter);
    return found != nullptr && letter != '\0' ? static_cast<std::uint8_t>(found - kLetters) : 0;
}

}  // namespace

void Hex_InitTable() { ::InitOnceExecuteOnce(&g_tableOnce, BuildTable, nullptr, nullptr); }

std::uint32_t PwScramble_Encode(void* clear, std::uint16_t length, char* out, std::uint16_t outSize) {
    auto* bytes = static_cast<std::uint8_t*>(clear);
    if (length != 0 && bytes == nullptr) return 0;
    std::uint8_t key = 0;
    if (length != 0) {
        key = KeyFromClock();
        ChainForward(key, bytes, length);
    }
    // Room for the count, the key, two digits a byte and the terminator.
    const std::size_t written = kCountDigits + kKeyDigits + 2 * static_cast<std::size_t>(length);
    if (out == nullptr || outSize < written + 1) return 0;
    char* end = WriteCount(out, static_cast<std::uint16_t>(length + 1));
    end = WriteByte(end, key);
    end = WriteBytes(end, bytes, length);
    *end = '\0';
    return static_cast<std::uint32_t>(written);
}

std::uint32_t PwScramble_Decode(const char* text, std::uint16_t textLength, void* out, std::uint16_t outSize) {
    const std::uint16_t count = ReadCount(text, textLength);
    if (!CountFits(count, textLength, outSize) || count <= 1 || out == nullptr) return 0;
    const char* digits = text + kCountDigits;
    const std::uint8_t key = ReadByte(digits);
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::uint16_t i = 1; i < count; ++i) bytes[i - 1] = ReadByte(digits + 2 * i);
    ChainBackward(key, bytes, count - 1U);
    return count - 1U;
}

std::uint32_t PwScramble_EncodeLetters(const void* bytes, std::uint16_t length, char* out) {
    if (length == 0 || bytes == nullptr || out == nullptr) return 0;
    std::vector<std::uint8_t> chained(static_cast<const std::uint8_t*>(bytes),
                                      static_cast<const std::uint8_t*>(bytes) + length);
    ChainForward(kLetterKey, chained.data(), chained.size());
    char* end = out;
    for (const std::uint8_t value : chained) {
        *end++ = kLetters[value >> 4];
        *end++ = kLetters[value & 0x0F];
    }
    *end = '\0';
    WipeMemory(chained.data(), chained.size());
    return 2U * length;
}

std::uint32_t PwScramble_DecodeLetters(const char* text, std::uint16_t textLength, void* out) {
    if (text == nullptr || out == nullptr || textLength < 2) return 0;
    const std::size_t count = textLength / 2U;
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>((LetterValue(text[2 * i]) << 4) | LetterValue(text[2 * i + 1]));
    }
    ChainBackward(kLetterKey, bytes, count);
    bytes[count] = 0;
    return static_cast<std::uint32_t>(count);
}

std::uint32_t PwScramble_ChainInPlace(std::uint8_t* key, void* bytes, std::uint16_t length) {
    if (key == nullptr || bytes == nullptr || length == 0) return 0;
    if (*key == 0) *key = KeyFromClock();
    ChainForward(*key, static_cast<std::uint8_t*>(bytes), length);
    return 0;
}

std::uint32_t PwScramble_UnchainInPlace(std::uint8_t key, void* bytes, std::uint16_t length) {
    if (bytes != nullptr) ChainBackward(key, static_cast<std::uint8_t*>(bytes), length);
    return 0;
}

std::uint32_t Hex_DecodeCounted(const char* text, std::uint16_t textLength, void* out, std::uint16_t outSize) {
    const std::uint16_t count = ReadCount(text, textLength);
    if (!CountFits(count, textLength, outSize) || count == 0 || out == nullptr) return 0;
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::uint16_t i = 0; i < count; ++i) bytes[i] = ReadByte(text + kCountDigits + 2 * i);
    return count;
}

std::uint32_t Hex_EncodeCounted2(const void* first, std::uint16_t firstLength, const void* second,
                                 std::uint16_t secondLength, char* out, std::uint16_t outSize) {
    const std::size_t total = static_cast<std::size_t>(firstLength) + secondLength;
    if (total > 0xFFFF || out == nullptr) return 0;
    if ((firstLength != 0 && first == nullptr) || (secondLength != 0 && second == nullptr)) return 0;
    const std::size_t written = kCountDigits + 2 * total;
    if (outSize < written + 1) return 0;
    char* end = WriteCount(out, static_cast<std::uint16_t>(total));
    end = WriteBytes(end, static_cast<const std::uint8_t*>(first), firstLength);
    end = WriteBytes(end, static_cast<const std::uint8_t*>(second), secondLength);
    *end = '\0';
    return static_cast<std::uint32_t>(written);
}

void* Mem_Fill(void* destination, int value, std::size_t count) { return std::memset(destination, value, count); }

DWORD Clock_GetTickCount() { return ::GetTickCount(); }
