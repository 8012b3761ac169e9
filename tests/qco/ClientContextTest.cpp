/*
 * Reads and changes the client library's context by numeric id, through the function table that
 * ModReg_Query hands out for "VLMVP". The table must be fetched first, because GetContext is one
 * of its entries, and the context then goes back in as first argument of the operations. The first
 * test reads the answer codes for a short buffer and for ids without a value. The second stores a
 * block of words and then lets a hook answer for ids.
 */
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

    // Size 0 goes with a bare pointer: what comes back later is the address of anchor, not its
    // contents.
    int anchor = 0;
    void* pointer = nullptr;
    EXPECT_EQ(VlmVp_SetValue(context, 2002, &anchor, 0), 0u);
    // Four bytes cannot hold the 8-byte pointer of this build, so the answer is 4.
    EXPECT_EQ(api->GetValue(context, 2002, &pointer, 4), 4u);
    ASSERT_EQ(api->GetValue(context, 2002, &pointer, sizeof pointer), 0u);
    EXPECT_EQ(pointer, &anchor);
    std::uint64_t shared[2] = {};
    EXPECT_EQ(api->GetValue(context, kVlmVpBuiltinSharedValue, shared, 8), 4u);
    // The buffer has 16 bytes here, so answer 3 concerns the id and not the room.
    EXPECT_EQ(api->GetValue(context, 3001, shared, sizeof shared), 3u);
    EXPECT_EQ(api->GetValue(context, 77, shared, sizeof shared), 3u);
    EXPECT_EQ(ModReg_Query("VLMMEM", &flags, &table, nullptr), 0u);
    EXPECT_EQ(ModReg_Query("VLMCLIB", &flags, &table, nullptr), 0u);
}

// A module that reaches the context only through the table finds every slot but the empty one filled.
TEST_F(QcoLibrary, EveryContextOperationIsReachableThroughTheTable) {
    void* table = nullptr;
    ASSERT_EQ(ModReg_Query("VLMVP", nullptr, &table, nullptr), 0u);
    const auto* api = static_cast<const VlmVpApi*>(table);
    ASSERT_NE(api->SetValue, nullptr);
    ASSERT_NE(api->SetHook, nullptr);
    ASSERT_NE(api->GetHook, nullptr);
    void* context = api->GetContext();

    const std::uint32_t words[3] = {7, 0x89ABCDEF, 0x01234567};
    ASSERT_EQ(api->SetValue(context, 2, words, sizeof words), 0u);
    std::uint32_t back[3] = {};
    ASSERT_EQ(api->GetValue(context, 2, back, sizeof back), 0u);
    EXPECT_EQ(std::memcmp(words, back, sizeof words), 0);

    // Static, so that the lambda can write it without a capture; one with captures would not
    // convert to the plain function pointer VlmVpHook.
    static std::uint32_t heard = 0;
    const VlmVpHook hook = [](std::uint32_t id, void*, std::uint32_t, bool set) -> std::uint32_t {
        heard = id + (set ? 10000 : 0);
        return 0;
    };
    ASSERT_EQ(api->SetHook(context, hook), 0u);
    EXPECT_EQ(api->GetHook(context), hook);
    std::uint32_t value = 0;
    EXPECT_EQ(api->GetValue(context, 3005, &value, sizeof value), 0u);
    EXPECT_EQ(heard, 3005u);
    EXPECT_EQ(api->SetValue(context, 3006, &value, sizeof value), 0u);
    EXPECT_EQ(heard, 13006u);
    // Without the hook, id 3005 has nobody to answer for it and gives 3 again.
    EXPECT_EQ(api->SetHook(context, nullptr), 0u);
    EXPECT_EQ(api->GetValue(context, 3005, &value, sizeof value), 3u);
    EXPECT_EQ(api->SetHook(nullptr, hook), 3u);
}
