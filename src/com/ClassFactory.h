// The class object that DllGetClassObject hands out for a class of the module's map. It holds a module lock while it
// lives, and LockServer adds or removes one more.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "com/ComObject.h"

namespace com {

class ClassFactory : public ObjectRoot, public IClassFactory {
public:
    static const InterfaceEntry* Interfaces();

    void SetCreator(HRESULT (*create)(IUnknown*, REFIID, void**)) { create_ = create; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    HRESULT (*create_)(IUnknown*, REFIID, void**) = nullptr;
};

}  // namespace com
