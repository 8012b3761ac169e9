// The client library's services as the client object's own start makes them, in a process of their own: a module
// loaded through "VLMMODULE" finds them all, and the end leaves nothing registered.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "qco/ClientContext.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/ServiceRegistry.h"
#include "support/BesideProgram.h"

namespace {

std::uint32_t UseCount(const char* name) {
    ModRegEntry* entry = nullptr;
    return ModReg_FindByName(name, &entry) == 0 ? entry->useCount : 0xDEAD;
}

TEST(ClientObjectStart, AModuleFindsEveryServiceAndTheEndRemovesThemAll) {
    ASSERT_EQ(QcoClientLib_Start(), 0u);
    constexpr const char* kNames[] = {"VLMMEM", "VLMVP",   "VLMSNC", "VLMCLIB",
                                      "VLMOS",  "VLMPATH", "VLMLOG", "VLMMODULE"};
    std::uint32_t before[std::size(kNames)];
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        ASSERT_EQ(ModReg_FindByName(kNames[i], nullptr), 0u) << kNames[i];
        before[i] = UseCount(kNames[i]);
    }
    // The start holds the lock service's table for the library's lock users, and its end gives back that use.
    EXPECT_EQ(UseCount("VLMSNC"), 1u);

    // The loader's first record is the client library's own file, as the context reports it.
    VlmModuleRecord own{};
    ASSERT_EQ(VlmModule_List(&own, sizeof(own), nullptr), 0u);
    EXPECT_STREQ(own.name, "services_cli");
    EXPECT_NE(own.fileSize, 0u);

    void* table = nullptr;
    ASSERT_EQ(ModReg_Query("VLMMODULE", nullptr, &table, nullptr), 0u);
    const auto* loader = static_cast<const VlmModuleApi*>(table);
    std::string path = BesideProgram("vlmfix.dll");
    VlmModuleRecord record{};
    ASSERT_EQ(loader->Load(path.data(), &record), 0u);
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    EXPECT_EQ(loader->CallEntry(&record, 2, temp, const_cast<char*>("started by the client object")), 0u);
    const std::string log = std::string(temp) + "vlmfix.log";
    EXPECT_NE(::GetFileAttributesA(log.c_str()), INVALID_FILE_ATTRIBUTES);
    ::DeleteFileA(log.c_str());
    EXPECT_EQ(loader->Unload(&record), 0u);
    for (std::size_t i = 0; i < std::size(kNames); ++i) EXPECT_EQ(UseCount(kNames[i]), before[i]) << kNames[i];

    QcoClientLib_Stop();
    for (const char* name : kNames) EXPECT_EQ(ModReg_FindByName(name, nullptr), ModRegCode::kNotFound) << name;
}

}  // namespace
