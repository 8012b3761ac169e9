#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launch/MemoryScan.h"
#include "support/FailingAllocations.h"
#include "qco/QcoMem.h"
#include "qco/platform/LaunchEncoding.h"

namespace {

// The byte strings below are iconv's answers (glibc iconv, EUC-JP to SHIFT_JIS and UTF-8 to CP1252) for the same
// text, made when the tests were written:
//   printf 'Title=日本語サーバー「接続」ｱｶﾞ ok\r\n' | iconv -f UTF-8 -t EUC-JP [| iconv -f EUC-JP -t SHIFT_JIS]
const std::string kEucLine =
    "Title=\xc6\xfc\xcb\xdc\xb8\xec\xa5\xb5\xa1\xbc\xa5\xd0\xa1\xbc\xa1\xd6\xc0\xdc\xc2\xb3\xa1\xd7"
    "\x8e\xb1\x8e\xb6\x8e\xde ok\r\n";
const std::string kSjisLine =
    "Title=\x93\xfa\x96\x7b\x8c\xea\x83\x54\x81\x5b\x83\x6f\x81\x5b\x81\x75\x90\xda\x91\xb1\x81\x76"
    "\xb1\xb6\xde ok\r\n";

class LaunchEncoding : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, folder);
        folder_ = folder;
    }

    std::string Write(const char* name, const std::string& bytes) {
        std::string path = folder_ + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return path;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return path;
    }

    static std::string Read(const std::string& path) {
        std::string bytes;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return "<missing>";
        for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
        std::fclose(file);
        return bytes;
    }

    // A temporary launch file of this process: "qel", the process id, a number, ".qel".
    static bool IsTempLaunchFile(const std::string& path) {
        const std::string name = path.substr(path.find_last_of('\\') + 1);
        const std::string lead = "qel" + std::to_string(::GetCurrentProcessId());
        return name.rfind(lead, 0) == 0 && name.size() > lead.size() + 4 && name.ends_with(".qel");
    }

    static bool Exists(const std::string& path) {
        return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    static std::string Profile(const std::string& path, const char* section, const char* key) {
        char value[64] = {};
        ::GetPrivateProfileStringA(section, key, "", value, sizeof value, path.c_str());
        return value;
    }

    // Runs the converter over `bytes` through files, as the launch does.
    std::string Convert(const std::string& bytes, bool fullWidth) {
        const std::string in = Write("enc_in.bin", bytes);
        const std::string out = folder_ + "enc_out.bin";
        std::FILE* input = std::fopen(in.c_str(), "rb");
        std::FILE* output = std::fopen(out.c_str(), "wb");
        ByteStream stream{input, {}, 0};
        EucToSjisStream(stream, output, kJapaneseEucJp, fullWidth);
        std::fclose(input);
        std::fclose(output);
        std::string result = Read(out);
        ::DeleteFileA(in.c_str());
        ::DeleteFileA(out.c_str());
        return result;
    }

    std::string folder_;
};

TEST_F(LaunchEncoding, EucJpBecomesShiftJisAsIconvSays) {
    EXPECT_EQ(Convert(kEucLine, false), kSjisLine);
    EXPECT_EQ(Convert("\xa4\xa2", false), "\x82\xa0");
    // A lead byte without its partner, and a single shift before a plain byte, pass through.
    EXPECT_EQ(Convert("a\xa4"
                      "b\x8e"
                      "c",
                      false),
              "a\xa4"
              "b\x8e"
              "c");
}

TEST_F(LaunchEncoding, HalfWidthKanaWidenWithTheirSoundMarks) {
    // iconv -t SHIFT_JIS of "ガパヴ", then of "ア゛".
    EXPECT_EQ(Convert("\x8e\xb6\x8e\xde\x8e\xca\x8e\xdf\x8e\xb3\x8e\xde", true), "\x83\x4b\x83\x70\x83\x94");
    EXPECT_EQ(Convert("\x8e\xb1\x8e\xde", true), "\x83\x41\x81\x4a");
    EXPECT_EQ(Convert("\x8e\xca\x8e", true), "\x83\x6e\x8e");
}

