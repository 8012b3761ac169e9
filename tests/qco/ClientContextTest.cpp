#include <gtest/gtest.h>

#include <cstring>

#include "QcoFixture.h"
#include "qco/ClientContext.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/ServiceRegistry.h"

TEST_F(QcoLibrary, TheClientLibraryContextAnswersByIdThroughItsTable) {
    std::uint32_t flags = 0;
    void* table = nullptr;
    ASSERT_EQ(ModReg_Query("VLMVP", &flags, &table, nullptr), 0u);
    const auto* api = static_cast<const VlmVpApi*>(table);
    void* context = api->GetContext();
    ASSERT_NE(context, nullptr);

    VlmModuleFileInfo info{};
    ASSERT_EQ(api->GetValue(context, kVlmVpOwnFileInfo, &info, sizeof info), 0u);
    EXPECT_NE(std::strstr(info.path, "qco_tests.exe"), nullptr);
    EXPECT_GT(info.fileSize, 0u);

    int anchor = 0;
    void* pointer = nullptr;
    EXPECT_EQ(VlmVp_SetValue(context, 2002, &anchor, 0), 0u);
    EXPECT_EQ(api->GetValue(context, 2002, &pointer, 4), 4u);
    ASSERT_EQ(api->GetValue(context, 2002, &pointer, sizeof pointer), 0u);
    EXPECT_EQ(pointer, &anchor);
    std::uint64_t shared[2] = {};
    EXPECT_EQ(api->GetValue(context, kVlmVpBuiltinSharedValue, shared, 8), 4u);
    EXPECT_EQ(api->GetValue(context, 3001, shared, sizeof shared), 3u);
    EXPECT_EQ(api->GetValue(context, 77, shared, sizeof shared), 3u);
    EXPECT_EQ(ModReg_Query("VLMMEM", &flags, &table, nullptr), 0u);
    EXPECT_EQ(ModReg_Query("VLMCLIB", &flags, &table, nullptr), 0u);
}
