// The configuration library: its order of lookup, the "Server" alias, its copy of the launch file, trust
// evidence, and a serialised configuration that answers as the original did.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imports/qelfile.h"
#include "imports/setkeep.h"
#include "standins/ScratchFolder.h"

namespace {

const char kLaunchText[] =
    "[ApplicationServers]\nOffice=\n"
    "[Office]\nAddress=srv01\nSSLEnable=On\nQELPortNumber=0x5A6\nLongCommandLine=-fast\n"
    "[QDClient]\nFromLaunch=launch\nShared=launch\n";

class Configuration : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.AddFolder("configuration");
        scratch_.Write("APPSRV.INI", "[QDClient]\nFromIni=appsrv\nShared=appsrv\n[Office]\nDomain=corp\n");
        scratch_.Write("configuration\\QDCLIENT.INI", "[QDClient]\nFromConfiguration=config\nFromIni=config\n");
        const std::wstring iniFolder(scratch_.Path().begin(), scratch_.Path().end());
        ConfigurationManager_SetConfigurationDirectory((scratch_.Path() + "configuration/").c_str(), iniFolder.c_str());
        ASSERT_EQ(QELFile_create(&launchFile_, kLaunchText, sizeof(kLaunchText)), QelFileCode::kOk);
    }

    void TearDown() override {
        ConfigurationManager_destroy(&manager_);
        if (launchFile_ != nullptr) QELFile_destroy(launchFile_);
        ConfigurationManager_SetConfigurationDirectory("", L"");
    }

    std::string Get(ConfigurationHandle manager, const char* section, const char* key) {
        char value[64] = {};
        const std::uint32_t length =
            ConfigurationManager_GetString(manager, section, key, "<default>", value, sizeof(value));
        EXPECT_EQ(length, std::strlen(value));
        return value;
    }

    ScratchFolder scratch_{"setkeep"};
    QelFileHandle launchFile_ = nullptr;
    ConfigurationHandle manager_ = nullptr;
};

TEST_F(Configuration, LooksInSetValuesThenLaunchFileThenIniFilesThenDefault) {
    ASSERT_EQ(ConfigurationManager_new(&manager_, launchFile_), SetKeepCode::kOk);
    ASSERT_EQ(ConfigurationManager_SetString(manager_, "qdclient", "Shared", "set"), SetKeepCode::kOk);
    const struct {
        const char* key;
        const char* expected;
        std::uint32_t source;
    } cases[] = {
        {"Shared", "set", SetKeepSource::kSetValue},
        {"FromLaunch", "launch", SetKeepSource::kLaunchFile},
        {"FromIni", "appsrv", SetKeepSource::kIniFile},  // the INI folder before the configuration folder
        {"FromConfiguration", "config", SetKeepSource::kIniFile},
        {"Nowhere", "<default>", SetKeepSource::kDefault},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(manager_, "QDClient", c.key), c.expected) << c.key;
        std::uint32_t source = 0;
        ConfigurationManager_GetPrecedenceAndQelSetting(manager_, "QDClient", c.key, &source, nullptr);
        EXPECT_EQ(source, c.source) << c.key;
    }
    wchar_t own[16] = {};
    ConfigurationQelSetting setting{own, 16, 0};
    std::uint32_t source = 0;
    EXPECT_EQ(ConfigurationManager_GetPrecedenceAndQelSetting(manager_, "QDClient", "Shared", &source, &setting), 1u);
    EXPECT_STREQ(own, L"launch");
    EXPECT_EQ(setting.length, 6u);
}

TEST_F(Configuration, ServerStandsForTheLaunchFileServerSection) {
    ASSERT_EQ(ConfigurationManager_new(&manager_, launchFile_), SetKeepCode::kOk);
    EXPECT_EQ(Get(manager_, "Server", "Address"), "srv01");
    EXPECT_EQ(Get(manager_, "Server", "Domain"), "corp");  // from APPSRV.INI's [Office]
    ASSERT_EQ(ConfigurationManager_SetString(manager_, "Server", "Address", "srv09"), SetKeepCode::kOk);
    EXPECT_EQ(Get(manager_, "office", "address"), "srv09");
    wchar_t name[32] = {};
    EXPECT_EQ(ConfigurationManager_ServerSectionNameW(manager_, name, 32), 6u);
    EXPECT_STREQ(name, L"Office");
}

