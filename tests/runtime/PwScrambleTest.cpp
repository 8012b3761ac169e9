#include "runtime/PwScramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
}

std::string Encoded(std::vector<std::uint8_t> clear) {
    std::string out(std::min<std::size_t>(2 * clear.size() + 9, 0xFFFF), '#');
    const std::uint32_t written = PwScramble_Encode(clear.data(), static_cast<std::uint16_t>(clear.size()), out.data(),
                                                    static_cast<std::uint16_t>(out.size()));
    out.resize(written);
    return out;
}

TEST(PwScramble, EmptyValueIsCountOneAndKeyZero) {
    char out[7];
    EXPECT_EQ(PwScramble_Encode(nullptr, 0, out, sizeof(out)), 6U);
    EXPECT_STREQ(out, "000100");
    std::uint8_t clear[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(PwScramble_Decode(out, 6, clear, sizeof(clear)), 0U);
    EXPECT_EQ(clear[0], 0xEE);
}

TEST(PwScramble, RoundTripsEveryKindOfLength) {
    for (const std::size_t length : {1, 2, 3, 15, 16, 17, 255, 256, 1000, 32764}) {
        const std::vector<std::uint8_t> clear = Pattern(length);
        const std::string text = Encoded(clear);
        ASSERT_EQ(text.size(), 6 + 2 * length);
        EXPECT_EQ(std::stoul(text.substr(0, 4), nullptr, 16), length + 1);
        for (const char c : text) ASSERT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << c;
        EXPECT_NE(text.substr(6), Encoded(std::vector<std::uint8_t>(length)).substr(6));  // not the plain bytes

        std::vector<std::uint8_t> decoded(length + 1, 0);
        ASSERT_EQ(PwScramble_Decode(text.c_str(), static_cast<std::uint16_t>(text.size()), decoded.data(),
                                    static_cast<std::uint16_t>(decoded.size())),
                  length);
        decoded.pop_back();
        EXPECT_EQ(decoded, clear) << length;
    }
    // The largest value whose text and terminator a 16-bit output size can hold.
    std::vector<std::uint8_t> tooLong = Pattern(32765);
    std::vector<char> out(0xFFFF);
    EXPECT_EQ(PwScramble_Encode(tooLong.data(), 32765, out.data(), 0xFFFF), 0U);
}

TEST(PwScramble, KeyComesFromTheClock) {
    const std::string first = Encoded(Pattern(8));
    const DWORD tick = Clock_GetTickCount() & 0xFF;
    while ((Clock_GetTickCount() & 0xFF) == tick) {
        ::Sleep(1);
    }
    const std::string second = Encoded(Pattern(8));
    EXPECT_NE(first, second);
    EXPECT_NE(first.substr(4, 2), "00");
}

TEST(PwScramble, OutputMustHoldTheTerminatorToo) {
    std::vector<std::uint8_t> clear = Pattern(5);
    std::string out(16, '#');
    EXPECT_EQ(PwScramble_Encode(clear.data(), 5, out.data(), 15), 0U);  // 2n + 5
    EXPECT_EQ(PwScramble_Encode(clear.data(), 5, out.data(), 16), 0U);  // 2n + 6: no room for the terminator
    EXPECT_EQ(out, std::string(16, '#'));
    std::string room(17, '#');
    EXPECT_EQ(PwScramble_Encode(clear.data(), 5, room.data(), 17), 16U);
    EXPECT_EQ(room[16], '\0');
}

TEST(PwScramble, MalformedCountsDecodeToNothing) {
    std::uint8_t out[16];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(PwScramble_Decode("0005aa0102", 10, out, sizeof(out)), 0U);  // claims 5 bytes, carries 3
    EXPECT_EQ(PwScramble_Decode("000", 3, out, sizeof(out)), 0U);
    EXPECT_EQ(PwScramble_Decode("0003aa0102", 10, out, 2), 0U);  // more than the output holds
    EXPECT_EQ(out[0], 0xEE);
}

TEST(PwScramble, LetterFormRoundTripsInCapitals) {
    const char clear[] = "Passw0rd!";
    char letters[2 * sizeof(clear) + 1];
    ASSERT_EQ(PwScramble_EncodeLetters(clear, sizeof(clear), letters), 2 * sizeof(clear));
    for (std::size_t i = 0; i < 2 * sizeof(clear); ++i) ASSERT_TRUE(std::isupper(letters[i]));
    EXPECT_EQ(std::strlen(letters), 2 * sizeof(clear));

    char decoded[sizeof(clear) + 1];
    EXPECT_EQ(PwScramble_DecodeLetters(letters, static_cast<std::uint16_t>(std::strlen(letters)), decoded),
              sizeof(clear));
    EXPECT_STREQ(decoded, clear);

    char untouched[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(PwScramble_DecodeLetters("A", 1, untouched), 0U);
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(PwScramble_EncodeLetters(clear, 0, untouched), 0U);
}

TEST(PwScramble, ChainInPlaceDrawsAKeyAndUnchains) {
    std::vector<std::uint8_t> bytes = Pattern(20);
    std::uint8_t key = 0;
    EXPECT_EQ(PwScramble_ChainInPlace(&key, bytes.data(), 20), 0U);
    EXPECT_NE(key, 0);
    EXPECT_NE(bytes, Pattern(20));
    PwScramble_UnchainInPlace(key, bytes.data(), 20);
    EXPECT_EQ(bytes, Pattern(20));

    std::uint8_t unused = 0;
    PwScramble_ChainInPlace(&unused, bytes.data(), 0);
    EXPECT_EQ(unused, 0);
}

TEST(HexCounted, EncodesTwoInputsUnderOneCount) {
    char out[11];
    EXPECT_EQ(Hex_EncodeCounted2("a", 1, "bc", 2, out, sizeof(out)), 10U);
    EXPECT_STREQ(out, "0003616263");
    EXPECT_EQ(Hex_EncodeCounted2("a", 1, "bc", 2, out, 10), 0U);  // exact size leaves no room for the terminator

    std::uint8_t bytes[3] = {};
    EXPECT_EQ(Hex_DecodeCounted(out, 10, bytes, sizeof(bytes)), 3U);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "abc");
    // Upper-case and foreign digits read as 0.
    EXPECT_EQ(Hex_DecodeCounted("0002FFz1", 8, bytes, sizeof(bytes)), 2U);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(Hex_DecodeCounted("0009ff", 6, bytes, sizeof(bytes)), 0U);
}

}  // namespace
