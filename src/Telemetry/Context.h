// A telemetry context: one domain, context-wide properties added under every event, one sink and one logger, and
// optionally a tracer. Any thread may send or set properties; `propertiesLock` guards the property list only and
// is never held while a sink or logger runs (except that a deferred value's callable runs under it in
// GetProperty). The domain is unguarded: SetDomain must not overlap a send.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Telemetry/Event.h"

struct PropertyList;

namespace Telemetry {

// The steady clock that the tracer reads; tests replace it.
using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyNow = SteadyTime (*)();
void SetTracerClock(SteadyNow now);  // null restores the real clock
SteadyTime TracerNow();

class Tracer;

// Waits between two tracer events; tests replace it. The real wait sleeps until the deadline of the real steady
// clock, and ends early once the tracer is stopped.
using TracerWait = void (*)(Tracer& tracer, SteadyTime deadline);
void SetTracerWait(TracerWait wait);  // null restores the real wait

class Tracer {
public:
    Tracer(std::optional<SteadyTime> endTime, Properties properties, std::shared_ptr<Sink> sink,
           std::shared_ptr<Logger> logger);

    void Stop();
    bool IsActive() const;
    // Sleeps until `deadline` (in waits of at most a day) or until Stop.
    void WaitUntil(SteadyTime deadline);

    const Properties& GetProperties() const { return properties_; }
    const std::shared_ptr<Sink>& GetSink() const { return sink_; }
    const std::shared_ptr<Logger>& GetLogger() const { return logger_; }

private:
    std::optional<SteadyTime> endTime_;
    Properties properties_;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<Logger> logger_;
    std::atomic<bool> stopped_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
};

// One heartbeat event through the tracer's sink, when it is still active.
void SendTracerEvent(const std::shared_ptr<Tracer>& tracer);
// The tracer thread: an event at once, then one each period until the tracer is inactive.
void TracerLoop(const std::shared_ptr<Tracer>& tracer, std::uint32_t periodMinutes);

class Context {
public:
    Context(std::string domain, std::shared_ptr<Sink> sink, std::shared_ptr<Logger> logger);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The standard chain: the analytics sink, with the local debug file beside it when asked, wrapped in a logged
    // sink. `logger` reaches only those sinks; the context itself gets a null logger.
    static std::unique_ptr<Context> Create(const std::string& domain, bool localDebugFile,
                                           std::shared_ptr<Logger> logger);

    void SetDomain(const std::string& domain);
    void SetProperty(const std::string& name, PropertyValue value, std::uint32_t flags);
    std::optional<Properties> GetProperties() const;
    std::optional<std::string> GetProperty(const std::string& name) const;

    bool Send(const Event& event, const Properties& properties);
    bool SendEvent(std::string name, const Properties& properties, EventKind kind, std::uint32_t option);
    bool SendEvent(std::string name, const Properties& properties, std::uint32_t option);
    bool SendEvent(std::string name, const Properties& properties, EventType type);
    // False, sending nothing, for a null list or one without pairs.
    bool SendEvent(std::string name, const PropertyList* list);

    static bool Deliver(const std::shared_ptr<Sink>& sink, const Event& event, const std::shared_ptr<Logger>& logger,
                        const Properties& properties);

    // Periods of 0 are refused with std::invalid_argument; a started tracer is detached and runs until stopped or
    // past its end time. Starting a second tracer stops the first.
    void StartTracer(std::uint32_t periodMinutes, std::optional<std::int32_t> durationMinutes,
                     const Properties& properties);
    void StopTracer();

private:
    std::string domain_;
    Properties properties_;
    mutable std::mutex propertiesLock;
    std::shared_ptr<Logger> logger_;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<Tracer> tracer_;
};

}  // namespace Telemetry
