#include "Telemetry/VoqSink.h"

#include <cstdlib>

#include "Telemetry/Context.h"
#include "Telemetry/VlmAnalytics.h"
#include "env/device/DeviceUtilityFunctions.h"
#include "runtime/CodePage.h"

namespace Telemetry::VOQ {
namespace {

std::time_t RealSeconds() { return std::time(nullptr); }
std::atomic<SecondsNow> g_samplingClock{&RealSeconds};

// One draw a second: the generator is seeded with the current second before each draw, so every event of that
// second gets the same decision.
bool SampledOut(std::uint32_t samplingRate) {
    if (samplingRate <= 1) return false;
    std::srand(static_cast<unsigned>(g_samplingClock.load()()));
    return static_cast<std::uint32_t>(std::rand()) % samplingRate != 0;
}

constexpr std::int32_t kDeviceIdChars = MAX_PATH;

std::string DeviceIdUtf8() {
    wchar_t buffer[kDeviceIdChars] = {};
    VelmoraUtility::DeviceUtilityFunctions device;
    device.GetDeviceId(buffer, kDeviceIdChars);
    return Cp_ToMultiByteString(CP_UTF8, buffer);
}

}  // namespace

void SetSamplingClock(SecondsNow now) { g_samplingClock = now ? now : &RealSeconds; }

const char* MissingRequiredPropertyException::what() const noexcept {
    try {
        message_ = "Missing required property: " + propertyName_;
    } catch (...) {
        return "Missing required property";
    }
    return message_.c_str();
}

std::optional<Metadata> Sink::GetMetadata(const Event& event) {
    const auto found = event.sinkMetadata.find(GetName());
    if (found == event.sinkMetadata.end()) return std::nullopt;
    if (const Metadata* metadata = std::any_cast<Metadata>(&found->second)) return *metadata;
    return std::nullopt;
}

PropertyPairs Sink::BuildPropertyPairs(const Properties& properties) {
    PropertyPairs pairs;
    for (const Property& property : properties) {
        std::string text = ValueText(property.value);
        if (property.name == "label") {
            pairs.label = std::move(text);
        } else if (!text.empty()) {
            pairs.keys.push_back(property.name);
            pairs.values.push_back(std::move(text));
        } else if (property.flags == kPropertyRequired) {
            throw MissingRequiredPropertyException(property.name);
        }
    }
    return pairs;
}

bool Sink::Send(const Event& event, const Properties& properties) { return Upload(event, properties, false); }

bool Sink::Upload(const Event& event, const Properties& properties, bool force) {
    const std::optional<Metadata> metadata = GetMetadata(event);
    if (!metadata) return false;
    if (SampledOut(metadata->samplingRate)) return true;

    PropertyPairs pairs;
    try {
        pairs = BuildPropertyPairs(properties);
    } catch (const MissingRequiredPropertyException&) {
        return false;
    }
    std::vector<AnalyticsPair> list(pairs.keys.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i][0] = pairs.keys[i].c_str();
        list[i][1] = pairs.values[i].c_str();
    }

    VoqEventDescription description{};
    description.eventName = event.name.c_str();
    description.classZero = metadata->eventClass == 0 ? 1 : 0;
    description.properties = list.empty() ? nullptr : list.data();
    description.propertyCount = static_cast<std::uint32_t>(list.size());
    VlmAnalyticsConfig& config = description.configuration;
    config.appId = identity_.appId.c_str();
    config.platform = identity_.platform.c_str();
    config.deviceId = identity_.deviceId.c_str();
    config.key = identity_.key.c_str();
    config.discoveryFile = identity_.discoveryFile.c_str();
    config.endpointUrl = identity_.endpointUrl.c_str();
    config.appName = identity_.appName.c_str();
    config.appVersion = identity_.appVersion.c_str();
    config.flags = kAnalyticsConfigEnabled;

    // Other threads send through the same client: its configuration, its entries and the library call are taken
    // in turn.
    const std::lock_guard hold(VlmAnalytics::ConfiguredInstanceLock());
    VlmAnalytics* client = VlmAnalytics::GetConfiguredInstance(config);
    if (client == nullptr) return false;
    client->Initialize("");
    const std::int32_t result = force ? client->ForceLogEvent(&description)
                                      : client->LogEventWithPropertiesV2(&description, event.option == 0, 1);
    return result != 0;
}

}  // namespace Telemetry::VOQ

bool SendTelemetryEvent(const char* category, const char* event, const AnalyticsPair* pairs, std::uint32_t count) {
    if (category == nullptr || event == nullptr || pairs == nullptr || count == 0) return false;
    Telemetry::Properties properties;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pairs[i][0] == nullptr || pairs[i][1] == nullptr) return false;
        properties.push_back(Telemetry::Property{pairs[i][0], std::string(pairs[i][1]), 0});
    }
    TelemetryIdentity identity = GetTelemetryIdentity();
    identity.deviceId = Telemetry::VOQ::DeviceIdUtf8();
    auto sink = std::make_shared<Telemetry::VOQ::Sink>(identity);

    Telemetry::Event built;
    built.name = std::string(category) + "." + event;
    built.sinkMetadata[sink->GetName()] = Telemetry::VOQ::Metadata{.eventClass = 1, .samplingRate = 10};
    Telemetry::Context context("", sink, Telemetry::MakeNullLogger());
    return context.Send(built, properties);
}
