// Loads the feature-flag library as the client does from wherever this program was copied, and writes what it
// found to the file named by its argument: the load's answer, three flags and the path of the library loaded.
#include <windows.h>

#include <cstdio>

#include "env/flags/FeatureFlag.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const int loaded = FeatureFlag_Load();
    wchar_t path[MAX_PATH] = L"none";
    if (HMODULE module = ::GetModuleHandleW(L"Brindlecote.dll")) ::GetModuleFileNameW(module, path, MAX_PATH);
    FILE* out = _wfopen(argv[1], L"w");
    if (out == nullptr) return 3;
    std::int32_t status = -1;
    wchar_t value[64] = L"untouched";
    const std::int32_t answer = FeatureFlag_GetStringValue(L"isSomething", &status, value, 64);
    std::fprintf(out, "load=%d dns=%d udt=%d korbesh=%d\n%ls\nstring=%d %d %ls\n", loaded,
                 FeatureFlag_IsGatewayDNSCachingEnabled(), FeatureFlag_IsUdtRetryThreadEnabled(),
                 FeatureFlag_IsKorbeshV2Enabled(), path, answer, status, value);
    std::fclose(out);
    return 0;
}
