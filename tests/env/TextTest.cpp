/*
 * Pins down how wide texts are tokenized, parsed as numbers, percent- and dash-coded, narrowed,
 * and split into host and port. Failures show up in two ways: the CstString calls throw
 * CstStringError, which ErrorOf turns into a code to compare, while the host functions report
 * through their return value and out parameters. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "env/url/AppInfoParser.h"
#include "env/url/CstString.h"
#include "env/url/HostPort.h"

namespace {

// Only CstStringError is turned into a code; any other exception escapes and fails the calling
// test. S_OK means the action returned normally.
HRESULT ErrorOf(auto&& action) {
    try {
        action();
    } catch (const CstStringError& error) {
        return error.Code();
    }
    return S_OK;
}

TEST(CstStringTokenize, KeepsEmptyTokens) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> tokens;
    };
    const Case cases[] = {
        {L"a.b.c", {L"a", L"b", L"c"}},
        {L"a..b", {L"a", L"", L"b"}},
        {L"host.", {L"host", L""}},
        {L"", {L""}},
    };
    for (const Case& c : cases) {
        const CstString text(c.text);
        std::vector<std::wstring> tokens;
        // Tokenize advances position and sets it to -1 with the last token, so even an empty text
        // yields one token before the loop ends.
        std::int32_t position = 0;
        while (position != -1) tokens.push_back(text.Tokenize(L".", position));
        EXPECT_EQ(tokens, c.tokens) << std::string(c.text, c.text + wcslen(c.text));
    }
    // "abc" ends at index 3, so 4 is the first start beyond its end.
    std::int32_t outside = 4;
    EXPECT_EQ(ErrorOf([&] { CstString(L"abc").Tokenize(L".", outside); }), E_INVALIDARG);
}

TEST(CstStringNumbers, AreStrict) {
    EXPECT_EQ(CstString(L"  42").ToLong(10), 42);
    EXPECT_EQ(CstString(L"1abc").ToBool(), 1);
    EXPECT_EQ(CstString(L"ff").ToLong(16), 255);
    EXPECT_EQ(ErrorOf([] { CstString(L"2").ToBool(); }), E_INVALIDARG);
    // One more than the largest signed 32-bit value: refused, not wrapped or clamped.
    EXPECT_EQ(ErrorOf([] { CstString(L"2147483648").ToLong(10); }), E_INVALIDARG);
    EXPECT_EQ(ErrorOf([] { CstString(L"x").ToLong(10); }), E_INVALIDARG);
    CstString text(L"old");
    text.SetInt(-17);
    EXPECT_EQ(text, L"-17");
    // The length is kept: the three characters of "-17" become three spaces.
    text.FillWithSpaces();
    EXPECT_EQ(text, L"   ");
}

TEST(CstStringCoding, PercentAndDashCodingRoundTrip) {
    EXPECT_EQ(CstString(L"a b-c").UrlEncode(), L"a%20b%2Dc");
    // The dash introduces an escape here, so a literal dash must itself be coded, as -2D.
    EXPECT_EQ(CstString(L"a b-c").DashEncode(), L"a-20b-2Dc");
    EXPECT_EQ(CstString(L"caf\u00e9").DashEncode(), L"caf-C3-A9");
    // "--" is the hard case: it becomes "-2D-2D" and must decode to two dashes again.
    for (const wchar_t* text : {L"caf\u00e9 -x_y.z~", L"--", L"plain"})
        EXPECT_EQ(CstString(CstString(text).DashEncode()).DashDecode(), text);
    // Lower-case digits, a lone digit and a final dash are no escapes.
    EXPECT_EQ(CstString(L"a-2d").DashDecode(), L"a-2d");
    EXPECT_EQ(CstString(L"a-2").DashDecode(), L"a-2");
    EXPECT_EQ(CstString(L"a-").DashDecode(), L"a-");
    unsigned char byte = 0;
    EXPECT_TRUE(HexPairToByte(L'7', L'F', byte));
    EXPECT_EQ(byte, 0x7F);
    EXPECT_FALSE(HexPairToByte(L'7', L'f', byte));
}

TEST(CstStringAnsi, KeepsOneNarrowCopy) {
    CstString text(L"Caf\u00e9");
    const char* narrow = text.ToAnsi();
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "Caf\xe9");  // code page 1252
    EXPECT_STREQ(CstString(L"").ToAnsi(), "");
}

TEST(SplitHostPort, SplitsHostsAndPorts) {
    struct Case {
        const wchar_t* text;
        bool ok;
        const wchar_t* host;
        std::uint16_t port;
    };
    // A port above 65535 keeps its low 16 bits: 70000 - 65536 = 4464.
    const Case cases[] = {
        {L"host:8080", true, L"host", 8080},
        {L"host", true, L"host", 0},
        {L"[fe80::1]:2598", true, L"fe80::1", 2598},
        {L"[::1]", true, L"::1", 0},
        {L"[::1", false, L"", 0},
        {L"::1]", false, L"", 0},
        {L"]x[", false, L"", 0},
        {L"host:70000", true, L"host", 70000 & 0xFFFF},
    };
    for (const Case& c : cases) {
        std::wstring host;
        // Starts nonzero so that a text without a port proves that 0 is written.
        std::uint16_t port = 99;
        EXPECT_EQ(AppInfoParser::SplitHostPort(c.text, 256, host, port), c.ok)
            << std::string(c.text, c.text + wcslen(c.text));
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    std::wstring host;
    std::uint16_t port = 0;
    // The limit leaves room for a terminator: with 5, four host characters fit and five do not.
    EXPECT_TRUE(AppInfoParser::SplitHostPort(L"abcd:1", 5, host, port));
    EXPECT_FALSE(AppInfoParser::SplitHostPort(L"abcde:1", 5, host, port));
}

TEST(GatewayHostUpper, UpperCasesTheHostPart) {
    char buffer[260] = {};
    std::uint16_t port = 0;
    EXPECT_EQ(GetGatewayHostUpper("gw01:443", sizeof(buffer), buffer, &port), 1);
    EXPECT_STREQ(buffer, "GW01");
    EXPECT_EQ(port, 443);
    EXPECT_EQ(GetGatewayHostUpper("[fe80::abc]:8443", sizeof(buffer), buffer, &port), 1);
    EXPECT_STREQ(buffer, "FE80::ABC");
    EXPECT_EQ(port, 8443);

    char untouched[8] = "keep";
    EXPECT_EQ(GetGatewayHostUpper("gw01:443", 0, untouched, &port), 0);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(GetGatewayHostUpper("[gw01:443", sizeof(untouched), untouched, &port), 0);
    EXPECT_EQ(GetGatewayHostUpper("longgateway:443", sizeof(untouched), untouched, &port), 0);
    // Holds after both refusals above: neither an unclosed bracket nor an 11-character host in 8
    // bytes leaves a partial result.
    EXPECT_STREQ(untouched, "keep");
}

}  // namespace
