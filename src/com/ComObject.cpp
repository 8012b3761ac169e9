#include "com/ComObject.h"

namespace com {

HRESULT ObjectRoot::LookUp(void* self, const InterfaceEntry* map, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const InterfaceEntry* entry = map; entry->iid != nullptr; ++entry) {
        if (!IsEqualIID(*entry->iid, iid)) continue;
        *out = static_cast<char*>(self) + entry->offset();
        return S_OK;
    }
    return E_NOINTERFACE;
}

}  // namespace com
