// The process-wide telemetry context ("<DefaultDomain>") and the facts of a launch that telemetry reports: the
// launch settings of the "QDClient" section, the property builders over them and the "Termination" event. Any
// thread may set context properties (the context's lock guards them); a LaunchTelemetryFields record belongs to
// one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Telemetry/Context.h"
#include "Telemetry/PropertyList.h"

struct LaunchTelemetryFields {
    char storeDiscoveryUrl[520];
    char storeServiceRecordId[260];
    char initialProgram[260];
    char connectionBar[260];
    char longCommandLine[260];
    char customerId[260];
    char storeUsername[520];
    char launcher[260];
    char address[260];
    char gatewayHost[260];
    char sslEnable[260];
    std::uint32_t loaded;
    char transactionId[260];
    char cloudStore[260];
    char eventHubEndpoint[1040];
    char eventHubTokenExpiry[260];
    char eventHubToken[2600];
};

struct StringConvertOptions {
    std::uint8_t utf8;
    std::uint8_t lenient;
};

Telemetry::Context& GetTelemetryContext();
void DestroyTelemetryContext();
void SetTelemetryContextProperty(const char* key, const char* value);
bool SendTelemetryEventWithDomain(const char* domain, const char* name);

void LaunchFields_Read(LaunchTelemetryFields* record);
void LaunchFields_AddStoreProperties(LaunchTelemetryFields* record, PropertyList** list);
void LaunchFields_AddConnectionProperties(LaunchTelemetryFields* record, PropertyList** list);
void LaunchFields_SendTermination();
std::int32_t LaunchFields_ReadEventHub(char* endpoint, std::uint32_t endpointSize, char* token, std::uint32_t tokenSize,
                                       char* expiry, std::uint32_t expirySize);
bool IsTicketAddress(const char* text);
bool LaunchFields_HasTicketAddress(const LaunchTelemetryFields* record);

std::optional<std::string> try_string_convert_to(const std::wstring& text, StringConvertOptions options);
// Throws std::runtime_error "try_string_convert_to: " + the system's message for the error.
std::string string_convert_to(const std::wstring& text, StringConvertOptions options);
std::string GetDeviceIdText();
