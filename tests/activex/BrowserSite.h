// A browser's site for tests: it offers the web-browser service of a browser that knows only its location, and
// nothing else, so that a control maps the page's zone with a security manager of its own.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shlguid.h>

#include <array>
#include <string>

// A web browser that knows only where it is. Every other member of IWebBrowser2 answers E_NOTIMPL: the table is
// laid out by slot as the interface's C declaration numbers them (71 slots, the location URL at 30), and a member
// that ignores its arguments is safe to call with any on this platform, where the caller clears them.
class LocationOnlyBrowser {
public:
    explicit LocationOnlyBrowser(std::wstring url) : url_(std::move(url)) {
        table_.fill(reinterpret_cast<void*>(&NotImplemented));
        table_[0] = reinterpret_cast<void*>(&QueryInterface);
        table_[1] = reinterpret_cast<void*>(&AddRef);
        table_[2] = reinterpret_cast<void*>(&Release);
        table_[kLocationUrlSlot] = reinterpret_cast<void*>(&LocationUrl);
    }
    IUnknown* AsUnknown() { return reinterpret_cast<IUnknown*>(&object_); }

private:
    static constexpr size_t kSlots = 71;
    static constexpr size_t kLocationUrlSlot = 30;
    struct Object {
        void** table;
        LocationOnlyBrowser* owner;
    };
    static LocationOnlyBrowser* OwnerOf(void* self) { return static_cast<Object*>(self)->owner; }

    static HRESULT STDMETHODCALLTYPE QueryInterface(void* self, REFIID iid, void** out) {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IWebBrowser2) ||
            IsEqualIID(iid, IID_IWebBrowserApp) || IsEqualIID(iid, IID_IWebBrowser)) {
            *out = self;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE AddRef(void*) { return 2; }
    static ULONG STDMETHODCALLTYPE Release(void*) { return 1; }
    static HRESULT STDMETHODCALLTYPE NotImplemented() { return E_NOTIMPL; }
    static HRESULT STDMETHODCALLTYPE LocationUrl(void* self, BSTR* url) {
        *url = ::SysAllocString(OwnerOf(self)->url_.c_str());
        return S_OK;
    }

    std::wstring url_;
    std::array<void*, kSlots> table_{};
    Object object_{table_.data(), this};
};

// The site of a browser's page: it offers the web-browser service and nothing else, so that the control maps the
// page's zone with a security manager of its own.
class BrowserSite final : public IServiceProvider {
public:
    explicit BrowserSite(std::wstring url) : browser_(std::move(url)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IServiceProvider)) {
            *out = static_cast<IServiceProvider*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP QueryService(REFGUID service, REFIID iid, void** out) override {
        if (IsEqualGUID(service, SID_SWebBrowserApp)) return browser_.AsUnknown()->QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }

private:
    LocationOnlyBrowser browser_;
};
