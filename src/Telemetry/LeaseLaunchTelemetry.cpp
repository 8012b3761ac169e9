/*
 * Describes the current connection-lease launch to analytics. The facts lie in one process-wide
 * object; table lookups turn its indexes into names, and the launch mode's name decides whether a
 * launch event is due. An event goes through a short-lived event source whose callback hands the
 * merged pairs to the analytics sender. The same facts can also be copied into the process-wide
 * telemetry context, where the customer appears as a digest. The facts must be filled in before
 * these calls, and their texts must stay alive during them.
 */
#include "Telemetry/LeaseLaunchTelemetry.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "Telemetry/CallsUp.h"
#include "Telemetry/LaunchTelemetry.h"
#include "Telemetry/PropertyList.h"
#include "Telemetry/Sinks.h"
#include "Telemetry/VoqSink.h"
#include "runtime/Format.h"

namespace {

// launchModeIndex selects by position, so the order matters. The mode checks below compare names,
// so renaming an entry means changing their lists as well.
constexpr const char* kLaunchModes[] = {
    "QelLaunch",
    "QELLaunchWithTqsAfterOrnvex",
    "QELLaunchWithConnectorAfterOrnvex",
    "QELLaunchWithQvdAfterOrnvex",
    "OrnvexWithTqs",
    "OrnvexWithConnector",
    "OrnvexWithQvd",
};
constexpr const char* kHostTypes[] = {"QVD", "Gateway", "Connector"};
// Holds the same words as kHostTypes in another order: index 0 is Connector here and QVD there, so
// the two indexes are not interchangeable.
constexpr const char* kResolutionTypes[] = {"Connector", "Gateway", "QVD"};
constexpr const char* kPathTypes[] = {"Direct", "Gateway"};

template <std::size_t N>
const char* TableText(const char* const (&table)[N], std::int32_t index, const char* outside) {
    // N follows the table, so a new entry widens the range by itself. For kPathTypes, 0 and 1
    // select a name, while -1 and 2 give the outside text.
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : outside;
}

// The invariant locale keeps the result independent of the user's language settings. Texts of
// different length are unequal without a call.
bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

bool LaunchModeIsOneOf(std::initializer_list<std::string_view> names) {
    // An index outside the table gives an empty mode, which matches none of the names passed in
    // below.
    const std::string_view mode = LaunchTelem_LaunchModeName(CurrentLeaseLaunchFacts().launchModeIndex);
    for (const std::string_view name : names) {
        if (SameNoCase(mode, name)) return true;
    }
    return false;
}

// At most four digits, in a zeroed buffer of five.
struct SamplingText {
    char text[5] = {};
};
// Returned by value, so the characters live in the sending function's frame for as long as its
// lambda refers to them.
SamplingText MakeSamplingText(std::uint32_t rate) {
    SamplingText sampling;
    FormatBounded(sampling.text, "%u", rate);
    return sampling;
}

// Gives the analytics sender the signature an event source calls, with its bool turned into 1 or
// 0.
std::uint32_t AnalyticsCallback(const EventDescriptor* descriptor, PropertyList* list) {
    return Telemetry::AnalyticsSendCallback(descriptor, list) ? 1 : 0;
}

// Sends one event through a fresh event source; failures end the send quietly.
template <typename AddProperties>
void SendThroughSource(const char* sourceName, const char* eventName, AddProperties addProperties) {
    EventSource* source = nullptr;
    if (EventSource_Create(sourceName, &source) == 0) return;
    PropertyList* list = nullptr;
    // If the callback is refused, no list is created, and a failed create leaves list null. Only
    // the source needs destroying here.
    if (EventSource_SetCallback(source, &AnalyticsCallback) == 0 || PropertyList_Create(&list) == 0) {
        EventSource_Destroy(source);
        return;
    }
    // Catching everything lets both releases below run. The send works on copies of the pairs, so
    // list still belongs to this function afterwards.
    try {
        addProperties(&list);
        EventSource_SendWithProperties(source, eventName, list);
    } catch (...) {
    }
    PropertyList_Free(&list);
    EventSource_Destroy(source);
}

void AddIfSet(PropertyList** list, const char* key, const char* value) {
    if (value != nullptr) PropertyList_Add(list, key, value);
}

}  // namespace

LeaseLaunchFacts& CurrentLeaseLaunchFacts() {
    static LeaseLaunchFacts facts;
    return facts;
}

const char* LaunchTelem_LaunchModeName(std::int32_t index) { return TableText(kLaunchModes, index, ""); }

const char* LaunchTelem_HostTypeName(std::int32_t index) { return TableText(kHostTypes, index, ""); }

const char* LaunchTelem_ResolutionTypeName() {
    return TableText(kResolutionTypes, CurrentLeaseLaunchFacts().resolutionType, "Invalid Resolution Type");
}

const char* LaunchTelem_PathTypeName() { return TableText(kPathTypes, CurrentLeaseLaunchFacts().pathIndex, ""); }

// True for launch mode indexes 4 and 5.
bool LaunchTelem_IsOrnvexThroughGateway() { return LaunchModeIsOneOf({"OrnvexWithTqs", "OrnvexWithConnector"}); }

