// The settings layer over the two libraries: defaults while nothing is loaded, reads through both libraries,
// serialising, the load count, and long values over numbered keys.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imports/qelfile.h"
#include "runtime/SecMem.h"
#include "runtime/services/MemoryService.h"
#include "runtime/settings/Settings.h"
#include "standins/ScratchFolder.h"

namespace {

// "[Encoding]" says UTF-8: the e with acute accent below is two bytes.
const char kLaunchText[] =
    "[Encoding]\nInputEncoding=UTF-8\n"
    "[ApplicationServers]\nOffice=\nDesktop=\n"
    "[Office]\nAddress=srv01\nSSLEnable=Yes\nQELPortNumber=2598\nTitle=caf\xC3\xA9\n"
    "Emoji=a\xF0\x9F\x98\x80\nBig=-9000000000\n"
    "[Desktop]\nAddress=srv02\n"
    "[QDClient]\nZNToverUDP=On\n";

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.Write("APPSRV.INI", "[QDClient]\nProxyDeprecateLegacyPacResolution=Off\n");
        iniFolder_.assign(scratch_.Path().begin(), scratch_.Path().end());
        // The settings lock comes from the lock service, whose memory pools the client library's start fills.
        const VlmMemApi* memory = nullptr;
        VlmMem_GetApi(&memory);
        ASSERT_EQ(Settings_GetApi(&table_), 0u);
    }

    void TearDown() override { Settings_SetConfigurationDirectory("", L""); }

    std::uint32_t Load(const char* text = kLaunchText, const char* server = nullptr) {
        return Settings_LoadText(text, server, "", iniFolder_.c_str());
    }

    static std::string String(const char* section, const char* key, const char* defaultValue = "<default>") {
        char value[64] = {};
        Settings_GetString(section, key, defaultValue, value, sizeof(value));
        return value;
    }

    ScratchFolder scratch_{"settings"};
    std::wstring iniFolder_;
    const SettingsApi* table_ = nullptr;
};

TEST_F(Settings, AnswersWithTheDefaultWhileNothingIsLoaded) {
    EXPECT_EQ(table_->getInt("QDClient", "Port", 7), 7);
    EXPECT_EQ(table_->getBool("QDClient", "Flag", TRUE), TRUE);
    char value[20] = {};
    EXPECT_EQ(table_->getString("QDClient", "ZNToverUDP", "Off", value, sizeof(value)), 20u);
    EXPECT_STREQ(value, "Off");
    EXPECT_EQ(table_->getInt64("QDClient", "Big", -3), -3);
    EXPECT_EQ(table_->getPrecedenceAndQelSetting("QDClient", "Big", nullptr, nullptr), 0u);

    char utf8[8] = {};
    EXPECT_EQ(table_->getStringUtf8("QDClient", "Title", "caf\xC3\xA9", utf8, 5), 3);  // the cut keeps whole characters
    EXPECT_STREQ(utf8, "caf");
    wchar_t wide[8] = {};
    EXPECT_EQ(table_->getStringW("QDClient", "Title", "dflt", wide, 8), 4);
    EXPECT_STREQ(wide, L"dflt");
    EXPECT_EQ(table_->getStringW("QDClient", "Title", "dflt", nullptr, 8), 0);
    EXPECT_EQ(table_->getLongCommandLine("Server", L"-x", wide, 8), 2u);
    EXPECT_STREQ(wide, L"-x");
}

