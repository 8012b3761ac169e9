#include "runtime/CodePage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr char kGuard = 0x7F;
constexpr int kGuardBytes = 8;

// One text as a list of whole characters; the expected results are built from the platform converter, character
// by character, so that they do not depend on the code under test.
struct Sample {
    const char* name;
    UINT codePage;
    std::vector<std::wstring> characters;
};

std::wstring Joined(const Sample& sample) {
    std::wstring text;
    for (const std::wstring& character : sample.characters) text += character;
    return text;
}

std::string Encode(UINT codePage, const std::wstring& text) {
    const int size =
        ::WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    ::WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    return bytes;
}

// The longest run of whole characters whose encodings fit in `room` bytes (or units).
template <typename Measure>
std::size_t WholePrefix(const Sample& sample, std::size_t room, Measure measure) {
    std::size_t used = 0;
    for (const std::wstring& character : sample.characters) {
        const std::size_t length = measure(character);
        if (used + length > room) break;
        used += length;
    }
    return used;
}

const std::vector<Sample>& Samples() {
    static const std::vector<Sample> samples = {
        {"utf8", CP_UTF8, {L"a", L"\u00E9", L"\u20AC", L"\U0001F600", L"\u00FC", L"z"}},
        {"shiftjis", 932, {L"a", L"\u3042", L"\uFF71", L"\u6F22", L"b", L"\u5B57"}},
        {"gbk", 936, {L"x", L"\u4E2D", L"\u6587", L"y"}},
        {"latin1", 1252, {L"c", L"a", L"f", L"\u00E9"}},
    };
    return samples;
}

// Checks that a cut 8-bit result is the longest whole-character prefix and that nothing was written past the size.
void ExpectWholePrefix(const std::string& whole, const std::string& expected, const std::vector<char>& buffer,
                       int size) {
    const char* text = buffer.data();
    ASSERT_NE(std::memchr(text, '\0', size), nullptr) << "size " << size << ": not terminated";
    EXPECT_EQ(std::string(text), expected) << "size " << size;
    EXPECT_EQ(whole.compare(0, expected.size(), expected), 0);
    for (int i = size; i < size + kGuardBytes; ++i) ASSERT_EQ(buffer[i], kGuard) << "size " << size;
}

TEST(CodePageCut, WideToMultiByteKeepsWholeCharactersInEveryBufferSize) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        const std::wstring text = Joined(sample);
        const std::string whole = Encode(sample.codePage, text);
        for (int size = 1; size <= static_cast<int>(whole.size()) + 2; ++size) {
            std::vector<char> buffer(size + kGuardBytes, kGuard);
            Cp_WideToMultiByte(sample.codePage, text.c_str(), -1, buffer.data(), size);
            const std::size_t fits = WholePrefix(sample, size - 1, [&](const std::wstring& character) {
                return Encode(sample.codePage, character).size();
            });
            ExpectWholePrefix(whole, whole.substr(0, fits), buffer, size);
        }
    }
}

TEST(CodePageCut, MultiByteToWideNeverEndsInAHighSurrogate) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        const std::wstring text = Joined(sample);
        const std::string bytes = Encode(sample.codePage, text);
        for (int size = 1; size <= static_cast<int>(text.size()) + 2; ++size) {
            std::vector<wchar_t> buffer(size + kGuardBytes, L'\x7F');
            Cp_MultiByteToWide(sample.codePage, bytes.c_str(), -1, buffer.data(), size);
            const std::size_t fits = WholePrefix(sample, size - 1, [](const std::wstring& c) { return c.size(); });
            EXPECT_EQ(std::wstring(buffer.data()), text.substr(0, fits)) << "size " << size;
            for (int i = size; i < size + kGuardBytes; ++i) ASSERT_EQ(buffer[i], L'\x7F');
        }
    }
}

