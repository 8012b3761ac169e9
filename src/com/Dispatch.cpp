#include "com/Dispatch.h"

#include <mutex>
#include <utility>
#include <vector>

#include "com/Module.h"

namespace com {
namespace {

struct TypeInfoCache {
    std::mutex lock;
    ITypeLib* library = nullptr;
    std::vector<std::pair<IID, ITypeInfo*>> infos;
};

TypeInfoCache& Cache() {
    // Never destroyed: objects may still be released after the module's statics are gone.
    static TypeInfoCache* cache = new TypeInfoCache;
    return *cache;
}

}  // namespace

HRESULT GetTypeInfoOf(REFIID iid, ITypeInfo** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    TypeInfoCache& cache = Cache();
    const std::lock_guard<std::mutex> hold(cache.lock);
    for (const auto& [known, info] : cache.infos) {
        if (IsEqualIID(known, iid)) {
            info->AddRef();
            *out = info;
            return S_OK;
        }
    }
    if (cache.library == nullptr) {
        // The library is read from the module itself: a registered copy may be of another version or missing.
        const Module* module = Module::Get();
        const std::wstring path = module != nullptr ? module->Path() : std::wstring();
        if (path.empty()) return TYPE_E_CANTLOADLIBRARY;
        const HRESULT loaded = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &cache.library);
        if (FAILED(loaded)) return loaded;
    }
    ITypeInfo* info = nullptr;
    const HRESULT result = cache.library->GetTypeInfoOfGuid(iid, &info);
    if (FAILED(result)) return result;
    cache.infos.emplace_back(iid, info);
    info->AddRef();
    *out = info;
    return S_OK;
}

void ReleaseTypeInfos() {
    TypeInfoCache& cache = Cache();
    const std::lock_guard<std::mutex> hold(cache.lock);
    for (auto& [iid, info] : cache.infos) info->Release();
    cache.infos.clear();
    if (cache.library != nullptr) cache.library->Release();
    cache.library = nullptr;
}

}  // namespace com
