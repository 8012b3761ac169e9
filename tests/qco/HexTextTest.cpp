/*
 * Converts between hex text and bytes, checks hex digits and reads numbers written in several
 * forms. The conversions report bad input and lack of room as different status codes and give the
 * count through an output argument. The number reader has no status: it answers with a value, or
 * with the caller's fallback.
 */
#include "qco/HexText.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(QcoHex, HexToBytesReadsPairsEitherCase) {
    std::uint8_t out[4] = {};
    std::uint32_t count = 99;
    EXPECT_EQ(QcoUtil_HexToBytes("0aFf", 4, out, sizeof out, &count), QcoCode::kOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    // Three digits leave half a pair, which is refused.
    EXPECT_EQ(QcoUtil_HexToBytes("0aF", 3, out, sizeof out, &count), QcoCode::kBadArgument);
    EXPECT_EQ(QcoUtil_HexToBytes("0aFf", 4, out, 1, &count), QcoCode::kBufferTooSmall);
    EXPECT_EQ(QcoUtil_HexToBytes("0aZf", 4, out, sizeof out, &count), QcoCode::kBadArgument);
    // The failed call sets the count to 0, so the 2 from the first call does not linger.
    EXPECT_EQ(count, 0u);
}

TEST(QcoHex, BytesToHexWritesUpperCaseAndChecksRoom) {
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    char text[5] = {};
    std::uint32_t length = 0;
    EXPECT_EQ(QcoUtil_BytesToHex(bytes, 2, text, 5, &length), QcoCode::kOk);
    EXPECT_STREQ(text, "0AFF");
    EXPECT_EQ(length, 4u);
    // Four digits need a fifth byte for the zero.
    EXPECT_EQ(QcoUtil_BytesToHex(bytes, 2, text, 4, &length), QcoCode::kBufferTooSmall);
    EXPECT_EQ(QcoUtil_BytesToHex(bytes, 0, text, 1, &length), QcoCode::kOk);
    EXPECT_STREQ(text, "");
}

TEST(QcoHex, CheckHexCountsOrRequiresDigits) {
    std::uint32_t count = 0;
    // With -1 the text is checked up to its end, so the G is refused. A length of 2 stops before
    // it, and 3 runs past the end of "12".
    EXPECT_EQ(QcoUtil_CheckHex("12G", -1, &count), QcoCode::kBadArgument);
    EXPECT_EQ(QcoUtil_CheckHex("12G", 2, &count), QcoCode::kOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(QcoUtil_CheckHex("12", 3, &count), QcoCode::kBadArgument);
    EXPECT_EQ(QcoUtil_CheckHex("12", 0, &count), QcoCode::kBadArgument);
    EXPECT_EQ(QcoUtil_CheckWideHex(L"aBc9", -1, &count), QcoCode::kOk);
    EXPECT_EQ(count, 4u);
}

TEST(QcoParseNumber, ReadsDecimalAndTheThreeHexForms) {
    struct Case {
        const char* text;
        std::uint32_t expected;
    };
    // A value none of the readable texts yields, so it shows where the fallback was taken: for
    // nine hex digits, which exceed 32 bits, and for the overlong text. Text without digits gives
    // 0 instead, and "-1" wraps to 0xFFFFFFFF.
    constexpr std::uint32_t kFallback = 777;
    const Case cases[] = {
        {"0x1F", 31},
        {"#ff", 255},
        {"1Fh", 31},
        {"123", 123},
        {"0x123456789", kFallback},
        {"0x", 0},
        {"abc", 0},
        {"42abc", 42},
        {"-1", 0xFFFFFFFF},
        {"0XFFFFFFFF", 0xFFFFFFFF},
        {"0123456789012345678901234567890123456789h", kFallback},
    };
    for (const Case& c : cases) EXPECT_EQ(QcoUtil_ParseNumber(c.text, kFallback), c.expected) << c.text;
}
