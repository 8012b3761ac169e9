#include "qco/platform/TokenTable.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

std::string Ansi(const std::wstring& text) {
    char buffer[1024];
    const std::uint32_t result = WideToAnsiToken(text.c_str(), buffer, sizeof(buffer));
    return result == 0 ? std::string() : std::string(buffer);
}

std::wstring Wide(const std::string& text) {
    const std::uint32_t needed = AnsiTokenToWide(text.c_str(), nullptr, 0);
    std::wstring wide(needed, L'#');
    const std::uint32_t written = AnsiTokenToWide(text.c_str(), wide.data(), needed);
    EXPECT_EQ(written + 1, needed);
    wide.resize(written);
    return wide;
}

bool IsToken(const std::string& text) { return std::regex_match(text, std::regex("__QCO[0-9A-F]{8}__")); }

class TokenTable : public testing::Test {
protected:
    static void SetUpTestSuite() { TokenTable_Init(); }
    static void TearDownTestSuite() { TokenTable_Term(); }
};

TEST_F(TokenTable, TextTheCodePageHoldsConvertsPlainly) {
    const wchar_t text[] = L"plain caf\u00E9";
    char expected[32];
    const int plain = ::WideCharToMultiByte(CP_ACP, 0, text, -1, expected, sizeof(expected), nullptr, nullptr);
    char buffer[32];
    EXPECT_EQ(WideToAnsiToken(text, buffer, sizeof(buffer)), static_cast<std::uint32_t>(plain));
    EXPECT_STREQ(buffer, expected);
    EXPECT_EQ(WideToAnsiToken(text, nullptr, 0), static_cast<std::uint32_t>(plain));  // the size needed
    EXPECT_EQ(FindWideToken(buffer, static_cast<std::uint32_t>(std::strlen(buffer)), nullptr), nullptr);
}

TEST_F(TokenTable, SameTextGetsTheSameToken) {
    const std::string first = Ansi(L"\u4E2D\u6587 one");
    EXPECT_TRUE(IsToken(first)) << first;
    EXPECT_EQ(Ansi(L"\u4E2D\u6587 one"), first);
    const std::string other = Ansi(L"\u4E2D\u6587 two");
    EXPECT_TRUE(IsToken(other));
    EXPECT_NE(other, first);
    char buffer[16];
    EXPECT_EQ(WideToAnsiToken(L"\u4E2D\u6587 one", buffer, sizeof(buffer)), kWideTokenLength);
}

TEST_F(TokenTable, SmallOrMissingOutputNeverGetsAToken) {
    char small[15];
    const std::uint32_t result = WideToAnsiToken(L"\u4E2D\u6587 small", small, sizeof(small));
    EXPECT_NE(result, kWideTokenLength);
    EXPECT_NE(std::strncmp(small, "__QCO", 5), 0);
    EXPECT_EQ(FindWideToken(small, static_cast<std::uint32_t>(::strnlen(small, sizeof(small))), nullptr), nullptr);
    EXPECT_EQ(WideToAnsiToken(L"\u4E2D", nullptr, 0), 16U);
    EXPECT_EQ(WideToAnsiToken(L"\u4E2D", small, 0), 16U);
}

TEST_F(TokenTable, LongTextIsProbedWhole) {
    // The one character outside the code page lies beyond the first 270 bytes.
    const std::wstring text = std::wstring(300, L'a') + L"\u4E2D";
    const std::string token = Ansi(text);
    EXPECT_TRUE(IsToken(token)) << token.substr(0, 20);
    EXPECT_EQ(Wide(token), text);
}

TEST_F(TokenTable, TokensMapBackAlsoInsideLongerText) {
    const std::wstring first = L"\u4E2D\u6587";
    const std::wstring second = L"\u65E5\u672C \U0001F600";
    const std::string a = Ansi(first);
    const std::string b = Ansi(second);
    EXPECT_EQ(Wide(a), first);
    EXPECT_EQ(Wide("Name=" + a + ";"), L"Name=" + first + L";");
    EXPECT_EQ(Wide(a + b + a), first + second + first);
    // Text of the same shape that the table does not know passes through as it is.
    EXPECT_EQ(Wide("x__QCO12345678__y"), L"x__QCO12345678__y");
    EXPECT_EQ(Wide("__QCO1234"), L"__QCO1234");
}

TEST_F(TokenTable, CutOutputIsTerminatedAndWhole) {
    const std::string token = Ansi(L"\U0001F600\u4E2D");
    wchar_t buffer[2] = {L'#', L'#'};
    EXPECT_EQ(AnsiTokenToWide(token.c_str(), buffer, 2), 0U);  // half a pair is no character
    EXPECT_EQ(buffer[0], L'\0');
    wchar_t three[3];
    EXPECT_EQ(AnsiTokenToWide(("ab" + token).c_str(), three, 3), 2U);
    EXPECT_STREQ(three, L"ab");
    wchar_t four[4];
    EXPECT_EQ(AnsiTokenToWide(("a" + token).c_str(), four, 4), 3U);
    EXPECT_STREQ(four, L"a\U0001F600");

    wchar_t empty[4] = {L'#'};
    EXPECT_EQ(AnsiTokenToWide(nullptr, empty, 4), 0U);
    EXPECT_EQ(empty[0], L'\0');
    EXPECT_EQ(AnsiTokenToWide(nullptr, nullptr, 0), 1U);
}

TEST_F(TokenTable, FindNeedsTheWholeTokenWithinTheLength) {
    const std::string text = std::string("ab\0c", 4) + "__QCO0000ABCD__";
    std::uint32_t length = 99;
    EXPECT_EQ(FindWideToken(text.data(), static_cast<std::uint32_t>(text.size()), &length), text.data() + 4);
    EXPECT_EQ(length, kWideTokenLength);
    EXPECT_EQ(FindWideToken(text.data(), static_cast<std::uint32_t>(text.size() - 1), &length), nullptr);
    EXPECT_EQ(length, 0U);
}

}  // namespace