TEST_F(LaunchEncoding, EucJpLaunchFileIsRewrittenAndTheSourceRemoved) {
    const std::string source = Write("enc_euc.qel", "[Encoding]\r\nInputEncoding=euc-jp\r\n[QDClient]\r\n" + kEucLine);
    char* converted = nullptr;
    ASSERT_EQ(ConvertLaunchFileEncoding(nullptr, source.c_str(), &converted), 1u);
    ASSERT_NE(converted, nullptr);
    const std::string target = converted;
    QcoMem_Free(converted);
    EXPECT_TRUE(IsTempLaunchFile(target)) << target;
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(Profile(target, "Encoding", "InputEncoding"), "SJIS");
    EXPECT_EQ(Profile(target, "QDClient", "TempQelFile"), "Yes");
    EXPECT_NE(Read(target).find(kSjisLine), std::string::npos);
    ::DeleteFileA(target.c_str());
}

TEST_F(LaunchEncoding, Utf8LaunchFileIsRewrittenInTheCodePage) {
    // printf 'Title=Café Zürich\r\n' | iconv -f UTF-8 -t CP1252
    const std::string source = Write("enc_utf8.qel",
                                     "\xEF\xBB\xBF[Encoding]\r\nInputEncoding=utf8\r\n[QDClient]\r\n"
                                     "Title=Caf\xC3\xA9 Z\xC3\xBCrich\r\n");
    char* converted = nullptr;
    ASSERT_EQ(ConvertLaunchFileEncoding(nullptr, source.c_str(), &converted), 1u);
    const std::string target = converted;
    QcoMem_Free(converted);
    EXPECT_TRUE(IsTempLaunchFile(target)) << target;
    EXPECT_FALSE(Exists(source));
    const std::string text = Read(target);
    EXPECT_EQ(text.rfind("[Encoding]", 0), 0u);
    EXPECT_NE(text.find("Title=Caf\xe9 Z\xfcrich\r\n"), std::string::npos);
    EXPECT_EQ(Profile(target, "Encoding", "InputEncoding"), "ISO8859_1");
    EXPECT_EQ(Profile(target, "QDClient", "TempQelFile"), "Yes");
    ::DeleteFileA(target.c_str());
}

// The whole-file rewrite reads, widens and narrows the text: none of those copies, nor the C library's stream
// buffers, may keep a password once it is done.
TEST_F(LaunchEncoding, Utf8RewriteLeavesNoCopyOfAPassword) {
    const MaskedSecret password(30, 7);
    const std::string head = "[Encoding]\r\nInputEncoding=UTF-8\r\n[QCOServer]\r\nTitle=Caf\xC3\xA9\r\nPassword=";
    const std::string tail = "\r\n" + std::string(6000, 'x') + "\r\n";
    const std::string source = folder_ + "enc_secret.qel";
    const std::string target = folder_ + "enc_secret_out.qel";
    {
        const std::size_t size = head.size() + password.Size() + tail.size();
        auto* bytes = static_cast<char*>(QcoMem_Calloc(size));
        std::memcpy(bytes, head.data(), head.size());
        password.WriteTo(bytes + head.size());
        std::memcpy(bytes + head.size() + password.Size(), tail.data(), tail.size());
        HANDLE file = ::CreateFileA(source.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr));
        ::CloseHandle(file);
        ::SecureZeroMemory(bytes, size);
        QcoMem_Free(bytes);
    }
    for (int round = 0; round < 3; ++round) EXPECT_EQ(File_RecodeUtf8ToAnsi(source.c_str(), target.c_str()), 1u);

    WIN32_FILE_ATTRIBUTE_DATA written{};
    ASSERT_TRUE(::GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &written));
    EXPECT_EQ(written.nFileSizeLow, head.size() - 1 + password.Size() + tail.size());  // é is one byte in 1252
    for (const bool wide : {false, true}) EXPECT_EQ(password.CopiesInMemory(wide), 0u) << (wide ? "UTF-16" : "ANSI");
    ::DeleteFileA(source.c_str());
    ::DeleteFileA(target.c_str());
}