TEST(CodePageCut, ThroughUtf8BothWaysInEveryBufferSize) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        const std::wstring text = Joined(sample);
        const std::string native = Encode(sample.codePage, text);
        const std::string utf8 = Encode(CP_UTF8, text);

        for (int size = 1; size <= static_cast<int>(utf8.size()) + 2; ++size) {
            std::vector<char> buffer(size + kGuardBytes, kGuard);
            Cp_ToUtf8(sample.codePage, native.c_str(), -1, buffer.data(), size);
            const std::size_t fits =
                WholePrefix(sample, size - 1, [](const std::wstring& c) { return Encode(CP_UTF8, c).size(); });
            ExpectWholePrefix(utf8, utf8.substr(0, fits), buffer, size);
        }
        for (int size = 1; size <= static_cast<int>(native.size()) + 2; ++size) {
            std::vector<char> buffer(size + kGuardBytes, kGuard);
            Cp_Utf8ToCodePage(sample.codePage, utf8.c_str(), -1, buffer.data(), size);
            const std::size_t fits =
                WholePrefix(sample, size - 1, [&](const std::wstring& c) { return Encode(sample.codePage, c).size(); });
            ExpectWholePrefix(native, native.substr(0, fits), buffer, size);
        }
    }
}

// The ANSI code page of the run is given by the test's environment, so that the run under a Japanese locale
// proves the double-byte cut on the process's own code page.
TEST(CodePageCut, AnsiCodePageOfTheRunKeepsWholeCharacters) {
    const char* expected = std::getenv("QDQEL_EXPECTED_ACP");
    ASSERT_NE(expected, nullptr) << "the test's environment names the expected ANSI code page";
    const UINT codePage = static_cast<UINT>(std::strtoul(expected, nullptr, 10));
    ASSERT_EQ(::GetACP(), codePage);

    const Sample sample = codePage == 932 ? Sample{"acp", CP_ACP, {L"\u3042", L"q", L"\u6F22", L"\uFF71", L"\u5B57"}}
                                          : Sample{"acp", CP_ACP, {L"p", L"\u00E9", L"r"}};
    const std::wstring text = Joined(sample);
    const std::string whole = Encode(CP_ACP, text);
    ASSERT_EQ(Encode(CP_ACP, L"\u3042").size(), codePage == 932 ? 2U : 1U);
    for (int size = 1; size <= static_cast<int>(whole.size()) + 2; ++size) {
        std::vector<char> buffer(size + kGuardBytes, kGuard);
        Cp_WideToMultiByte(CP_ACP, text.c_str(), -1, buffer.data(), size);
        const std::size_t fits =
            WholePrefix(sample, size - 1, [](const std::wstring& c) { return Encode(CP_ACP, c).size(); });
        ExpectWholePrefix(whole, whole.substr(0, fits), buffer, size);

        if (size <= static_cast<int>(whole.size())) {
            std::string cut = whole;
            Cp_TerminateMultiByte(CP_ACP, cut.data(), size);
            EXPECT_EQ(std::string(cut.c_str()), whole.substr(0, fits)) << "terminate at " << size;
        }
    }
}

TEST(CodePageCut, TerminateMultiByteRemovesACutSequenceWhole) {
    struct Case {
        UINT codePage;
        std::string bytes;
        int size;
        std::string expected;
    };
    const Case cases[] = {
        {54936, "a\x81\x30\x81\x30", 4, "a"},  // four-byte GB18030 sequence cut after two bytes
        {54936, "a\x81\x30\x81\x30", 6, "a\x81\x30\x81\x30"},
        {54936, "a\xB0\xA1z", 3, "a"},         // two-byte sequence cut after its first byte
        {CP_UTF8, "ab\xE2\x82\xAC", 5, "ab"},  // three-byte sequence cut after two
        {CP_UTF8, "ab\xC3\xA9", 5, "ab\xC3\xA9"},
        {CP_UTF8, "\xC3\xA9", 2, ""},  // a two-byte letter into a two-byte buffer
        {932, "x\x82\xA0y", 3, "x"},   // Shift-JIS lead byte before the terminator
        {932, "\xB1\xB1", 2, "\xB1"},  // half-width katakana are single bytes
        {1252, "ab\xE9", 3, "ab"},
    };
    for (const Case& c : cases) {
        std::string buffer = c.bytes;
        buffer.resize(buffer.size() + 1, '\0');
        const int length = Cp_TerminateMultiByte(c.codePage, buffer.data(), c.size);
        EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.codePage << " size " << c.size;
        EXPECT_EQ(length, static_cast<int>(c.expected.size()));
    }
}

