// The vocabulary of telemetry: the event a context hands to a sink, the named properties beside it, the sink that
// delivers events somewhere and the logger that reports what became of them. Events and properties are values
// owned by one thread at a time; sinks and loggers are shared (std::shared_ptr) and may be entered from the tracer
// thread and any sending thread at once, so a sink that keeps state guards it itself.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "Telemetry/Sample.h"

namespace Telemetry {

// The five event types. Every event the system builds is of the first; the others carry a text.
struct PlainEvent {};
struct TextEventA {
    std::string text;
};
struct TextEventB {
    std::string text;
};
struct MarkerEvent {};
struct TextEventC {
    std::string text;
};
using EventType = std::variant<PlainEvent, TextEventA, TextEventB, MarkerEvent, TextEventC>;

// Either an event type or a numeric event id.
using EventKind = std::variant<EventType, std::uint64_t>;

using EventCode = std::uint32_t;
using EventCodes = std::unordered_set<EventCode>;

// Codes that an event or its properties require of a sink.
inline constexpr EventCode kCodeNumericId = 0;
inline constexpr EventCode kCodeTextEventA = 2;
inline constexpr EventCode kCodeTextEventB = 3;
inline constexpr EventCode kCodeMarkerEvent = 4;
inline constexpr EventCode kCodeTextEventC = 5;
inline constexpr EventCode kCodeFlaggedProperty = 6;

struct Event {
    std::string domain;
    std::string name;
    EventKind kind;
    std::uint32_t option = 0;
    std::unordered_map<std::string, std::any> sinkMetadata;
};

// A text, a text computed each time it is needed, or a sampled aggregate.
using DeferredText = std::function<std::string()>;
using PropertyValue = std::variant<std::string, DeferredText, Sample::SampleHandle>;

// Bit 0 of a property's flags: the property must have a text.
inline constexpr std::uint32_t kPropertyRequired = 1;

struct Property {
    std::string name;
    PropertyValue value;
    std::uint32_t flags = 0;
};
using Properties = std::vector<Property>;

// The text of a value. Throws std::bad_function_call for an empty callable, std::bad_variant_access for a
// valueless variant.
std::string ValueText(const PropertyValue& value);

// The code an event's kind requires (none for the plain type), and whether a sink offering `codes` takes the event
// and its properties.
bool KindSupported(const EventKind& kind, const EventCodes& codes);
bool IsSupported(const Event& event, const Properties& properties, const EventCodes& codes);

class Sink {
public:
    virtual ~Sink() = default;
    // True when the sink accepted the event, also when its own rules dropped it; false when delivery failed.
    virtual bool Send(const Event& event, const Properties& properties) = 0;
    virtual std::string GetName() = 0;
    virtual EventCodes GetSupportedEvents();
};

std::shared_ptr<Sink> MakeNullSink();

// Which events a logger reports.
struct FilterNone {};
struct FilterDomain {
    std::string domain;
    bool includeProperties = false;
};
struct FilterDomainName {
    std::string domain;
    std::string name;
    bool includeProperties = false;
};
struct FilterAll {
    bool includeProperties = false;
};
using LogFilter = std::variant<FilterNone, FilterDomain, FilterDomainName, FilterAll>;

class Logger {
public:
    explicit Logger(LogFilter filter) : filter_(std::move(filter)) {}
    virtual void LogError(std::string_view text) = 0;
    virtual void LogInfo(std::string_view text) = 0;
    virtual ~Logger() = default;

    bool ShouldLog(const Event& event) const;
    bool ShouldLogProperties(const Event& event) const;
    void LogEventHandled(const Event& event, std::string_view handler,
                         const std::vector<std::pair<std::string, std::string>>& lines);

private:
    LogFilter filter_;
};

class NullLogger : public Logger {
public:
    NullLogger() : Logger(FilterNone{}) {}
    void LogError(std::string_view) override {}
    void LogInfo(std::string_view) override {}
};

std::shared_ptr<Logger> MakeNullLogger();

// The heartbeat events of the tracer.
inline constexpr std::string_view kTracerDomain = "ZNT_TRACER";
inline constexpr std::string_view kTracerName = "TRACER_MSG";
bool IsTracerEvent(const Event& event);

}  // namespace Telemetry
