// Client of the feature-flag library, which exports one function per named flag. The library is looked up and
// loaded again on every FeatureFlag_Load (any thread may call it; the gateway retry thread does); a flag whose
// function is missing counts as on, so the program behaves as designed where the library is not installed.
//
// The table is process-wide; each of its slots is atomic: a load writes the same values again, and a concurrent
// reader sees either the old or the same new entry.
#pragma once

#include <windows.h>

#include <cstdint>

// Searches for the library and resolves its entries. 1 when every required entry is present, else 0; callers
// may ignore the answer, since each wrapper tests its own entry.
std::int32_t FeatureFlag_Load();

std::int32_t FeatureFlag_IsGatewayDNSCachingEnabled();
std::int32_t FeatureFlag_IsUdtRetryThreadEnabled();
// Off when the library lacks the flag.
std::int32_t FeatureFlag_IsKorbeshV2Enabled();

// Asks the library for a flag's text value; without the entry, `status` is 1 and the result 0.
std::int32_t FeatureFlag_GetStringValue(const wchar_t* flagName, std::int32_t* status, wchar_t* buffer,
                                        std::uint32_t size);

inline constexpr std::size_t kFeatureFlagRegistryValueChars = 260;

// Reads a registry value in the view the installed client uses into `buffer` (kFeatureFlagRegistryValueChars
// UTF-16 units), terminated inside it; the Win32 status of the open or the read (ERROR_MORE_DATA for a value of
// more than kFeatureFlagRegistryValueChars - 1 units).
LSTATUS FeatureFlag_ReadRegistryValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName, wchar_t* buffer);

// "<text> ErrorCode = <last error>" to the debugger output.
void FeatureFlag_DebugPrint(const char* text);
