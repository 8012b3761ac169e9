// Process-wide state of the kit: whether it started, its compliance mode, the extra trusted CA and the trace.
// Written by the start calls while a session configures, and read by other sessions' handshakes at the same time.
#pragma once

#include <cstdint>
#include <string>

#include "KitOwners.h"
#include "imports/JCK.h"
#include "runtime/Format.h"

namespace kit {

bool Started();
JckStatus Start(std::uint32_t complianceMode);
std::uint32_t ComplianceMode();
const char* ComplianceModeName();

JckStatus SetTracing(JckTracingFunction function);
JckStatus SetTraceLevel(std::uint32_t level);
// Trace levels; 0 is silent.
namespace TraceLevel {
inline constexpr std::uint32_t kFailures = 1;
inline constexpr std::uint32_t kEvents = 2;  // notable events
inline constexpr std::uint32_t kSteps = 3;   // every step
}  // namespace TraceLevel

void Trace(std::uint32_t level, const char* format, ...) QDQEL_PRINTF_FORMAT(2, 3);

JckStatus SetFeature(std::uint32_t feature, std::uint32_t value);
bool DiagnosticsOn();

// The one extra trusted CA: a reference of the caller's own to a store that holds it, or none. A later
// ProvideExtraCa replaces the store without closing it under a reader.
JckStatus ProvideExtraCa(const char* pem);
UniqueCertStore ExtraCaStore();

}  // namespace kit
