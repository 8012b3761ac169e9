#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qco/ConnectionFile.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoPropApi.h"
#include "qco/QcoFixture.h"
#include "qco/QcoMem.h"
#include "qco/platform/LaunchConfig.h"
#include "qco/platform/LaunchFile.h"
#include "runtime/settings/Settings.h"
#include "support/FailingAllocations.h"

namespace {

class LaunchFile : public QcoInstanceTest {
protected:
    void SetUp() override {
        QcoInstanceTest::SetUp();
        Settings_GetApi(nullptr);  // the library keeps its secrets in the process's store
    }
    void TearDown() override {
        DestroyLaunchFileObject(instance_);
        QcoInstanceTest::TearDown();
    }

    // Sends the text as the page does; the first ask for the handle parses it.
    void Load(const std::string& text) {
        ASSERT_EQ(QcoLaunchFile_BeginContent(instance_), QcoCode::kOk);
        ASSERT_EQ(QcoLaunchFile_AppendContent(instance_, text.data(), static_cast<std::uint32_t>(text.size()), nullptr),
                  QcoCode::kOk);
        void** handle = QcoInst_GetLaunchFileHandle(instance_);
        ASSERT_NE(handle, nullptr);
        EXPECT_NE(*handle, nullptr);
        EXPECT_EQ(QcoInst_GetLaunchBuffer(instance_), nullptr);
    }

    std::string Read(const char* section, const char* key, const char* fallback = "") {
        char value[512] = {};
        ReadLaunchFileParameter(instance_, section, key, fallback, value, sizeof value);
        return value;
    }

    static std::string TempPath(const char* name) {
        char folder[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, folder);
        return std::string(folder) + name;
    }

    static std::string FileText(const std::string& path) {
        std::string text;
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
            std::fclose(file);
        }
        return text;
    }

    static constexpr char kText[] =
        "[Encoding]\r\nInputEncoding=ISO8859_1\r\n[ApplicationServers]\r\nDesk=\r\nOther=\r\n"
        "[Desk]\r\nAddress=host.example\r\nPassword=secret\r\nTWIMode=Yes\r\nWidth=0x20\r\n";
};

