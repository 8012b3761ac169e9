#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "QcoFixture.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoPropApi.h"

namespace {

// Writes the machine-wide association of the launch-file type, and removes it again.
class Association {
public:
    explicit Association(const char* command) {
        SetDefault("Software\\Classes\\.qel", "QelTest.File");
        SetDefault("Software\\Classes\\QelTest.File\\shell\\open\\command", command);
    }
    ~Association() {
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Classes\\QelTest.File");
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.qel");
    }
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;

private:
    static void SetDefault(const char* key, const char* value) {
        HKEY opened = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExA(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>(std::strlen(value) + 1));
        ::RegCloseKey(opened);
    }
};

std::string Folder() {
    char folder[261] = {};
    EXPECT_EQ(FindEngineFolder(folder, sizeof folder), QcoCode::kOk);
    return folder;
}

}  // namespace

TEST_F(QcoLibrary, TheEngineFolderComesFromTheLaunchFileAssociation) {
    char own[261] = {};
    ASSERT_EQ(GetControlModulePath(own, sizeof own), QcoCode::kOk);
    std::string ownFolder = own;
    ownFolder.resize(ownFolder.rfind('\\') + 1);
    EXPECT_EQ(Folder(), ownFolder);
    {
        Association association("\"C:\\Program Files\\Velmora\\QEL\\qdqel32.exe\" /open \"%1\"");
        EXPECT_EQ(Folder(), "C:\\Program Files\\Velmora\\QEL\\");
        char exe[261] = {};
        EXPECT_EQ(GetEngineExePath(exe, sizeof exe), QcoCode::kOk);
        EXPECT_STREQ(exe, "C:\\Program Files\\Velmora\\QEL\\qdqel32.exe");
        EXPECT_EQ(GetLauncherExePath(exe, 20), QcoCode::kBufferTooSmall);
    }
    EXPECT_EQ(FindEngineFolder(nullptr, 10), QcoCode::kBadArgument);
}

TEST_F(QcoInstanceTest, AnInstanceStartsWithTheLaunchEnvironmentsDefaults) {
    EXPECT_NE(QcoInst_GetEngineDir(instance_), nullptr);
    const std::string engine = QcoInst_GetEngineDir(instance_);
    EXPECT_STREQ(QcoInst_GetModuleIniPath(instance_), (engine + "MODULE.INI").c_str());
    EXPECT_STREQ(QcoInst_GetScriptLogPath(instance_), (engine + "QCOSCRPT.LOG").c_str());
    EXPECT_STREQ(QcoInst_GetIconPath(instance_), (engine + "qdqel32.exe").c_str());
    ASSERT_NE(QcoInst_GetDataFolder(instance_), nullptr);
    EXPECT_NE(std::string(QcoInst_GetDataFolder(instance_)).find("\\QELClient"), std::string::npos);
    // No APPSRV.INI in the data folder: the engine folder's is named, present or not.
    EXPECT_STREQ(QcoInst_GetAppsrvIniPath(instance_), (engine + "APPSRV.INI").c_str());
}

TEST(LaunchEnv, TheClientNameIsTheMachinesWhenNothingElseNamesIt) {
    char name[21] = {};
    ASSERT_EQ(GetDefaultClientName(name, sizeof name), QcoCode::kOk);
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = sizeof computer;
    ASSERT_TRUE(::GetComputerNameA(computer, &length));
    EXPECT_EQ(std::string(name), std::string(computer).substr(0, 20));
    EXPECT_EQ(GetDefaultClientName(name, 17), QcoCode::kBufferTooSmall);
}

TEST(LaunchEnv, ALaunchFileDeclaresUtf8OnTheLineAfterItsEncodingSection) {
    char path[MAX_PATH] = {};
    char folder[MAX_PATH] = {};
    ::GetTempPathA(sizeof folder, folder);
    ::GetTempFileNameA(folder, "qel", 0, path);
    struct Case {
        const char* text;
        std::uint32_t utf8;
    };
    for (const Case& c : {Case{"[Encoding]\nInputEncoding=utf-8\n", 1}, Case{"[Encoding]\nInputEncoding=UTF8\n", 1},
                          Case{"[Encoding]\n\nInputEncoding=UTF-8\n", 0}, Case{"[Encoding]\nInputEncoding=SJIS\n", 0},
                          Case{"[Other]\nInputEncoding=UTF-8\n", 0}}) {
        FILE* file = std::fopen(path, "w");
        ASSERT_NE(file, nullptr);
        std::fputs(c.text, file);
        std::fclose(file);
        EXPECT_EQ(IsLaunchFileUtf8(path), c.utf8) << c.text;
    }
    ::DeleteFileA(path);
    EXPECT_EQ(IsLaunchFileUtf8(path), 0u);
}

namespace {

std::string g_loadRequested;
std::uint32_t OnLoad(QcoInstance, void*, const char* name) {
    g_loadRequested = name;
    return 0;
}
std::uint32_t Trusted(void*) { return 1; }

}  // namespace

TEST_F(QcoLibrary, SettingQelFileAsksTheHostToLoadItAndTheZoneTestAsksTheHost) {
    QcoCallbackBlock callbacks{
        sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, OnLoad, nullptr, Trusted};
    int owner = 0;
    QcoInstance instance = nullptr;
    ASSERT_EQ(QcoInst_Create(&owner, &callbacks, &instance), QcoCode::kOk);
    g_loadRequested.clear();
    QcoPropApi_SetProp(instance, "QELFile", "http://intranet/a.qel");
    EXPECT_EQ(g_loadRequested, "http://intranet/a.qel");
    EXPECT_STREQ(QcoInst_GetLaunchFileUrl(instance), "http://intranet/a.qel");
    EXPECT_EQ(QcoHost_IsZoneRestricted(instance), 0u);
    EXPECT_EQ(QcoHost_IsZoneRestricted(nullptr), 1u);
    QcoInst_Destroy(instance);
}
