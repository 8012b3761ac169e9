#include <gtest/gtest.h>

#include "Telemetry/VlmAnalytics.h"
#include "telemetry/RecorderClient.h"

// This program sits beside a recording library, with no install folder in the registry.
TEST(TelemetryBeside, EmptyLocationFindsTheLibraryBesideTheProgram) {
    VlmAnalytics* client = VlmAnalytics::GetInstance();
    ASSERT_TRUE(client->Initialize(""));
    char path[MAX_PATH] = {};
    GetModuleFileNameA(client->Module(), path, MAX_PATH);
    EXPECT_EQ(std::filesystem::path(path), ProgramFolder() / "Morvantis.dll");
    const AnalyticsPair pairs[] = {{"a", "1"}, {"b", "2"}};
    EXPECT_EQ(client->LogEventWithProperties("cat", "act", nullptr, 3, pairs, 2, 7), 1);
    EXPECT_EQ(TakeRecorded(client->Module())[0], "WithProperties cat|act|(null)|3 pairs=a=1,b=2 flag=1");
}

TEST(TelemetryBeside, BridgeLoadsTheLibraryBesideTheProgram) {
    char token[8] = "keep";
    EXPECT_EQ(AnalyticsDll_DecodeQORToken("abc", 4, token, sizeof(token)), 0);  // not loaded yet
    EXPECT_STREQ(token, "keep");
    ASSERT_TRUE(AnalyticsDll_Load(nullptr, 0));
    char decoded[32] = {};
    EXPECT_EQ(AnalyticsDll_DecodeQORToken("abc", 4, decoded, sizeof(decoded)), 1);
    EXPECT_STREQ(decoded, "decoded:abc");
    const AnalyticsPair pair[] = {{"k", "v"}};
    EXPECT_EQ(AnalyticsDll_LogEventWithProperties("c", "a", "l", 1, pair, 1, 1), 1);
}