TEST_F(LaunchFile, ParameterReadsGiveValueServersOrDefault) {
    Load(kText);
    EXPECT_EQ(Read("Desk", "TWIMode"), "Yes");
    EXPECT_EQ(Read("Desk", "Password"), "secret");
    EXPECT_EQ(Read("Desk", "Missing", "fallback"), "fallback");
    EXPECT_EQ(ReadLaunchFileParameter(instance_, "Desk", "Missing", "", nullptr, 0), 0u);
    EXPECT_EQ(ReadLaunchFileParameter(instance_, "Desk", "Address", "", nullptr, 0), 13u);  // a size query

    char servers[64] = {};
    const std::uint32_t size =
        ReadLaunchFileParameter(instance_, "ApplicationServers", "", "", servers, sizeof servers);
    EXPECT_EQ(std::string(servers, size), std::string("Desk\0Other\0\0", 12));

    std::uint32_t value = 9;
    EXPECT_EQ(GetLaunchFileBool(instance_, "Desk", "TWIMode", 0, &value), 1u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(GetLaunchFileNumber(instance_, "Desk", "Width", 0, &value), 1u);
    EXPECT_EQ(value, 32u);
    EXPECT_EQ(GetLaunchFileNumber(instance_, "Desk", "Height", 7, &value), 0u);
    EXPECT_EQ(value, 7u);

    char* text = nullptr;
    EXPECT_EQ(GetLaunchFileStringAlloc(instance_, "Desk", "Address", "", &text), 12u);
    EXPECT_STREQ(text, "host.example");
    QcoMem_Free(text);
}

TEST_F(LaunchFile, SerialisedFormAnswersSizeQueriesAndShortBuffers) {
    Load(kText);
    std::uint32_t length = 0;
    EXPECT_EQ(SerializeLaunchFile(instance_, nullptr, 0, &length), 0xFFFFFFFFu);
    ASSERT_GT(length, 0u);
    std::string data(length, '\0');
    std::uint32_t shortLength = 5;
    EXPECT_EQ(SerializeLaunchFile(instance_, data.data(), length - 1, &shortLength), QcoCode::kBufferTooSmall);
    EXPECT_EQ(shortLength, 0u);
    EXPECT_EQ(SerializeLaunchFile(instance_, data.data(), length, &shortLength), QcoCode::kOk);
    EXPECT_EQ(shortLength, length);

    char* utf8 = nullptr;
    char* copy = nullptr;
    ASSERT_EQ(SerializeLaunchTextUtf8(instance_, &utf8, &copy), QcoCode::kOk);
    EXPECT_NE(std::strstr(utf8, "Address=host.example"), nullptr);
    EXPECT_STREQ(utf8, copy);
    QcoMem_Free(utf8);
    QcoMem_Free(copy);
}

TEST_F(LaunchFile, WrittenFileHoldsEverySectionButEncodingWithWholeValues) {
    const std::string signature(600, 'S');
    Load(std::string(kText) + "Signature=" + signature + "\r\nTitle=" + std::string(300, 'T') + "\r\n");
    const std::string path = TempPath("written.qel");
    ::DeleteFileA(path.c_str());
    ASSERT_EQ(WriteParsedLaunchFile(instance_, path.c_str()), QcoCode::kOk);
    const std::string written = FileText(path);
    EXPECT_EQ(written.find("[Encoding]"), std::string::npos);
    EXPECT_NE(written.find("Password=secret"), std::string::npos);
    EXPECT_NE(written.find("Signature=" + signature + "\r\n"), std::string::npos);
    EXPECT_NE(written.find("Title=" + std::string(300, 'T') + "\r\n"), std::string::npos);
    EXPECT_NE(written.find("Desk="), std::string::npos);
    ::DeleteFileA(path.c_str());

    EXPECT_EQ(WriteParsedLaunchFile(instance_, TempPath("no such folder\\x.qel").c_str()), QcoCode::kFileWriteFailed);
}

TEST_F(LaunchFile, RawLaunchDataGrowWithinTheirLimit) {
    ASSERT_EQ(QcoLaunchFile_BeginContent(instance_), QcoCode::kOk);
    std::uint32_t appended = 9;
    EXPECT_EQ(QcoLaunchFile_AppendToBuffer(instance_, "abc", 0, &appended), QcoCode::kLaunchDataRefused);
    EXPECT_EQ(appended, 0u);
    EXPECT_EQ(QcoLaunchFile_AppendContent(instance_, "abc", 3, &appended), QcoCode::kOk);
    EXPECT_EQ(QcoLaunchFile_AppendContent(instance_, "d", 1, &appended), QcoCode::kOk);
    ASSERT_EQ(QcoInst_GetLaunchBufferSize(instance_), 4u);
    EXPECT_EQ(std::memcmp(QcoInst_GetLaunchBuffer(instance_), "abcd", 5), 0);

    // The total, with the zero behind it, must stay below the limit.
    std::string big(kMaxRawLaunchData - 4, 'x');
    EXPECT_EQ(QcoLaunchFile_AppendToBuffer(instance_, big.data(), static_cast<std::uint32_t>(big.size()), nullptr),
              QcoCode::kLaunchDataRefused);
    EXPECT_EQ(QcoInst_GetLaunchBufferSize(instance_), 4u);
    big.pop_back();
    EXPECT_EQ(QcoLaunchFile_AppendToBuffer(instance_, big.data(), static_cast<std::uint32_t>(big.size()), nullptr),
              QcoCode::kOk);
    EXPECT_EQ(QcoInst_GetLaunchBufferSize(instance_), kMaxRawLaunchData - 1);
    QcoLaunchFile_DiscardContent(instance_);
    EXPECT_EQ(QcoInst_GetLaunchBuffer(instance_), nullptr);
}

TEST_F(LaunchFile, PathFitsOnlyWithItsTerminator) {
    ASSERT_EQ(QcoLaunchFile_UsePath(instance_, "C:\\l.qel"), QcoCode::kOk);
    char exact[9] = {};
    EXPECT_EQ(QcoLaunchFile_GetPath(instance_, exact, sizeof exact), QcoCode::kOk);
    EXPECT_STREQ(exact, "C:\\l.qel");
    EXPECT_EQ(QcoLaunchFile_GetPath(instance_, exact, sizeof exact - 1), QcoCode::kBufferTooSmall);
    EXPECT_EQ(QcoLaunchFile_GetPath(instance_, nullptr, 4), QcoCode::kBadArgument);
    EXPECT_EQ(QcoLaunchFile_AppendToFile(instance_, "", "a", 1, nullptr), QcoCode::kNoFileName);

    ASSERT_EQ(QcoLaunchFile_NewTempFile(instance_), QcoCode::kOk);
    const std::string temp = QcoInst_GetLaunchFilePath(instance_);
    EXPECT_NE(temp.find("qel"), std::string::npos);
    int exists = 0;
    EXPECT_EQ(QcoLaunchFile_Exists(temp.c_str(), &exists), QcoCode::kOk);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(QcoLaunchFile_DeleteTemp(instance_), QcoCode::kOk);
    QcoLaunchFile_Exists(temp.c_str(), &exists);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(QcoLaunchFile_DeleteTemp(instance_), QcoCode::kNoFileName);
}

TEST(IniDefaults, AnswerByFileNameAndSectionWithoutCaseAndKeyAsWritten) {
    char value[64] = {};
    EXPECT_EQ(IniDefaults_Lookup("TCP/IP", "OutBufLength", value, sizeof value, "C:\\x\\module.ini"), 4u);
    EXPECT_STREQ(value, "1500");
    EXPECT_EQ(IniDefaults_Lookup("tcp/ip", "OutBufLength", value, sizeof value, "MODULE.INI"), 4u);
    EXPECT_EQ(IniDefaults_Lookup("TCP/IP", "outbuflength", value, sizeof value, "module.ini"), 0u);
    EXPECT_EQ(IniDefaults_Lookup("Vellumline3.0", "DesiredColor", value, sizeof value, "qdclient.ini"), 6u);
    EXPECT_STREQ(value, "0x0002");
    EXPECT_EQ(IniDefaults_Lookup("TCP/IP", "Address", value, sizeof value, "module.ini"), 0u);
    EXPECT_EQ(IniDefaults_Lookup("RC5 (128 bit)", "DriverNameWin32", value, sizeof value, "module.ini"), 11u);
    EXPECT_STREQ(value, "ZANDRIK.DLL");
}

TEST(LaunchTexts, BooleanWordsAndZeroSeparatedLists) {
    std::uint32_t value = 7;
    EXPECT_EQ(ParseBoolText("yes", &value), 1u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(ParseBoolText("off", &value), 1u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(ParseBoolText("maybe", &value), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(MultiStringSize("ab\0c\0"), 6u);
    EXPECT_EQ(MultiStringSize(""), 2u);
}

}  // namespace

namespace {

class LaunchDefaults : public LaunchFile {};

TEST_F(LaunchDefaults, AcceptedFileNamesTheConnectionAndItsIcon) {
    Load("[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=h\r\nIconIndex=3\r\nIconPath=C:\\icons\\desk.ico\r\n");
    ASSERT_EQ(QcoLaunchFile_ApplyDefaults(instance_), QcoCode::kOk);
    EXPECT_STREQ(QcoInst_GetConnectionEntry(instance_), "Desk");
    EXPECT_STREQ(QcoDisp_GetTitle(instance_), "Desk");
    EXPECT_EQ(QcoInst_GetIconIndex(instance_), 3u);
    EXPECT_STREQ(QcoInst_GetIconPath(instance_), "C:\\icons\\desk.ico");
    char server[41] = {};
    EXPECT_EQ(GetDefaultAppServer(instance_, server, sizeof server), QcoCode::kOk);
    EXPECT_STREQ(server, "Desk");
}

TEST_F(LaunchDefaults, HostValuesWinAndOutOfRangeIconIndexIsIgnored) {
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Title", "Mine"), QcoCode::kOk);
    Load("[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nIconIndex=65536\r\n");
    ASSERT_EQ(QcoLaunchFile_ApplyDefaults(instance_), QcoCode::kOk);
    EXPECT_STREQ(QcoDisp_GetTitle(instance_), "Mine");
    EXPECT_EQ(QcoInst_GetIconIndex(instance_), 0u);
}

TEST_F(LaunchDefaults, LaunchFileOnDiskIsReadToo) {
    const std::string path = TempPath("defaults.qel");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("[ApplicationServers]\r\nFar=\r\n[Far]\r\nIconIndex=0\r\n[QDClient]\r\nTitle=x\r\n", file);
    std::fclose(file);
    ASSERT_EQ(QcoLaunchFile_UsePath(instance_, path.c_str()), QcoCode::kOk);
    ASSERT_EQ(QcoLaunchFile_ApplyDefaults(instance_), QcoCode::kOk);
    EXPECT_STREQ(QcoInst_GetConnectionEntry(instance_), "Far");
    char value[16] = {};
    EXPECT_EQ(GetLaunchFileString(instance_, "Title", value, sizeof value), QcoCode::kOk);
    EXPECT_STREQ(value, "x");
    EXPECT_EQ(GetLaunchFileString(instance_, "Missing", value, sizeof value), QcoCode::kKeyAbsent);
    ::DeleteFileA(path.c_str());
}

// A launch setting may be a password: reading one from the parsed launch data or from the file on disk leaves no
// copy of it in a freed block.
TEST_F(LaunchDefaults, ASettingReadFromTheLaunchDataLeavesNoFreedCopy) {
    const std::string secret = "Pa55-word-long-enough-for-the-heap";
    const std::string text = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=h\r\nAUTHPassword=" + secret + "\r\n";
    const std::string path = TempPath("secret-setting.qel");
    for (const bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "on disk" : "parsed");
        if (onDisk) {
            DestroyLaunchFileObject(instance_);
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fputs(text.c_str(), file);
            std::fclose(file);
            ASSERT_EQ(QcoLaunchFile_UsePath(instance_, path.c_str()), QcoCode::kOk);
        } else {
            Load(text);
        }
        ASSERT_EQ(QcoLaunchFile_ApplyDefaults(instance_), QcoCode::kOk);
        char value[64] = {};
        char setting[64] = {};
        std::uint32_t size = 0;
        {
            const FreedBlockWatch watch(secret);
            EXPECT_EQ(GetLaunchFileStringSize(instance_, "AUTHPassword", &size), QcoCode::kOk);
            EXPECT_EQ(GetLaunchFileString(instance_, "AUTHPassword", value, sizeof value), QcoCode::kOk);
            EXPECT_EQ(GetLaunchSettingString(instance_, "AUTHPassword", "", setting, sizeof setting), QcoCode::kOk);
            EXPECT_EQ(watch.Hits(), 0u);
        }
        EXPECT_EQ(value, secret);
        EXPECT_EQ(setting, secret);
        EXPECT_EQ(size, secret.size() + 1);
        ::SecureZeroMemory(value, sizeof value);
        ::SecureZeroMemory(setting, sizeof setting);
    }
    ::DeleteFileA(path.c_str());
}

}  // namespace
