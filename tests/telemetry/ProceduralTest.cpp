/*
 * Exercises the telemetry code from raw property lists up to launch events by replacing the last
 * step before delivery and comparing what arrives there. CatchCall sits behind the analytics
 * function pointer and fills g_calls, CountingCallback serves an event source and fills g_sent,
 * and CatchingClient is installed as the analytics instance for event records. They copy texts
 * into strings, so results can be compared after a list is freed. Much of the state is
 * process-wide, such as the function pointer, the lease facts and the telemetry context, so
 * fixtures reset part of it and some expectations depend on which tests ran before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Telemetry/AnalyticsRecord.h"
#include "Telemetry/LaunchTelemetry.h"
#include "Telemetry/LeaseLaunchTelemetry.h"
#include "Telemetry/PropertyList.h"
#include "Telemetry/Sinks.h"
#include "Telemetry/VlmAnalytics.h"
#include "runtime/services/MemoryService.h"
#include "runtime/settings/Settings.h"
#include "standins/ScratchFolder.h"

using namespace Telemetry;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the stored order, so a comparison also checks positions. Both texts of a pair must be
// present, because a std::string cannot be built from null; a list with a freed value must not be
// passed here.
Pairs ListPairs(const PropertyList* list) {
    Pairs pairs;
    for (const PropertyPair* pair = PropertyList_Entries(list); pair != PropertyList_End(list); ++pair) {
        pairs.emplace_back(pair->key, pair->value);
    }
    return pairs;
}

// What the analytics sink hands the library, caught at the sink's entry.
struct AnalyticsCall {
    std::string category;
    std::string action;
    std::string label;  // "(null)" for none
    std::uint32_t value;
    Pairs pairs;
    std::uint8_t flag;
};
// Grows until the next SetUp of CaughtAnalytics clears it, so the indexes a test uses count from
// its own first event.
std::vector<AnalyticsCall> g_calls;
// What CatchCall answers. SetUp puts it back to 1, the answer the sink treats as accepted, so a
// test that wants a refusal changes it in its own body.
std::int32_t g_answer = 1;

// Stands in for the library's entry point, so its signature must match the function pointer
// exactly. The caller's pointers are read during the call alone; g_calls keeps copies.
std::int32_t CatchCall(const char* category, const char* action, const char* label, std::uint32_t value,
                       const AnalyticsPair* pairs, std::int32_t count, std::uint8_t flag) {
    // A std::string cannot hold null, so the substitute text is what lets a test tell a missing
    // label from an empty one.
    AnalyticsCall call{category, action, label ? label : "(null)", value, {}, flag};
    for (std::int32_t i = 0; i < count; ++i) call.pairs.emplace_back(pairs[i][0], pairs[i][1]);
    g_calls.push_back(call);
    return g_answer;
}

// Redirects the global function pointer for one test. TearDown must put the default back, or later
// tests that use the analytics sink would still end up in CatchCall.
class CaughtAnalytics : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_answer = 1;
        g_analyticsLogEventWithProperties = &CatchCall;
    }
    void TearDown() override { g_analyticsLogEventWithProperties = &AnalyticsDll_LogEventWithProperties; }
};

std::uint32_t CountingCallback(const EventDescriptor* descriptor, PropertyList* list);
std::vector<std::pair<std::string, Pairs>> g_sent;
// The answer 0 differs from the 1 of the default callback, which shows whether a send function
// passes the callback's answer on or gives its own.
std::uint32_t CountingCallback(const EventDescriptor* descriptor, PropertyList* list) {
    g_sent.emplace_back(descriptor->eventName, ListPairs(list));
    return 0;
}

}  // namespace

TEST(TelemetryPropertyList, AddsReplacesAndGrowsByDoubling) {
    PropertyList* list = nullptr;
    // Lookup accepts a null list as well as an empty one and answers kPropertyNotFound for both.
    EXPECT_EQ(PropertyList_Find(list, "a"), kPropertyNotFound);
    ASSERT_EQ(PropertyList_Create(&list), 1);
    EXPECT_EQ(PropertyList_Find(list, "a"), kPropertyNotFound);
    EXPECT_EQ(PropertyList_Add(&list, "a", "1"), 1);
    EXPECT_EQ(PropertyList_Add(&list, "b", "2"), 1);
    // Adding an existing key replaces the value in place: "a" stays first with "3", and the two
    // slots still suffice.
    EXPECT_EQ(PropertyList_Add(&list, "a", "3"), 1);
    EXPECT_EQ(ListPairs(list), (Pairs{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(list->capacity, 2u);
    // The third distinct key finds both slots taken, so the capacity doubles from 2 to 4.
    EXPECT_EQ(PropertyList_Add(&list, "c", "4"), 1);
    EXPECT_EQ(list->capacity, 4u);
    // Three pairs are stored here. Position 5 is refused, while position 3, directly behind the
    // last pair, appends.
    EXPECT_EQ(PropertyList_SetAt(&list, 5, "x", "y"), 0);
    EXPECT_EQ(PropertyList_SetAt(&list, 3, "d", "5"), 1);
    EXPECT_EQ(PropertyList_SetAt(&list, 0, "b", "6"), 1);  // by position, keys not compared
    EXPECT_EQ(ListPairs(list), (Pairs{{"b", "6"}, {"b", "2"}, {"c", "4"}, {"d", "5"}}));
    EXPECT_EQ(PropertyList_Add(&list, nullptr, "v"), 0);
    // Free takes the address of the pointer so that it can set it to null, which makes the second
    // call below harmless.
    PropertyList_Free(&list);
    EXPECT_EQ(list, nullptr);
    PropertyList_Free(&list);
}

TEST(TelemetryPropertyList, ReserveNeverDropsPairsOrLeavesAListWithoutSlots) {
    PropertyList* list = nullptr;
    ASSERT_EQ(PropertyList_Create(&list), 1);
    PropertyList_Add(&list, "a", "1");
    PropertyList_Add(&list, "b", "2");
    // Two pairs are stored, so shrinking to one slot would lose "b"; the call is refused and the
    // list stays as it was.
    EXPECT_EQ(PropertyList_Reserve(&list, 1), 0);
    EXPECT_EQ(ListPairs(list), (Pairs{{"a", "1"}, {"b", "2"}}));
    PropertyList_Free(&list);

    // After Free the pointer is null. Reserving zero slots fails and creates nothing, while
    // reserving three creates a list with exactly three.
    EXPECT_EQ(PropertyList_Reserve(&list, 0), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(PropertyList_Reserve(&list, 3), 1);
    EXPECT_EQ(list->capacity, 3u);
    EXPECT_EQ(PropertyList_Add(&list, "k", "v"), 1);
    PropertyList_Free(&list);

    // A list header without slots (the state a zero-filled list starts in) grows to one on its first pair.
    auto* bare = static_cast<PropertyList*>(std::calloc(1, sizeof(PropertyList)));
    EXPECT_TRUE(PropertyList_IsValid(bare));
    // Doubling a capacity of zero would stay at zero, so this first growth is a case of its own.
    EXPECT_EQ(PropertyList_Add(&bare, "k", "v"), 1);
    EXPECT_EQ(bare->capacity, 1u);
    EXPECT_EQ(ListPairs(bare), (Pairs{{"k", "v"}}));
    PropertyList_Free(&bare);
}

// Send hands the callback's answer back, whereas SendWithProperties reports whether the list could
// be sent. The two are checked side by side with a callback that answers 0.
TEST(TelemetryEventSource, SendsCommonPropertiesOverlaidByTheList) {
    EventSource* source = nullptr;
    ASSERT_EQ(EventSource_Create("src", &source), 1);
    EXPECT_EQ(EventSource_Send(source, "plain"), 1u);  // default callback: answers 1, sends nothing
    PropertyList* common = nullptr;
    PropertyList_Create(&common);
    PropertyList_Add(&common, "x", "1");
    EXPECT_EQ(EventSource_AddProperties(source, common), 1);
    ASSERT_EQ(EventSource_SetCallback(source, &CountingCallback), 1);

    PropertyList* list = nullptr;
    PropertyList_Create(&list);
    PropertyList_Add(&list, "x", "2");
    PropertyList_Add(&list, "y", "3");
    // g_sent is global and no fixture clears it, so the indexes below hold only after this call.
    g_sent.clear();
    EXPECT_EQ(EventSource_SendWithProperties(source, "ev", list), 1);  // 1 although the callback said 0
    EXPECT_EQ(EventSource_Send(source, "bare"), 0u);
    ASSERT_EQ(g_sent.size(), 2u);
    // The list's "x" overrides the common "1" in its place, and "y" follows.
    EXPECT_EQ(g_sent[0], (std::pair<std::string, Pairs>{"ev", {{"x", "2"}, {"y", "3"}}}));
    // The common "x" is back at "1": overlaying one event's list does not change the source's own
    // properties.
    EXPECT_EQ(g_sent[1], (std::pair<std::string, Pairs>{"bare", {{"x", "1"}}}));

    // Passing the address lets the value become null, which makes the whole list invalid. Both
    // calls below refuse it before the callback runs, so g_sent stays at two.
    PropertyList_FreeText(&list->entries[1].value);  // a pair without a value
    EXPECT_FALSE(PropertyList_IsValid(list));
    EXPECT_EQ(EventSource_SendWithProperties(source, "ev", list), 0);
    EXPECT_EQ(EventSource_AddProperties(source, list), 0);
    EXPECT_EQ(g_sent.size(), 2u);
    PropertyList_Free(&list);
    PropertyList_Free(&common);
    EventSource_Destroy(source);
}

// Follows the sink's translation of properties: the one named "label" becomes the label argument,
// the others become pairs, and an empty text is either skipped or stops the event, depending on
// the property's flags.
TEST_F(CaughtAnalytics, SinkSendsLabelAndNonEmptyPairs) {
    VlmAnalyticsSink sink;
    Event event;
    event.domain = "D";
    event.name = "N";
    // Three properties give one pair: "label" moves to its own argument, and "b" is left out
    // because its text is empty and its flags, 2, do not make it required.
    EXPECT_TRUE(
        sink.Send(event, {{"a", std::string("1"), 0}, {"label", std::string("x"), 0}, {"b", std::string(), 2}}));
    // The option decides the flag argument: the default gives 1 in the first call, 5 gives 0 in
    // the second.
    event.option = 5;
    // An empty label text reaches the library as a null label, not as an empty string.
    EXPECT_TRUE(sink.Send(event, {{"label", std::string(), 0}}));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].label, "x");
    EXPECT_EQ(g_calls[0].pairs, (Pairs{{"a", "1"}}));
    EXPECT_EQ(g_calls[0].value, 1u);
    EXPECT_EQ(g_calls[0].flag, 1);
    EXPECT_EQ(g_calls[1].label, "(null)");
    EXPECT_EQ(g_calls[1].flag, 0);

    // A required property without text drops the event quietly; an answer other than 1 is a refusal.
    EXPECT_TRUE(sink.Send(event, {{"r", std::string(), 3}}));
    EXPECT_EQ(g_calls.size(), 2u);
    g_answer = 2;
    EXPECT_FALSE(sink.Send(event, {}));
}

TEST_F(CaughtAnalytics, CallbackTurnsAProceduralEventIntoAnAnalyticsEvent) {
    const EventDescriptor descriptor{"source", "event", 0};
    // A zero-filled list has no pairs. The callback answers true for it without calling the
    // library, whereas a missing descriptor is a failure.
    PropertyList bare{};
    EXPECT_TRUE(AnalyticsSendCallback(&descriptor, &bare));
    EXPECT_FALSE(AnalyticsSendCallback(nullptr, &bare));
    EXPECT_TRUE(g_calls.empty());
    PropertyList* list = nullptr;
    PropertyList_Create(&list);
    PropertyList_Add(&list, "k", "v");
    EXPECT_TRUE(AnalyticsSendCallback(&descriptor, list));
    ASSERT_EQ(g_calls.size(), 1u);
    // The event source's name becomes the category and the event's name the action.
    EXPECT_EQ(g_calls[0].category, "source");
    EXPECT_EQ(g_calls[0].action, "event");
    EXPECT_EQ(g_calls[0].pairs, (Pairs{{"k", "v"}}));
    PropertyList_Free(&list);
}

TEST(TelemetryJson, PropertiesAndJsonObjectsConvert) {
    // Starts from a number to show that the old content is discarded: without properties the
    // result is null, not an empty object.
    nlohmann::json target = 5;
    PropertiesToJson(target, {});
    EXPECT_TRUE(target.is_null());
    // With a repeated key the later value wins.
    PropertiesToJson(target, {{"k", std::string("1"), 0}, {"k", std::string("2"), 0}});
    EXPECT_EQ(target.dump(), R"({"k":"2"})");

    Properties out;
    // nlohmann::json keeps object keys sorted, so "a" comes out before "b" whatever the order in
    // the text.
    JsonToProperties(nlohmann::json::parse(R"({"b":"2","a":"1"})"), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "a");
    EXPECT_EQ(out[1].name, "b");
    // Conversion appends to `out` and does not roll back. "c" is added before the number under "d"
    // throws, so the two earlier entries become three.
    EXPECT_THROW(JsonToProperties(nlohmann::json::parse(R"({"c":"3","d":4})"), out), nlohmann::json::type_error);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(ToJsonObjectText({"a", "1", "b", "x\"y"}), "{\"a\":\"1\",\"b\":\"x\"y\"}");
    // No texts give an empty string rather than an empty pair of braces.
    EXPECT_EQ(ToJsonObjectText({}), "");
}

namespace {

// A client that keeps the event record's call.
class CatchingClient : public VlmAnalytics {
public:
    // The label is copied without a null check, so the event record has to pass an empty text when
    // there is no label. The unnamed number is not kept; 0 is stored in its place.
    std::int32_t LogEventWithProperties(const char* category, const char* action, const char* label, std::uint32_t,
                                        const AnalyticsPair* pairs, std::uint32_t count, std::int32_t flag) override {
        calls.push_back({category, action, label, 0, {}, static_cast<std::uint8_t>(flag)});
        for (std::uint32_t i = 0; i < count; ++i) calls.back().pairs.emplace_back(pairs[i][0], pairs[i][1]);
        return 1;
    }
    // Gives the first value stored under the name. The text for a missing field differs from an
    // empty value, and a call index out of range throws from at().
    std::string Field(std::size_t call, const std::string& name) const {
        for (const auto& [key, value] : calls.at(call).pairs) {
            if (key == name) return value;
        }
        return "(absent)";
    }
    std::vector<AnalyticsCall> calls;
};

}  // namespace

// Covers how a dotted code becomes category, action and label, and how fields already in a record
// take precedence over those the send function fills in.
TEST(TelemetryEventRecord, SplitsTheCodeAndKeepsTheRecordsOwnFields) {
    CatchingClient client;
    SetAnalyticsInstance(&client);
    AnalyticsEventRecord* record = AnalyticsEventRecord_Create();
    record->SetIfAbsent("time", "then");
    record->SetIfAbsent("component", "mine");
    // "time" is already set, so this has no effect; the check below still finds "then".
    record->SetIfAbsent("time", "later");
    struct Case {
        const char* code;
        const char* category;
        const char* action;
        const char* label;
    };
    // The code is split from the right: the last part is the label, the one before it the action,
    // and what remains, dots included, the category. "B.C" has no category and falls back to "K";
    // a lone "C" is the action with an empty label.
    const Case cases[] = {
        {"A.B.C", "A", "B", "C"}, {"B.C", "K", "B", "C"}, {"C", "K", "C", ""}, {"A.B.C.D", "A.B", "C", "D"}};
    for (const Case& c : cases) {
        ASSERT_EQ(AnalyticsEventRecord_Send("tx", "K", c.code, "m", "t", record), 1);
        const AnalyticsCall& call = client.calls.back();
        EXPECT_EQ(call.category, c.category);
        EXPECT_EQ(call.action, c.action);
        EXPECT_EQ(call.label, c.label);
        EXPECT_EQ(call.flag, 1);
    }
    EXPECT_EQ(client.Field(0, "time"), "then");
    EXPECT_EQ(client.Field(0, "component"), "mine");
    EXPECT_EQ(client.Field(0, "senderPlatform"), "Windows");
    EXPECT_EQ(client.Field(0, "sessionLaunch"), "yes");
    // A null record is accepted, and this variant passes flag 0 where Send passes 1.
    EXPECT_EQ(AnalyticsEventRecord_SendWithFlag("tx", "K", "A.B.C", "m", "t", nullptr), 1);
    EXPECT_EQ(client.calls.back().flag, 0);
    // An empty first argument is refused with 0.
    EXPECT_EQ(AnalyticsEventRecord_Send("", "K", "A.B.C", "m", "t", record), 0);

    // Names and values alternate up to a null name. The cast matters because an uncast NULL may
    // travel through an ellipsis as an integer narrower than a pointer. "second" has a null value
    // and is left out.
    ASSERT_EQ(AnalyticsEventRecord_SendPairs("tx", "K", "A.B.C", "m", "t", "first", "1", "second", nullptr,
                                             static_cast<const char*>(nullptr)),
              1);
    EXPECT_EQ(client.Field(client.calls.size() - 1, "first"), "1");
    EXPECT_EQ(client.Field(client.calls.size() - 1, "second"), "(absent)");
    AnalyticsEventRecord_Destroy(record);
    // The client is a local object, so the global pointer to it must be cleared before the test
    // returns.
    SetAnalyticsInstance(nullptr);
}

TEST(TelemetryEventRecord, MergesGettersAndCodes) {
    AnalyticsEventRecord* target = AnalyticsEventRecord_Create();
    AnalyticsEventRecord* source = AnalyticsEventRecord_Create();
    target->SetIfAbsent("a", "t");
    source->SetIfAbsent("a", "s");
    source->SetIfAbsent("b", "s");
    // The clone is independent of its origin: each of the two merges below changes one record
    // only.
    AnalyticsEventRecord* keep = AnalyticsEventRecord_Clone(target);
    // Without overwriting, "a" keeps "t" and only the missing "b" is taken over; with overwriting,
    // in the next line, "a" becomes "s".
    AnalyticsEventRecord_Merge(keep, source, false);
    AnalyticsEventRecord_Merge(target, source, true);
    EXPECT_EQ(keep->fields, (std::unordered_map<std::string, std::string>{{"a", "t"}, {"b", "s"}}));
    EXPECT_EQ(target->fields, (std::unordered_map<std::string, std::string>{{"a", "s"}, {"b", "s"}}));
    AnalyticsEventRecord_Destroy(keep);
    AnalyticsEventRecord_Destroy(source);
    AnalyticsEventRecord_Destroy(target);

    char one[1] = {'x'};
    // The answer is the size needed, seven characters of "Windows" plus the terminator, even when
    // the buffer is smaller. One byte has room for the terminator alone.
    EXPECT_EQ(AnalyticsEvent_GetSenderPlatform(one, 1), 8u);
    EXPECT_EQ(one[0], '\0');
    // A null last part leaves its dot in place, while a null first part makes the whole code
    // empty.
    EXPECT_EQ(BuildEventCode("A", "B", nullptr), "A.B.");
    EXPECT_EQ(BuildEventCode(nullptr, "B", "C"), "");
    // 2024-05-06T07:08:09 UTC is 1714979289 seconds after 1970.
    EXPECT_EQ(FormatEventTime(1714979289LL * 10'000'000 + 123456), "2024-05-06T07:08:09.0123456Z");
    char id[64] = {};
    AnalyticsEvent_GetSenderId(nullptr, id, sizeof(id));
    EXPECT_STREQ(id, "telemetry_tests.exe");
}

TEST(TelemetryLaunchFields, TicketAddressesAndStoreProperties) {
    struct Case {
        std::string address;
        bool ticket;
    };
    // A ticket address starts with a separator, has exactly two characters before the next one,
    // and holds 3 to 30 separators. ";ab;" has two and fails. With 28 more it reaches 30 and
    // passes.
    const Case cases[] = {{";ab;c;", true},
                          {";ab;;", true},
                          {";abc;d;", false},
                          {";ab;", false},
                          {"10.0.0.5", false},
                          {";ab;" + std::string(28, ';'), true},
                          {";ab;" + std::string(29, ';'), false}};  // a 31st separator
    for (const Case& c : cases) EXPECT_EQ(IsTicketAddress(c.address.c_str()), c.ticket) << c.address;

    struct Launch {
        const char* launcher;
        const char* source;
    };
    // The launcher must equal "PX" exactly, case included, to count as "Web"; a longer, lower-case
    // or empty text gives "InApp".
    for (const Launch l : {Launch{"PX", "Web"}, Launch{"PXY", "InApp"}, Launch{"px", "InApp"}, Launch{"", "InApp"}}) {
        LaunchTelemetryFields record{};
        // Marks the record as already read, so the values set here stand and are not read from the
        // settings.
        record.loaded = 1;
        std::strcpy(record.launcher, l.launcher);
        std::strcpy(record.transactionId, "tx");
        PropertyList* list = nullptr;
        PropertyList_Create(&list);
        LaunchFields_AddStoreProperties(&record, &list);
        // The three store fields appear even when empty. The event hub fields and the customer id
        // are left out when they have no value.
        EXPECT_EQ(ListPairs(list), (Pairs{{"store_url", ""},
                                          {"store_id", ""},
                                          {"store_username", ""},
                                          {"launchSource", l.source},
                                          {"transactionId", "tx"}}));
        PropertyList_Free(&list);
    }
}

TEST(TelemetryLaunchFields, ConnectionPropertiesFollowTheAddress) {
    LaunchTelemetryFields external{};
    std::strcpy(external.address, ";ab;cd;ef");
    std::strcpy(external.gatewayHost, "gw.example:443");
    LaunchTelemetryFields internal{};
    std::strcpy(internal.address, "10.0.0.5");
    PropertyList* list = nullptr;
    PropertyList_Create(&list);
    // For a ticket address the gateway host is reported, cut at the port and in upper case:
    // "gw.example:443" gives "GW.EXAMPLE".
    LaunchFields_AddConnectionProperties(&external, &list);
    EXPECT_EQ(ListPairs(list), (Pairs{{"connectionType", "External"}, {"gatewayFQDN", "GW.EXAMPLE"}, {"qvdIP", ""}}));
    // The same list is reused. The address type decides which of the two fields is filled, but
    // both are written, so the gateway from the first call is cleared instead of lingering.
    LaunchFields_AddConnectionProperties(&internal, &list);
    EXPECT_EQ(ListPairs(list), (Pairs{{"connectionType", "Internal"}, {"gatewayFQDN", ""}, {"qvdIP", "10.0.0.5"}}));
    PropertyList_Free(&list);
}

// Uses the context shared by the whole process, so other tests may have added keys; that is why
// the size is checked as at least two.
TEST(TelemetryLaunchFields, ProcessContextKeepsKeyPlaces) {
    SetTelemetryContextProperty("first", "1");
    SetTelemetryContextProperty("second", "2");
    SetTelemetryContextProperty("first", "3");
    // A null key is ignored; "first" still holds "3" below.
    SetTelemetryContextProperty(nullptr, "x");
    const std::optional<Properties> properties = GetTelemetryContext().GetProperties();
    ASSERT_TRUE(properties);
    ASSERT_GE(properties->size(), 2u);
    // Setting "first" again changed its value but not its position. Index 0 holds as long as no
    // earlier test put another key into the shared context.
    EXPECT_EQ((*properties)[0].name, "first");
    EXPECT_EQ(GetTelemetryContext().GetProperty("first"), "3");

    EXPECT_EQ(try_string_convert_to(L"", {1, 0}), std::string());
    // One wide character becomes the two UTF-8 bytes C3 A9.
    EXPECT_EQ(try_string_convert_to(L"\u00e9", {1, 0}), std::string("\xc3\xa9"));
    // A lone surrogate has no UTF-8 form. The try variant answers with no value, which differs
    // from the empty string for empty input, and the other variant throws.
    EXPECT_FALSE(try_string_convert_to(std::wstring(1, wchar_t(0xD800)), {1, 0}).has_value());
    EXPECT_THROW(string_convert_to(std::wstring(1, wchar_t(0xD800)), {1, 0}), std::runtime_error);
}

namespace {

// The lease facts hold raw character pointers. Tests fill them with copies from here and release
// these with std::free themselves.
char* Copy(const char* text) { return PropertyList_CopyText(text); }

class LeaseFacts : public CaughtAnalytics {
protected:
    // Resetting the facts drops their pointers without freeing them, so a test must free its
    // copies first. The reset then keeps dangling pointers from reaching the next test.
    void TearDown() override {
        CurrentLeaseLaunchFacts() = LeaseLaunchFacts{};
        CaughtAnalytics::TearDown();
    }
};

}  // namespace

// Indexes outside a table give an empty text, except for the resolution type, which has a text of
// its own for that case.
TEST_F(LeaseFacts, NameTablesAnswerEmptyOutsideThem) {
    EXPECT_STREQ(LaunchTelem_LaunchModeName(0), "QelLaunch");
    EXPECT_STREQ(LaunchTelem_LaunchModeName(6), "OrnvexWithQvd");
    EXPECT_STREQ(LaunchTelem_LaunchModeName(7), "");
    EXPECT_STREQ(LaunchTelem_LaunchModeName(-1), "");
    EXPECT_STREQ(LaunchTelem_HostTypeName(0), "QVD");
    EXPECT_STREQ(LaunchTelem_HostTypeName(3), "");
    EXPECT_STREQ(LaunchTelem_ResolutionTypeName(), "Connector");
    CurrentLeaseLaunchFacts().resolutionType = 9;
    EXPECT_STREQ(LaunchTelem_ResolutionTypeName(), "Invalid Resolution Type");
    CurrentLeaseLaunchFacts().pathIndex = 2;
    EXPECT_STREQ(LaunchTelem_PathTypeName(), "");
    // Indexed by launch mode 0 to 6: modes 1, 2 and 6 count as launch events, modes 4 and 5 go
    // through the gateway.
    const bool launchEvent[] = {false, true, true, false, false, false, true};
    const bool throughGateway[] = {false, false, false, false, true, true, false};
    for (int mode = 0; mode < 7; ++mode) {
        CurrentLeaseLaunchFacts().launchModeIndex = mode;
        EXPECT_EQ(LaunchTelem_IsLaunchEventMode(), launchEvent[mode]) << mode;
        EXPECT_EQ(LaunchTelem_IsOrnvexThroughGateway(), throughGateway[mode]) << mode;
    }
}

TEST_F(LeaseFacts, OrnvexAndLaunchEventsCarryTheFacts) {
    // The facts are still at their defaults here, which is where the host type "Gateway" and the
    // sampling rate "1" come from.
    LaunchTelem_SendOrnvexTimeEvent("12", "");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].category, "connectionleasing");
    EXPECT_EQ(g_calls[0].action, "ornvex");
    EXPECT_EQ(g_calls[0].label, "pass");
    EXPECT_EQ(g_calls[0].pairs, (Pairs{{"connectionlease_ornvex_time", "12"},
                                       {"connectionlease_host_type", "Gateway"},
                                       {"sampling_rate", "1"}}));

    LeaseLaunchFacts& facts = CurrentLeaseLaunchFacts();
    // Mode 0 is not a launch event mode, so the call sends nothing and the count stays at one.
    facts.launchModeIndex = 0;
    LaunchTelem_SendLaunchEvent("src");
    EXPECT_EQ(g_calls.size(), 1u);
    facts.launchModeIndex = 2;
    facts.samplingRate = 250;
    facts.transactionId = Copy("tx");
    facts.cloudOffline = Copy("no");
    facts.leaseTime = 1;  // long ago
    LaunchTelem_SendLaunchEvent("src");
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].action, "launch");
    EXPECT_EQ(g_calls[1].pairs, (Pairs{{"cloud_offline", "no"},
                                       {"connectionlease_launch_time", "More than 5 min"},
                                       {"connectionlease_launch", "QELLaunchWithConnectorAfterOrnvex"},
                                       {"transaction_id", "tx"},
                                       {"sampling_rate", "250"}}));
    std::free(facts.transactionId);
    std::free(facts.cloudOffline);
}

TEST_F(LeaseFacts, ContextTakesTheFactsWithTheHashedCustomer) {
    LeaseLaunchFacts& facts = CurrentLeaseLaunchFacts();
    // With the facts at their defaults there is nothing to put into the context, and the answer is
    // 0.
    EXPECT_EQ(LaunchTelem_SetContextProperties(), 0);
    facts.launchModeIndex = 4;
    facts.transactionId = Copy("tx-1");
    facts.launchPreference = Copy("cloud");
    facts.cloudOffline = Copy("false");
    EXPECT_EQ(LaunchTelem_SetContextProperties(), 1);
    Context& context = GetTelemetryContext();
    EXPECT_EQ(context.GetProperty("connectionlease_launch"), "OrnvexWithTqs");
    EXPECT_EQ(context.GetProperty("transaction_id"), "tx-1");
    // A missing customer does not stop the other properties. This holds only if no earlier test
    // set "customer_id" in the shared context.
    EXPECT_FALSE(context.GetProperty("customer_id").has_value());

    facts.customer = Copy("customer");
    EXPECT_EQ(LaunchTelem_SetContextProperties(), 1);
    // printf customer | sha256sum
    EXPECT_EQ(context.GetProperty("customer_id"), "b6c45863875e34487ca3c155ed145efe12a74581e27befec5aa661b8ee8ca6dd");
    for (char* text : {facts.transactionId, facts.launchPreference, facts.cloudOffline, facts.customer})
        std::free(text);
}

TEST(TelemetryLaunchFields, ReadsTheLaunchSettingsOnceAndJoinsTheTokenParts) {
    ScratchFolder scratch("telemetry-launch");
    const std::wstring folder(scratch.Path().begin(), scratch.Path().end());
    const VlmMemApi* memory = nullptr;
    VlmMem_GetApi(&memory);
    const SettingsApi* table = nullptr;
    ASSERT_EQ(Settings_GetApi(&table), 0u);
    ASSERT_EQ(Settings_LoadText("[ApplicationServers]\nDesk=\n[Desk]\nAddress=srv\n"
                                "[QDClient]\nLauncher=PX\nCorrelationId=corr\nCustomerId=cust\n"
                                "EventHubTokenEncoding=None\nEventHubEndpoint=sb://hub\nEventHubTokenExpiry=99\n"
                                "EventHubToken001=first\nEventHubToken002=second\nEventHubToken004=fourth\n",
                                nullptr, "", folder.c_str()),
              0u);
    // Zero-filled, so `loaded` is 0 and the read below really takes place.
    LaunchTelemetryFields record{};
    LaunchFields_Read(&record);
    // The settings are gone before the record is used, so the values checked below can only come
    // from what LaunchFields_Read stored.
    Settings_Release();
    Settings_SetConfigurationDirectory("", L"");

    EXPECT_EQ(record.loaded, 1u);
    EXPECT_STREQ(record.eventHubToken, "firstsecondfourth");  // a missing third part does not stop the others
    PropertyList* list = nullptr;
    PropertyList_Create(&list);
    LaunchFields_AddStoreProperties(&record, &list);  // already read: the record stands
    // Shows the fields that the earlier store test finds absent, now that they have values.
    // CorrelationId arrives as "transactionId", and the launcher "PX" gives "Web".
    EXPECT_EQ(ListPairs(list), (Pairs{{"store_url", ""},
                                      {"store_id", ""},
                                      {"store_username", ""},
                                      {"launchSource", "Web"},
                                      {"eventhub_endpoint", "sb://hub"},
                                      {"eventhub_token", "firstsecondfourth"},
                                      {"eventhub_token_expiry", "99"},
                                      {"customer_id", "cust"},
                                      {"transactionId", "corr"}}));
    PropertyList_Free(&list);
}
