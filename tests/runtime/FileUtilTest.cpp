#include "runtime/FileUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "qco/platform/TokenTable.h"
#include "runtime/ScopedRegistry.h"

namespace {

constexpr const wchar_t* kAgentKey = L"SOFTWARE\\VELMORA\\Tessaryn Agent";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

class Files : public testing::Test {
protected:
    Files() : folder_(L"qdqel file utilities ") {}
    std::string PathOf(const char* name) const { return Narrow(folder_.Path()) + "\\" + name; }

    ScopedFolder folder_;
};

TEST_F(Files, AppendCreatesAMissingFileAndThenAppends) {
    const std::string path = PathOf("append.txt");
    std::uint32_t written = 0;
    EXPECT_EQ(File_AppendData(path.c_str(), "abc", 3, &written), QcoCode::kOk);
    EXPECT_EQ(written, 3U);
    EXPECT_EQ(File_AppendData(path.c_str(), "de", 2, &written), QcoCode::kOk);
    EXPECT_EQ(ReadAll(path), "abcde");
    EXPECT_EQ(File_AppendData(PathOf("missing\\x.txt").c_str(), "a", 1, &written), QcoCode::kFileCreateFailed);
}

TEST_F(Files, AppendToAFileInUseLeavesItAlone) {
    const std::string path = PathOf("busy.txt");
    WriteAll(path, "kept");
    const HANDLE busy = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    EXPECT_EQ(File_AppendData(path.c_str(), "lost", 4, nullptr), QcoCode::kFileCreateFailed);
    ::CloseHandle(busy);
    EXPECT_EQ(ReadAll(path), "kept");
}

TEST_F(Files, CreateCopyDeleteAndExists) {
    const std::string source = PathOf("source.txt");
    const std::string target = PathOf("target.txt");
    WriteAll(source, "content");
    WriteAll(target, "old");
    EXPECT_EQ(File_Copy(source.c_str(), target.c_str()), QcoCode::kOk);
    EXPECT_EQ(ReadAll(target), "content");
    EXPECT_EQ(File_CreateEmpty(target.c_str()), QcoCode::kOk);
    EXPECT_EQ(ReadAll(target), "");

    std::uint32_t exists = 7;
    EXPECT_EQ(File_Exists(PathOf("*.txt").c_str(), &exists), QcoCode::kOk);
    EXPECT_EQ(exists, 1U);
    EXPECT_EQ(File_Delete(target.c_str()), QcoCode::kOk);
    EXPECT_EQ(File_Exists(target.c_str(), &exists), QcoCode::kOk);
    EXPECT_EQ(exists, 0U);

    EXPECT_EQ(File_Delete(target.c_str()), QcoCode::kFileDeleteFailed);
    EXPECT_EQ(File_Copy(target.c_str(), source.c_str()), QcoCode::kFileCopyFailed);
    EXPECT_EQ(File_CreateEmpty(PathOf("missing\\x.txt").c_str()), QcoCode::kFileCreateFailed);
}

TEST_F(Files, UniqueNamesDifferInTheSameMillisecond) {
    std::set<std::string> names;
    char temp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, temp);
    for (int i = 0; i < 20; ++i) {
        char name[MAX_PATH];
        ASSERT_EQ(File_MakeUniqueTempName(name, sizeof(name), "qel", nullptr), QcoCode::kOk);
        const std::string text = name;
        EXPECT_EQ(text.rfind(temp, 0), 0U);
        EXPECT_EQ(text.compare(std::strlen(temp), 3 + std::to_string(::GetCurrentProcessId()).size(),
                               "qel" + std::to_string(::GetCurrentProcessId())),
                  0);
        EXPECT_EQ(text.substr(text.size() - 4), ".qel");
        names.insert(text);
    }
    EXPECT_EQ(names.size(), 20U);

    char small[8];
    EXPECT_EQ(File_MakeUniqueTempName(small, sizeof(small), "qel", nullptr), QcoCode::kBufferTooSmall);
    char justTheFolder[MAX_PATH];
    EXPECT_EQ(File_MakeUniqueTempName(justTheFolder, static_cast<std::uint32_t>(std::strlen(temp) + 1), "qel", nullptr),
              QcoCode::kTempFolderFailed);
}

