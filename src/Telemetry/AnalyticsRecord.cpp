#include "Telemetry/AnalyticsRecord.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "Telemetry/VlmAnalytics.h"
#include "runtime/Format.h"

namespace {

using Fields = std::unordered_map<std::string, std::string>;

// The client that records go through: made and initialised once, by whichever thread sends first; tests may put
// their own in its place.
std::atomic<VlmAnalytics*> g_client{nullptr};

constexpr std::int64_t kUnitsPerSecond = 10'000'000;
constexpr std::int64_t kUnitsFrom1601To1970 = 116'444'736'000'000'000;

std::uint32_t CopyOut(const std::string& text, char* buffer, std::uint32_t size) {
    if (buffer != nullptr && size != 0) {
        const std::size_t copied = std::min<std::size_t>(size - 1, text.size());
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<std::uint32_t>(text.size() + 1);
}

std::string TimeNow() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t units =
        (static_cast<std::int64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) - kUnitsFrom1601To1970;
    return FormatEventTime(units);
}

// Winsock must be started for the host-name queries; each use starts and ends its own reference.
class WinsockUse {
public:
    WinsockUse() {
        WSADATA data{};
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (started_) WSACleanup();
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;

private:
    bool started_ = false;
};

std::string HostName() {
    const WinsockUse winsock;
    char name[256] = {};
    if (gethostname(name, sizeof(name)) != 0) return {};
    name[sizeof(name) - 1] = '\0';
    return name;
}

std::string PrivateIPv4() {
    const std::string host = HostName();
    const WinsockUse winsock;
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return {};
    std::string text;
    // The records, and the addresses in them, may lie at any alignment: each is read as bytes.
    for (const addrinfo* at = results; at != nullptr;) {
        addrinfo item;
        std::memcpy(&item, at, sizeof item);
        at = item.ai_next;
        if (item.ai_family != AF_INET || item.ai_addr == nullptr || item.ai_addrlen < sizeof(sockaddr_in)) continue;
        char address[23] = {};
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, item.ai_addr, sizeof ipv4);
        if (inet_ntop(AF_INET, &ipv4.sin_addr, address, sizeof(address)) != nullptr) {
            text = address;
            break;
        }
    }
    freeaddrinfo(results);
    return text;
}

std::string ModulePath(const void* moduleAddress) {
    static const int kThisModule = 0;
    HMODULE module = nullptr;
    const void* address = moduleAddress != nullptr ? moduleAddress : &kThisModule;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &module)) {
        return {};
    }
    char path[261] = {};
    const DWORD length = GetModuleFileNameA(module, path, sizeof(path));
    if (length == 0 || length >= sizeof(path)) return {};
    return std::string(path, length);
}