// The whole-file rewrite holds the text three times in memory that may run out: it then answers 0 and throws
// nothing, so that the launch deletes the new file and goes on with the old one.
TEST_F(LaunchEncoding, Utf8RewriteThatRunsOutOfMemoryAnswersZero) {
    // printf 'Title=Café\r\n' | iconv -f UTF-8 -t CP1252
    const std::string tail(600, 'x');
    const std::string source = Write("enc_oom.qel", "[Encoding]\r\nInputEncoding=UTF-8\r\nTitle=Caf\xC3\xA9" + tail);
    const std::string target = folder_ + "enc_oom_out.qel";
    bool refused = true;
    for (std::size_t allowed = 0; refused && allowed < 50; ++allowed) {
        ::DeleteFileA(target.c_str());
        std::uint32_t answer = 2;
        const FailedAllocationRun run = RunWithFailingAllocations(allowed, [&](const FailingAllocations&) {
            answer = File_RecodeUtf8ToAnsi(source.c_str(), target.c_str());
        });
        refused = run.refused;
        EXPECT_FALSE(run.threw) << allowed << " allocations";
        if (refused) {
            EXPECT_EQ(answer, 0u) << allowed << " allocations";
        } else {
            EXPECT_EQ(answer, 1u);
            EXPECT_EQ(Read(target), "[Encoding]\r\nInputEncoding=UTF-8\r\nTitle=Caf\xE9" + tail);
        }
    }
    EXPECT_FALSE(refused);
    ::DeleteFileA(source.c_str());
    ::DeleteFileA(target.c_str());
}

TEST_F(LaunchEncoding, OtherFilesAreLeftAlone) {
    const char* texts[] = {
        "[QDClient]\r\nTitle=x\r\n",                         // no encoding section
        "[Encoding]\r\ninputencoding=UTF-8\r\n",             // key not as written
        "[Encoding]\r\nOther=1\r\nInputEncoding=UTF-8\r\n",  // not directly below the header
        "[Encoding]\r\nInputEncoding=ISO8859_1\r\n",
    };
    for (const char* text : texts) {
        const std::string source = Write("enc_keep.qel", text);
        char* converted = nullptr;
        EXPECT_EQ(ConvertLaunchFileEncoding(nullptr, source.c_str(), &converted), 0u) << text;
        EXPECT_EQ(converted, nullptr);
        EXPECT_EQ(Read(source), text);
        ::DeleteFileA(source.c_str());
    }
    char* converted = nullptr;
    EXPECT_EQ(ConvertLaunchFileEncoding(nullptr, "", &converted), 0u);
}

TEST(Utf8, ConvertsEachUnitOnItsOwn) {
    wchar_t wide[8] = {};
    EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", kUpToTerminator, wide, 8), 4u);
    EXPECT_EQ(std::wstring(wide), std::wstring(L"a\u00E9\u65E5\uFFFD"));
    EXPECT_EQ(Utf8CharCount("a\xC3\xA9\xE6\x97\xA5", kUpToTerminator, nullptr, 0), 3u);
    EXPECT_EQ(Utf8ToUtf16("\xE6\x97", kUpToTerminator, wide, 8), 1u);  // cut sequence
    EXPECT_EQ(wide[0], L'\uFFFD');
    char bytes[8] = {};
    EXPECT_EQ(Utf16ToUtf8(L"a\u00E9\u65E5", kUpToTerminator, nullptr, 0), 6u);
    EXPECT_EQ(Utf16ToUtf8(L"a\u00E9\u65E5", kUpToTerminator, bytes, 4), 3u);  // the last unit does not fit
    EXPECT_EQ(std::string(bytes, 3), "a\xC3\xA9");
}

TEST_F(LaunchEncoding, DetectsTheJapaneseCode) {
    const auto detect = [this](const std::string& bytes) {
        const std::string path = Write("enc_detect.bin", bytes);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ByteStream stream{file, {}, 0};
        const int code = DetectJapaneseCode(stream);
        std::fclose(file);
        ::DeleteFileA(path.c_str());
        return code;
    };
    EXPECT_EQ(detect("a\x1b$Bx"), kJapaneseNewJis);
    EXPECT_EQ(detect(kSjisLine), kJapaneseShiftJis);
    EXPECT_EQ(detect("\xa4\xa2\xa4\xa4"), kJapaneseEucOrShiftJis);
    EXPECT_EQ(detect("\xa4\xa2\xf0\xa1"), kJapaneseEucJp);
    EXPECT_EQ(detect("plain"), kJapaneseNone);
}

}  // namespace
