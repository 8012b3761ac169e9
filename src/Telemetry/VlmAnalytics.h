// The analytics library client: the class VlmAnalytics loads the library and forwards to its exports through
// per-instance entries (two process-wide instances serve the platform-service sink and the event record sender),
// and the AnalyticsDll_* bridge keeps one process-wide handle and entry table. A call through an entry that is not
// resolved answers 0. The configured instance is configured, loaded and used under ConfiguredInstanceLock, which its
// one user, the platform-service sink, holds from GetConfiguredInstance to the end of its library call; nothing else
// is locked: loading and releasing must not overlap other use of the same instance.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Telemetry/AnalyticsLibrary.h"

class IVlmAnalytics {
public:
    virtual std::int32_t LogEvent(const char* category, const char* action, const char* label, std::uint32_t value) = 0;
    virtual std::int32_t LogEventWithProperties(const char* category, const char* action, const char* label,
                                                std::uint32_t value, const AnalyticsPair* pairs, std::uint32_t count,
                                                std::int32_t flag) = 0;
    virtual std::int32_t LogEventWithPropertiesV2(const VoqEventDescription* description, bool flag,
                                                  std::uint32_t mode) = 0;
    virtual std::int32_t LogEventSynchronous(const char* category, const char* action, const char* label,
                                             std::uint32_t value) = 0;
    virtual bool Initialize(std::string location) = 0;
    virtual void Release() = 0;
    virtual std::int32_t SetProperty(std::uintptr_t value, std::uint32_t kind) = 0;
    virtual std::int32_t SetCustomDimension(std::uintptr_t first, std::uintptr_t second) = 0;
    virtual std::int32_t LogEventWithQor(const char* category, const char* action, const char* label,
                                         std::uint32_t value, std::uintptr_t qor) = 0;
    virtual std::int32_t IsQorTokenExpired(std::uintptr_t first, std::uintptr_t second, std::uintptr_t third) = 0;
    virtual std::int32_t GetCachedVoqConnectivity() = 0;
    virtual std::int32_t ForceLogEvent(const VoqEventDescription* description) = 0;
};

class VlmAnalytics : public IVlmAnalytics {
public:
    VlmAnalytics() = default;
    virtual ~VlmAnalytics() = default;  // frees nothing: only Release does
    VlmAnalytics(const VlmAnalytics&) = delete;
    VlmAnalytics& operator=(const VlmAnalytics&) = delete;

    std::int32_t LogEvent(const char* category, const char* action, const char* label, std::uint32_t value) override;
    std::int32_t LogEventWithProperties(const char* category, const char* action, const char* label,
                                        std::uint32_t value, const AnalyticsPair* pairs, std::uint32_t count,
                                        std::int32_t flag) override;
    std::int32_t LogEventWithPropertiesV2(const VoqEventDescription* description, bool flag,
                                          std::uint32_t mode) override;
    std::int32_t LogEventSynchronous(const char* category, const char* action, const char* label,
                                     std::uint32_t value) override;
    // A location holding ".dll" is the library itself; another text is a folder; the empty text searches the
    // program's folder, then the install folder. True when the six required exports are resolved.
    bool Initialize(std::string location) override;
    // Frees the library, the configuration copies and the dimensions, and clears the entries and the count.
    void Release() override;
    std::int32_t SetProperty(std::uintptr_t value, std::uint32_t kind) override;
    std::int32_t SetCustomDimension(std::uintptr_t first, std::uintptr_t second) override;
    std::int32_t LogEventWithQor(const char* category, const char* action, const char* label, std::uint32_t value,
                                 std::uintptr_t qor) override;
    std::int32_t IsQorTokenExpired(std::uintptr_t first, std::uintptr_t second, std::uintptr_t third) override;
    std::int32_t GetCachedVoqConnectivity() override;
    std::int32_t ForceLogEvent(const VoqEventDescription* description) override;