TEST(CodePageFlags, FollowTheCodePage) {
    struct Case {
        UINT codePage;
        DWORD toWide;
        DWORD fromWide;
    };
    const Case cases[] = {
        {1252, MB_PRECOMPOSED, WC_NO_BEST_FIT_CHARS},
        {932, MB_PRECOMPOSED, WC_NO_BEST_FIT_CHARS},
        {50220, 0, 0},
        {65001, 0, 0},
        {54936, 0, 0},
        {42, 0, 0},
        {57002, 0, 0},
        {57011, 0, 0},
        {57012, MB_PRECOMPOSED, WC_NO_BEST_FIT_CHARS},
        {65000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp_MultiByteFlags(c.codePage), c.toWide) << c.codePage;
        EXPECT_EQ(Cp_WideCharFlags(c.codePage), c.fromWide) << c.codePage;
    }
}

TEST(CodePageAppend, WritesBehindTheTextAndRefusesAFullBuffer) {
    char buffer[8] = "ab";
    EXPECT_EQ(Cp_AppendToUtf8(1252, "\xE9x", -1, buffer, sizeof(buffer)), 4);
    EXPECT_STREQ(buffer, "ab\xC3\xA9x");
    // Two bytes left: the two-byte letter does not fit and is left out whole.
    EXPECT_EQ(Cp_AppendToUtf8(1252, "\xE9", -1, buffer, 7), 0);
    EXPECT_STREQ(buffer, "ab\xC3\xA9x");

    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(Cp_AppendWideToMultiByte(1252, L"z", -1, full, sizeof(full)), 0);
    EXPECT_STREQ(full, "abc");

    wchar_t wide[6] = L"ab";
    EXPECT_EQ(Cp_AppendMultiByteToWide(CP_UTF8, "\xF0\x9F\x98\x80", -1, wide, 4), 0);  // a pair needs 3 units
    EXPECT_STREQ(wide, L"ab");
    EXPECT_EQ(Cp_AppendWide(L"cd", -1, wide, 6), 3);
    EXPECT_STREQ(wide, L"abcd");

    EXPECT_EQ(Cp_AppendUtf8ToCodePage(1252, "\xC3\xA9", -1, nullptr, 0), 2);  // the size the whole text needs
}

TEST(CodePageCopy, CopyWideCutsBeforeALoneHighSurrogate) {
    const wchar_t text[] = L"ab\U0001F600";
    EXPECT_EQ(Cp_CopyWide(text, -1, nullptr, 0), 5);
    EXPECT_EQ(Cp_CopyWide(text, 2, nullptr, 0), 3);  // one more for the terminator that is missing
    wchar_t buffer[4];
    Cp_CopyWide(text, -1, buffer, 4);
    EXPECT_STREQ(buffer, L"ab");
    wchar_t exact[5];
    EXPECT_EQ(Cp_CopyWide(text, -1, exact, 5), 5);
    EXPECT_STREQ(exact, text);
}

TEST(CodePageConvert, MultiByteToWideTerminatesAnExplicitLength) {
    wchar_t buffer[8];
    std::wmemset(buffer, L'#', 8);
    EXPECT_EQ(Cp_MultiByteToWide(1252, "abc", 3, buffer, 8), 3);
    EXPECT_STREQ(buffer, L"abc");
    // Exactly full without a terminator: the last unit gives way to it.
    EXPECT_EQ(Cp_MultiByteToWide(1252, "abc", 3, buffer, 3), 3);
    EXPECT_STREQ(buffer, L"ab");
    // A failed conversion leaves the buffer terminated.
    EXPECT_EQ(Cp_MultiByteToWide(12345, "abc", 3, buffer, 8), 0);
    EXPECT_STREQ(buffer, L"");
}

TEST(CodePageConvert, LongTextsGoThroughTheHeapWhole) {
    std::wstring text;
    for (int i = 0; i < 400; ++i) text += i % 2 == 0 ? L"\u3042" : L"k";
    const std::string sjis = Encode(932, text);
    const std::string utf8 = Encode(CP_UTF8, text);
    std::vector<char> buffer(utf8.size() + 1);
    EXPECT_EQ(Cp_ToUtf8(932, sjis.c_str(), -1, buffer.data(), static_cast<int>(buffer.size())),
              static_cast<int>(utf8.size()) + 1);
    EXPECT_EQ(std::string(buffer.data()), utf8);
}

TEST(CodePageHelpers, AnsiCopyAndLowering) {
    char* copy = Cp_WideToAnsiAlloc(L"Name");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "Name");
    std::free(copy);
    EXPECT_EQ(Cp_WideToAnsiAlloc(nullptr), nullptr);

    wchar_t text[] = L"A\u00C9Z";
    Wstr_ToLower(text);
    EXPECT_STREQ(text, L"a\u00E9z");
}

}  // namespace
