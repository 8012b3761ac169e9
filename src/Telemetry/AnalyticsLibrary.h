// The exports of the analytics library "Morvantis.dll", which the product loads at run time when it is installed
// and works without. Any library exporting these names with these shapes serves; the records it receives by
// address have the fixed layouts below.
#pragma once

#include <cstddef>
#include <cstdint>

// One (key, value) pair of NUL-terminated texts.
using AnalyticsPair = const char* [2];

class VlmAnalyticsOwnedObject {
public:
    virtual ~VlmAnalyticsOwnedObject() = default;
};

struct VlmAnalyticsConfig {
    const char* appId;
    const char* platform;
    const char* deviceId;
    const char* key;
    const char* discoveryFile;
    const char* endpointUrl;
    const char* appName;
    const char* appVersion;
    const char* optional;
    std::uint8_t flags;  // bit 0: the configured client is enabled
    std::uint8_t padding[7];
    std::uint64_t reserved;
    const AnalyticsPair* dimensions;
    std::int32_t dimensionCount;
    std::uint32_t padding2;
    VlmAnalyticsOwnedObject* owned;  // passes to the instance that copies the block
};
static_assert(sizeof(VlmAnalyticsConfig) == 112);
static_assert(offsetof(VlmAnalyticsConfig, flags) == 72);
static_assert(offsetof(VlmAnalyticsConfig, dimensions) == 88);
static_assert(offsetof(VlmAnalyticsConfig, owned) == 104);

inline constexpr std::uint8_t kAnalyticsConfigEnabled = 1;

struct VoqEventDescription {
    const char* eventName;
    std::uint32_t classZero;  // 1 when the event class is 0
    std::uint32_t padding;
    const AnalyticsPair* properties;
    std::uint32_t propertyCount;
    std::uint32_t padding2;
    VlmAnalyticsConfig configuration;
};
static_assert(sizeof(VoqEventDescription) == 144);
static_assert(offsetof(VoqEventDescription, configuration) == 32);

namespace AnalyticsExport {
using SetProperty = std::int32_t (*)(std::uintptr_t, std::uint32_t);
using SetCustomDimension = std::int32_t (*)(std::uintptr_t, std::uintptr_t);
using LogEvent = std::int32_t (*)(const char* category, const char* action, const char* label, std::uint32_t value);
using LogEventSynchronous = LogEvent;
using LogEventWithProperties = std::int32_t (*)(const char* category, const char* action, const char* label,
                                                std::uint32_t value, const AnalyticsPair* pairs, std::int32_t count,
                                                std::uint8_t flag);
using LogEventWithPropertiesV2 = std::int32_t (*)(const VoqEventDescription* description,
                                                  const VlmAnalyticsConfig* configuration,
                                                  const AnalyticsPair* dimensions, std::uint32_t dimensionCount,
                                                  std::uint8_t flag, std::uint32_t mode);
using ForceLogEvent = std::int32_t (*)(const VoqEventDescription* description, const VlmAnalyticsConfig* configuration,
                                       const AnalyticsPair* dimensions, std::uint32_t dimensionCount);
using LogEventWithQor = std::int32_t (*)(const char* category, const char* action, const char* label,
                                         std::uint32_t value, std::uintptr_t qor);
using IsQorTokenExpired = std::int32_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t);
using GetCachedVoqConnectivity = std::int32_t (*)();
using DecodeQORToken = void (*)(const char* token, std::uint32_t size, char* output, std::uint32_t capacity);
using GetCustomerIdFromQORToken = std::int32_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t);

inline constexpr char kSetProperty[] = "VlmAnalyticsSetProperty";
inline constexpr char kSetCustomDimension[] = "VlmAnalyticsSetCustomDimension";
inline constexpr char kLogEvent[] = "VlmAnalyticsLogEvent";
inline constexpr char kLogEventWithProperties[] = "VlmAnalyticsLogEventWithProperties";
inline constexpr char kLogEventWithPropertiesV2[] = "VlmAnalyticsLogEventWithPropertiesV2";
inline constexpr char kLogEventSynchronous[] = "VlmAnalyticsLogEventSynchronous";
inline constexpr char kLogEventWithQor[] = "VlmAnalyticsLogEventWithQor";
inline constexpr char kIsQorTokenExpired[] = "VlmAnalyticsIsQorTokenExpired";
inline constexpr char kGetCachedVoqConnectivity[] = "VlmAnalyticsGetCachedVoqConnectivity";
inline constexpr char kForceLogEvent[] = "VlmAnalyticsForceLogEvent";
inline constexpr char kDecodeQORToken[] = "DecodeQORToken";
inline constexpr char kGetCustomerIdFromQORToken[] = "GetCustomerIdFromQORToken";
}  // namespace AnalyticsExport

inline constexpr char kAnalyticsLibraryName[] = "Morvantis.dll";
