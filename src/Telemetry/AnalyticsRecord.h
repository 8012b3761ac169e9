// The analytics event record: named fields (transaction id, component, dotted code, message, type and the
// sender's facts) sent through the plain analytics client. Records are handed out as pointers the caller owns, one
// thread at a time each; the client is made once, by whichever thread sends first, and any thread may send.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Telemetry/PropertyList.h"

class VlmAnalytics;

struct AnalyticsEventRecord {
    std::unordered_map<std::string, std::string> fields;

    // Adds the field only when the name is absent; a null value is the empty text.
    void SetIfAbsent(const std::string& name, const char* value);
};

extern "C" {
AnalyticsEventRecord* AnalyticsEventRecord_Create();
void AnalyticsEventRecord_Destroy(AnalyticsEventRecord* record);
AnalyticsEventRecord* AnalyticsEventRecord_Clone(const AnalyticsEventRecord* record);
void AnalyticsEventRecord_Merge(AnalyticsEventRecord* target, const AnalyticsEventRecord* source, bool sourceWins);
int AnalyticsEventRecord_Send(const char* transactionId, const char* component, const char* code, const char* message,
                              const char* type, const AnalyticsEventRecord* record);
int AnalyticsEventRecord_SendWithFlag(const char* transactionId, const char* component, const char* code,
                                      const char* message, const char* type, const AnalyticsEventRecord* record);
// Key, value, key, value ... ended by a null item; a key without a value is dropped.
int AnalyticsEventRecord_SendPairs(const char* transactionId, const char* component, const char* code,
                                   const char* message, const char* type, ...);

// Each copies its text, cut to the buffer and terminated (nothing for size 0), and returns the size the whole
// text needs. A null module address means this module.
std::uint32_t AnalyticsEvent_GetTime(char* buffer, std::uint32_t size);
std::uint32_t AnalyticsEvent_GetSenderName(char* buffer, std::uint32_t size);
std::uint32_t AnalyticsEvent_GetSenderPlatform(char* buffer, std::uint32_t size);
std::uint32_t AnalyticsEvent_GetSenderPrivateIP(char* buffer, std::uint32_t size);
std::uint32_t AnalyticsEvent_GetSenderId(const void* moduleAddress, char* buffer, std::uint32_t size);
std::uint32_t AnalyticsEvent_GetSenderVersion(const void* moduleAddress, char* buffer, std::uint32_t size);

void AnalyticsEvent_FillPropertyList(PropertyList** list, const char* transactionId, const char* component,
                                     const char* codeArea, const char* codeGroup, const char* codeDetail,
                                     const char* message, const char* type);
}

VlmAnalytics* GetAnalyticsInstance();
void SetAnalyticsInstance(VlmAnalytics* client);

// area.group.detail; a null detail is empty; the empty text when the area or group is null.
std::string BuildEventCode(const char* area, const char* group, const char* detail);

// The UTC time of a count of 100-nanosecond units since 1970 as "%Y-%m-%dT%H:%M:%S.fffffffZ".
std::string FormatEventTime(std::int64_t unitsSince1970);
