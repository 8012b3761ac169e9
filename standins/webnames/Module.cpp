// The name-enumeration module, standing in for the engine's own. It asks no browser over the network: it answers
// from a catalogue, WEBNAMES.INI beside the module, that holds one section per browser address with the keys
// "Servers", "Applications" and "Farms", each a comma-separated list of names. The first browser address that has
// a section answers; the alternate addresses are tried only when the request block allows it.
#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imports/webnames.h"
#include "runtime/services/ModuleLoader.h"
#include "webnames/NameModuleParts.h"

namespace {

using namespace name_module;

constexpr std::size_t kListTextSize = 32768;  // the most that one profile read returns

struct Context {
    std::vector<std::string> browsers;
    bool configured = false;
};

Context* ContextOf(void* context) { return static_cast<Context*>(context); }

std::string CataloguePath() {
    HMODULE self = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&CataloguePath), &self);
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(self, path, MAX_PATH);
    std::string folder(path, length < MAX_PATH ? length : 0);
    folder.erase(folder.find_last_of('\\') + 1);
    return folder + "WEBNAMES.INI";
}

const char* KeyFor(std::uint32_t kind) {
    switch (kind) {
        case NameKind::kServers: return "Servers";
        case NameKind::kApplications: return "Applications";
        case NameKind::kFarms: return "Farms";
        default: return nullptr;
    }
}

// The names of one browser's list, or false when the catalogue has no such list for it.
bool ReadList(const std::string& catalogue, const std::string& browser, const char* key,
              std::vector<std::string>& names) {
    constexpr char kMissing[] = "\x7f";
    std::vector<char> text(kListTextSize);
    ::GetPrivateProfileStringA(browser.c_str(), key, kMissing, text.data(), static_cast<DWORD>(text.size()),
                               catalogue.c_str());
    if (std::strcmp(text.data(), kMissing) == 0) return false;
    std::string item;
    for (const char* c = text.data();; ++c) {
        if (*c == ',' || *c == '\0') {
            const std::size_t first = item.find_first_not_of(' ');
            if (first != std::string::npos) names.push_back(item.substr(first, item.find_last_not_of(' ') - first + 1));
            item.clear();
            if (*c == '\0') break;
        } else {
            item.push_back(*c);
        }
    }
    return true;
}

std::uint32_t Unload(void* context, void*, void*) {
    delete ContextOf(context);
    return NameModuleStatus::kOk;
}

std::uint32_t Configure(void* context, void* buffer, void* sizeWord) {
    if (buffer == nullptr || !SizeIs(sizeWord, sizeof(NameRequestBlock))) return NameModuleStatus::kBadRequest;
    const auto* block = static_cast<const NameRequestBlock*>(buffer);
    Context* self = ContextOf(context);
    self->browsers.clear();
    self->configured = false;
    if (block->browsers == nullptr) return NameModuleStatus::kNoBrowser;
    const std::size_t count = (block->flags & kNameRequestUseAlternate) != 0 ? kBrowserAddressCount : 1;
    for (std::size_t i = 0; i < count; ++i) {
        const char* address = block->browsers[i];
        const std::size_t length = ::strnlen(address, kBrowserAddressChars);
        if (length > 0 && length < kBrowserAddressChars) self->browsers.emplace_back(address, length);
    }
    if (self->browsers.empty()) return NameModuleStatus::kNoBrowser;
    self->configured = true;
    return NameModuleStatus::kOk;
}

std::uint32_t EndOfUse(void* context, void*, void*) {
    ContextOf(context)->configured = false;
    return NameModuleStatus::kOk;
}

std::uint32_t Enumerate(void* context, void* buffer, void* sizeWord) {
    if (buffer == nullptr || !SizeIs(sizeWord, sizeof(NameEnumRequest))) return NameModuleStatus::kBadRequest;
    auto* request = static_cast<NameEnumRequest*>(buffer);
    const Context* self = ContextOf(context);
    if (!self->configured) return NameModuleStatus::kNotConfigured;
    const char* key = KeyFor(request->kind);
    if (key == nullptr) return NameModuleStatus::kBadRequest;
    const std::string catalogue = CataloguePath();
    for (const std::string& browser : self->browsers) {
        std::vector<std::string> names;
        if (!ReadList(catalogue, browser, key, names)) continue;
        request->names = MultiString(names);
        return request->names != nullptr ? NameModuleStatus::kOk : NameModuleStatus::kNoMemory;
    }
    return NameModuleStatus::kNoBrowser;
}

constexpr VlmModuleEntry kEntries[NameModuleEntry::kTableSize] = {
    NotOffered, Unload, Configure, EndOfUse, NotOffered, NotOffered, Enumerate, NotOffered, FreeResult,
};

}  // namespace

extern "C" __declspec(dllexport) std::uint32_t Load(VlmModuleRecord* record, std::uintptr_t) {
    if (record == nullptr) return NameModuleStatus::kBadRequest;
    auto* context = new (std::nothrow) Context;
    if (context == nullptr) return NameModuleStatus::kNoMemory;
    record->table = kEntries;
    record->context = context;
    return NameModuleStatus::kOk;
}
