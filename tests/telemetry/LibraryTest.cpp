/*
 * Checks how the telemetry client finds, uses and releases its library, and what the one-shot
 * sender, the identity builder and the sink pass on or refuse. Fixture folders beside the program
 * stand for different installations, and recording libraries in them return the calls they
 * received as text lines. Tests that send events first fix the sampling clock, since the chosen
 * second decides whether an event is forwarded, and put the clock back afterwards. Registry values
 * are set through scoped objects so that they last for one test.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Telemetry/TelemetryIdentity.h"
#include "Telemetry/VlmAnalytics.h"
#include "Telemetry/VoqSink.h"
#include "env/device/DeviceUtilityFunctions.h"
#include "telemetry/RecorderClient.h"

namespace {

const std::filesystem::path kFixtures = ProgramFolder() / "telemetry";

std::string Narrow(const std::filesystem::path& path) { return path.string(); }

std::string DeviceIdUtf8() {
    // The text buffer allows four bytes for each of the 260 wide characters, and UTF-8 needs at
    // most three, so the conversion cannot run out of room.
    wchar_t buffer[260] = {};
    VelmoraUtility::DeviceUtilityFunctions().GetDeviceId(buffer, 260);
    char text[1040] = {};
    WideCharToMultiByte(CP_UTF8, 0, buffer, -1, text, sizeof(text), nullptr, nullptr);
    return text;
}

// The clock hook is a plain function, so the second it reports lives in a global. Set it before
// any sending thread starts, because those threads read it without a lock.
std::time_t g_second = 0;
std::time_t FixedSecond() { return g_second; }

}  // namespace

TEST(TelemetryLibrary, EveryCallAnswersZeroWithoutALibrary) {
    VlmAnalytics client;
    EXPECT_EQ(client.LogEvent("c", "a", nullptr, 1), 0);
    EXPECT_EQ(client.ForceLogEvent(nullptr), 0);
    EXPECT_EQ(client.GetCachedVoqConnectivity(), 0);
    EXPECT_FALSE(client.Initialize(Narrow(kFixtures / "nowhere")));
    EXPECT_EQ(client.Module(), nullptr);
    // Nothing beside this program and no install folder: the one-shot sender reports false and nothing fails.
    const AnalyticsPair pairs[] = {{"k", "v"}};
    // A second that passes sampling is needed here: a sampled-out event counts as success, and the
    // sender would answer true without needing a library.
    g_second = SamplingSecond(true);
    Telemetry::VOQ::SetSamplingClock(&FixedSecond);
    EXPECT_FALSE(SendTelemetryEvent("ZNT", "SESSION_START", pairs, 1));
    Telemetry::VOQ::SetSamplingClock(nullptr);
    char token[8] = "keep";
    EXPECT_EQ(AnalyticsDll_DecodeQORToken("x", 1, token, sizeof(token)), 0);
    EXPECT_STREQ(token, "keep");
}

TEST(TelemetryLibrary, ANamedFileIsTheOnlyCandidate) {
    VlmAnalytics client;
    // This library lacks the newer property entry point: not usable, yet the older calls reach it.
    EXPECT_FALSE(client.Initialize(Narrow(kFixtures / "older" / "Morvantis.dll")));
    ASSERT_NE(client.Module(), nullptr);
    EXPECT_EQ(client.LogEvent("c", "a", nullptr, 7), 1);
    // The missing entry point gives 0 instead of a call, and the record below holds just the older
    // LogEvent.
    EXPECT_EQ(client.LogEventWithPropertiesV2(nullptr, true, 1), 0);
    EXPECT_EQ(TakeRecorded(client.Module()), std::vector<std::string>{"LogEvent c|a|(null)|7"});
    client.Release();
    EXPECT_EQ(client.Module(), nullptr);
    EXPECT_EQ(client.LogEvent("c", "a", nullptr, 7), 0);  // no entry into the freed library survives
    EXPECT_EQ(client.DimensionCount(), 0u);
    // The folder does contain a Morvantis.dll, but a path that names a file is not widened into a
    // search of its folder.
    EXPECT_FALSE(client.Initialize(Narrow(kFixtures / "older" / "Missing.dll")));
}

TEST(TelemetryLibrary, AFolderIsSearchedThenItsPellucorFolders) {
    struct Case {
        std::filesystem::path location;
        bool found;
    };
    // The last case fails although the parent folder holds the library: the search looks for a
    // Pellucor folder beside "sub", not for a library directly in the parent.
    const Case cases[] = {
        {kFixtures / "older", true},            // the folder's own library
        {kFixtures / "install", true},          // its Pellucor subfolder
        {kFixtures / "install" / "sub", true},  // the Pellucor folder beside it
        {kFixtures / "install" / "Pellucor" / "sub", false},
    };
    for (const Case& c : cases) {
        VlmAnalytics client;
        // The return value is not tested, because the "older" library is found and loaded yet
        // reported as unusable. Module() tells whether anything was found.
        client.Initialize(Narrow(c.location));
        EXPECT_EQ(client.Module() != nullptr, c.found) << c.location;
        client.Release();
    }
}

TEST(TelemetryLibrary, OneShotEventReachesTheLibraryOfTheInstallFolder) {
    const InstallFolderValue install(Narrow(kFixtures / "install"));
    const AnalyticsPair pairs[] = {
        {"ProxyConfigured", "YES"}, {"ProxyConnected", "YES"}, {"ProxyFallbackEnabled", "NO"}, {"label", "hidden"}};
    // One null value spoils the whole event, even with two good pairs before it. A zero count and
    // a null array are refused in the same way.
    const AnalyticsPair broken[] = {{"a", "1"}, {"b", "2"}, {"c", nullptr}};
    EXPECT_FALSE(SendTelemetryEvent("ZNT", "SESSION_START", broken, 3));
    EXPECT_FALSE(SendTelemetryEvent("ZNT", "SESSION_START", pairs, 0));
    EXPECT_FALSE(SendTelemetryEvent("ZNT", "SESSION_START", nullptr, 3));

    g_second = SamplingSecond(false);
    Telemetry::VOQ::SetSamplingClock(&FixedSecond);
    EXPECT_TRUE(SendTelemetryEvent("ZNT", "SESSION_START", pairs, 4));  // sampled out, still a success
    g_second = SamplingSecond(true);
    EXPECT_TRUE(SendTelemetryEvent("ZNT", "SESSION_START", pairs, 4));
    Telemetry::VOQ::SetSamplingClock(nullptr);

    const TelemetryIdentity& identity = GetTelemetryIdentity();
    // Same order as the config part of the recorded line. The device id comes from the device
    // utility, not from the identity's own deviceId.
    const std::string texts = identity.appId + "|Windows|" + DeviceIdUtf8() + "|" + identity.key + "|" +
                              identity.discoveryFile + "|" + identity.endpointUrl + "|Velmora.CorvessaApp|" +
                              identity.appVersion;
    // GetModuleHandle only finds modules that are already loaded, so a non-null answer also shows
    // that the sender keeps its library after the call.
    HMODULE library = GetModuleHandleA(Narrow(kFixtures / "install" / "Pellucor" / "Morvantis.dll").c_str());
    ASSERT_NE(library, nullptr);
    const std::vector<std::string> lines = TakeRecorded(library);
    // Two sends returned true but one line was recorded, which proves that the sampled-out event
    // never reached the library. The "label" pair is also absent from the recorded pairs.
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected =
        "V2 name=ZNT.SESSION_START classZero=0 "
        "pairs=ProxyConfigured=YES,ProxyConnected=YES,ProxyFallbackEnabled=NO config=" +
        texts + " ninth=(null) flags=1 dims=0 client=";
    // Start and end are compared separately, leaving the text right after "client=" unchecked.
    EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
    EXPECT_TRUE(lines[0].ends_with(" clientDims= flag=1 mode=1")) << lines[0];
}

// The gateway client's transport race sends its connect events on two threads at once. The client is configured
// once and the texts it hands the library stay whole while other threads send.
TEST(TelemetryLibrary, EventsSentOnManyThreadsAtOnceReachTheLibraryWhole) {
    const InstallFolderValue install(Narrow(kFixtures / "install"));
    g_second = SamplingSecond(true);
    Telemetry::VOQ::SetSamplingClock(&FixedSecond);
    constexpr int kThreads = 8;
    constexpr int kEvents = 100;
    const AnalyticsPair pairs[] = {
        {"ProxyConfigured", "SOCKS5"}, {"ProxyConnected", "SOCKS5"}, {"ProxyFallbackEnabled", "YES"}};
    // Counted atomically and checked after the join, so the worker threads make no test assertions
    // themselves.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEvents; ++i) {
                if (!SendTelemetryEvent("ZNT", "SESSION_START", pairs, 3)) ++refused;
            }
        });
    }
    // All senders must be finished before the clock is put back and the records are taken;
    // otherwise late events could use another clock or be missed.
    for (std::thread& thread : threads) thread.join();
    Telemetry::VOQ::SetSamplingClock(nullptr);
    EXPECT_EQ(refused.load(), 0);

    HMODULE library = GetModuleHandleA(Narrow(kFixtures / "install" / "Pellucor" / "Morvantis.dll").c_str());
    ASSERT_NE(library, nullptr);
    const std::vector<std::string> lines = TakeRecorded(library);
    // 8 threads with 100 events each must leave 800 lines, so a lost or doubled event shows up in
    // the count.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEvents));
    const std::string prefix =
        "V2 name=ZNT.SESSION_START classZero=0 pairs=ProxyConfigured=SOCKS5,ProxyConnected=SOCKS5,"
        "ProxyFallbackEnabled=YES config=" +
        GetTelemetryIdentity().appId + "|Windows|" + DeviceIdUtf8() + "|";
    EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" flag=1 mode=1")) << lines[0];
    // Every thread sends the same event, so any text torn or mixed between threads makes its line
    // differ from the first.
    for (const std::string& line : lines) ASSERT_EQ(line, lines[0]);

    // With a null block, HeapValidate checks the entire heap, which can reveal damage that the
    // recorded texts do not show.
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) EXPECT_TRUE(HeapValidate(heaps[i], 0, nullptr)) << "heap " << i;
}

namespace {

// Sets one machine-wide registry value for the length of a scope and deletes it at the end, also
// when an assertion leaves the test early. It keeps the key and name pointers without copying the
// text, so both must outlive the object, as literals and the constants below do. Copying is
// disabled because each copy would delete the value again.
class MachineValue {
public:
    MachineValue(const wchar_t* key, const wchar_t* name, DWORD type, const std::wstring& value)
        : key_(key), name_(name) {
        // The size is in bytes and includes the ending zero: a two-character value is stored as (2
        // + 1) * 2 = 6 bytes.
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, type, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~MachineValue() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key_, name_); }
    MachineValue(const MachineValue&) = delete;
    MachineValue& operator=(const MachineValue&) = delete;

private:
    const wchar_t* key_;
    const wchar_t* name_;
};

// Both paths name WOW6432Node, the 32-bit view of the registry, directly.
constexpr wchar_t kDeviceKey[] = L"SOFTWARE\\WOW6432Node\\Velmora\\Oblinde";
constexpr wchar_t kVersionKey[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraHarrowpackWeb";

}  // namespace

TEST(TelemetryIdentityTest, RegistryValuesOrTheirDefaults) {
    // Holds only on a machine where neither value is present yet. The second build below must see
    // values written in between, so the builder has to read the registry anew on each call.
    const TelemetryIdentity defaults = BuildTelemetryIdentity();
    EXPECT_EQ(defaults.appId, "Velmora.CorvessaApp.Win.Prod");
    EXPECT_EQ(defaults.deviceId, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(defaults.appVersion, "00.0.0");
    EXPECT_EQ(defaults.endpointUrl, "https://" QDQEL_TEST_TELEMETRY_HOST "/telemetry/Velmora.CorvessaApp.Win.Prod/");
    EXPECT_EQ(defaults.key, QDQEL_TEST_TELEMETRY_KEY);
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    EXPECT_EQ(defaults.discoveryFile, (std::filesystem::path(temporary) / "voqDiscovery.txt").string());

    const MachineValue guid(kDeviceKey, L"Guid", REG_SZ, L"0f0e0d0c-1111-2222-3333-444455556666");
    // Stored as an expandable string, yet expected back with %SystemRoot% as written: the type is
    // accepted but the variable is not expanded.
    const MachineValue version(kVersionKey, L"DisplayVersion", REG_EXPAND_SZ, L"%SystemRoot%\\1.2");
    const TelemetryIdentity read = BuildTelemetryIdentity();
    EXPECT_EQ(read.deviceId, "0f0e0d0c-1111-2222-3333-444455556666");
    EXPECT_EQ(read.appVersion, "%SystemRoot%\\1.2");
}

TEST(TelemetryVoqSink, MetadataRequiredPropertiesAndLabels) {
    Telemetry::VOQ::Sink sink(GetTelemetryIdentity());
    EXPECT_EQ(sink.GetName(), "VOQSink");
    EXPECT_EQ(sink.GetSupportedEvents(), (Telemetry::EventCodes{6, 7, 8}));
    Telemetry::Event event;
    EXPECT_FALSE(sink.Send(event, {}));
    // An entry under the right name but of another type counts as no metadata.
    event.sinkMetadata["VOQSink"] = 5;
    EXPECT_FALSE(sink.GetMetadata(event).has_value());
    event.sinkMetadata["VOQSink"] = Telemetry::VOQ::Metadata{1, 0};
    EXPECT_TRUE(sink.GetMetadata(event).has_value());
    EXPECT_FALSE(sink.Send(event, {{"transaction_id", std::string(), 1}}));  // refused before the library

    // Only the exact lower-case "label" fills the label field, and the last one wins, so "a" is
    // replaced by "c". "Label" stays an ordinary property, and the empty value is dropped, which
    // leaves one key.
    const Telemetry::VOQ::PropertyPairs pairs =
        Telemetry::VOQ::Sink::BuildPropertyPairs({{"label", std::string("a"), 0},
                                                  {"Label", std::string("b"), 0},
                                                  {"empty", std::string(), 3},
                                                  {"label", std::string("c"), 0}});
    EXPECT_EQ(pairs.keys, std::vector<std::string>{"Label"});
    EXPECT_EQ(pairs.label, "c");
    EXPECT_STREQ(Telemetry::VOQ::MissingRequiredPropertyException("transaction_id").what(),
                 "Missing required property: transaction_id");
}
