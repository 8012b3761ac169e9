// IDispatch over the module's type library: a class derives from Dispatch<Interface> for its dual interface, and the
// four IDispatch methods look the interface up in the type library embedded in the module and call through its
// virtual table. The type information is loaded once per interface and kept for the life of the process.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace com {

// The type information of an interface of the module's own type library; S_OK with a reference added.
HRESULT GetTypeInfoOf(REFIID iid, ITypeInfo** out);
// Lets go of the kept type information; the module does this when it ends.
void ReleaseTypeInfos();

template <typename Interface>
class Dispatch : public Interface {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return GetTypeInfoOf(__uuidof(Interface), out);
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        ITypeInfo* info = nullptr;
        HRESULT result = GetTypeInfoOf(__uuidof(Interface), &info);
        if (FAILED(result)) return result;
        result = info->GetIDsOfNames(names, count, ids);
        info->Release();
        return result;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override {
        if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT status = GetTypeInfoOf(__uuidof(Interface), &info);
        if (FAILED(status)) return status;
        status = info->Invoke(static_cast<Interface*>(this), id, flags, params, result, exception, argumentError);
        info->Release();
        return status;
    }
};

}  // namespace com
