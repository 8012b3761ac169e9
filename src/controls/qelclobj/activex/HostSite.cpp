// What the control learns from the site it is placed on: whether its host is a browser or an allowed program,
// which security zone the hosting page lies in, the container's moniker and bind host, and the message box that
// tells the user why the control refuses a page.
#include <exdisp.h>
#include <shlguid.h>
#include <urlmon.h>
#include <wininet.h>

#include <cstring>
#include <string>

#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoErrorText.h"
#include "qco/QcoInstance.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"
#include "imports/vlmmui.h"

namespace {

constexpr std::uint32_t kZoneRestricted = 4;
constexpr UINT kRefusalTitleString = 100;
constexpr std::uint32_t kRefusalTextBytes = 512;
constexpr std::uint32_t kRefusalTitleBytes = 64;
constexpr DWORD kShownUrlChars = 2084;
constexpr DWORD kUnescapeFlag = 0x10000000;  // URL_UNESCAPE
constexpr DWORD kSchemeChars = 32;
constexpr DWORD kHostChars = 256;
constexpr DWORD kPathChars = 2048;

// IHTMLDocument: a site whose container is a document is hosted by a browser.
constexpr IID kIidHtmlDocument = {0x626fc520, 0xa41e, 0x11cf, {0xa7, 0x31, 0x00, 0xa0, 0xc9, 0x08, 0x26, 0x37}};

template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    void** PutVoid() {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    Interface** Put() {
        Reset();
        return &pointer_;
    }
    Interface* Detach() {
        Interface* pointer = pointer_;
        pointer_ = nullptr;
        return pointer;
    }
    void Reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }

private:
    Interface* pointer_ = nullptr;
};

// Asks `site` for the web browser's application service; S_OK when the host is a browser.
HRESULT QueryBrowserService(IUnknown* site, REFIID iid, void** out) {
    *out = nullptr;
    ComRef<IServiceProvider> services;
    const HRESULT provider = site->QueryInterface(IID_IServiceProvider, services.PutVoid());
    if (FAILED(provider)) return provider;
    return services->QueryService(SID_SWebBrowserApp, iid, out);
}

bool HasDocument(IUnknown* object) {
    ComRef<IUnknown> document;
    return object != nullptr && SUCCEEDED(object->QueryInterface(kIidHtmlDocument, document.PutVoid()));
}

// The URL as the refusal shows it: canonical, unescaped, and put together again from its scheme, host and path.
// Empty when any step fails.
WipedString ShownUrl(const wchar_t* pageUrl) {
    if (pageUrl == nullptr) return {};
    std::wstring canonical(kShownUrlChars + 1, L'\0');
    DWORD length = 0;
    if (::CoInternetParseUrl(pageUrl, PARSE_CANONICALIZE, kUnescapeFlag, canonical.data(), kShownUrlChars, &length,
                             0) != S_OK)
        return {};
    canonical.resize(length);
    const CSecureAnsiString ansi(canonical.c_str());
    WipeMemory(canonical.data(), canonical.size() * sizeof(wchar_t));
    if (ansi.Text() == nullptr) return {};

    char scheme[kSchemeChars] = {};
    char host[kHostChars] = {};
    char path[kPathChars] = {};
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = kSchemeChars;
    parts.lpszHostName = host;
    parts.dwHostNameLength = kHostChars;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = kPathChars;
    // One buffer, big enough from the start, so that no copy of the URL is freed unwiped on the way.
    std::string shown;
    if (::InternetCrackUrlA(ansi.Text(), 0, 0, &parts)) {
        shown.reserve(std::strlen(scheme) + 3 + std::strlen(host) + std::strlen(path));
        shown.append(scheme).append("://").append(host).append(path);
    }
    WipeMemory(path, sizeof path);
    WipeMemory(host, sizeof host);
    WipeMemory(scheme, sizeof scheme);
    return WipedString(std::move(shown));
}

// The refusal text with the URL in place of its "%s". The text comes from the resource library, which may be
// translated; putting the URL in by hand keeps a stray conversion in a translation from reading past the one
// argument.
WipedString FillRefusal(const std::string& format, const std::string& url) {
    const size_t marker = format.find("%s");
    if (marker == std::string::npos) return WipedString(format);
    std::string text;
    text.reserve(format.size() - 2 + url.size());
    text.append(format, 0, marker).append(url).append(format, marker + 2, std::string::npos);
    return WipedString(std::move(text));
}

}  // namespace

