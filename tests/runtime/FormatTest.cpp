#include "runtime/Format.h"

#include <gtest/gtest.h>

TEST(FormatBounded, ReadsWindowsStyleConversions) {
    char text[64];
    EXPECT_EQ(FormatBounded(text, "%s|%ls|%u", "narrow", L"wide", 7u), 13);
    EXPECT_STREQ(text, "narrow|wide|7");
}

TEST(FormatBounded, CutTextStaysTerminated) {
    char text[5];
    EXPECT_EQ(FormatBounded(text, "%s", "abcdefgh"), -1);
    EXPECT_STREQ(text, "abcd");
    // Exactly the size without room for the terminator is a cut, too.
    char exact[4];
    EXPECT_EQ(FormatBounded(exact, "abcd"), -1);
    EXPECT_STREQ(exact, "abc");
}

TEST(FormatBounded, WideFormsBehaveAlike) {
    wchar_t text[4];
    EXPECT_EQ(FormatBoundedW(text, L"%s", L"wxyz"), -1);
    EXPECT_STREQ(text, L"wxy");
    EXPECT_EQ(FormatBoundedW(text, L"%d", 42), 2);
    EXPECT_STREQ(text, L"42");
}

TEST(FormatString, GrowsToTheWholeText) {
    const std::string long_text(3000, 'x');
    EXPECT_EQ(FormatString("<%s>", long_text.c_str()), "<" + long_text + ">");
}
