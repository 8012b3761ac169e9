// The identity of the sending application that every platform-service event carries: eight texts fixed during the
// module's static initialisation and constant afterwards. The service key and host are options of the build.
#pragma once

#include <string>

struct TelemetryIdentity {
    std::string appId;
    std::string platform;
    std::string deviceId;
    std::string key;
    std::string discoveryFile;
    std::string endpointUrl;
    std::string appName;
    std::string appVersion;
};

inline constexpr char kTelemetryAppId[] = "Velmora.CorvessaApp.Win.Prod";
inline constexpr char kTelemetryAppName[] = "Velmora.CorvessaApp";
inline constexpr char kTelemetryNoDeviceId[] = "00000000-0000-0000-0000-000000000000";
inline constexpr char kTelemetryNoVersion[] = "00.0.0";

// The process-wide identity.
const TelemetryIdentity& GetTelemetryIdentity();

// Builds an identity from the registry, the temporary folder and the build's key and host; never throws.
TelemetryIdentity BuildTelemetryIdentity();
// The ingestion URL for a host: "https://" + host + "/telemetry/" + appId + "/".
std::string TelemetryEndpointUrl(const std::string& host, const std::string& appId);
