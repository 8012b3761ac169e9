#include "com/ComObject.h"

namespace com {

HRESULT ObjectRoot::LookUp(void* self, const InterfaceEntry* map, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const InterfaceEntry* entry = map; entry->iid != nullptr; ++entry) {
        if (!IsEqualIID(*entry->iid, iid)) continue;
        if (entry->aggregate != nullptr) {
            IUnknown* inner = entry->aggregate(self);
            if (inner == nullptr) continue;
            const HRESULT result = inner->QueryInterface(iid, out);
            // The caller adds the reference that it hands out, through the controlling unknown.
            if (SUCCEEDED(result)) static_cast<IUnknown*>(*out)->Release();
            return result;
        }
        *out = static_cast<char*>(self) + entry->offset();
        return S_OK;
    }
    return E_NOINTERFACE;
}

}  // namespace com
