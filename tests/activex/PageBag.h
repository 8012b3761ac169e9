// A page's parameters as a property bag hands them to a control: names and texts, read and written one by one.
// A test object whose lifetime the test owns.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cwchar>
#include <map>
#include <string>
#include <utility>

// Two property bags that a test holds and passes to a control as COM pointers. The first keeps a
// map that a test can fill beforehand and look at afterwards, since Read and Write go to the same
// entries. The second offers one fixed name and value through its count, info and read calls. The
// reference counts are fixed numbers and nothing deletes itself, so each object must outlive the
// last call made on it.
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
        // An unknown name fails and leaves the caller's variant as it was.
        if (found == values.end()) return E_INVALIDARG;
        value->vt = VT_BSTR;
        // The caller owns the new string and frees it with the variant.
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

// One page parameter handed over in one read of the second property-bag interface, as a browser does.
class OneParameterBag2 final : public IPropertyBag2 {
public:
    OneParameterBag2(std::wstring name, std::wstring value) : name_(std::move(name)), value_(std::move(value)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag2) ? this : nullptr;
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(ULONG count, PROPBAG2*, IErrorLog*, VARIANT* values, HRESULT* codes) override {
        // The requested names are not looked at: each slot gets its own copy of the one value, for
        // the caller to free.
        for (ULONG i = 0; i < count; ++i) {
            values[i].vt = VT_BSTR;
            values[i].bstrVal = ::SysAllocString(value_.c_str());
            codes[i] = S_OK;
        }
        return S_OK;
    }
    STDMETHODIMP Write(ULONG, PROPBAG2*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP CountProperties(ULONG* count) override {
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetPropertyInfo(ULONG first, ULONG, PROPBAG2* infos, ULONG* given) override {
        *given = first == 0 ? 1 : 0;
        // Asked from index 1 on, the bag reports success with no entries given.
        if (first != 0) return S_OK;
        infos[0] = PROPBAG2{};
        infos[0].vt = VT_BSTR;
        // The name goes out in task memory, which the caller frees; a name of 7 characters takes 8
        // * 2 = 16 bytes with its end mark.
        infos[0].pstrName = static_cast<LPOLESTR>(::CoTaskMemAlloc((name_.size() + 1) * sizeof(wchar_t)));
        std::wcscpy(infos[0].pstrName, name_.c_str());
        return S_OK;
    }
    STDMETHODIMP LoadObject(LPCOLESTR, DWORD, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

private:
    std::wstring name_;
    std::wstring value_;
};
