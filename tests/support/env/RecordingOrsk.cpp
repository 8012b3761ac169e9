// A configuration-service library that records what the client asks of it. The test finds its record through
// the export Recorder_State; the shutdown call leaves a mark in the process environment, which outlives the
// library.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "support/env/OrskRecord.h"

namespace {
OrskRecord g_record{};

void CopyText(char (&to)[64], const char* from) {
    if (from == nullptr) from = "(null)";
    std::strncpy(to, from, sizeof(to) - 1);
    to[sizeof(to) - 1] = '\0';
}
}  // namespace

extern "C" {
__declspec(dllexport) OrskRecord* Recorder_State() { return &g_record; }

__declspec(dllexport) std::int32_t OrskDll_Init() {
    ++g_record.initCalls;
    return 0;
}
__declspec(dllexport) void OrskDll_Shutdown() { ::SetEnvironmentVariableA("ORSK_RECORDER_SHUTDOWN", "1"); }
__declspec(dllexport) std::int32_t OrskDll_IsPQXConfigManagerLdFeatureFlagEnabled(std::int32_t* flag) {
    *flag = 1;
    return 0;
}
__declspec(dllexport) std::int32_t
    OrskDll_GetBoolSettingAttribute(const char* product, const char* section, const char* name, std::int32_t* value) {
    CopyText(g_record.product, product);
    CopyText(g_record.section, section);
    CopyText(g_record.name, name);
    g_record.valueSeen = *value;
    *value = std::strcmp(name, "EnableTLS1.3") == 0 ? 1 : 0;
    return 0;
}
#if !defined(ORSK_WITHOUT_BOOL_SETTING)
__declspec(dllexport) std::int32_t OrskDll_GetBoolSetting() { return 0; }
#endif
}