// True for launch mode indexes 1, 2 and 6. The default index 0 is not among them, so untouched
// facts send no launch event.
bool LaunchTelem_IsLaunchEventMode() {
    return LaunchModeIsOneOf({"QELLaunchWithTqsAfterOrnvex", "QELLaunchWithConnectorAfterOrnvex", "OrnvexWithQvd"});
}

void LaunchTelem_SendOrnvexTimeEvent(const char* timeText, const char* vsrStatus) {
    const LeaseLaunchFacts& facts = CurrentLeaseLaunchFacts();
    const SamplingText sampling = MakeSamplingText(facts.samplingRate);
    SendThroughSource("connectionleasing", "ornvex", [&](PropertyList** list) {
        // An empty status is left out, whereas AddIfSet drops only null: a host type outside the
        // table is still sent, as an empty text.
        if (vsrStatus != nullptr && *vsrStatus != '\0') PropertyList_Add(list, "vsr_status", vsrStatus);
        AddIfSet(list, "connectionlease_ornvex_time", timeText);
        AddIfSet(list, "connectionlease_host_type", LaunchTelem_HostTypeName(facts.hostTypeIndex));
        AddIfSet(list, "transaction_id", facts.transactionId);
        PropertyList_Add(list, "sampling_rate", sampling.text);
        PropertyList_Add(list, "label", "pass");
    });
}

void LaunchTelem_SendLaunchEvent(const char* sourceName) {
    if (!LaunchTelem_IsLaunchEventMode()) return;
    const LeaseLaunchFacts& facts = CurrentLeaseLaunchFacts();
    const SamplingText sampling = MakeSamplingText(facts.samplingRate);
    char* age = nullptr;
    // If age stays null, AddIfSet leaves its key out. The lambda reads it during the send, so it
    // is freed only after SendThroughSource has returned.
    lease::LeaseMgr_AgeBucketText(facts.leaseTime, 1, &age);
    SendThroughSource(sourceName, "launch", [&](PropertyList** list) {
        AddIfSet(list, "launch_preference", facts.launchPreference);
        AddIfSet(list, "cloud_offline", facts.cloudOffline);
        AddIfSet(list, "connectionlease_launch_time", age);
        AddIfSet(list, "connectionlease_launch", LaunchTelem_LaunchModeName(facts.launchModeIndex));
        AddIfSet(list, "transaction_id", facts.transactionId);
        PropertyList_Add(list, "sampling_rate", sampling.text);
        PropertyList_Add(list, "label", "pass");
    });
    std::free(age);
}

int LaunchTelem_SetContextProperties() {
    const LeaseLaunchFacts& facts = CurrentLeaseLaunchFacts();
    // Tested before the first property is set, so a missing text leaves the context untouched. The
    // customer is optional and does not affect the result.
    if (facts.launchPreference == nullptr || facts.cloudOffline == nullptr || facts.transactionId == nullptr) return 0;
    SetTelemetryContextProperty("launch_preference", facts.launchPreference);
    SetTelemetryContextProperty("cloud_offline", facts.cloudOffline);
    SetTelemetryContextProperty("connectionlease_launch", LaunchTelem_LaunchModeName(facts.launchModeIndex));
    SetTelemetryContextProperty("transaction_id", facts.transactionId);
    if (facts.customer != nullptr) {
        // The digest is taken while nothing else holds the key container, so it is held for the call.
        lease::kcLayer* container = nullptr;
        const bool held = lease::KCInitialize(&container) == lease::KcCode::kOk;
        char* digest = nullptr;
        std::uint64_t digestLength = 0;
        const lease::KcStatus status = lease::KCSha256HexString(reinterpret_cast<const std::uint8_t*>(facts.customer),
                                                                std::strlen(facts.customer), &digest, &digestLength);
        // SetTelemetryContextProperty makes its own string, so the digest can be wiped and freed
        // right after.
        if (status == lease::KcCode::kOk && digest != nullptr) SetTelemetryContextProperty("customer_id", digest);
        if (digest != nullptr) LaunchTelem_FreeBuffer(&digest, static_cast<std::uint32_t>(digestLength));
        // Released only when the initialisation above succeeded, which keeps the two calls paired.
        if (held) lease::KCRelease(container);
    }
    return 1;
}

bool LaunchTelem_SendTelemetryEvent(const char* category, const char* event, const AnalyticsPair* pairs,
                                    std::uint32_t count) {
    return SendTelemetryEvent(category, event, pairs, count);
}

// The buffer must be one that KCFreeBuffer can take back, and size must not exceed its allocation.
// SecureZeroMemory is used because an ordinary memset before a free may be optimised away. The
// caller's pointer is cleared, so a second call does nothing.
void LaunchTelem_FreeBuffer(char** buffer, std::uint32_t size) {
    if (buffer == nullptr || *buffer == nullptr) return;
    SecureZeroMemory(*buffer, size);
    lease::KCFreeBuffer(*buffer);
    *buffer = nullptr;
}
