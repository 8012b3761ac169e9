// Client of the configuration-service library, which carries settings and flags that an administrator publishes
// centrally. The library is optional: it is loaded at run time when present, and every wrapper answers
// kOrskNotLoaded (2) when it, or the entry the wrapper needs, is missing.
//
// The entry table is process-wide. Loads and the unload are one step each under a lock of the module, so that any
// thread may load (the TLS layer of each gateway session does); the wrappers only read the table, after a load that
// answered 1. Nothing in the DLL unloads it.
#pragma once

#include <cstdint>

inline constexpr std::int32_t kOrskNotLoaded = 2;

// Loads the library once (from `folder` when given, then by name, then from the path the registry names).
// 1 when it is loaded and has its three required entries, else 0.
std::int32_t OrskClient_Load(const char* folder);

// Fills the entries from the module already loaded; 1 when the three required entries are present.
std::int32_t OrskClient_ResolveEntries();

// Shuts the library down when it can, frees it and clears every entry.
void OrskClient_Unload();

std::int32_t OrskClient_Init();
std::int32_t OrskClient_IsPqxConfigManagerLdFeatureFlagEnabled(std::int32_t* flag);

// `value` is passed to the library as it stands and holds its answer afterwards; the result is 0 on success.
std::int32_t OrskClient_GetBoolSettingAttribute(const char* product, const char* section, const char* name,
                                                std::int32_t* value);
