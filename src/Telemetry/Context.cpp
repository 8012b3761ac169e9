#include "Telemetry/Context.h"

#include <limits>
#include <stdexcept>
#include <thread>

#include "Telemetry/PropertyList.h"
#include "Telemetry/Sinks.h"

namespace Telemetry {
namespace {

SteadyTime RealNow() { return std::chrono::steady_clock::now(); }
void RealWait(Tracer& tracer, SteadyTime deadline) { tracer.WaitUntil(deadline); }

std::atomic<SteadyNow> g_tracerClock{&RealNow};
std::atomic<TracerWait> g_tracerWait{&RealWait};

constexpr std::chrono::nanoseconds kMinute{60'000'000'000};

// `start` plus a number of minutes, held at the ends of the clock's range: the longest periods and durations
// (2^31 minutes) lie beyond what signed 64-bit nanoseconds can count.
SteadyTime MinutesFrom(SteadyTime start, std::int64_t minutes) {
    const std::int64_t now = start.time_since_epoch().count();
    const std::int64_t perMinute = kMinute.count();
    constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
    if (minutes > kLatest / perMinute || (minutes > 0 && now > kLatest - minutes * perMinute)) return SteadyTime::max();
    if (minutes < kEarliest / perMinute || (minutes < 0 && now < kEarliest - minutes * perMinute)) {
        return SteadyTime::min();
    }
    return start + kMinute * minutes;
}

// Places each sender property over the snapshot: an existing name takes the sender's value and flags in place.
void Overlay(Properties& merged, const Properties& sender) {
    for (const Property& property : sender) {
        bool found = false;
        for (Property& existing : merged) {
            if (existing.name == property.name) {
                existing.value = property.value;
                existing.flags = property.flags;
                found = true;
                break;
            }
        }
        if (!found) merged.push_back(property);
    }
}

}  // namespace

void SetTracerClock(SteadyNow now) { g_tracerClock = now ? now : &RealNow; }
SteadyTime TracerNow() { return g_tracerClock.load()(); }
void SetTracerWait(TracerWait wait) { g_tracerWait = wait ? wait : &RealWait; }

Tracer::Tracer(std::optional<SteadyTime> endTime, Properties properties, std::shared_ptr<Sink> sink,
               std::shared_ptr<Logger> logger)
    : endTime_(endTime), properties_(std::move(properties)), sink_(std::move(sink)), logger_(std::move(logger)) {}

void Tracer::Stop() {
    {
        const std::lock_guard lock(wakeLock_);
        stopped_.exchange(true);
    }
    wake_.notify_all();
}

bool Tracer::IsActive() const {
    if (stopped_) return false;
    if (!endTime_) return true;
    return TracerNow() <= *endTime_;
}

void Tracer::WaitUntil(SteadyTime deadline) {
    constexpr auto kLongestWait = std::chrono::hours(24);
    std::unique_lock lock(wakeLock_);
    while (!stopped_) {
        const SteadyTime now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        const auto step = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<std::chrono::nanoseconds>(deadline - now, kLongestWait));
        wake_.wait_for(lock, step);
    }
}

void SendTracerEvent(const std::shared_ptr<Tracer>& tracer) {
    if (!tracer->IsActive()) return;
    Event event;
    event.domain = kTracerDomain;
    event.name = kTracerName;
    Context::Deliver(tracer->GetSink(), event, tracer->GetLogger(), tracer->GetProperties());
}

void TracerLoop(const std::shared_ptr<Tracer>& tracer, std::uint32_t periodMinutes) {
    // Nothing may leave the thread: a sink that throws ends this tracer.
    try {
        while (tracer->IsActive()) {
            SendTracerEvent(tracer);
            const SteadyTime deadline = MinutesFrom(TracerNow(), periodMinutes);
            g_tracerWait.load()(*tracer, deadline);
        }
    } catch (...) {
        tracer->Stop();
    }
}

Context::Context(std::string domain, std::shared_ptr<Sink> sink, std::shared_ptr<Logger> logger)
    : domain_(std::move(domain)), logger_(std::move(logger)), sink_(std::move(sink)) {}

Context::~Context() {
    // A running tracer keeps its own references and runs on until its end time.
    tracer_.reset();
    sink_.reset();
    logger_.reset();
}

std::unique_ptr<Context> Context::Create(const std::string& domain, bool localDebugFile,
                                         std::shared_ptr<Logger> logger) {
    std::shared_ptr<Sink> sink = std::make_shared<VlmAnalyticsSink>();
    if (localDebugFile) {
        sink = std::make_shared<CompositeSink>(
            std::vector<std::shared_ptr<Sink>>{sink, std::make_shared<LocalFileSink>(logger, GetLocalDebugFilePath())});
    }
    sink = std::make_shared<LoggedSink>(std::move(logger), sink);
    return std::make_unique<Context>(domain, sink, MakeNullLogger());
}

void Context::SetDomain(const std::string& domain) { domain_ = domain; }

void Context::SetProperty(const std::string& name, PropertyValue value, std::uint32_t flags) {
    const std::lock_guard lock(propertiesLock);
    for (Property& property : properties_) {
        if (property.name == name) {
            property.value = std::move(value);
            property.flags = flags;
            return;
        }
    }
    properties_.push_back(Property{name, std::move(value), flags});
}

std::optional<Properties> Context::GetProperties() const {
    const std::lock_guard lock(propertiesLock);
    if (properties_.empty()) return std::nullopt;
    return properties_;
}

std::optional<std::string> Context::GetProperty(const std::string& name) const {
    const std::lock_guard lock(propertiesLock);
    for (const Property& property : properties_) {
        if (property.name == name) return ValueText(PropertyValue(property.value));
    }
    return std::nullopt;
}

bool Context::Send(const Event& event, const Properties& properties) {
    Properties merged;
    {
        const std::lock_guard lock(propertiesLock);
        merged = properties_;
    }
    Overlay(merged, properties);
    if (!IsSupported(event, merged, sink_->GetSupportedEvents())) {
        logger_->LogError("Sink " + sink_->GetName() + " does not support " + domain_ + "/" + event.name);
    }
    return Deliver(sink_, event, logger_, merged);
}

bool Context::SendEvent(std::string name, const Properties& properties, EventKind kind, std::uint32_t option) {
    Event event;
    event.domain = domain_;
    event.name = std::move(name);
    event.kind = std::move(kind);
    event.option = option;
    return Send(event, properties);
}

bool Context::SendEvent(std::string name, const Properties& properties, std::uint32_t option) {
    return SendEvent(std::move(name), properties, EventKind{}, option);
}

bool Context::SendEvent(std::string name, const Properties& properties, EventType type) {
    return SendEvent(std::move(name), properties, EventKind{std::move(type)}, 0);
}

bool Context::SendEvent(std::string name, const PropertyList* list) {
    if (list == nullptr || list->count == 0 || list->entries == nullptr) return false;
    Properties properties;
    properties.reserve(list->count);
    for (std::size_t i = 0; i < list->count; ++i) {
        const PropertyPair& pair = list->entries[i];
        properties.push_back(Property{pair.key ? pair.key : "", std::string(pair.value ? pair.value : ""), 0});
    }
    return SendEvent(std::move(name), properties, EventKind{}, 0);
}

bool Context::Deliver(const std::shared_ptr<Sink>& sink, const Event& event, const std::shared_ptr<Logger>& logger,
                      const Properties& properties) {
    logger->LogEventHandled(event, "Telemetry::Context", {});
    const bool accepted = sink->Send(event, properties);
    if (!accepted) logger->LogError("Could not send telemetry event to sink");
    return accepted;
}

void Context::StartTracer(std::uint32_t periodMinutes, std::optional<std::int32_t> durationMinutes,
                          const Properties& properties) {
    if (periodMinutes == 0 || periodMinutes > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("tracer period");
    std::optional<SteadyTime> endTime;
    if (durationMinutes) endTime = MinutesFrom(TracerNow(), *durationMinutes);
    StopTracer();  // an earlier tracer of this context would otherwise send on for ever
    tracer_ = std::make_shared<Tracer>(endTime, properties, sink_, logger_);
    std::thread(TracerLoop, tracer_, periodMinutes).detach();
}

void Context::StopTracer() {
    if (!tracer_) return;
    tracer_->Stop();
    tracer_.reset();
}

}  // namespace Telemetry