std::string ModuleFileName(const void* moduleAddress) {
    const std::string path = ModulePath(moduleAddress);
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ModuleVersion(const void* moduleAddress) {
    const std::string path = ModulePath(moduleAddress);
    if (path.empty()) return {};
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &infoSize) || info == nullptr ||
        infoSize < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE) {
        return {};
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

void SetIfAbsent(Fields& fields, const std::string& name, const char* value) {
    fields.try_emplace(name, value != nullptr ? value : "");
}

void FillDefaults(Fields& fields) {
    SetIfAbsent(fields, "sessionLaunch", "yes");
    if (!fields.contains("time")) fields.emplace("time", TimeNow());
    if (!fields.contains("senderName")) fields.emplace("senderName", HostName());
    if (!fields.contains("senderId")) fields.emplace("senderId", ModuleFileName(nullptr));
    if (!fields.contains("senderVersion")) fields.emplace("senderVersion", ModuleVersion(nullptr));
    SetIfAbsent(fields, "senderPlatform", "Windows");
    if (!fields.contains("senderPrivateIP")) fields.emplace("senderPrivateIP", PrivateIPv4());
}

struct CodeParts {
    std::string category;
    std::string action;
    std::string label;
};

// The label is the part after the last dot; of the rest, the category is before its last dot and the action after
// it, or the component and the whole rest when the rest has no dot.
CodeParts SplitCode(const std::string& code, const std::string& component) {
    CodeParts parts;
    std::string rest = code;
    if (const std::size_t dot = code.rfind('.'); dot != std::string::npos) {
        parts.label = code.substr(dot + 1);
        rest = code.substr(0, dot);
    }
    if (const std::size_t dot = rest.rfind('.'); dot != std::string::npos) {
        parts.category = rest.substr(0, dot);
        parts.action = rest.substr(dot + 1);
    } else {
        parts.category = component;
        parts.action = rest;
    }
    return parts;
}

int SendRecord(const char* transactionId, const char* component, const char* code, const char* message,
               const char* type, const Fields& fields, bool modeFlag) {
    if (transactionId == nullptr || *transactionId == '\0') return 0;
    try {
        VlmAnalytics* client = GetAnalyticsInstance();
        if (client == nullptr) return 0;
        Fields copy = fields;
        SetIfAbsent(copy, "transactionId", transactionId);
        SetIfAbsent(copy, "component", component);
        SetIfAbsent(copy, "code", code);
        SetIfAbsent(copy, "message", message);
        SetIfAbsent(copy, "type", type);
        FillDefaults(copy);
        const CodeParts parts = SplitCode(code != nullptr ? code : "", component != nullptr ? component : "");
        std::vector<AnalyticsPair> pairs(copy.size());
        std::size_t next = 0;
        for (const auto& [name, value] : copy) {
            pairs[next][0] = name.c_str();
            pairs[next][1] = value.c_str();
            ++next;
        }
        const std::int32_t result =
            client->LogEventWithProperties(parts.category.c_str(), parts.action.c_str(), parts.label.c_str(), 0,
                                           pairs.data(), static_cast<std::uint32_t>(pairs.size()), modeFlag ? 0 : 1);
        return result != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

void AnalyticsEventRecord::SetIfAbsent(const std::string& name, const char* value) {
    ::SetIfAbsent(fields, name, value);
}

std::string FormatEventTime(std::int64_t unitsSince1970) {
    const std::time_t seconds = static_cast<std::time_t>(unitsSince1970 / kUnitsPerSecond);
    const auto fraction = static_cast<long long>(unitsSince1970 % kUnitsPerSecond);
    std::tm calendar{};
    if (gmtime_s(&calendar, &seconds) != 0) return {};
    char text[64] = {};
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &calendar);
    if (length == 0) return {};
    char tail[16] = {};
    FormatBounded(tail, ".%07lldZ", fraction);
    return std::string(text, length) + tail;
}

std::string BuildEventCode(const char* area, const char* group, const char* detail) {
    if (area == nullptr || group == nullptr) return {};
    return std::string(area) + "." + group + "." + (detail != nullptr ? detail : "");
}

VlmAnalytics* GetAnalyticsInstance() {
    if (VlmAnalytics* client = g_client.load()) return client;
    static VlmAnalytics* const made = [] {
        VlmAnalytics* client = VlmAnalytics::GetInstance();
        if (client != nullptr) client->Initialize("");
        return client;
    }();
    VlmAnalytics* expected = nullptr;
    g_client.compare_exchange_strong(expected, made);
    return g_client.load();
}

void SetAnalyticsInstance(VlmAnalytics* client) { g_client.store(client); }

extern "C" {

AnalyticsEventRecord* AnalyticsEventRecord_Create() { return new (std::nothrow) AnalyticsEventRecord(); }

void AnalyticsEventRecord_Destroy(AnalyticsEventRecord* record) { delete record; }

AnalyticsEventRecord* AnalyticsEventRecord_Clone(const AnalyticsEventRecord* record) {
    if (record == nullptr) return nullptr;
    try {
        return new AnalyticsEventRecord(*record);
    } catch (...) {
        return nullptr;
    }
}

void AnalyticsEventRecord_Merge(AnalyticsEventRecord* target, const AnalyticsEventRecord* source, bool sourceWins) {
    if (target == nullptr || source == nullptr) return;
    try {
        for (const auto& [name, value] : source->fields) {
            if (sourceWins) {
                target->fields.insert_or_assign(name, value);
            } else {
                target->fields.try_emplace(name, value);
            }
        }
    } catch (...) {
    }
}

int AnalyticsEventRecord_Send(const char* transactionId, const char* component, const char* code, const char* message,
                              const char* type, const AnalyticsEventRecord* record) {
    return SendRecord(transactionId, component, code, message, type, record ? record->fields : Fields{}, false);
}

int AnalyticsEventRecord_SendWithFlag(const char* transactionId, const char* component, const char* code,
                                      const char* message, const char* type, const AnalyticsEventRecord* record) {
    return SendRecord(transactionId, component, code, message, type, record ? record->fields : Fields{}, true);
}

int AnalyticsEventRecord_SendPairs(const char* transactionId, const char* component, const char* code,
                                   const char* message, const char* type, ...) {
    Fields fields;
    va_list items;
    va_start(items, type);
    try {
        for (;;) {
            const char* key = va_arg(items, const char*);
            if (key == nullptr) break;
            const char* value = va_arg(items, const char*);
            if (value == nullptr) break;
            fields.try_emplace(key, value);
        }
    } catch (...) {
        va_end(items);
        return 0;
    }
    va_end(items);
    return SendRecord(transactionId, component, code, message, type, fields, false);
}

std::uint32_t AnalyticsEvent_GetTime(char* buffer, std::uint32_t size) { return CopyOut(TimeNow(), buffer, size); }

std::uint32_t AnalyticsEvent_GetSenderName(char* buffer, std::uint32_t size) {
    return CopyOut(HostName(), buffer, size);
}

std::uint32_t AnalyticsEvent_GetSenderPlatform(char* buffer, std::uint32_t size) {
    return CopyOut("Windows", buffer, size);
}

std::uint32_t AnalyticsEvent_GetSenderPrivateIP(char* buffer, std::uint32_t size) {
    return CopyOut(PrivateIPv4(), buffer, size);
}

std::uint32_t AnalyticsEvent_GetSenderId(const void* moduleAddress, char* buffer, std::uint32_t size) {
    return CopyOut(ModuleFileName(moduleAddress), buffer, size);
}

std::uint32_t AnalyticsEvent_GetSenderVersion(const void* moduleAddress, char* buffer, std::uint32_t size) {
    return CopyOut(ModuleVersion(moduleAddress), buffer, size);
}

void AnalyticsEvent_FillPropertyList(PropertyList** list, const char* transactionId, const char* component,
                                     const char* codeArea, const char* codeGroup, const char* codeDetail,
                                     const char* message, const char* type) {
    if (list == nullptr || *list == nullptr) return;
    try {
        using Getter = std::uint32_t (*)(char*, std::uint32_t);
        struct Fact {
            const char* name;
            Getter getter;
        };
        static constexpr Fact kFacts[] = {
            {"time", &AnalyticsEvent_GetTime},
            {"senderName", &AnalyticsEvent_GetSenderName},
            {"senderId", [](char* b, std::uint32_t s) { return AnalyticsEvent_GetSenderId(nullptr, b, s); }},
            {"senderVersion", [](char* b, std::uint32_t s) { return AnalyticsEvent_GetSenderVersion(nullptr, b, s); }},
            {"senderPlatform", &AnalyticsEvent_GetSenderPlatform},
            {"senderPrivateIP", &AnalyticsEvent_GetSenderPrivateIP},
        };
        char buffer[128];
        for (const Fact& fact : kFacts) {
            buffer[0] = '\0';
            fact.getter(buffer, sizeof(buffer));
            PropertyList_Add(list, fact.name, buffer);
        }
        const auto text = [](const char* value) { return value != nullptr ? value : ""; };
        PropertyList_Add(list, "transactionId", text(transactionId));
        PropertyList_Add(list, "component", text(component));
        PropertyList_Add(list, "code", BuildEventCode(codeArea, codeGroup, codeDetail).c_str());
        PropertyList_Add(list, "message", text(message));
        PropertyList_Add(list, "type", text(type));
        PropertyList_Add(list, "sessionLaunch", "yes");
    } catch (...) {
    }
}

}  // extern "C"
