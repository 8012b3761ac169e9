// A page's parameters as a property bag hands them to a control: names and texts, read and written one by one.
// A test object whose lifetime the test owns.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <map>
#include <string>

class PageBag final : public IPropertyBag {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag)) {
            *out = static_cast<IPropertyBag*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        const auto found = values.find(name);
        if (found == values.end()) return E_INVALIDARG;
        value->vt = VT_BSTR;
        value->bstrVal = ::SysAllocString(found->second.c_str());
        return S_OK;
    }
    // A page holds texts only.
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override {
        if (value->vt != VT_BSTR) return E_INVALIDARG;
        values[name] = value->bstrVal;
        return S_OK;
    }

    std::map<std::wstring, std::wstring> values;
};
