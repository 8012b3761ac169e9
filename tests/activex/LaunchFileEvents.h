// Hears the control's two launch-file events, OnQELFile and OnQELFileFailed, by DISPID and in order. A test object
// whose lifetime the test owns.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <vector>

#include "controls/qelclobj/activex/qdqel_h.h"

constexpr DISPID kOnQelFile = 10;
constexpr DISPID kOnQelFileFailed = 11;

class LaunchFileEvents final : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, DIID__IQELClientEvents)) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == kOnQelFile || id == kOnQelFileFailed) heard.push_back(id);
        return S_OK;
    }
    std::vector<DISPID> heard;
};
