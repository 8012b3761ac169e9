// The user-readable trace events of the DLL: provider "Wrenlog_ZntCommon", event "WNL Support trace" at level 2,
// with the fields "Class" (1 failure, 2 refusal or failure, 3 warning, 4 success) and "Message" (ANSI text of at
// most 1024 bytes). The provider is registered by a static initialiser before DllMain runs and unregistered at
// unload. Any thread may write; an event is written only while a session has the provider enabled at level 2.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/Format.h"

enum class SupportTraceClass : std::int32_t { kFailure = 1, kRefusal = 2, kWarning = 3, kSuccess = 4 };

bool SupportTrace_IsEnabled();
void SupportTrace_Write(SupportTraceClass traceClass, const char* format, ...) QDQEL_PRINTF_FORMAT(2, 3);

// The self-describing blobs that go with every event: the provider's traits (its name) and the event's layout.
std::vector<unsigned char> SupportTrace_ProviderTraits();
std::vector<unsigned char> SupportTrace_EventMetadata();