HRESULT CQELClient::IsHostAllowedForSite(IUnknown* site, std::uint32_t* allowed) {
    return IsHostAllowedOver(site, false, allowed);
}

HRESULT CQELClient::IsHostAllowed(std::uint32_t* allowed) { return IsHostAllowedOver(ClientSite(), true, allowed); }

HRESULT CQELClient::IsHostAllowedOver(IUnknown* site, bool isClientSite, std::uint32_t* allowed) {
    std::uint32_t answer = 0;
    HRESULT result = S_OK;
    if (site != nullptr) {
        if (isClientSite) {
            ComRef<IOleContainer> container;
            if (SUCCEEDED(static_cast<IOleClientSite*>(site)->GetContainer(container.Put())) &&
                HasDocument(container.Get()))
                answer = 1;
        } else if (HasDocument(site)) {
            answer = 1;
        }
        if (answer == 0) {
            ComRef<IDispatch> browser;
            result = QueryBrowserService(site, IID_IDispatch, browser.PutVoid());
            if (SUCCEEDED(result) && browser) answer = 1;
        }
    }
    if (answer == 0) answer = IsHostProgramAllowed();
    if (allowed != nullptr) *allowed = answer;
    return result;
}

STDMETHODIMP CQELClient::SetSite(IUnknown* site) {
    if (hostAllowed_ == 0) IsHostAllowedForSite(site, &hostAllowed_);
    // Taking the site away passes the same test: a restricted or safety-marked page is refused it too.
    if (site != nullptr && zoneKnown_ == 0) MapPageZone(site);
    if (IsIgnoreZones() == 1) return S_OK;
    if (pageZone_ != kZoneRestricted && safetyMark_ == 0) return S_OK;
    if (IsZonePopupDisabled() != 1) ShowZoneRefusal();
    return E_FAIL;
}

// The site is not kept, so there is none to give back.
STDMETHODIMP CQELClient::GetSite(REFIID, void** site) {
    if (site != nullptr) *site = nullptr;
    return E_FAIL;
}

HRESULT CQELClient::ReadContainerBindHost(IOleClientSite* site) {
    if (site == nullptr) return E_NOINTERFACE;
    ComRef<IMoniker> moniker;
    HRESULT result = site->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, moniker.Put());
    if (FAILED(result) || !moniker) return result;

    LPOLESTR name = nullptr;
    ComRef<IBindCtx> context;
    if (SUCCEEDED(::CreateBindCtx(0, context.Put()))) result = moniker->GetDisplayName(context.Get(), nullptr, &name);
    ::SysFreeString(monikerName_);
    monikerName_ = name != nullptr ? ::SysAllocString(name) : nullptr;
    if (name != nullptr) ::CoTaskMemFree(name);
    if (monikerName_ == nullptr) return result;

    ComRef<IServiceProvider> services;
    result = site->QueryInterface(IID_IServiceProvider, services.PutVoid());
    if (FAILED(result)) return result;
    if (bindHost_ != nullptr) {
        bindHost_->Release();
        bindHost_ = nullptr;
    }
    return services->QueryService(IID_IBindHost, IID_IBindHost, reinterpret_cast<void**>(&bindHost_));
}

std::int32_t CQELClient::ShowZoneRefusal() noexcept {
    try {
        return ShowZoneRefusalBox();
    } catch (...) {
        return 0;
    }
}

WipedString CQELClient::RefusalText(const char* format) {
    WipedString url = ShownUrl(pageUrl_);
    if (url.Get().empty() && pageUrl_ != nullptr) {
        const CSecureAnsiString asGiven(pageUrl_);
        if (asGiven.Text() != nullptr) url = WipedString(asGiven.Text());
    }
    return FillRefusal(format != nullptr ? format : "", url.Get());
}

std::int32_t CQELClient::ShowZoneRefusalBox() {
    char format[kRefusalTextBytes] = {};
    if (QcoErr_GetErrorText(instance_, QcoCode::kRefusedByZone, format, sizeof format) != QcoCode::kOk ||
        format[0] == '\0')
        return 0;
    const WipedString text = RefusalText(format);

    char title[kRefusalTitleBytes] = {};
    if (LoadResourceString(kRefusalTitleString, title, sizeof title) != QcoCode::kOk)
        ::lstrcpynA(title, productText_, sizeof title);
    return VLMMUI_MessageBoxA(ControlWindow(), text.CStr(), title, MB_OK | MB_ICONERROR);
}
