// Analytics of connection-lease launches: the name tables of launch modes, host, resolution and path kinds, the
// "ornvex" and "launch" events, and the transfer of the launch facts into the process-wide telemetry context.
#pragma once

#include <cstdint>

#include "Telemetry/AnalyticsLibrary.h"

// Facts of the current connection-lease launch, written by the gateway protocol client when it takes a lease
// session context, and read here. From the session context: `hostType` (offset 8) feeds hostTypeIndex,
// `launchMode` (offset 12) launchModeIndex, the first three of the five launch words (offsets 16, 20, 24) feed
// samplingRate, pathIndex and resolutionType, the 64-bit launch value (offset 40) leaseTime, the correlation id
// transactionId, the second context text customer, and the first two of the three further texts launchPreference
// and cloudOffline. Texts are heap copies, null when the context did not carry them.
struct LeaseLaunchFacts {
    std::int32_t launchModeIndex = 0;
    std::int32_t hostTypeIndex = 1;
    std::uint32_t samplingRate = 1;
    std::int32_t pathIndex = 0;
    std::int32_t resolutionType = 0;
    char* transactionId = nullptr;
    char* customer = nullptr;
    char* launchPreference = nullptr;
    char* cloudOffline = nullptr;
    std::int64_t leaseTime = 0;
};

// The process-wide facts; written by one thread before the launch.
LeaseLaunchFacts& CurrentLeaseLaunchFacts();

// Table texts; "" for an index outside the table (the resolution type: "Invalid Resolution Type").
const char* LaunchTelem_LaunchModeName(std::int32_t index);
const char* LaunchTelem_HostTypeName(std::int32_t index);
const char* LaunchTelem_ResolutionTypeName();
const char* LaunchTelem_PathTypeName();
bool LaunchTelem_IsOrnvexThroughGateway();
bool LaunchTelem_IsLaunchEventMode();
void LaunchTelem_SendOrnvexTimeEvent(const char* timeText, const char* vsrStatus);
void LaunchTelem_SendLaunchEvent(const char* sourceName);
int LaunchTelem_SetContextProperties();
bool LaunchTelem_SendTelemetryEvent(const char* category, const char* event, const AnalyticsPair* pairs,
                                    std::uint32_t count);
void LaunchTelem_FreeBuffer(char** buffer, std::uint32_t size);