    static VlmAnalytics* GetInstance();
    // Takes ConfiguredInstanceLock itself; a caller that goes on to use the instance holds it across that use.
    static VlmAnalytics* GetConfiguredInstance(const VlmAnalyticsConfig& config);
    static std::recursive_mutex& ConfiguredInstanceLock();
    static VlmAnalytics* GetConfiguredInstanceIfEnabled(const VlmAnalyticsConfig& config);

    bool Configure(const VlmAnalyticsConfig& config);
    bool SetDimensions(const VlmAnalyticsConfig& config);
    void ClearConfiguration();
    void ClearDimensions();
    static bool HasConfiguration(const VlmAnalyticsConfig& config);
    bool ResolveEntryPoints();

    const VlmAnalyticsConfig& Configuration() const { return configuration; }
    std::uint32_t DimensionCount() const { return dimensionCount; }
    HMODULE Module() const { return module; }

private:
    void ClearEntries();
    // Whether the copies held are those of `config` (an empty text being held as none).
    bool HoldsTexts(const VlmAnalyticsConfig& config) const;

    HMODULE module = nullptr;
    AnalyticsExport::SetProperty setProperty = nullptr;
    AnalyticsExport::SetCustomDimension setCustomDimension = nullptr;
    AnalyticsExport::LogEvent logEvent = nullptr;
    AnalyticsExport::LogEventWithProperties logEventWithProperties = nullptr;
    AnalyticsExport::LogEventWithPropertiesV2 logEventWithPropertiesV2 = nullptr;
    AnalyticsExport::LogEventSynchronous logEventSynchronous = nullptr;
    AnalyticsExport::LogEventWithQor logEventWithQor = nullptr;
    AnalyticsExport::IsQorTokenExpired isQorTokenExpired = nullptr;
    AnalyticsExport::GetCachedVoqConnectivity getCachedVoqConnectivity = nullptr;
    AnalyticsExport::ForceLogEvent forceLogEvent = nullptr;
    VlmAnalyticsConfig configuration{};
    char* (*dimensions)[2] = nullptr;
    std::uint32_t dimensionCount = 0;
};

// The install folder of the registry, HKEY_LOCAL_MACHINE first; empty when absent.
void GetInstallFolder(std::string& folder);
// A heap copy (free with std::free); null for a null or empty text.
char* DuplicateText(const char* text);
// Alternating keys and values as one JSON object text, nothing escaped; empty for no items.
std::string ToJsonObjectText(const std::vector<std::string>& items);

// The procedural bridge.
void AnalyticsDll_GetInstallFolder(char* buffer, std::uint32_t size);
bool AnalyticsDll_Load(const char* folder, int useFolder);
bool AnalyticsDll_Resolve();
std::int32_t AnalyticsDll_SetProperty(std::uintptr_t value, std::uint32_t kind);
std::int32_t AnalyticsDll_SetCustomDimension(std::uintptr_t first, std::uintptr_t second);
std::int32_t AnalyticsDll_LogEvent(const char* category, const char* action, const char* label, std::uint32_t value);
std::int32_t AnalyticsDll_LogEventWithProperties(const char* category, const char* action, const char* label,
                                                 std::uint32_t value, const AnalyticsPair* pairs, std::int32_t count,
                                                 std::uint8_t flag);
std::int32_t AnalyticsDll_LogEventSynchronous(const char* category, const char* action, const char* label,
                                              std::uint32_t value);
std::int32_t AnalyticsDll_LogEventWithQor(const char* category, const char* action, const char* label,
                                          std::uint32_t value, std::uintptr_t qor);
std::int32_t AnalyticsDll_DecodeQORToken(const char* token, std::uint32_t size, char* output, std::uint32_t capacity);
std::int32_t AnalyticsDll_GetCustomerIdFromQORToken(std::uintptr_t first, std::uintptr_t second, std::uintptr_t third);
std::int32_t AnalyticsDll_GetCachedVoqConnectivity();
