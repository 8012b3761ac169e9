// The members of a client site that a test's site does not use: no moniker, no container, no layout of its own.
// A site adds its own IUnknown and whatever else it offers.
#pragma once

#include <windows.h>
#include <oleidl.h>

class ClientSiteMembers : public IOleClientSite {
public:
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetContainer(IOleContainer** container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

protected:
    ClientSiteMembers() = default;
    ~ClientSiteMembers() = default;
};
