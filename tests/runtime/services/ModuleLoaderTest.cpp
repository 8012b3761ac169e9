#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "runtime/services/ClientLibrary.h"
#include "runtime/services/LockService.h"
#include "runtime/services/MemoryService.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/ServiceRegistry.h"
#include "runtime/services/VlmOs.h"
#include "support/BesideProgram.h"

namespace {

constexpr const char* kServiceNames[] = {"VLMMEM", "VLMSNC", "VLMOS", "VLMPATH", "VLMLOG", "VLMMODULE"};

std::string ScratchFolder() {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "qdqel-services-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The client library as the client object's start leaves it: the memory and lock services registered by the
// start itself, then the library's own named tables.
class ModuleLoader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const VlmMemApi* memory = nullptr;
        VlmMem_GetApi(&memory);
        const ModRegApi* registry = nullptr;
        ModReg_GetApi(&registry);
        registry->Register("VLMMEM", 0, const_cast<VlmMemApi*>(memory), nullptr);
        VlmSnc_Register();
        ClientLib_RegisterServices(nullptr);
    }
    static void TearDownTestSuite() {
        ClientLib_UnregisterServices();
        VlmSnc_Unregister();
        ModReg_Unregister("VLMMEM");
    }

    static std::uint32_t UseCount(const char* name) {
        ModRegEntry* entry = nullptr;
        return ModReg_FindByName(name, &entry) == 0 ? entry->useCount : 0xDEAD;
    }
    static std::uint16_t ListedBytes() {
        std::uint16_t needed = 0;
        VlmModule_List(nullptr, 0, &needed);
        return needed;
    }
    const VlmModuleApi* Loader() {
        void* table = nullptr;
        ModReg_Query("VLMMODULE", nullptr, &table, nullptr);
        return static_cast<const VlmModuleApi*>(table);
    }
};

TEST_F(ModuleLoader, AFixtureModuleFindsTheServicesLogsAndGivesEveryTableBack) {
    const VlmModuleApi* loader = Loader();
    ASSERT_NE(loader, nullptr);
    std::uint32_t before[std::size(kServiceNames)];
    for (std::size_t i = 0; i < std::size(kServiceNames); ++i) before[i] = UseCount(kServiceNames[i]);

    // Forward slashes become backslashes in the caller's text.
    std::string path = BesideProgram("vlmfix.dll");
    for (char& c : path)
        if (c == '\\') c = '/';
    VlmModuleRecord record{};
    ASSERT_EQ(loader->Load(path.data(), &record), 0u);
    EXPECT_EQ(path.find('/'), std::string::npos);
    EXPECT_STREQ(record.name, "vlmfix.dll");
    EXPECT_NE(record.fileSize, 0u);
    EXPECT_NE(record.table, nullptr);
    EXPECT_NE(::GetModuleHandleA("vlmfix.dll"), nullptr);
    for (std::size_t i = 0; i < std::size(kServiceNames); ++i)
        EXPECT_EQ(UseCount(kServiceNames[i]), before[i] + 1) << kServiceNames[i];

    const std::string folder = ScratchFolder();
    ASSERT_EQ(loader->CallEntry(&record, 2, const_cast<char*>(folder.c_str()), const_cast<char*>("hello")), 0u);
    const std::string log = ReadFile(folder + "\\vlmfix.log");
    const std::string family = std::to_string(VlmOs_GetRecord()->platformFamily);
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(\d\d-\d\d-\d{4}  \d\d:\d\d:\d\d:\d{3} hello \(os [0-9A-F]{8}, family )" + family + "\\)\n")))
        << log;

    std::uint32_t listed = 0;
    EXPECT_EQ(loader->CallEntry(&record, 3, nullptr, &listed), 0u);
    EXPECT_EQ(listed, 2u);  // the client library and the fixture

    EXPECT_EQ(loader->Unload(&record), 0u);
    EXPECT_EQ(::GetModuleHandleA("vlmfix.dll"), nullptr);
    EXPECT_EQ(ListedBytes(), sizeof(VlmModuleRecord));
    for (std::size_t i = 0; i < std::size(kServiceNames); ++i)
        EXPECT_EQ(UseCount(kServiceNames[i]), before[i]) << kServiceNames[i];
}

TEST_F(ModuleLoader, ListingNeedsOneRecordForTheClientLibrary) {
    std::uint8_t small[50];
    std::uint16_t needed = 0;
    EXPECT_EQ(VlmModule_List(small, sizeof(small), &needed), VlmModuleCode::kBufferTooSmall);
    EXPECT_EQ(needed, sizeof(VlmModuleRecord));
    VlmModuleRecord own{};
    EXPECT_EQ(VlmModule_List(&own, sizeof(own), nullptr), 0u);
    EXPECT_EQ(own.handle, nullptr);
    EXPECT_EQ(own.next, nullptr);
}