TEST_F(Configuration, TypedReadsParseOrFallBack) {
    ASSERT_EQ(ConfigurationManager_new(&manager_, launchFile_), SetKeepCode::kOk);
    EXPECT_EQ(ConfigurationManager_GetInt(manager_, "Server", "QELPortNumber", 1494), 1446);
    EXPECT_EQ(ConfigurationManager_GetInt(manager_, "Server", "Address", 7), 7);
    EXPECT_EQ(ConfigurationManager_GetBool(manager_, "Server", "SSLEnable", 0), 1);
    EXPECT_EQ(ConfigurationManager_GetBool(manager_, "Server", "Address", 1), 1);
    EXPECT_EQ(ConfigurationManager_GetInt(nullptr, "Server", "QELPortNumber", 1494), -1);
    char value[8] = "keep";
    EXPECT_EQ(ConfigurationManager_GetString(nullptr, "Server", "Address", "", value, sizeof(value)),
              kSetKeepReadFailed);
    EXPECT_STREQ(value, "keep");
    // Cut to the buffer and terminated.
    EXPECT_EQ(ConfigurationManager_GetString(manager_, "Server", "Address", "", value, 4), 3u);
    EXPECT_STREQ(value, "srv");
}

TEST_F(Configuration, KeepsItsOwnCopyOfTheLaunchFileAndAcceptsNone) {
    ASSERT_EQ(ConfigurationManager_new(&manager_, launchFile_), SetKeepCode::kOk);
    QELFile_destroy(launchFile_);
    launchFile_ = nullptr;
    EXPECT_EQ(Get(manager_, "Server", "Address"), "srv01");

    ConfigurationHandle bare = nullptr;
    ASSERT_EQ(ConfigurationManager_new(&bare, nullptr), SetKeepCode::kOk);
    EXPECT_EQ(Get(bare, "QDClient", "FromIni"), "appsrv");
    EXPECT_EQ(Get(bare, "Server", "Address"), "<default>");
    ConfigurationManager_destroy(&bare);
    EXPECT_EQ(bare, nullptr);
}

TEST_F(Configuration, AuthorisesOnlyWithAKnownLauncher) {
    ASSERT_EQ(ConfigurationManager_new(&manager_, launchFile_), SetKeepCode::kOk);
    const ConfigurationConnection connection{sizeof(ConfigurationConnection), 443, 0, "gw01"};
    EXPECT_EQ(ConfigurationManager_AuthoriseConnection(manager_, &connection), SetKeepCode::kNotAuthorised);
    EXPECT_EQ(ConfigurationManager_SetTrustEvidence(manager_, L"Launcher", "QCO"), SetKeepCode::kOk);
    EXPECT_EQ(ConfigurationManager_AuthoriseConnection(manager_, &connection), SetKeepCode::kOk);
    const ConfigurationConnection wrongSize{8, 443, 0, "gw01"};
    EXPECT_EQ(ConfigurationManager_AuthoriseConnection(manager_, &wrongSize), SetKeepCode::kBadArgument);
}

TEST_F(Configuration, SurvivesSerialising) {
    ASSERT_EQ(ConfigurationManager_new(&manager_, launchFile_), SetKeepCode::kOk);
    ASSERT_EQ(ConfigurationManager_SetString(manager_, "Server", "Password", "pw-123456"), SetKeepCode::kOk);
    ASSERT_EQ(ConfigurationManager_SetStringW(manager_, "QDClient", "Shared", L"set\u00E9"), SetKeepCode::kOk);
    ASSERT_EQ(ConfigurationManager_SetTrustEvidence(manager_, L"Launcher", "QCO"), SetKeepCode::kOk);

    void* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(ConfigurationManager_Serialize(manager_, &data, &size), SetKeepCode::kOk);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    ConfigurationManager_FreeSerializeData(data, size);
    ConfigurationManager_destroy(&manager_);
    QELFile_destroy(launchFile_);
    launchFile_ = nullptr;

    bytes.push_back(0x55);  // the form says its own length
    ASSERT_EQ(ConfigurationManager_Deserialize(&manager_, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              SetKeepCode::kOk);
    EXPECT_EQ(Get(manager_, "Server", "Address"), "srv01");
    EXPECT_EQ(Get(manager_, "Office", "Password"), "pw-123456");
    wchar_t shared[16] = {};
    EXPECT_EQ(ConfigurationManager_GetStringW(manager_, "QDClient", "Shared", L"", shared, 16), 4u);
    EXPECT_STREQ(shared, L"set\u00E9");
    const ConfigurationConnection connection{sizeof(ConfigurationConnection), 443, 0, "gw01"};
    EXPECT_EQ(ConfigurationManager_AuthoriseConnection(manager_, &connection), SetKeepCode::kOk);

    ConfigurationHandle damaged = nullptr;
    EXPECT_EQ(ConfigurationManager_Deserialize(&damaged, bytes.data(), static_cast<std::uint32_t>(size - 1)),
              SetKeepCode::kBadSerialisedData);
    EXPECT_EQ(damaged, nullptr);
}

}  // namespace
