#include "Telemetry/TelemetryIdentity.h"
#include "runtime/CodePage.h"

#include <windows.h>

#include <string_view>

#ifndef QDQEL_TELEMETRY_KEY
#define QDQEL_TELEMETRY_KEY ""
#endif
#ifndef QDQEL_TELEMETRY_HOST
#define QDQEL_TELEMETRY_HOST ""
#endif

namespace {

constexpr wchar_t kDeviceKey[] = L"SOFTWARE\\WOW6432Node\\Velmora\\Oblinde";
constexpr wchar_t kVersionKey[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraHarrowpackWeb";

// A string value (either string type, references left unexpanded), or `fallback`.
std::string ReadMachineText(const wchar_t* key, const wchar_t* value, const char* fallback) {
    DWORD size = 0;
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, kFlags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return fallback;
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, kFlags, nullptr, text.data(), &size) != ERROR_SUCCESS) {
        return fallback;
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return Cp_ToMultiByteString(CP_ACP, text);
}

// The discovery file's path; the bare name when the temporary folder is unknown.
std::string DiscoveryFilePath() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    std::wstring path = length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring();
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return Cp_ToMultiByteString(CP_ACP, path + L"voqDiscovery.txt");
}

const TelemetryIdentity g_identity = BuildTelemetryIdentity();

}  // namespace

std::string TelemetryEndpointUrl(const std::string& host, const std::string& appId) {
    return "https://" + host + "/telemetry/" + appId + "/";
}

TelemetryIdentity BuildTelemetryIdentity() {
    // Runs while the module loads: nothing may escape.
    TelemetryIdentity identity;
    try {
        identity.appId = kTelemetryAppId;
        identity.platform = "Windows";
        identity.deviceId = ReadMachineText(kDeviceKey, L"Guid", kTelemetryNoDeviceId);
        identity.key = QDQEL_TELEMETRY_KEY;
        identity.discoveryFile = DiscoveryFilePath();
        identity.endpointUrl = TelemetryEndpointUrl(QDQEL_TELEMETRY_HOST, identity.appId);
        identity.appName = kTelemetryAppName;
        identity.appVersion = ReadMachineText(kVersionKey, L"DisplayVersion", kTelemetryNoVersion);
    } catch (...) {
    }
    return identity;
}

const TelemetryIdentity& GetTelemetryIdentity() { return g_identity; }
