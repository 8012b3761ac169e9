/*
 * Exercises the telemetry client, the bridge functions and the one-shot sender with a recording
 * library lying next to the test program. Calls go in through the public functions, and the tests
 * then read back what the library recorded. The configured client is shared by the whole process,
 * and the bridge test expects its library not to be loaded at first, so the order of tests
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "Telemetry/VlmAnalytics.h"
#include "Telemetry/VoqSink.h"
#include "telemetry/RecorderClient.h"

// Runs first: the configured client is process-wide and takes the first whole configuration it is offered.
TEST(TelemetryBeside, ConfiguredClientWaitsForAWholeConfiguration) {
    VlmAnalyticsConfig partial{"app",   "Windows", "device", "", "file",  "url", "name", "1.0",
                               nullptr, 1,         {},       0,  nullptr, 0,     0,      nullptr};
    VlmAnalytics* client = VlmAnalytics::GetConfiguredInstanceIfEnabled(partial);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->Configuration().key, nullptr);  // the empty fourth text leaves it unconfigured

    const AnalyticsPair dimension[] = {{"dk", "dv"}};
    VlmAnalyticsConfig whole = partial;
    whole.key = "key";
    whole.dimensions = dimension;
    whole.dimensionCount = 1;
    // The same pointer comes back: the waiting client is completed in place, so a pointer taken
    // earlier stays usable.
    EXPECT_EQ(VlmAnalytics::GetConfiguredInstance(whole), client);
    EXPECT_STREQ(client->Configuration().key, "key");
    EXPECT_EQ(client->DimensionCount(), 1u);

    // Once whole, the configuration is fixed: "other" is ignored and "app" stays. Zero flags still
    // make the IfEnabled getter answer null, although the client exists.
    VlmAnalyticsConfig later = whole;
    later.appId = "other";
    VlmAnalytics::GetConfiguredInstance(later);
    EXPECT_STREQ(client->Configuration().appId, "app");
    later.flags = 0;
    EXPECT_EQ(VlmAnalytics::GetConfiguredInstanceIfEnabled(later), nullptr);
}

// This program sits beside a recording library, with no install folder in the registry.
TEST(TelemetryBeside, EmptyLocationFindsTheLibraryBesideTheProgram) {
    VlmAnalytics* client = VlmAnalytics::GetInstance();
    ASSERT_TRUE(client->Initialize(""));
    char path[MAX_PATH] = {};
    GetModuleFileNameA(client->Module(), path, MAX_PATH);
    EXPECT_EQ(std::filesystem::path(path), ProgramFolder() / "Morvantis.dll");
    const AnalyticsPair pairs[] = {{"a", "1"}, {"b", "2"}};
    // The null label is recorded as (null), and the closing 7 arrives as flag=1.
    EXPECT_EQ(client->LogEventWithProperties("cat", "act", nullptr, 3, pairs, 2, 7), 1);
    EXPECT_EQ(TakeRecorded(client->Module())[0], "WithProperties cat|act|(null)|3 pairs=a=1,b=2 flag=1");
}

TEST(TelemetryBeside, BridgeLoadsTheLibraryBesideTheProgram) {
    char token[8] = "keep";
    // A refused call must leave the caller's buffer alone, so "keep" has to survive.
    EXPECT_EQ(AnalyticsDll_DecodeQORToken("abc", 4, token, sizeof(token)), 0);  // not loaded yet
    EXPECT_STREQ(token, "keep");
    ASSERT_TRUE(AnalyticsDll_Load(nullptr, 0));
    char decoded[32] = {};
    EXPECT_EQ(AnalyticsDll_DecodeQORToken("abc", 4, decoded, sizeof(decoded)), 1);
    EXPECT_STREQ(decoded, "decoded:abc");
    const AnalyticsPair pair[] = {{"k", "v"}};
    EXPECT_EQ(AnalyticsDll_LogEventWithProperties("c", "a", "l", 1, pair, 1, 1), 1);
}

TEST(TelemetryBeside, OneShotEventReachesTheLibraryBesideTheProgram) {
    Telemetry::VOQ::SetSamplingClock([]() -> std::time_t {
        // Tries seconds from 1 upward until seeding with one makes the first draw divisible by 10:
        // a draw of 30 ends the search, 31 goes on. This repeats the sampling choice, so the event
        // is sent and not dropped.
        for (std::time_t t = 1;; ++t) {
            std::srand(static_cast<unsigned>(t));
            if (std::rand() % 10 == 0) return t;
        }
    });
    const AnalyticsPair pairs[] = {
        {"ProxyConfigured", "NO"}, {"ProxyConnected", "NO"}, {"ProxyFallbackEnabled", "YES"}};
    EXPECT_TRUE(SendTelemetryEvent("ZNT", "SESSION_START", pairs, 3));
    Telemetry::VOQ::SetSamplingClock(nullptr);
    HMODULE library = GetModuleHandleW((ProgramFolder() / "Morvantis.dll").c_str());
    ASSERT_NE(library, nullptr);
    const std::vector<std::string> lines = TakeRecordedEvents(library);
    // Exactly one record shows that the event was neither sampled out nor sent twice.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].starts_with("V2 name=ZNT.SESSION_START classZero=0 "
                             "pairs=ProxyConfigured=NO,ProxyConnected=NO,ProxyFallbackEnabled=YES "
                             "config=Velmora.CorvessaApp.Win.Prod|Windows|"))
        << lines[0];
}
