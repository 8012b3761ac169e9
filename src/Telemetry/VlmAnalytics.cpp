#include "Telemetry/VlmAnalytics.h"

#include <cstdlib>
#include <cstring>

#include "runtime/Format.h"

namespace {

constexpr char kInstallKey[] = "Software\\Velmora\\Install\\QEL Client";
constexpr char kInstallValue[] = "InstallFolder";
constexpr char kPellucorLibrary[] = "Pellucor\\Morvantis.dll";
constexpr std::size_t kPathBuffer = 260;

template <typename Entry>
void Resolve(HMODULE module, const char* name, Entry& entry) {
    entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool ReadInstallFolder(HKEY root, char (&buffer)[kPathBuffer]) {
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    std::memset(buffer, 0, sizeof(buffer));
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, kInstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    const LONG status = RegQueryValueExA(key, kInstallValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    buffer[kPathBuffer - 1] = '\0';
    return status == ERROR_SUCCESS && type == REG_SZ && buffer[0] != '\0';
}

// The candidates, in the order tried: a named file alone; a folder's library, its Pellucor subfolder and the
// Pellucor folder beside it; or, without a location, the program's folder and then the install folder.
std::vector<std::string> FolderCandidates(const std::string& folder) {
    return {folder + "\\" + kAnalyticsLibraryName, folder + "\\" + kPellucorLibrary,
            folder + "\\..\\" + kPellucorLibrary};
}

std::vector<std::string> Candidates(const std::string& location) {
    if (location.find(".dll") != std::string::npos) return {location};
    if (!location.empty()) return FolderCandidates(location);
    std::vector<std::string> candidates;
    std::string installFolder;
    GetInstallFolder(installFolder);
    char program[kPathBuffer] = {};
    const DWORD length = GetModuleFileNameA(nullptr, program, kPathBuffer);
    if (length >= 1 && length < kPathBuffer) {
        std::string folder(program, length);
        const std::size_t slash = folder.find_last_of("\\/");
        if (slash != std::string::npos && slash > 0) {
            candidates.push_back(folder.substr(0, slash + 1) + kAnalyticsLibraryName);
        }
    }
    if (!installFolder.empty()) candidates.push_back(installFolder + "\\" + kPellucorLibrary);
    return candidates;
}

HMODULE LoadFirst(const std::vector<std::string>& candidates, std::size_t limit) {
    for (const std::string& path : candidates) {
        if (path.size() >= limit) continue;  // a path that does not fit its buffer is not tried
        if (HMODULE module = LoadLibraryA(path.c_str())) return module;
    }
    return nullptr;
}

void FreeText(const char*& text) {
    std::free(const_cast<char*>(text));
    text = nullptr;
}

// The bridge's process-wide handle and entries.
struct Bridge {
    HMODULE module = nullptr;
    AnalyticsExport::SetProperty setProperty = nullptr;
    AnalyticsExport::SetCustomDimension setCustomDimension = nullptr;
    AnalyticsExport::LogEvent logEvent = nullptr;
    AnalyticsExport::LogEventWithProperties logEventWithProperties = nullptr;
    AnalyticsExport::LogEventSynchronous logEventSynchronous = nullptr;
    AnalyticsExport::LogEventWithQor logEventWithQor = nullptr;
    AnalyticsExport::DecodeQORToken decodeQORToken = nullptr;
    AnalyticsExport::GetCustomerIdFromQORToken getCustomerIdFromQORToken = nullptr;
    AnalyticsExport::GetCachedVoqConnectivity getCachedVoqConnectivity = nullptr;

    void ResolveAll() {
        Resolve(module, AnalyticsExport::kSetProperty, setProperty);
        Resolve(module, AnalyticsExport::kSetCustomDimension, setCustomDimension);
        Resolve(module, AnalyticsExport::kLogEvent, logEvent);
        Resolve(module, AnalyticsExport::kLogEventWithProperties, logEventWithProperties);
        Resolve(module, AnalyticsExport::kLogEventSynchronous, logEventSynchronous);
        Resolve(module, AnalyticsExport::kLogEventWithQor, logEventWithQor);
        Resolve(module, AnalyticsExport::kDecodeQORToken, decodeQORToken);
        Resolve(module, AnalyticsExport::kGetCustomerIdFromQORToken, getCustomerIdFromQORToken);
        Resolve(module, AnalyticsExport::kGetCachedVoqConnectivity, getCachedVoqConnectivity);
    }
    bool Usable() const {
        return setProperty && setCustomDimension && logEvent && logEventSynchronous && logEventWithProperties &&
               decodeQORToken && getCustomerIdFromQORToken;
    }
};
Bridge g_bridge;

bool configured = false;

}  // namespace

void GetInstallFolder(std::string& folder) {
    char buffer[kPathBuffer];
    if (ReadInstallFolder(HKEY_LOCAL_MACHINE, buffer) || ReadInstallFolder(HKEY_CURRENT_USER, buffer)) {
        folder = buffer;
    } else {
        folder.clear();
    }
}

char* DuplicateText(const char* text) {
    if (text == nullptr || *text == '\0') return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

std::string ToJsonObjectText(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string text = "{";
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (i != 0) text += ",";
        text += "\"" + items[i] + "\":\"" + items[i + 1] + "\"";
    }
    return text + "}";
}

std::int32_t VlmAnalytics::LogEvent(const char* category, const char* action, const char* label, std::uint32_t value) {
    return logEvent ? logEvent(category, action, label, value) : 0;
}

std::int32_t VlmAnalytics::LogEventWithProperties(const char* category, const char* action, const char* label,
                                                  std::uint32_t value, const AnalyticsPair* pairs, std::uint32_t count,
                                                  std::int32_t flag) {
    if (!logEventWithProperties) return 0;
    return logEventWithProperties(category, action, label, value, pairs, static_cast<std::int32_t>(count),
                                  flag != 0 ? 1 : 0);
}

std::int32_t VlmAnalytics::LogEventWithPropertiesV2(const VoqEventDescription* description, bool flag,
                                                    std::uint32_t mode) {
    if (!logEventWithPropertiesV2) return 0;
    return logEventWithPropertiesV2(description, &configuration, dimensions, dimensionCount, flag ? 1 : 0, mode);
}

std::int32_t VlmAnalytics::LogEventSynchronous(const char* category, const char* action, const char* label,
                                               std::uint32_t value) {
    return logEventSynchronous ? logEventSynchronous(category, action, label, value) : 0;
}

bool VlmAnalytics::Initialize(std::string location) {
    module = LoadFirst(Candidates(location), SIZE_MAX);
    if (module != nullptr) ResolveEntryPoints();
    return module != nullptr && setProperty && setCustomDimension && logEvent && logEventSynchronous &&
           logEventWithProperties && logEventWithPropertiesV2;
}

bool VlmAnalytics::ResolveEntryPoints() {
    if (module == nullptr) return false;
    Resolve(module, AnalyticsExport::kSetProperty, setProperty);
    Resolve(module, AnalyticsExport::kSetCustomDimension, setCustomDimension);
    Resolve(module, AnalyticsExport::kLogEvent, logEvent);
    Resolve(module, AnalyticsExport::kLogEventWithProperties, logEventWithProperties);
    Resolve(module, AnalyticsExport::kLogEventWithPropertiesV2, logEventWithPropertiesV2);
    Resolve(module, AnalyticsExport::kLogEventSynchronous, logEventSynchronous);
    Resolve(module, AnalyticsExport::kLogEventWithQor, logEventWithQor);
    Resolve(module, AnalyticsExport::kIsQorTokenExpired, isQorTokenExpired);
    Resolve(module, AnalyticsExport::kGetCachedVoqConnectivity, getCachedVoqConnectivity);
    Resolve(module, AnalyticsExport::kForceLogEvent, forceLogEvent);
    return setProperty && setCustomDimension && logEvent && logEventSynchronous && logEventWithProperties &&
           logEventWithPropertiesV2;
}

void VlmAnalytics::ClearEntries() {
    setProperty = nullptr;
    setCustomDimension = nullptr;
    logEvent = nullptr;
    logEventWithProperties = nullptr;
    logEventWithPropertiesV2 = nullptr;
    logEventSynchronous = nullptr;
    logEventWithQor = nullptr;
    isQorTokenExpired = nullptr;
    getCachedVoqConnectivity = nullptr;
    forceLogEvent = nullptr;
}

void VlmAnalytics::Release() {
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
    // Entries into the freed library must not be called again.
    ClearEntries();
    ClearConfiguration();
    ClearDimensions();
}

std::int32_t VlmAnalytics::SetProperty(std::uintptr_t value, std::uint32_t kind) {
    return setProperty ? setProperty(value, kind) : 0;
}

std::int32_t VlmAnalytics::SetCustomDimension(std::uintptr_t first, std::uintptr_t second) {
    return setCustomDimension ? setCustomDimension(first, second) : 0;
}

std::int32_t VlmAnalytics::LogEventWithQor(const char* category, const char* action, const char* label,
                                           std::uint32_t value, std::uintptr_t qor) {
    return logEventWithQor ? logEventWithQor(category, action, label, value, qor) : 0;
}

std::int32_t VlmAnalytics::IsQorTokenExpired(std::uintptr_t first, std::uintptr_t second, std::uintptr_t third) {
    return isQorTokenExpired ? isQorTokenExpired(first, second, third) : 0;
}

std::int32_t VlmAnalytics::GetCachedVoqConnectivity() {
    return getCachedVoqConnectivity ? getCachedVoqConnectivity() : 0;
}

std::int32_t VlmAnalytics::ForceLogEvent(const VoqEventDescription* description) {
    return forceLogEvent ? forceLogEvent(description, &configuration, dimensions, dimensionCount) : 0;
}

VlmAnalytics* VlmAnalytics::GetInstance() {
    static VlmAnalytics* const instance = new VlmAnalytics();  // never released at unload
    return instance;
}

std::recursive_mutex& VlmAnalytics::ConfiguredInstanceLock() {
    static std::recursive_mutex lock;
    return lock;
}

VlmAnalytics* VlmAnalytics::GetConfiguredInstance(const VlmAnalyticsConfig& config) {
    static VlmAnalytics* const instance = new VlmAnalytics();
    const std::lock_guard hold(ConfiguredInstanceLock());
    if (configured || !HasConfiguration(config)) return instance;
    // A configuration with an empty text never counts as configured; offered again unchanged, it is kept as it is
    // rather than copied anew, so that its texts are not freed under a call that reads them.
    if (instance->HoldsTexts(config)) return instance;
    if (!instance->Configure(config)) return instance;
    if (instance->SetDimensions(config)) configured = true;
    return instance;
}

bool VlmAnalytics::HoldsTexts(const VlmAnalyticsConfig& config) const {
    const auto same = [](const char* held, const char* offered) {
        return std::strcmp(held != nullptr ? held : "", offered != nullptr ? offered : "") == 0;
    };
    return configuration.appId != nullptr && same(configuration.appId, config.appId) &&
           same(configuration.platform, config.platform) && same(configuration.deviceId, config.deviceId) &&
           same(configuration.key, config.key) && same(configuration.discoveryFile, config.discoveryFile) &&
           same(configuration.endpointUrl, config.endpointUrl) && same(configuration.appName, config.appName) &&
           same(configuration.appVersion, config.appVersion) && same(configuration.optional, config.optional) &&
           config.owned == nullptr;
}

VlmAnalytics* VlmAnalytics::GetConfiguredInstanceIfEnabled(const VlmAnalyticsConfig& config) {
    return (config.flags & kAnalyticsConfigEnabled) != 0 ? GetConfiguredInstance(config) : nullptr;
}

bool VlmAnalytics::HasConfiguration(const VlmAnalyticsConfig& config) {
    return config.appId && config.platform && config.deviceId && config.key && config.discoveryFile &&
           config.endpointUrl && config.appName && config.appVersion;
}

bool VlmAnalytics::Configure(const VlmAnalyticsConfig& config) {
    ClearConfiguration();
    configuration.appId = DuplicateText(config.appId);
    configuration.platform = DuplicateText(config.platform);
    configuration.deviceId = DuplicateText(config.deviceId);
    configuration.key = DuplicateText(config.key);
    configuration.discoveryFile = DuplicateText(config.discoveryFile);
    configuration.endpointUrl = DuplicateText(config.endpointUrl);
    configuration.appName = DuplicateText(config.appName);
    configuration.appVersion = DuplicateText(config.appVersion);
    configuration.optional = DuplicateText(config.optional);
    configuration.owned = config.owned;
    return HasConfiguration(configuration);
}

bool VlmAnalytics::SetDimensions(const VlmAnalyticsConfig& config) {
    if (config.dimensionCount < 1 || config.dimensions == nullptr) return true;
    ClearDimensions();
    const auto count = static_cast<std::uint32_t>(config.dimensionCount);
    dimensions = static_cast<char*(*)[2]>(std::calloc(count, sizeof(char* [2])));
    if (dimensions == nullptr) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        dimensions[i][0] = DuplicateText(config.dimensions[i][0]);
        dimensions[i][1] = DuplicateText(config.dimensions[i][1]);
        if (dimensions[i][0] == nullptr || dimensions[i][1] == nullptr) {
            dimensionCount = i + 1;  // frees the pair that failed with the others
            ClearDimensions();
            return false;
        }
    }
    dimensionCount = count;
    return true;
}

void VlmAnalytics::ClearConfiguration() {
    FreeText(configuration.appId);
    FreeText(configuration.platform);
    FreeText(configuration.deviceId);
    FreeText(configuration.key);
    FreeText(configuration.discoveryFile);
    FreeText(configuration.endpointUrl);
    FreeText(configuration.appName);
    FreeText(configuration.appVersion);
    FreeText(configuration.optional);
    delete configuration.owned;
    configuration.owned = nullptr;
}

void VlmAnalytics::ClearDimensions() {
    if (dimensions != nullptr) {
        for (std::uint32_t i = 0; i < dimensionCount; ++i) {
            std::free(dimensions[i][0]);
            std::free(dimensions[i][1]);
        }
    }
    std::free(dimensions);
    dimensions = nullptr;
    dimensionCount = 0;
}

void AnalyticsDll_GetInstallFolder(char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return;
    std::string folder;
    GetInstallFolder(folder);
    FormatBounded(std::span<char>(buffer, size), "%s", folder.c_str());
}

bool AnalyticsDll_Load(const char* folder, int useFolder) {
    const bool inFolder = useFolder != 0 && folder != nullptr && *folder != '\0';
    const std::vector<std::string> candidates = inFolder ? FolderCandidates(folder) : Candidates("");
    g_bridge.module = LoadFirst(candidates, kPathBuffer);
    if (g_bridge.module != nullptr) g_bridge.ResolveAll();
    return g_bridge.Usable();
}

bool AnalyticsDll_Resolve() {
    if (g_bridge.module != nullptr) g_bridge.ResolveAll();
    return g_bridge.Usable();
}

std::int32_t AnalyticsDll_SetProperty(std::uintptr_t value, std::uint32_t kind) {
    return g_bridge.setProperty ? g_bridge.setProperty(value, kind) : 0;
}

std::int32_t AnalyticsDll_SetCustomDimension(std::uintptr_t first, std::uintptr_t second) {
    return g_bridge.setCustomDimension ? g_bridge.setCustomDimension(first, second) : 0;
}

std::int32_t AnalyticsDll_LogEvent(const char* category, const char* action, const char* label, std::uint32_t value) {
    return g_bridge.logEvent ? g_bridge.logEvent(category, action, label, value) : 0;
}

std::int32_t AnalyticsDll_LogEventWithProperties(const char* category, const char* action, const char* label,
                                                 std::uint32_t value, const AnalyticsPair* pairs, std::int32_t count,
                                                 std::uint8_t flag) {
    if (!g_bridge.logEventWithProperties) return 0;
    return g_bridge.logEventWithProperties(category, action, label, value, pairs, count, flag);
}

std::int32_t AnalyticsDll_LogEventSynchronous(const char* category, const char* action, const char* label,
                                              std::uint32_t value) {
    return g_bridge.logEventSynchronous ? g_bridge.logEventSynchronous(category, action, label, value) : 0;
}

std::int32_t AnalyticsDll_LogEventWithQor(const char* category, const char* action, const char* label,
                                          std::uint32_t value, std::uintptr_t qor) {
    return g_bridge.logEventWithQor ? g_bridge.logEventWithQor(category, action, label, value, qor) : 0;
}

std::int32_t AnalyticsDll_DecodeQORToken(const char* token, std::uint32_t size, char* output, std::uint32_t capacity) {
    if (!g_bridge.decodeQORToken) return 0;
    g_bridge.decodeQORToken(token, size, output, capacity);
    return 1;
}

std::int32_t AnalyticsDll_GetCustomerIdFromQORToken(std::uintptr_t first, std::uintptr_t second, std::uintptr_t third) {
    return g_bridge.getCustomerIdFromQORToken ? g_bridge.getCustomerIdFromQORToken(first, second, third) : 0;
}

std::int32_t AnalyticsDll_GetCachedVoqConnectivity() {
    return g_bridge.getCachedVoqConnectivity ? g_bridge.getCachedVoqConnectivity() : 0;
}
