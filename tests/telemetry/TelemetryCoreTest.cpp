/*
 * Tests the core of telemetry: loggers and their filters, the context that merges properties and
 * passes events to sinks, the debug file, the periodic tracer and the sampling rings.
 * RecordingLogger and RecordingSink keep what reaches them, so a test sends through a context or
 * sink chain and then compares the recorded events, property texts and log lines. Tests that
 * depend on time replace the tracer's clock and wait with global hooks and run its loop on their
 * own thread. One tracer test uses the real thread and must wait for it to let go before it reads
 * the results.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "runtime/CodePage.h"
#include "Telemetry/Context.h"
#include "Telemetry/PropertyList.h"
#include "Telemetry/Sinks.h"

using namespace Telemetry;

namespace {

// Selects no ordinary events by default. The two lists have no lock, so read them once no other
// thread logs any more.
class RecordingLogger : public Logger {
public:
    explicit RecordingLogger(LogFilter filter = FilterNone{}) : Logger(std::move(filter)) {}
    void LogError(std::string_view text) override { errors.emplace_back(text); }
    void LogInfo(std::string_view text) override { infos.emplace_back(text); }
    std::vector<std::string> errors;
    std::vector<std::string> infos;
};

// Keeps what it receives; answers `answer`; can wait for a number of events.
class RecordingSink : public Sink {
public:
    // By default it accepts events and names no supported codes; tests pass false to provoke a
    // refusal.
    explicit RecordingSink(bool answer = true, EventCodes codes = {}) : answer_(answer), codes_(std::move(codes)) {}
    // Events and property lists are stored in step, so the same index in both vectors belongs to
    // one event. The event is kept even when the answer is false.
    bool Send(const Event& event, const Properties& properties) override {
        const std::lock_guard lock(lock_);
        events.push_back(event);
        lists.push_back(properties);
        arrived_.notify_all();
        return answer_;
    }
    std::string GetName() override { return "Recording"; }
    EventCodes GetSupportedEvents() override { return codes_; }
    // The predicate is checked before waiting, so an event that came earlier is not missed. The
    // time limit turns a missing event into a failed test instead of a hang.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(lock_);
        return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= count; });
    }
    std::size_t Count() {
        const std::lock_guard lock(lock_);
        return events.size();
    }
    // Public and read without the lock, which is sound only while no other thread is sending; use
    // Count or WaitFor otherwise.
    std::vector<Event> events;
    std::vector<Properties> lists;

private:
    bool answer_;
    EventCodes codes_;
    std::mutex lock_;
    std::condition_variable arrived_;
};

// Turns values into text through ValueText, so deferred and sampled values can be compared like
// plain strings.
std::vector<std::pair<std::string, std::string>> Texts(const Properties& properties) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const Property& property : properties) texts.emplace_back(property.name, ValueText(property.value));
    return texts;
}

// Sets domain and name alone; kind and option keep their defaults.
Event Named(std::string domain, std::string name) {
    Event event;
    event.domain = std::move(domain);
    event.name = std::move(name);
    return event;
}

}  // namespace

TEST(TelemetryLogger, FiltersSelectByDomainAndName) {
    struct Case {
        LogFilter filter;
        Event event;
        bool selected;
    };
    // FilterNone still lets the tracer's own event through, and domains are compared with case.
    // The flag in the filters concerns the listing of properties, not the selection.
    const Case cases[] = {
        {FilterNone{}, Named("Session", "Termination"), false},
        {FilterNone{}, Named("ZNT_TRACER", "TRACER_MSG"), true},
        {FilterDomain{"Session", false}, Named("Session", "Anything"), true},
        {FilterDomain{"Session", false}, Named("session", "Anything"), false},
        {FilterDomainName{"Session", "Termination", false}, Named("Session", "Start"), false},
        {FilterDomainName{"Session", "Termination", false}, Named("Session", "Termination"), true},
        {FilterAll{false}, Named("", ""), true},
    };
    for (const Case& c : cases) {
        RecordingLogger logger(c.filter);
        EXPECT_EQ(logger.ShouldLog(c.event), c.selected) << c.event.domain << "/" << c.event.name;
    }
}

TEST(TelemetryLogger, HandledTextListsLinesOnlyWhenPropertiesAreIncluded) {
    // The flag of FilterAll adds one line for each property. With an empty list the colon is left
    // out too.
    RecordingLogger all(FilterAll{true});
    all.LogEventHandled(Named("D", "N"), "H", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    all.LogEventHandled(Named("D", "N"), "H", {});
    RecordingLogger without(FilterAll{false});
    without.LogEventHandled(Named("D", "N"), "H", {{"a", "1"}});
    RecordingLogger none;
    none.LogEventHandled(Named("D", "N"), "H", {{"a", "1"}});
    // The tracer event is logged even by FilterNone, and with its properties, so `none` ends up
    // with one line from two calls.
    none.LogEventHandled(Named("ZNT_TRACER", "TRACER_MSG"), "H", {{"a", "1"}});

    EXPECT_EQ(all.infos, (std::vector<std::string>{"Telemetry event D/N has been handled by H:\n\ta: 1\n\tb: 2\n\tc: 3",
                                                   "Telemetry event D/N has been handled by H"}));
    EXPECT_EQ(without.infos, std::vector<std::string>{"Telemetry event D/N has been handled by H"});
    EXPECT_EQ(none.infos,
              std::vector<std::string>{"Telemetry event ZNT_TRACER/TRACER_MSG has been handled by H:\n\ta: 1"});
}

// A sink declares what it can take as a set of codes. An event without a kind and without flagged
// properties needs none of them.
TEST(TelemetrySupport, KindsAndFlaggedPropertiesNeedTheirCodes) {
    Event plain;
    Event numbered;
    numbered.kind = std::uint64_t{77};
    Event typed;
    typed.kind = EventType{TextEventB{"x"}};
    const Properties flagged{{"p", std::string("v"), 1}};
    EXPECT_TRUE(IsSupported(plain, {{"p", std::string("v"), 0}}, {}));
    // A numeric kind asks for code 0, so a sink that offers 6 alone does not support it.
    EXPECT_FALSE(IsSupported(numbered, {}, {6}));
    EXPECT_TRUE(IsSupported(numbered, {}, {0}));
    // Each typed event has its own code: TextEventB asks for 3, and 2 is not enough.
    EXPECT_FALSE(IsSupported(typed, {}, {2}));
    EXPECT_TRUE(IsSupported(typed, {}, {3}));
    // A property with flags asks for code 6 even if the event itself is plain.
    EXPECT_FALSE(IsSupported(plain, flagged, {}));
    EXPECT_TRUE(IsSupported(plain, flagged, {6}));

    const std::shared_ptr<Sink> null = MakeNullSink();
    // The null sink accepts an event although it lists no supported codes; the check is separate
    // from sending.
    EXPECT_TRUE(null->Send(numbered, flagged));
    EXPECT_EQ(null->GetName(), "");
    EXPECT_TRUE(null->GetSupportedEvents().empty());
}

TEST(TelemetryContext, MergesContextPropertiesUnderTheSendersInOrder) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = std::make_shared<RecordingLogger>();
    Context context("Session", sink, logger);
    // A context without properties answers with no value rather than an empty list.
    EXPECT_FALSE(context.GetProperties().has_value());
    context.SetProperty("a", std::string("1"), 0);
    context.SetProperty("b", std::string("2"), 0);
    context.SetProperty("a", std::string("3"), 0);  // keeps its place
    int calls = 0;
    // The counter reveals how often the text is computed: "1" in the first event and "2" in the
    // second mean that it is not computed once and then kept.
    context.SetProperty("c", DeferredText([&] { return std::to_string(++calls); }), 0);

    ASSERT_TRUE(context.SendEvent("E", {}, 0u));
    // The sender's "b" overrides the context's value at the context's position, new names go to
    // the end, and of the two "d" entries the later one counts.
    ASSERT_TRUE(context.SendEvent(
        "E", {{"b", std::string("x"), 0}, {"d", std::string("y"), 0}, {"d", std::string("z"), 0}}, 0u));
    ASSERT_EQ(sink->lists.size(), 2u);
    using Texts_ = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Texts(sink->lists[0]), (Texts_{{"a", "3"}, {"b", "2"}, {"c", "1"}}));
    EXPECT_EQ(Texts(sink->lists[1]), (Texts_{{"a", "3"}, {"b", "x"}, {"c", "2"}, {"d", "z"}}));
    // The override applied to that one event; the context itself still holds "2".
    EXPECT_EQ(context.GetProperty("b"), "2");
    EXPECT_FALSE(context.GetProperty("missing").has_value());
    EXPECT_EQ(sink->events[0].domain, "Session");
    EXPECT_TRUE(logger->errors.empty());

    context.SetDomain("Other");
    context.SendEvent("F", {}, EventType{PlainEvent{}});
    EXPECT_EQ(sink->events.back().domain, "Other");
}

TEST(TelemetryContext, WarnsOfUnsupportedEventsAndReportsRefusals) {
    auto sink = std::make_shared<RecordingSink>(false, EventCodes{6});
    auto logger = std::make_shared<RecordingLogger>();
    Context context("D", sink, logger);
    // The numeric kind needs code 0, but the sink offers only 6. That produces a warning and does
    // not hold the event back; the second error line comes from the sink's own refusal.
    EXPECT_FALSE(context.SendEvent("N", {}, EventKind{std::uint64_t{5}}, 0));
    EXPECT_EQ(sink->Count(), 1u);  // delivered all the same
    EXPECT_EQ(logger->errors, (std::vector<std::string>{"Sink Recording does not support D/N",
                                                        "Could not send telemetry event to sink"}));

    PropertyList* empty = nullptr;
    ASSERT_EQ(PropertyList_Create(&empty), 1);
    // An empty or null list is refused before the sink is reached, so the count stays at one. Once
    // the list has a pair, it is delivered.
    EXPECT_FALSE(context.SendEvent("N", empty));
    EXPECT_FALSE(context.SendEvent("N", static_cast<const PropertyList*>(nullptr)));
    EXPECT_EQ(sink->Count(), 1u);
    PropertyList_Add(&empty, "k", "v");
    context.SendEvent("N", empty);
    EXPECT_EQ(Texts(sink->lists.back()), (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
    PropertyList_Free(&empty);
}

TEST(TelemetrySinks, CompositeAndLoggedSinksReportWhatBecameOfAnEvent) {
    auto yes = std::make_shared<RecordingSink>(true, EventCodes{6});
    auto no = std::make_shared<RecordingSink>(false, EventCodes{6, 7, 8});
    // The refusing sink stands in the middle to show that delivery goes on after it: `yes` is
    // listed twice and receives two events. One refusal is enough to make the result false.
    CompositeSink composite({yes, no, yes});
    EXPECT_FALSE(composite.Send(Event{}, {}));
    EXPECT_EQ(yes->Count(), 2u);
    EXPECT_EQ(no->Count(), 1u);
    // The codes of the parts are united without repeats.
    EXPECT_EQ(composite.GetSupportedEvents(), (EventCodes{6, 7, 8}));
    // With no parts there is nobody to refuse, so the answer is true.
    EXPECT_TRUE(CompositeSink({}).Send(Event{}, {}));

    auto logger = std::make_shared<RecordingLogger>();
    // The wrapper passes the inner sink's supported codes and answer through and adds log lines:
    // one on receipt, and an error if the sink refuses.
    LoggedSink logged(logger, std::make_shared<VlmAnalyticsSink>());
    EXPECT_EQ(logged.GetName(), "Logging-Wrapped Sink (VlmAnalyticsSink)");
    EXPECT_TRUE(logged.GetSupportedEvents().empty());
    EXPECT_FALSE(logged.Send(Event{}, {{"a", std::string("1"), 0}}));  // no analytics library is loaded
    EXPECT_EQ(logger->infos, std::vector<std::string>{"VlmAnalyticsSink has received an event"});
    EXPECT_EQ(logger->errors, std::vector<std::string>{"VlmAnalyticsSink was not able to accept the telemetry event"});
}

namespace {

// Removes what an earlier run left behind, because the debug file is appended to and the tests
// compare its exact bytes. It asks Windows for the temporary folder, so call it before that folder
// is redirected.
std::filesystem::path FreshTemporaryFolder(const std::filesystem::path& name) {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    std::filesystem::path folder = std::filesystem::path(base) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Binary mode keeps "\r\n" as two characters, which the expected texts spell out. A file that
// cannot be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Points the temporary folder of this process at `folder` for the life of the object.
class TemporaryFolderOverride {
public:
    // GetTempPathW looks at TMP before other variables, so changing it is enough to redirect the
    // folder for this process.
    explicit TemporaryFolderOverride(const std::filesystem::path& folder) {
        GetEnvironmentVariableW(L"TMP", saved_, MAX_PATH);
        SetEnvironmentVariableW(L"TMP", (folder.wstring() + L"\\").c_str());
    }
    // An empty saved text means that TMP was not set; passing null then removes the variable
    // again.
    ~TemporaryFolderOverride() { SetEnvironmentVariableW(L"TMP", saved_[0] ? saved_ : nullptr); }
    // Two objects holding the same saved value would restore it twice, the first time too early.
    TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
    TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

private:
    wchar_t saved_[MAX_PATH] = {};
};

}  // namespace

TEST(TelemetryDebugFile, ContextWithTheDebugFileWritesEachEventAsLines) {
    // A folder name outside ASCII, which the ANSI code page holds.
    const std::filesystem::path folder = FreshTemporaryFolder(L"qdqel-telemetry-d\u00E9bogage");
    // Must follow the creation of the folder and outlive the context, since the debug file path is
    // derived from the redirected folder.
    const TemporaryFolderOverride temporary(folder);
    const std::string path = GetLocalDebugFilePath();
    // The temporary path ends in a backslash and the file name is joined with a slash, so both
    // separators appear. Windows accepts either.
    EXPECT_EQ(path, Cp_ToMultiByteString(CP_ACP, folder.wstring()) + "\\/QELTelemetryDebug.txt");

    auto logger = std::make_shared<RecordingLogger>();
    std::unique_ptr<Context> context = Context::Create("Session", true, logger);
    context->SetProperty("connectionType", std::string("TCP"), 0);
    // The analytics library is absent, so the chain answers false, but the file still takes the event. The
    // analytics sink drops an event whose required property is empty, which counts as accepted.
    EXPECT_FALSE(context->SendEvent("Termination", {{"gatewayFQDN", std::string(), 0}}, 0u));
    EXPECT_TRUE(context->SendEvent("Termination", {{"gatewayFQDN", std::string(), 1}}, 0u));
    // Context properties come before the sender's. The second event is preceded by the line about
    // omission because its required property is empty, yet it is still written out in full, behind
    // the first.
    EXPECT_EQ(ReadBytes(folder / "QELTelemetryDebug.txt"),
              "Session\r\nTermination\r\nconnectionType TCP\r\ngatewayFQDN \r\n"
              "This event shall be omitted---\r\nSession\r\nTermination\r\nconnectionType TCP\r\ngatewayFQDN \r\n");
    EXPECT_EQ(logger->infos.front(), "LocalFileSink: Writing debug to: " + path);
}

TEST(TelemetryDebugFile, UnopenableFileLosesTheEventAndSaysSo) {
    auto logger = std::make_shared<RecordingLogger>();
    // The fresh folder exists but its subfolder "missing" does not, and the sink does not create
    // folders. Building the sink succeeds; the failure appears when an event is sent.
    const std::string path = FreshTemporaryFolder("qdqel-telemetry-nofile").string() + "\\missing\\x.txt";
    LocalFileSink sink(logger, path);
    EXPECT_FALSE(sink.Send(Event{}, {}));
    EXPECT_EQ(logger->errors, std::vector<std::string>{"LocalFileSink: Error in opening file: " + path});
}

TEST(TelemetryTracer, HeartbeatsGoToTheDebugFileAndStopPromptly) {
    const std::filesystem::path folder = FreshTemporaryFolder("qdqel-telemetry-tracer");
    const std::string path = (folder / "trace.txt").string();
    auto signal = std::make_shared<RecordingSink>();
    auto logger = std::make_shared<RecordingLogger>();
    // The file sink comes before the signalling one, so once the signal arrives the heartbeat is
    // already in the file.
    auto chain = std::make_shared<CompositeSink>(
        std::vector<std::shared_ptr<Sink>>{std::make_shared<LocalFileSink>(logger, path), signal});
    {
        Context context("Session", chain, logger);
        // The tracer sends the properties given to StartTracer, not those of the context; the file
        // below has "beat" alone.
        context.SetProperty("context", std::string("never sent"), 0);
        // The first heartbeat goes out at once and the next is an hour away, so exactly one is
        // expected. Without an end time only StopTracer ends it.
        context.StartTracer(60, std::nullopt, {{"beat", std::string("1"), 0}});
        ASSERT_TRUE(signal->WaitFor(1));
        context.StopTracer();
    }
    // The thread holds the chain while it runs; it lets go once it has noticed the stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (chain.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The context is gone by now, so a count of one means that the thread has released the chain
    // as well. Only then are the file and the log lines read.
    EXPECT_EQ(chain.use_count(), 1);
    EXPECT_EQ(signal->Count(), 1u);
    EXPECT_EQ(ReadBytes(path), "ZNT_TRACER\r\nTRACER_MSG\r\nbeat 1\r\n");
    EXPECT_EQ(logger->infos.back(), "Telemetry event ZNT_TRACER/TRACER_MSG has been handled by Telemetry::Context");
}

namespace {

// A steady clock that moves one nanosecond each time it is read, and a wait that jumps it to the deadline.
std::atomic<std::int64_t> g_fakeNanoseconds{0};
// Moving on with each reading makes two readings differ, so a time taken earlier is strictly in
// the past at the next look.
SteadyTime FakeNow() { return SteadyTime(std::chrono::nanoseconds(++g_fakeNanoseconds)); }
void FakeWait(Tracer&, SteadyTime deadline) { g_fakeNanoseconds = deadline.time_since_epoch().count(); }

// Both hooks are global, so they are cleared after each test; otherwise a later tracer would run
// on the fake time.
class FakeTracerClock : public ::testing::Test {
protected:
    void SetUp() override {
        g_fakeNanoseconds = 1'000'000;
        SetTracerClock(&FakeNow);
        SetTracerWait(&FakeWait);
    }
    void TearDown() override {
        SetTracerClock(nullptr);
        SetTracerWait(nullptr);
    }
};

}  // namespace

TEST_F(FakeTracerClock, SendsEachPeriodUntilTheEndTime) {
    auto sink = std::make_shared<RecordingSink>();
    // Run the loop on this thread, as the tracer thread would.
    auto tracer = std::make_shared<Tracer>(TracerNow() + std::chrono::minutes(3),
                                           Properties{{"p", std::string("v"), 0}}, sink, MakeNullLogger());
    TracerLoop(tracer, 1);
    ASSERT_EQ(sink->Count(), 3u);
    EXPECT_EQ(Texts(sink->lists[2]), (std::vector<std::pair<std::string, std::string>>{{"p", "v"}}));
    EXPECT_TRUE(IsTracerEvent(sink->events[0]));

    // The end time is the current reading, and the loop's next reading is already later, so
    // nothing is sent.
    auto expired = std::make_shared<Tracer>(TracerNow(), Properties{}, sink, MakeNullLogger());
    TracerLoop(expired, 1);
    EXPECT_EQ(sink->Count(), 3u);
}

// The longest period lies beyond the clock's nanoseconds: its deadline is held at the clock's end, not wrapped.
SteadyTime g_deadline{};
// Notes the deadline and then stops the tracer, so the loop ends after one event instead of
// running on.
void StopAtFirstWait(Tracer& tracer, SteadyTime deadline) {
    g_deadline = deadline;
    tracer.Stop();
}

TEST_F(FakeTracerClock, TheLongestPeriodWaitsUntilTheClocksEnd) {
    // Replaces the wait that SetUp installed; TearDown clears this one just the same.
    SetTracerWait(&StopAtFirstWait);
    auto sink = std::make_shared<RecordingSink>();
    auto tracer = std::make_shared<Tracer>(std::nullopt, Properties{}, sink, MakeNullLogger());
    // The period is 2^31 - 1 minutes, roughly 4,000 years, while 64-bit nanoseconds reach about
    // 292 years. A wrapped sum would lie in the past and the tracer would send without pause.
    TracerLoop(tracer, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
    EXPECT_EQ(sink->Count(), 1u);
    EXPECT_EQ(g_deadline, SteadyTime::max());
}

TEST(TelemetryTracer, RefusesAPeriodOfZero) {
    Context context("D", std::make_shared<RecordingSink>(), MakeNullLogger());
    // The exception reaches the caller of StartTracer directly.
    EXPECT_THROW(context.StartTracer(0, 1, {}), std::invalid_argument);
}

TEST(TelemetrySample, RingsKeepTheWindowAndReduceIt) {
    std::uint64_t next = 0;
    auto info = Sample::MakeAggregationInfo(
        30, [&] { return next; }, Sample::Mean, nullptr);
    // The first aggregator creates the shared buffer: 5 minutes of one sample every 30 seconds
    // make 10 slots.
    Sample::AggregatorImpl five(info, 5);
    ASSERT_TRUE(info->buffer);
    EXPECT_EQ(info->buffer->Capacity(), 10u);
    for (std::uint64_t i = 1; i <= 11; ++i) {
        next = i * 10;
        five.TakeSample();
    }
    // The eleventh sample replaced the first: 110 + 20 + ... + 100 = 650.
    EXPECT_EQ(five.GetValueText(), "65");
    // A 60-minute window would need 120 slots, but the buffer already exists and is kept with its
    // samples.
    Sample::AggregatorImpl other(info, 60);  // the first window stands
    EXPECT_EQ(info->buffer->Capacity(), 10u);

    auto ring = std::make_shared<Sample::Ring>(4);
    EXPECT_EQ(Sample::Mean(ring), 0u);
    ring->Push(10);
    ring->Push(20);
    // The mean divides by the capacity, not by the number of pushes: (10 + 20 + 0 + 0) / 4 is 7.5,
    // cut to 7.
    EXPECT_EQ(Sample::Mean(ring), 7u);
    auto extremes = std::make_shared<Sample::Ring>(2);
    extremes->Push(0);
    // The comparison must be unsigned; read as a signed number this value would be -1 and lose to
    // 0.
    extremes->Push(UINT64_MAX);
    EXPECT_EQ(Sample::Max(extremes), UINT64_MAX);

    Sample::SampleHandle handle{info, nullptr};
    // A handle without an aggregator has no text. GetAggregator attaches one to the buffer filled
    // above, so the mean of 65 is there at once.
    EXPECT_EQ(ValueText(PropertyValue(handle)), "");
    handle.GetAggregator(5);
    EXPECT_EQ(ValueText(PropertyValue(handle)), "65");
}

TEST(TelemetrySample, RefusesWindowsWithoutSlots) {
    auto zeroPeriod = Sample::MakeAggregationInfo(
        0, [] { return 1u; }, Sample::Mean, nullptr);
    // A period of zero would be a division by zero when the slots are counted, so it is refused.
    EXPECT_THROW(Sample::AggregatorImpl(zeroPeriod, 5), std::invalid_argument);
    auto shortWindow = Sample::MakeAggregationInfo(
        120, [] { return 1u; }, Sample::Mean, nullptr);
    // One minute holds no full period of 120 seconds: 60 / 120 gives 0 slots. The refusal comes
    // before a buffer is stored.
    EXPECT_THROW(Sample::AggregatorImpl(shortWindow, 1), std::invalid_argument);
    EXPECT_FALSE(shortWindow->buffer);
}

TEST(TelemetrySample, ConcurrentWritersLoseNoSample) {
    constexpr int kWriters = 8;
    constexpr int kEach = 2000;
    // There are as many slots as pushes, 8 x 2000 = 16000, so no sample overwrites another and a
    // lost one leaves a zero behind.
    auto ring = std::make_shared<Sample::Ring>(kWriters * kEach);
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&ring, w] {
            // The value is never 0, which keeps a written slot apart from an untouched one.
            for (int i = 0; i < kEach; ++i) ring->Push(static_cast<std::uint64_t>(w) + 1);
        });
    }
    // The snapshot is complete only after every writer has finished.
    for (std::thread& writer : writers) writer.join();
    std::uint64_t sum = 0;
    std::size_t zeros = 0;
    for (const std::uint64_t value : ring->Snapshot()) {
        sum += value;
        zeros += value == 0;
    }
    EXPECT_EQ(zeros, 0u);
    // Writers push 1 to 8, 2000 times each: 2000 x 36 = 72000. The sum also catches a sample
    // stored twice in place of another.
    EXPECT_EQ(sum, std::uint64_t{kEach} * (kWriters * (kWriters + 1) / 2));
}
