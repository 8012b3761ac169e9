// The MUI resource library: finds a module's resource module in the language folder beside it, and shows or
// records message boxes.
#include "imports/vlmmui.h"

#include <array>
#include <mutex>
#include <string>

namespace {

constexpr char kFallbackLanguage[] = "en-US";

// Loaded resource modules that the library keeps for VLMMUI_GetResourceHandleA, one per module.
struct KeptModule {
    HMODULE module;
    HINSTANCE resources;
};
std::mutex g_keptLock;
constexpr std::size_t kMaxKeptModules = 16;
std::array<KeptModule, kMaxKeptModules> g_kept{};

struct Recorder {
    VlmMuiMessageBoxRecorder recorder;
    void* context;
};
std::mutex g_recorderLock;
Recorder g_recorder{};

std::string LanguageName(LANGID language) {
    if (language == 0) language = ::GetUserDefaultUILanguage();
    std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> wide{};
    if (::LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), wide.data(), static_cast<int>(wide.size()), 0) == 0) {
        return {};
    }
    std::array<char, LOCALE_NAME_MAX_LENGTH> narrow{};
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
    return narrow.data();
}

HINSTANCE LoadResourceModule(HMODULE module, LANGID language) {
    std::array<char, MAX_PATH> path{};
    const DWORD length = ::GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return nullptr;
    const std::string modulePath(path.data(), length);
    const std::size_t slash = modulePath.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1);
    const std::string name = modulePath.substr(slash == std::string::npos ? 0 : slash + 1);

    for (const std::string& tag : {LanguageName(language), std::string(kFallbackLanguage)}) {
        if (tag.empty()) continue;
        std::string candidate = folder;
        candidate.append(tag).append("\\").append(name).append(".mui");
        if (::GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        HMODULE resources = ::LoadLibraryExA(candidate.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (resources != nullptr) return resources;
    }
    return nullptr;
}

}  // namespace

VLMMUI_API HINSTANCE VLMMUI_GetResourceHandleA(HMODULE module, LANGID language, DWORD flags) {
    if (module == nullptr || flags != 0) return nullptr;
    try {
        std::lock_guard lock(g_keptLock);
        for (const KeptModule& kept : g_kept) {
            if (kept.module == module) return kept.resources;
        }
        HINSTANCE resources = LoadResourceModule(module, language);
        if (resources == nullptr) return nullptr;
        for (KeptModule& kept : g_kept) {
            if (kept.module == nullptr) {
                kept = KeptModule{module, resources};
                return resources;
            }
        }
        // No room to keep it: the caller gets nothing rather than a handle that nobody frees.
        ::FreeLibrary(resources);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

VLMMUI_API DWORD VLMMUI_LoadResourceLibraryA(HINSTANCE module, LANGID language, DWORD flags,
                                             HINSTANCE* resourceModule) {
    if (module == nullptr || resourceModule == nullptr || flags != 0) return ERROR_INVALID_PARAMETER;
    try {
        HINSTANCE resources = LoadResourceModule(module, language);
        if (resources == nullptr) return ERROR_RESOURCE_LANG_NOT_FOUND;
        *resourceModule = resources;
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

VLMMUI_API int VLMMUI_MessageBoxA(HWND owner, const char* text, const char* caption, UINT style) {
    Recorder recorder{};
    {
        std::lock_guard lock(g_recorderLock);
        recorder = g_recorder;
    }
    if (recorder.recorder != nullptr) return recorder.recorder(recorder.context, owner, text, caption, style);
    return ::MessageBoxA(owner, text, caption, style);
}

VLMMUI_API void VLMMUI_RecordMessageBoxes(VlmMuiMessageBoxRecorder recorder, void* context) {
    std::lock_guard lock(g_recorderLock);
    g_recorder = Recorder{recorder, context};
}
