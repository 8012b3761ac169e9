#include <gtest/gtest.h>

#include <string>

#include "qco/ConnectionFile.h"
#include "qco/QcoFixture.h"
#include "qco/QcoMem.h"
#include "qco/QcoPropApi.h"
#include "qco/platform/LaunchConfig.h"
#include "qco/platform/LaunchFile.h"
#include "qco/platform/OverrideList.h"
#include "runtime/settings/Settings.h"
#include "support/FailingAllocations.h"

namespace {

class LaunchConfig : public QcoInstanceTest {
protected:
    void SetUp() override {
        QcoInstanceTest::SetUp();
        Settings_GetApi(nullptr);
        ASSERT_EQ(QcoInst_Create(this, &callbacks_, &other_), QcoCode::kOk);
        for (QcoInstance instance : {instance_, other_}) Prepare(instance);
    }
    void TearDown() override {
        for (QcoInstance instance : {instance_, other_}) DestroyLaunchFileObject(instance);
        QcoInst_Destroy(other_);
        QcoInstanceTest::TearDown();
    }

    static void Prepare(QcoInstance instance) {
        char folder[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, folder);
        QcoInst_SetAppsrvIniPath(instance, (std::string(folder) + "APPSRV.INI").c_str());
        QcoSetModuleIniPath(instance, (std::string(folder) + "MODULE.INI").c_str());
    }

    static void Load(QcoInstance instance, const std::string& text) {
        ASSERT_EQ(QcoLaunchFile_BeginContent(instance), QcoCode::kOk);
        ASSERT_EQ(QcoLaunchFile_AppendToBuffer(instance, text.data(), static_cast<std::uint32_t>(text.size()), nullptr),
                  QcoCode::kOk);
        // The first ask for the handle parses the held text.
        void** handle = QcoInst_GetLaunchFileHandle(instance);
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(*handle, nullptr);
    }

    static constexpr char kText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host\r\n";
    QcoInstance other_ = nullptr;
};

TEST_F(LaunchConfig, ReadCacheNeverServesAnotherControlsValue) {
    Load(instance_, kText);
    Load(other_, kText);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "TransactionId", "first"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(other_, "TransactionId", "second"), QcoCode::kOk);
    ASSERT_EQ(LoadLaunchConfiguration(instance_, 1), QcoCode::kOk);
    ASSERT_EQ(LoadLaunchConfiguration(other_, 1), QcoCode::kOk);

    EXPECT_EQ(Config_GetStringSizeCached(instance_, "Server", "TransactionId", ""), 6u);
    char value[64] = {};
    EXPECT_EQ(Config_GetStringCached(other_, "Server", "TransactionId", "", value, sizeof value), 6u);
    EXPECT_STREQ(value, "second");
    EXPECT_EQ(Config_GetStringCached(instance_, "Server", "TransactionId", "", value, sizeof value), 5u);
    EXPECT_STREQ(value, "first");
    EXPECT_EQ(Config_GetStringCached(instance_, "Server", "Address", "", value, sizeof value), 4u);
    EXPECT_STREQ(value, "host");
}

TEST_F(LaunchConfig, LineBreakInAnOverrideFailsTheConfiguration) {
    Load(instance_, kText);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Address", "host\r\n[Other]\r\nPassword=x"), QcoCode::kOk);
    EXPECT_EQ(LoadLaunchConfiguration(instance_, 1), QcoCode::kBadArgument);
}

// Without a launch file the overrides become the text of a new configuration, a line at a time: none of the
// blocks it outgrows may keep a password.
TEST_F(LaunchConfig, NewConfigurationTextLeavesNoPasswordInFreedBlocks) {
    const std::string password = "Pw-" + std::string(27, 'k');
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Password", password.c_str()), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Address", "host"), QcoCode::kOk);
    for (const char* name : {"Title", "Domain", "Username", "WorkDirectory", "InitialProgram", "ClientName"})
        ASSERT_EQ(QcoPropApi_SetProp(instance_, name, std::string(200, 'v').c_str()), QcoCode::kOk);
    // The launch gets the password in the form the store gives the overrides.
    OverrideList* overrides = nullptr;
    ASSERT_EQ(OverrideList_BuildForLaunch(instance_, &overrides), QcoCode::kOk);
    const char* value = OverrideList_GetValue(overrides, "Password");
    const std::string secret = value != nullptr ? value : "";
    OverrideList_Free(overrides);
    ASSERT_GE(secret.size(), password.size());

    const FreedBlockWatch watch(secret);
    EXPECT_EQ(LoadLaunchConfiguration(instance_, 1), QcoCode::kOk);
    EXPECT_EQ(watch.Hits(), 0u);
}

TEST_F(LaunchConfig, IniStringsFallBackToTheBuiltInDefaults) {
    char* text = nullptr;
    EXPECT_EQ(ReadLaunchIniString(instance_, "TCP/IP", "OutBufLength", "x", "C:\\client\\MODULE.INI", &text), 4u);
    EXPECT_STREQ(text, "1500");
    QcoMem_Free(text);
    EXPECT_EQ(ReadLaunchIniString(instance_, "TCP/IP", "outbuflength", "x", "C:\\client\\module.ini", &text), 1u);
    EXPECT_STREQ(text, "x");
    QcoMem_Free(text);

    QcoInst_SetAppsrvIniPath(other_, "");
    EXPECT_EQ(LoadLaunchConfiguration(other_, 1), QcoCode::kIniPathsMissing);
}

TEST_F(LaunchConfig, ControlPropertyWinsForLaunchSettings) {
    Load(instance_, kText);
    ASSERT_EQ(LoadLaunchConfiguration(instance_, 1), QcoCode::kOk);
    std::uint32_t flag = 7;
    GetLaunchSettingBool(instance_, "NoSuchSetting", 0, &flag);
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Title", "maybe"), QcoCode::kOk);
    flag = 7;
    GetLaunchSettingBool(instance_, "Title", 1, &flag);
    EXPECT_EQ(flag, 7u);  // no boolean text: left as it was
    char value[32] = {};
    GetLaunchSettingString(instance_, "Title", "d", value, sizeof value);
    EXPECT_STREQ(value, "maybe");
    std::int32_t number = 0;
    GetLaunchSettingInt(instance_, "NoSuchNumber", 42, &number);
    EXPECT_EQ(number, 42);
}

}  // namespace
