#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Pal/Win32/Pal_Win32_Os.h"
#include "Pal/Win32/Pal_Win32_SessInfo.h"
#include "runtime/ScopedRegistry.h"
#include "support/BesideProgram.h"
#include "runtime/SessionInfo.h"

// The process runs as inside a remote session on a server of the maker's product: the product's version value
// exists, and the session API library lies in the installation's service folder. Providers load once per
// process, so the installation is made before the first test.
namespace {

constexpr const wchar_t* kInstallKey = L"SOFTWARE\\Velmora\\Install";
constexpr const wchar_t* kInstallZntKey = L"SOFTWARE\\Velmora\\Install\\ZNT";
constexpr const wchar_t* kProductKey = L"SYSTEM\\CurrentControlSet\\Control\\Velmora";

class Installation : public testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<ScopedFolder>(L"qdqel installation ");
        const std::wstring service = folder_->Path() + L"\\QELService";
        ASSERT_TRUE(::CreateDirectoryW(service.c_str(), nullptr));
        ASSERT_TRUE(::CopyFileW((ProgramFolder() + L"qdapi64_fixture.dll").c_str(),
                                (service + L"\\qdapi64.dll").c_str(), FALSE));
        const std::wstring system = folder_->Path() + L"\\System32";
        ASSERT_TRUE(::CreateDirectoryW(system.c_str(), nullptr));
        ASSERT_TRUE(::CopyFileW((ProgramFolder() + L"hostaid_installed.dll").c_str(),
                                (system + L"\\hostaid.dll").c_str(), FALSE));
        location_ = std::make_unique<ScopedRegistryValue>(HKEY_LOCAL_MACHINE, kInstallKey, L"Location");
        ASSERT_TRUE(location_->SetText(folder_->Path()));
        product_ = std::make_unique<ScopedRegistryValue>(HKEY_LOCAL_MACHINE, kProductKey, L"ProductVersion");
        ASSERT_TRUE(product_->SetText(L"26.10"));
    }
    void TearDown() override {
        product_.reset();
        location_.reset();
        folder_.reset();
    }

    static std::wstring Folder() { return instance_->folder_->Path(); }
    static Installation* instance_;

private:
    std::unique_ptr<ScopedFolder> folder_;
    std::unique_ptr<ScopedRegistryValue> location_;
    std::unique_ptr<ScopedRegistryValue> product_;
};

Installation* Installation::instance_ = nullptr;

TEST(SessionApi, LoadsFromTheServiceFolderAndPutsTheSearchFolderBack) {
    char before[MAX_PATH] = {};
    ::GetDllDirectoryA(MAX_PATH, before);
    ASSERT_TRUE(SessInfo_LoadProvider(kSessInfoProviderQdApi));
    char after[MAX_PATH] = {};
    ::GetDllDirectoryA(MAX_PATH, after);
    EXPECT_STREQ(after, before);

    wchar_t path[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(SessInfo_GetProviderModule(kSessInfoProviderQdApi), path, MAX_PATH), 0U);
    EXPECT_EQ(::lstrcmpiW(path, (Installation::Folder() + L"\\QELService\\qdapi64.dll").c_str()), 0);
}

TEST(SessionApi, ClientNameIsCopiedWithTruncation) {
    char name[64];
    std::uint32_t size = sizeof(name);
    ASSERT_TRUE(SessInfo_QueryClientNameA(name, &size));
    EXPECT_STREQ(name, "FIXTURE-CLIENT");
    EXPECT_EQ(size, 14U);

    char shortName[8];
    size = sizeof(shortName);
    EXPECT_TRUE(SessInfo_QueryClientName(shortName, &size, false));
    EXPECT_STREQ(shortName, "FIXTURE");
    EXPECT_EQ(size, 14U);

    wchar_t wide[64];
    size = 64;
    ASSERT_TRUE(SessInfo_QueryClientNameW(wide, &size));
    EXPECT_STREQ(wide, L"FIXTURE-CLIENT");
    EXPECT_EQ(size, 14U);

    size = 0;
    EXPECT_TRUE(SessInfo_QueryClientNameA(nullptr, &size));  // the length alone
    EXPECT_EQ(size, 14U);
}

TEST(SessionApi, SessionIdKeepsEveryByte) {
    std::uint32_t sessionId = 0;
    ASSERT_TRUE(SessInfo_GetSessionId(&sessionId));
    EXPECT_EQ(sessionId, 0x312U);
    EXPECT_EQ(SessInfo_GetSessionIdByte(), 0x12);
    EXPECT_EQ(SessInfo_GetSessionIdByte(), 0x12);
}