TEST_F(Files, SystemDriveIsTheFolderUpToItsFirstSeparator) {
    char drive[8];
    EXPECT_EQ(File_GetSystemDrive(drive, sizeof(drive)), QcoCode::kOk);
    EXPECT_STREQ(drive, "C:");
    EXPECT_EQ(File_GetSystemDrive(drive, 2), QcoCode::kBufferTooSmall);
}

TEST_F(Files, TextWithoutTokensIsLeftByteForByte) {
    const std::string path = PathOf("plain.qel");
    const std::string content = std::string("[Server]\r\nAddress=host\0x\r\n", 26);
    WriteAll(path, content);
    EXPECT_EQ(File_ConvertToUtf8(path.c_str()), QcoCode::kOk);
    EXPECT_EQ(ReadAll(path), content);
    EXPECT_EQ(File_ConvertToUtf8(PathOf("none.qel").c_str()), QcoCode::kFileOpenFailed);
}

TEST_F(Files, TokensAreRewrittenAsUtf8UnderAnEncodingSection) {
    TokenTable_Init();
    char token[32];
    ASSERT_EQ(WideToAnsiToken(L"\u4E2D\u6587", token, sizeof(token)), kWideTokenLength);
    const std::string path = PathOf("tokens.qel");
    WriteAll(path, std::string("[S]\r\nTitle=") + token + std::string("\0!\r\n", 4));
    EXPECT_EQ(File_ConvertToUtf8(path.c_str()), QcoCode::kOk);
    EXPECT_EQ(ReadAll(path), "[Encoding]\r\nInputEncoding=UTF8\r\n[S]\r\nTitle=\xE4\xB8\xAD\xE6\x96\x87 !\r\n");
}

class AgentCacheFolder : public Files {
protected:
    AgentCacheFolder() : value_(HKEY_CURRENT_USER, kAgentKey, L"Resource Cache") {}
    ScopedRegistryValue value_;
};

TEST_F(AgentCacheFolder, EndsInOneSeparator) {
    wchar_t folder[MAX_PATH];
    EXPECT_FALSE(File_GetAgentCacheFolderW(folder, MAX_PATH));
    ASSERT_TRUE(value_.SetText(L"C:\\Agent\\Cache"));
    ASSERT_TRUE(File_GetAgentCacheFolderW(folder, MAX_PATH));
    EXPECT_STREQ(folder, L"C:\\Agent\\Cache\\");
    ASSERT_TRUE(value_.SetText(L"C:\\Agent\\Cache\\"));
    ASSERT_TRUE(File_GetAgentCacheFolderW(folder, MAX_PATH));
    EXPECT_STREQ(folder, L"C:\\Agent\\Cache\\");
    ASSERT_TRUE(value_.SetText(L""));
    EXPECT_FALSE(File_GetAgentCacheFolderW(folder, MAX_PATH));
}

TEST_F(AgentCacheFolder, UrlIntoTheCacheNamesTheFolder) {
    ASSERT_TRUE(value_.SetText(folder_.Path()));
    // The file URL of the folder, with its blanks spelt %20.
    std::string escaped = "file:///";
    for (const char c : Narrow(folder_.Path())) {
        escaped += c == '\\' ? std::string("/") : c == ' ' ? std::string("%20") : std::string(1, c);
    }
    escaped += "/launch.qel";

    char found[MAX_PATH];
    ASSERT_TRUE(File_ResolveCacheFolderFromUrl(escaped.c_str(), found, sizeof(found)));
    EXPECT_EQ(std::string(found), Narrow(folder_.Path()) + "\\");
    EXPECT_FALSE(File_ResolveCacheFolderFromUrl("file:///c:/elsewhere/launch.qel", found, sizeof(found)));
    EXPECT_FALSE(File_ResolveCacheFolderFromUrl((escaped + std::string(260, 'a')).c_str(), found, sizeof(found)));

    char name[MAX_PATH];
    ASSERT_EQ(File_MakeUniqueTempName(name, sizeof(name), "qel", escaped.c_str()), QcoCode::kOk);
    EXPECT_EQ(std::string(name).rfind(Narrow(folder_.Path()) + "\\qel", 0), 0U);
}

}  // namespace
