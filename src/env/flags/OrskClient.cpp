#include "env/flags/OrskClient.h"

#include <windows.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr char kLibraryName[] = "OrskClientServiceDll.dll";
constexpr char kModuleKey[] = "Software\\Velmora\\Pellucor\\Modules\\OrskClientServiceDll.dll";
constexpr char kModulePathValue[] = "X64";
constexpr std::size_t kMaxPath = 260;

enum Entry : std::size_t {
    kInit,
    kShutdown,
    kIsCommonOrskLibraryFlowEnabled,
    kIsPqxConfigManagerLdFeatureFlagEnabled,
    kIsAnalyticsEnabled,
    kGetFeatureFlagBool,
    kGetFixedUserDisambiguationId,
    kGetBoolSetting,
    kGetBoolSettingAttribute,
    kGetIntSetting,
    kGetIntSettingAttribute,
    kGetStringSetting,
    kGetStringSettingAttribute,
    kGetJsonSetting,
    kGetJsonSettingAttribute,
    kGetAnySettingByPath,
    kVerifyCertChainV2,
    kAddHybridConfiguration,
    kRemoveConfiguration,
    kCloseHandle,
    kEntryCount
};

constexpr std::array<const char*, kEntryCount> kEntryNames = {
    "OrskDll_Init",
    "OrskDll_Shutdown",
    "OrskDll_IsCommonOrskLibraryFlowEnabled",
    "OrskDll_IsPQXConfigManagerLdFeatureFlagEnabled",
    "OrskDll_IsAnalyticsEnabled",
    "OrskDll_GetFeatureFlagBool",
    "OrskDll_GetFixedUserDisambiguationId",
    "OrskDll_GetBoolSetting",
    "OrskDll_GetBoolSettingAttribute",
    "OrskDll_GetIntSetting",
    "OrskDll_GetIntSettingAttribute",
    "OrskDll_GetStringSetting",
    "OrskDll_GetStringSettingAttribute",
    "OrskDll_GetJsonSetting",
    "OrskDll_GetJsonSettingAttribute",
    "OrskDll_GetAnySettingByPath",
    "OrskDll_VerifyCertChainV2",
    "OrskDll_AddHybridConfiguration",
    "OrskDll_RemoveConfiguration",
    "OrskDll_CloseHandle",
};

using InitFunction = std::int32_t (*)();
using ShutdownFunction = void (*)();
using FlagFunction = std::int32_t (*)(std::int32_t*);
using BoolSettingAttributeFunction = std::int32_t (*)(const char*, const char*, const char*, std::int32_t*);

// The module handle and one entry per exported function, zero while nothing is loaded. The TLS layer of every
// gateway session loads the library on its own thread: g_orskLock makes each load and unload one step, so that
// the library is loaded once and a failed load's release meets no other load half-way. The wrappers read the
// table without it, after a load that answered 1.
struct OrskTable {
    HMODULE module;
    std::array<FARPROC, kEntryCount> entries;
};
std::mutex g_orskLock;
OrskTable g_orsk{};

template <typename Function>
Function EntryAs(Entry entry) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(g_orsk.entries[entry]));
}

bool HasRequiredEntries() {
    return g_orsk.entries[kInit] != nullptr && g_orsk.entries[kShutdown] != nullptr &&
           g_orsk.entries[kGetBoolSetting] != nullptr;
}

HMODULE LoadFromFolder(const char* folder) {
    std::string path(folder, strnlen(folder, kMaxPath));
    if (path.back() != '\\' && path.size() < kMaxPath - 1) path += '\\';
    path += kLibraryName;
    return ::LoadLibraryA(path.c_str());
}

// The library path that the installation recorded, from HKLM and then HKCU; empty when neither holds a REG_SZ.
std::string ReadRecordedPath() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(root, kModuleKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) continue;
        char path[kMaxPath + 1] = {};
        DWORD type = 0;
        DWORD size = kMaxPath;
        const LSTATUS status =
            ::RegQueryValueExA(key, kModulePathValue, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
        ::RegCloseKey(key);
        if (status == ERROR_SUCCESS && type == REG_SZ) return std::string(path, strnlen(path, size));
    }
    return {};
}

// With g_orskLock held.
std::int32_t ResolveEntriesHeld() {
    if (g_orsk.module == nullptr) return 0;
    for (std::size_t entry = 0; entry < kEntryCount; ++entry)
        g_orsk.entries[entry] = ::GetProcAddress(g_orsk.module, kEntryNames[entry]);
    return HasRequiredEntries() ? 1 : 0;
}

}  // namespace

std::int32_t OrskClient_Load(const char* folder) {
    const std::lock_guard<std::mutex> hold(g_orskLock);
    if (g_orsk.module != nullptr) return 1;

    if (folder != nullptr && folder[0] != '\0') g_orsk.module = LoadFromFolder(folder);
    if (g_orsk.module == nullptr) g_orsk.module = ::LoadLibraryA(kLibraryName);
    if (g_orsk.module == nullptr) {
        const std::string path = ReadRecordedPath();
        if (path.empty()) return 0;
        g_orsk.module = ::LoadLibraryA(path.c_str());
        if (g_orsk.module == nullptr) return 0;
    }

    if (ResolveEntriesHeld() == 1) return 1;
    // A library without its required entries is of no use: let it go, and leave nothing behind.
    ::FreeLibrary(g_orsk.module);
    g_orsk = OrskTable{};
    return 0;
}

std::int32_t OrskClient_ResolveEntries() {
    const std::lock_guard<std::mutex> hold(g_orskLock);
    return ResolveEntriesHeld();
}

void OrskClient_Unload() {
    const std::lock_guard<std::mutex> hold(g_orskLock);
    if (g_orsk.entries[kShutdown] != nullptr) EntryAs<ShutdownFunction>(kShutdown)();
    if (g_orsk.module != nullptr) ::FreeLibrary(g_orsk.module);
    g_orsk = OrskTable{};
}

std::int32_t OrskClient_Init() {
    if (g_orsk.entries[kInit] == nullptr) return kOrskNotLoaded;
    return EntryAs<InitFunction>(kInit)();
}

std::int32_t OrskClient_IsPqxConfigManagerLdFeatureFlagEnabled(std::int32_t* flag) {
    if (g_orsk.entries[kIsPqxConfigManagerLdFeatureFlagEnabled] == nullptr) return kOrskNotLoaded;
    return EntryAs<FlagFunction>(kIsPqxConfigManagerLdFeatureFlagEnabled)(flag);
}

std::int32_t OrskClient_GetBoolSettingAttribute(const char* product, const char* section, const char* name,
                                                std::int32_t* value) {
    if (g_orsk.entries[kGetBoolSettingAttribute] == nullptr) return kOrskNotLoaded;
    return EntryAs<BoolSettingAttributeFunction>(kGetBoolSettingAttribute)(product, section, name, value);
}