TEST(SessionApi, ThePlatformCopyAnswersAlike) {
    std::uint32_t sessionId = 0;
    std::uint32_t platformSessionId = 0;
    ASSERT_TRUE(SessInfo_GetSessionId(&sessionId));
    ASSERT_TRUE(Pal_SessInfo_GetSessionId(&platformSessionId));
    EXPECT_EQ(platformSessionId, sessionId);
    EXPECT_EQ(Pal_SessInfo_GetSessionIdByte(), SessInfo_GetSessionIdByte());
    EXPECT_EQ(Pal_SessInfo_ServerProductInstalled(), SessInfo_ServerProductInstalled());
    EXPECT_EQ(Pal_SessInfo_GetClientProtocol(), SessInfo_GetClientProtocol());
}

// The helper's serial number comes from the installation's library, also when a library of that name lies in the
// current folder, where a search by bare name would find it.
TEST(HelperSerialNumber, ComesFromTheInstallationOnly) {
    ScopedFolder stray(L"qdqel stray helper ");
    ASSERT_TRUE(::CopyFileW((ProgramFolder() + L"hostaid_stray.dll").c_str(), (stray.Path() + L"\\hostaid.dll").c_str(),
                            FALSE));
    wchar_t current[MAX_PATH] = {};
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, current), 0U);
    ASSERT_TRUE(::SetCurrentDirectoryW(stray.Path().c_str()));
    Pal_Os_Init();
    const std::uint32_t inServerSession = Pal_Os_InQelServerSession();
    const std::uint32_t serial = Pal_Os_GetHelperSerialNumber();
    ::SetCurrentDirectoryW(current);
    EXPECT_EQ(inServerSession, 1U);
    EXPECT_EQ(serial, 0x5E41A1U);
}

TEST(SessionApi, ANamedClientMeansAQelServerSession) {
    EXPECT_TRUE(SessInfo_ServerProductInstalled());
    EXPECT_EQ(SessInfo_GetClientProtocol(), kClientProtocolQel);
    EXPECT_TRUE(SessInfo_InQelServerSession());
}

TEST(SessionApi, RawQueriesNameTheProviderThatAnswered) {
    unsigned provider = kSessInfoProviderBoth;
    void* buffer = nullptr;
    std::uint32_t size = 0;
    ASSERT_TRUE(SessInfo_QueryClass(&provider, kSessInfoClassProviderSpecific, &buffer, &size, false));
    EXPECT_EQ(provider, kSessInfoProviderQdApi);
    ASSERT_EQ(size, 4U);
    std::uint32_t value = 0;
    std::memcpy(&value, buffer, sizeof(value));
    EXPECT_EQ(value, 0xC0FFEEU);
    EXPECT_TRUE(SessInfo_FreeMemory(provider, buffer));

    provider = kSessInfoProviderQdApi;
    EXPECT_FALSE(SessInfo_QueryClass(&provider, kSessInfoClassProtocolType, &buffer, &size, false));

    provider = kSessInfoProviderBoth;
    ASSERT_TRUE(SessInfo_QueryRaw(&provider, &buffer, &size, true));
    EXPECT_EQ(provider, kSessInfoProviderQdApi);
    EXPECT_EQ(size, 15U);  // characters, the terminator included
    EXPECT_STREQ(static_cast<wchar_t*>(buffer), L"FIXTURE-CLIENT");
    SessInfo_FreeMemory(provider, buffer);
}

TEST(InstallLocation, BinaryFolderReplacesTheLocation) {
    char location[MAX_PATH];
    std::uint32_t fromBinFolder = 7;
    ASSERT_TRUE(Install_GetLocation(location, sizeof(location), &fromBinFolder));
    EXPECT_EQ(location, Narrow(Installation::Folder()));
    EXPECT_EQ(fromBinFolder, 0U);

    ScopedRegistryValue binFolder(HKEY_LOCAL_MACHINE, kInstallZntKey, L"BinFolder");
    ASSERT_TRUE(binFolder.SetText(L"D:\\Velmora\\bin\\"));
    ASSERT_TRUE(Install_GetLocation(location, sizeof(location), &fromBinFolder));
    EXPECT_STREQ(location, "D:\\Velmora\\bin\\");
    EXPECT_EQ(fromBinFolder, 1U);

    // Neither fits: nothing is written and the answer is false.
    char tiny[4] = "abc";
    EXPECT_FALSE(Install_GetLocation(tiny, sizeof(tiny), &fromBinFolder));
    EXPECT_STREQ(tiny, "abc");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    Installation::instance_ = new Installation;
    testing::AddGlobalTestEnvironment(Installation::instance_);
    return RUN_ALL_TESTS();
}