TEST_F(ModuleLoader, LibrariesThatCannotServeAreRefusedAndLeaveNothingListed) {
    char system[MAX_PATH] = {};
    ::GetSystemDirectoryA(system, MAX_PATH);
    struct Case {
        std::string path;
    } cases[] = {
        {BesideProgram("no-such-module.dll")},
        {std::string(system) + "\\version.dll"},  // a real DLL without a "Load" export
    };
    for (Case& c : cases) {
        VlmModuleRecord record{};
        EXPECT_EQ(VlmModule_Load(c.path.data(), &record), VlmModuleCode::kLoadFailed) << c.path;
        EXPECT_EQ(ListedBytes(), sizeof(VlmModuleRecord)) << c.path;
    }
}

TEST_F(ModuleLoader, ALongBaseNameIsCutAndUnloadFindsItByTheCutName) {
    const std::string copy = ScratchFolder() + "\\averylongmodulename.dll";
    ASSERT_TRUE(::CopyFileA(BesideProgram("vlmfix.dll").c_str(), copy.c_str(), FALSE));
    std::string path = copy;
    VlmModuleRecord record{};
    ASSERT_EQ(VlmModule_Load(path.data(), &record), 0u);
    EXPECT_STREQ(record.name, "averylongmod");
    EXPECT_EQ(ListedBytes(), 2 * sizeof(VlmModuleRecord));
    EXPECT_EQ(VlmModule_Unload(&record), 0u);
    EXPECT_EQ(ListedBytes(), sizeof(VlmModuleRecord));
    EXPECT_EQ(::GetModuleHandleA(copy.c_str()), nullptr);
    ::DeleteFileA(copy.c_str());
}

TEST_F(ModuleLoader, KeepLoadedDropsTheListedRecordButNotTheLibrary) {
    std::string path = BesideProgram("vlmfix.dll");
    VlmModuleRecord record{};
    ASSERT_EQ(VlmModule_Load(path.data(), &record), 0u);
    record.flags |= kVlmModuleFlagKeepLoaded;
    EXPECT_EQ(VlmModule_Unload(&record), 0u);
    EXPECT_EQ(ListedBytes(), sizeof(VlmModuleRecord));
    HMODULE kept = ::GetModuleHandleA("vlmfix.dll");
    EXPECT_NE(kept, nullptr);
    if (kept != nullptr) ::FreeLibrary(kept);
}

int g_unloadCalls = 0;
std::uint32_t CountUnload(void* context, void* record, void* block) {
    const auto* unload = static_cast<const VlmModuleUnloadBlock*>(block);
    if (context == &g_unloadCalls && record != nullptr && unload->size == 88 && std::strcmp(unload->name, "x") == 0)
        ++g_unloadCalls;
    return 0;
}

TEST_F(ModuleLoader, UnloadOfAnUnlistedRecordStillCallsItsUnloadEntry) {
    const VlmModuleEntry entries[] = {nullptr, CountUnload};
    VlmModuleRecord record{};
    record.table = entries;
    record.context = &g_unloadCalls;
    std::strcpy(record.name, "x");
    EXPECT_EQ(VlmModule_Unload(&record), 0u);
    EXPECT_EQ(g_unloadCalls, 1);
    EXPECT_EQ(ListedBytes(), sizeof(VlmModuleRecord));
}

TEST(ClientLibrary, RegistersItsTablesAndRemovesAllButTheClientObjectsOwn) {
    const VlmMemApi* memory = nullptr;
    VlmMem_GetApi(&memory);
    ModReg_GetApi(nullptr);
    ModReg_Register("VLMMEM", 0, const_cast<VlmMemApi*>(memory), nullptr);
    VlmSnc_Register();
    ClientLib_RegisterServices(nullptr);

    for (const char* name : {"VLMCLIB", "VLMOS", "VLMPATH", "VLMMODULE", "VLMLOG"})
        EXPECT_EQ(ModReg_FindByName(name, nullptr), 0u) << name;
    const VlmOsRecord* os = VlmOs_GetRecord();
    EXPECT_EQ(os->libraryVersion, 0x10000u);
    EXPECT_EQ(os->platformFamily, static_cast<std::uint32_t>(kVlmOsPlatformNt));
    EXPECT_EQ(os->versionClass, 50u);
    EXPECT_EQ(os->generation, 2u);
    EXPECT_NE(os->functions.GetUtcMs, nullptr);
    EXPECT_EQ(ClientLib_InServerSession(), 0u);  // no server product on this machine

    ClientLib_UnregisterServices();
    for (const char* name : {"VLMCLIB", "VLMOS", "VLMPATH", "VLMMODULE", "VLMLOG", "VLMASOCK"})
        EXPECT_EQ(ModReg_FindByName(name, nullptr), ModRegCode::kNotFound) << name;
    EXPECT_EQ(ModReg_FindByName("VLMMEM", nullptr), 0u);
    EXPECT_EQ(ModReg_FindByName("VLMSNC", nullptr), 0u);
    VlmSnc_Unregister();
    ModReg_Unregister("VLMMEM");
}

}  // namespace
