#include "com/ClassFactory.h"

namespace com {

const InterfaceEntry* ClassFactory::Interfaces() {
    static const InterfaceEntry entries[] = {Entry<ClassFactory, IClassFactory>(), {nullptr, nullptr}};
    return entries;
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (create_ == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return create_(outer, iid, out);
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        Module::Get()->Lock();
    } else {
        Module::Get()->Unlock();
    }
    return S_OK;
}

}  // namespace com
