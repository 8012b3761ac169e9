// The platform-service sink and the one-shot sender. An event reaches the sink only with the sink's metadata,
// which carries a sampling rate; a required property without text refuses the event. The sink keeps no mutable
// state; the shared analytics client it uses is not guarded (see VlmAnalytics.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Telemetry/AnalyticsLibrary.h"
#include "Telemetry/Event.h"
#include "Telemetry/TelemetryIdentity.h"

namespace Telemetry::VOQ {

struct Metadata {
    std::uint32_t eventClass = 0;
    std::uint32_t samplingRate = 0;  // keep one event in this many; 0 and 1 keep all
};

class MissingRequiredPropertyException : public std::exception {
public:
    explicit MissingRequiredPropertyException(std::string propertyName) : propertyName_(std::move(propertyName)) {}
    const char* what() const noexcept override;

private:
    mutable std::string message_;
    std::string propertyName_;
};

// The seconds the sampling draw is seeded with; tests replace it.
using SecondsNow = std::time_t (*)();
void SetSamplingClock(SecondsNow now);  // null restores the real clock

struct PropertyPairs {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::string label;
};

class Sink : public Telemetry::Sink {
public:
    explicit Sink(const TelemetryIdentity& identity) : identity_(identity) {}
    bool Send(const Event& event, const Properties& properties) override;
    std::string GetName() override { return "VOQSink"; }
    EventCodes GetSupportedEvents() override { return {6, 7, 8}; }

    bool Upload(const Event& event, const Properties& properties, bool force);
    std::optional<Metadata> GetMetadata(const Event& event);
    // Throws MissingRequiredPropertyException for a property whose flags are exactly 1 and whose text is empty.
    static PropertyPairs BuildPropertyPairs(const Properties& properties);

private:
    TelemetryIdentity identity_;
};

}  // namespace Telemetry::VOQ

// One event "category.event" with `count` (key, value) pairs to the platform service; false for null arguments,
// no pairs, a null key or value, or when the library did not take it.
bool SendTelemetryEvent(const char* category, const char* event, const AnalyticsPair* pairs, std::uint32_t count);
