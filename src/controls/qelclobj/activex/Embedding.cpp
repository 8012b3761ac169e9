// The control as a container embeds it: its class for the embedding side, the property map, the client site that
// tells it which page hosts it, its extent, the host's user mode, the control window that the client object
// attaches to, and its picture.
#include <exdisp.h>
#include <olectl.h>
#include <shlguid.h>
#include <urlmon.h>

#include <string>

#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

constexpr DWORD kControlWindowStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr LONG kDefaultExtent = 5080;  // HIMETRIC: two inches
constexpr std::uint32_t kZoneRestricted = 4;
constexpr UINT kContainerUrlLimit = 2048;

template <typename I>
struct ComHold {
    I* pointer = nullptr;
    ComHold() = default;
    ComHold(const ComHold&) = delete;
    ComHold& operator=(const ComHold&) = delete;
    ~ComHold() {
        if (pointer != nullptr) pointer->Release();
    }
    I** Put() { return &pointer; }
    void** PutVoid() { return reinterpret_cast<void**>(&pointer); }
    I* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
};

}  // namespace

const com::ControlClass& CQELClient::EmbeddingClass() {
    static const com::ControlClass kClass{&CLSID_QELClient, &DIID__IQELClientEvents, kControlWindowStyle, 0,
                                          SIZEL{kDefaultExtent, kDefaultExtent}};
    return kClass;
}

std::span<const com::PropertyEntry> CQELClient::PropertyMap() const {
    static const com::PropertyEntry kMap[] = {
        com::ExtentWidthEntry(),
        com::ExtentHeightEntry(),
        com::DispatchEntry(L"TabStop", DISPID_TABSTOP, VT_UI4),
        com::PageEntry(&CLSID_QELClientProp),
    };
    return kMap;
}

STDMETHODIMP CQELClient::SetClientSite(IOleClientSite* site) {
    com::Control::SetClientSite(site);
    if (site == nullptr) {
        if (zoneKnown_ == 0) pageZone_ = kZoneRestricted;
        return S_OK;
    }
    if (bindHost_ == nullptr) ReadContainerBindHost(site);
    IsHostAllowed(&hostAllowed_);
    if (zoneKnown_ == 0) MapPageZone(site);
    return GuardSecureStrings([&] {
        // The client object keeps the page's address for the engine; one that is too long is not kept at all.
        if (pageUrl_ != nullptr && ::SysStringLen(pageUrl_) < kContainerUrlLimit) {
            const CSecureAnsiString url(static_cast<const wchar_t*>(pageUrl_));
            QcoInst_SetContainerUrl(instance_, url.Text());
        }
        return instance_ != nullptr ? S_OK : E_FAIL;
    });
}

void CQELClient::MapPageZone(IUnknown* site) {
    ComHold<IServiceProvider> services;
    if (FAILED(site->QueryInterface(IID_IServiceProvider, services.PutVoid()))) return;
    ComHold<IWebBrowser2> browser;
    if (FAILED(services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.PutVoid()))) return;
    // A browser page is restricted until its address says otherwise.
    pageZone_ = kZoneRestricted;
    if (securityManager_ == nullptr &&
        FAILED(services->QueryService(IID_IInternetSecurityManager, IID_IInternetSecurityManager,
                                      reinterpret_cast<void**>(&securityManager_))) &&
        FAILED(::CoInternetCreateSecurityManager(nullptr, &securityManager_, 0))) {
        securityManager_ = nullptr;
        return;
    }
    BSTR location = nullptr;
    if (FAILED(browser->get_LocationURL(&location)) || location == nullptr) return;
    ::SysFreeString(pageUrl_);
    pageUrl_ = location;
    // Only a mapping that succeeds reaches the page zone: a failed one may leave any value behind.
    DWORD zone = 0;
    if (SUCCEEDED(securityManager_->MapUrlToZone(pageUrl_, &zone, 0))) {
        pageZone_ = zone;
        zoneKnown_ = 1;
        safetyMark_ = 0;
    }
    QCO_TRACE_INFO("page zone %lu (known %lu)", static_cast<unsigned long>(pageZone_),
                   static_cast<unsigned long>(zoneKnown_));
}

STDMETHODIMP CQELClient::SetExtent(DWORD aspect, SIZEL* size) {
    SetDirty(true);
    return com::Control::SetExtent(aspect, size);
}

STDMETHODIMP CQELClient::OnAmbientPropertyChange(DISPID id) {
    if (id != DISPID_AMBIENT_USERMODE) {
        QCO_TRACE_INFO("ambient property %ld changed", static_cast<long>(id));
        return S_OK;
    }
    VARIANT userMode;
    const bool known = SUCCEEDED(GetAmbientProperty(DISPID_AMBIENT_USERMODE, &userMode)) && userMode.vt == VT_BOOL;
    const bool designMode = known && userMode.boolVal == VARIANT_FALSE;
    ::VariantClear(&userMode);
    QcoInst_SetState(instance_, qco::kStateDesignMode, designMode ? 1 : 0);
    if ((designMode || !known) && ControlWindow() != nullptr) ::InvalidateRect(ControlWindow(), nullptr, TRUE);
    return S_OK;
}

bool CQELClient::ProcessWindowMessage(HWND window, UINT message, WPARAM, LPARAM, LRESULT*) {
    if (message == WM_CREATE) {
        // The client object's window lives inside the control's; once it is there, the host's properties may
        // start the connection.
        RECT client{};
        ::GetClientRect(window, &client);
        const QcoStatus created = QcoDisp_CreateControlWindow(
            instance_, window, static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom));
        QCO_TRACE_INFO("client-object window: %lu", static_cast<unsigned long>(created));
        if (created == QcoCode::kOk) QcoInst_SetState(instance_, qco::kStateInitialProps, 1);
    }
    return false;
}

HRESULT CQELClient::OnDraw(const com::DrawInfo& info) {
    const HDC dc = info.dc;
    const HGDIOBJ pen = ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
    const HGDIOBJ brush = ::SelectObject(dc, ::GetStockObject(WHITE_BRUSH));
    const HGDIOBJ font = ::SelectObject(dc, ::GetStockObject(OEM_FIXED_FONT));
    const RECT& bounds = info.bounds;
    ::Rectangle(dc, bounds.left + 1, bounds.top + 1, bounds.right - 1, bounds.bottom - 1);
    const UINT alignment = ::SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    ::TextOutA(dc, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, productText_,
               ::lstrlenA(productText_));
    ::SetTextAlign(dc, alignment);
    ::SelectObject(dc, font);
    ::SelectObject(dc, brush);
    ::SelectObject(dc, pen);
    return S_OK;
}
