// IPersistPropertyBag2 for a control whose properties are named texts: `T` supplies SetProp, GetPropCount,
// RequiresSave, ClearProps, the property store's readers, the loading hooks BeginLoad/EndLoad and the dirty flag. Names
// and values travel as UTF-16 texts of at most 1024 characters, the terminator included. Host apartment thread only.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cwchar>
#include <memory>
#include <new>

template <typename T>
class IPersistPropertyBag2Impl : public IPersistPropertyBag2 {
public:
    static constexpr UINT kTextChars = 1024;

    STDMETHODIMP Load(IPropertyBag2* bag, IErrorLog* errorLog) override {
        if (bag == nullptr) return E_POINTER;
        T& self = static_cast<T&>(*this);
        self.BeginLoad(bag, errorLog, nullptr);
        ULONG count = 0;
        HRESULT result = bag->CountProperties(&count);
        if (FAILED(result)) {
            self.EndLoad();
            return result;
        }
        if (count > 0) {
            const std::unique_ptr<HRESULT[]> codes(new (std::nothrow) HRESULT[count]());
            const std::unique_ptr<VARIANT[]> values(new (std::nothrow) VARIANT[count]());
            const std::unique_ptr<PROPBAG2[]> infos(new (std::nothrow) PROPBAG2[count]());
            if (!codes || !values || !infos) {
                self.SetDirty(false);
                self.EndLoad();
                return S_FALSE;
            }
            ULONG described = 0;
            result = bag->GetPropertyInfo(0, count, infos.get(), &described);
            // The arrays hold what the bag counted; a bag that claims to have described more is read no further.
            if (described > count) described = count;
            if (SUCCEEDED(result)) result = bag->Read(described, infos.get(), errorLog, values.get(), codes.get());
            for (ULONG i = 0; SUCCEEDED(result) && i < described; ++i) {
                // A bag may describe a property without a name, and a null BSTR is an empty text: neither is
                // compared, and SetPropPairW refuses both.
                const wchar_t* name = infos[i].pstrName;
                if (SUCCEEDED(codes[i]) && SUCCEEDED(::VariantChangeType(&values[i], &values[i], 0, VT_BSTR))) {
                    const wchar_t* value = values[i].bstrVal;
                    SetPropPairW(name, value);
                    if (name != nullptr && value != nullptr && _wcsicmp(name, L"fullscreen") == 0 &&
                        _wcsicmp(value, L"yes") == 0) {
                        SetPropPairW(L"Launch", L"true");
                        SetPropPairW(L"Start", L"true");
                        SetPropPairW(L"IPCLaunch", L"false");
                    }
                }
                ::VariantClear(&values[i]);
            }
            // The descriptions belong to the bag; their names are ours to free.
            for (ULONG i = 0; i < described; ++i) ::CoTaskMemFree(infos[i].pstrName);
        }
        if (SUCCEEDED(result)) self.SetDirty(false);
        self.EndLoad();
        return result;
    }

    STDMETHODIMP Save(IPropertyBag2* bag, BOOL clearDirty, BOOL) override {
        if (bag == nullptr) return E_POINTER;
        T& self = static_cast<T&>(*this);
        LONG count = 0;
        HRESULT result = self.GetPropCount(&count);
        wchar_t name[kTextChars] = {};
        wchar_t value[kTextChars] = {};
        PROPBAG2 info{};
        info.dwType = PROPBAG2_TYPE_DATA;
        info.vt = VT_BSTR;
        info.pstrName = name;
        // A property that must not be saved is passed over; the ones after it are still saved.
        for (LONG index = 0; index < count; ++index) {
            if (GetPropPairAt(index, name, kTextChars, value, kTextChars) != S_OK) continue;
            VARIANT text;
            ::VariantInit(&text);
            text.vt = VT_BSTR;
            text.bstrVal = ::SysAllocString(value);
            if (text.bstrVal == nullptr) continue;
            result = bag->Write(1, &info, &text);
            ::VariantClear(&text);
        }
        ::SecureZeroMemory(value, sizeof value);
        if (clearDirty) self.SetDirty(false);
        return result;
    }

    STDMETHODIMP IsDirty() override { return static_cast<T&>(*this).RequiresSave() ? S_OK : S_FALSE; }

    virtual HRESULT SetPropPairW(const wchar_t* name, const wchar_t* value) = 0;
    virtual HRESULT GetPropPairAt(LONG index, wchar_t* name, UINT nameChars, wchar_t* value, UINT valueChars) = 0;
};
