#include "Telemetry/Event.h"

namespace Telemetry {
namespace {

class NullSink : public Sink {
public:
    bool Send(const Event&, const Properties&) override { return true; }
    std::string GetName() override { return {}; }
};

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string ValueText(const PropertyValue& value) {
    return std::visit(Overloaded{
                          [](const std::string& text) { return text; },
                          [](const DeferredText& deferred) { return deferred(); },
                          [](const Sample::SampleHandle& handle) { return Sample::SampleText(handle); },
                      },
                      value);
}

bool KindSupported(const EventKind& kind, const EventCodes& codes) {
    if (std::holds_alternative<std::uint64_t>(kind)) return codes.contains(kCodeNumericId);
    static constexpr EventCode kTypeCodes[] = {0, kCodeTextEventA, kCodeTextEventB, kCodeMarkerEvent, kCodeTextEventC};
    const EventType& type = std::get<EventType>(kind);
    if (type.valueless_by_exception()) throw std::bad_variant_access();
    return type.index() == 0 || codes.contains(kTypeCodes[type.index()]);
}

bool IsSupported(const Event& event, const Properties& properties, const EventCodes& codes) {
    if (event.kind.valueless_by_exception()) throw std::bad_variant_access();
    const bool kindPasses = KindSupported(event.kind, codes);
    for (const Property& property : properties) {
        if (property.flags != 0 && !codes.contains(kCodeFlaggedProperty)) return false;
    }
    return kindPasses;
}

EventCodes Sink::GetSupportedEvents() { return {}; }

std::shared_ptr<Sink> MakeNullSink() { return std::make_shared<NullSink>(); }

std::shared_ptr<Logger> MakeNullLogger() { return std::make_shared<NullLogger>(); }

bool IsTracerEvent(const Event& event) { return event.domain == kTracerDomain && event.name == kTracerName; }

bool Logger::ShouldLog(const Event& event) const {
    if (IsTracerEvent(event)) return true;
    return std::visit(Overloaded{
                          [](const FilterNone&) { return false; },
                          [&](const FilterDomain& f) { return event.domain == f.domain; },
                          [&](const FilterDomainName& f) { return event.domain == f.domain && event.name == f.name; },
                          [](const FilterAll&) { return true; },
                      },
                      filter_);
}

bool Logger::ShouldLogProperties(const Event& event) const {
    if (IsTracerEvent(event)) return true;
    if (!ShouldLog(event)) return false;
    return std::visit(Overloaded{
                          [](const FilterNone&) { return false; },
                          [](const auto& f) { return f.includeProperties; },
                      },
                      filter_);
}

void Logger::LogEventHandled(const Event& event, std::string_view handler,
                             const std::vector<std::pair<std::string, std::string>>& lines) {
    if (!ShouldLog(event)) return;
    std::string text = "Telemetry event " + event.domain + "/" + event.name + " has been handled by ";
    text += handler;
    if (ShouldLogProperties(event) && !lines.empty()) {
        text += ":\n\t";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i != 0) text += "\n\t";
            text += lines[i].first + ": " + lines[i].second;
        }
    }
    LogInfo(text);
}

}  // namespace Telemetry