TEST_F(Settings, ReadsThroughBothLibrariesAndSurvivesSerialising) {
    ASSERT_EQ(Load(), 0u);
    const auto expectLoaded = [&] {
        EXPECT_EQ(String("Server", "QELPortNumber"), "2598");
        EXPECT_EQ(String("Office", "Address"), "srv01");  // a secret of the launch file, read as text
        EXPECT_EQ(String("QDClient", "ZNToverUDP", "Off"), "On");
        EXPECT_EQ(Settings_GetBool("QDClient", "ProxyDeprecateLegacyPacResolution", TRUE), FALSE);  // APPSRV.INI
        EXPECT_EQ(Settings_GetBool("Server", "SSLEnable", FALSE), TRUE);
        EXPECT_EQ(table_->getInt("Server", "QELPortNumber", 1494), 2598);
        EXPECT_EQ(table_->getInt64("Server", "Big", 0), -9000000000LL);
        char utf8[16] = {};
        EXPECT_EQ(table_->getStringUtf8("Server", "Title", "", utf8, sizeof(utf8)), 5);
        EXPECT_STREQ(utf8, "caf\xC3\xA9");
        wchar_t name[16] = {};
        EXPECT_EQ(table_->serverSectionNameW(name, 16), 6u);
        EXPECT_STREQ(name, L"Office");
        EXPECT_EQ(String("Server", "Domain"), "corp");  // the set value
        const ConfigurationConnection connection{sizeof(ConfigurationConnection), 443, 0, "gw01"};
        EXPECT_EQ(table_->authoriseConnection(&connection), 0u);  // the layer recorded the launcher
    };
    ASSERT_EQ(table_->setString("Server", "Domain", "corp"), 0u);
    expectLoaded();

    void* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(table_->serialize(&data, &size), 0u);
    const std::vector<std::uint8_t> form(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    EXPECT_EQ(table_->freeSerializeData(data, size), 0u);
    EXPECT_EQ(table_->release(), 0u);
    EXPECT_EQ(String("Server", "QELPortNumber"), "<default>");

    ASSERT_EQ(table_->deserialize(form.data(), static_cast<std::uint32_t>(form.size())), 0u);
    expectLoaded();
    EXPECT_EQ(table_->release(), 0u);
}

TEST_F(Settings, CutsWideValuesAtWholeCharacters) {
    ASSERT_EQ(Load(), 0u);
    wchar_t wide[3] = {};
    EXPECT_EQ(table_->getStringW("Server", "Emoji", "", wide, 3), 1);  // a, then half a surrogate pair
    EXPECT_STREQ(wide, L"a");
    char utf8[5] = {};
    EXPECT_EQ(table_->getStringUtf8("Server", "Title", "", utf8, sizeof(utf8)), 3);
    EXPECT_STREQ(utf8, "caf");
    Settings_Release();
}

TEST_F(Settings, LoadsAFileAndChoosesItsServerSection) {
    const std::string path = scratch_.Write("launch.qel", kLaunchText);
    ASSERT_EQ(Settings_LoadFile(path.c_str(), "Desktop", "", iniFolder_.c_str()), 0u);
    EXPECT_EQ(String("Server", "Address"), "srv02");
    char name[16] = {};
    EXPECT_EQ(Settings_ServerSectionName(name, sizeof(name)), 7u);
    EXPECT_STREQ(name, "Desktop");

    // A load replaces what was loaded; a failed one leaves nothing.
    ASSERT_EQ(Load("[ApplicationServers]\nOther=\n[Other]\nAddress=srv03\n"), 0u);
    EXPECT_EQ(String("Server", "Address"), "srv03");
    EXPECT_EQ(Settings_LoadFile(path.c_str(), "Nowhere", "", nullptr), static_cast<std::uint32_t>(2406));
    EXPECT_EQ(String("Server", "Address"), "<default>");
    EXPECT_EQ(Settings_LoadFile((scratch_.Path() + "missing.qel").c_str(), nullptr, "", nullptr),
              static_cast<std::uint32_t>(2403));
    EXPECT_EQ(Load("[Encoding]\nInputEncoding=ASCII\n[S]\nA=\xE9\n"), static_cast<std::uint32_t>(2405));
    EXPECT_EQ(String("Server", "Address"), "<default>");
    Settings_Release();  // failed loads did not count: two releases balance the two loads
    Settings_Release();
}

TEST_F(Settings, ReleasesOnlyWhenTheLastLoadIsReleased) {
    ASSERT_EQ(Load(), 0u);
    ASSERT_EQ(Load(), 0u);  // replaces the first, count 2
    Settings_Release();
    EXPECT_EQ(String("Server", "Address"), "srv01");
    Settings_Release();
    EXPECT_EQ(String("Server", "Address"), "<default>");
    Settings_Release();  // more releases than loads: nothing left to destroy
    EXPECT_EQ(String("Server", "Address"), "<default>");
    ASSERT_EQ(Load(), 0u);  // the count is at or below 0 now, so the next release destroys at once
    EXPECT_EQ(String("Server", "Address"), "srv01");
    Settings_Release();
    EXPECT_EQ(String("Server", "Address"), "<default>");

    // A restore counts as a load even when it fails: the count is back at 0, with nothing loaded.
    const std::uint8_t garbage[16] = {16};
    EXPECT_NE(Settings_Deserialize(garbage, sizeof(garbage)), 0u);
    EXPECT_EQ(String("Server", "Address"), "<default>");
    ASSERT_EQ(Load(), 0u);
    Settings_Release();
    EXPECT_EQ(String("Server", "Address"), "<default>");
}

TEST_F(Settings, JoinsLongValuesOverNumberedKeys) {
    const std::string head(269, 'h');
    const std::string text = "[ApplicationServers]\nS=\n[S]\nLongCommandLine=" + head +
                             "\nLongCommandLine000=0123456789\nLongCommandLine001=abcdefghij\n"
                             "LongCommandLine003=never\n";
    ASSERT_EQ(Load(text.c_str()), 0u);
    std::vector<wchar_t> buffer(300);
    EXPECT_EQ(table_->getLongCommandLine("Server", L"dflt", buffer.data(), 300), 289u);  // stops at the gap
    EXPECT_EQ(std::wstring(buffer.data()), std::wstring(head.begin(), head.end()) + L"0123456789abcdefghij");
    EXPECT_EQ(table_->getLongCommandLine("Server", L"dflt", buffer.data(), 280), 279u);  // the next part won't fit
    EXPECT_EQ(std::wstring(buffer.data()).substr(269), L"0123456789");
    EXPECT_EQ(table_->getLongCommandLine("Server", L"dflt", buffer.data(), 269), 4u);  // the head itself won't fit
    EXPECT_STREQ(buffer.data(), L"dflt");
    EXPECT_EQ(table_->getLongCommandLine("QDClient", L"a-long-default", buffer.data(), 5), 4u);  // the cut default
    EXPECT_STREQ(buffer.data(), L"a-lo");

    // Over another configuration than the loaded one.
    ConfigurationHandle other = nullptr;
    ASSERT_EQ(ConfigurationManager_new(&other, nullptr), 0u);
    ASSERT_EQ(ConfigurationManager_SetString(other, "S", "LongCommandLine", "-own"), 0u);
    EXPECT_EQ(Settings_GetLongCommandLineFrom("S", L"", buffer.data(), 300, other), 4u);
    EXPECT_STREQ(buffer.data(), L"-own");
    ConfigurationManager_destroy(&other);
    Settings_Release();
}

TEST_F(Settings, LaunchFileSecretsBelongToTheProcessStore) {
    // Settings_GetApi handed the launch-file library this process's store, so the launch code can unlock the
    // blobs that it enumerates.
    const char text[] = "[S]\nPassword=pw-42\n";
    QelFileHandle file = nullptr;
    ASSERT_EQ(QELFile_create(&file, text, sizeof(text)), 0u);
    QelFileKeyIterator iterator{};
    ASSERT_NE(QELFile_EnumerateKeys(file, L"S", &iterator), 0u);
    auto* blob = static_cast<ProtectedBlob*>(const_cast<void*>(iterator.value));
    auto* clear = static_cast<wchar_t*>(SecMem_Unlock(blob));
    ASSERT_NE(clear, nullptr);
    EXPECT_STREQ(clear, L"pw-42");
    SecMem_Lock(clear);
    QELFile_destroy(file);
}

TEST_F(Settings, ReadersOnOtherThreadsSeeWholeLoadsOnly) {
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    constexpr int kReaders = 4;
    std::vector<std::thread> readers;
    readers.reserve(kReaders);
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string address = String("Server", "Address");
                if (address != "srv01" && address != "<default>") ++odd;
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        EXPECT_EQ(Load(), 0u);
        Settings_Release();
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(odd.load(), 0);
}

}  // namespace
