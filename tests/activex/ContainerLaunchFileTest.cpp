// Launch files named by a page in its container, through the registered qdqel.ocx and a real HTTP server on
// loopback (its port in QDQEL_HTTP_PORT): a name relative to the page is resolved by the container's bind host
// against the page's address, and a browser whose security manager refuses file downloads gets no launch file.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <urlmon.h>
#include <wininet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "activex/BrowserSite.h"
#include "activex/InPlaceContainer.h"
#include "activex/LaunchFileSuite.h"
#include "activex/PageBag.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

// A page's bind host: names are made into monikers relative to the page's own moniker.
class PageBindHost final : public IBindHost {
public:
    explicit PageBindHost(IMoniker* page) : page_(page) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBindHost)) {
            *out = static_cast<IBindHost*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateMoniker(LPOLESTR name, IBindCtx*, IMoniker** moniker, DWORD) override {
        names.emplace_back(name);
        threads.push_back(::GetCurrentThreadId());
        return ::CreateURLMonikerEx(page_, name, moniker, URL_MK_UNIFORM);
    }
    STDMETHODIMP MonikerBindToStorage(IMoniker* moniker, IBindCtx* context, IBindStatusCallback*, REFIID iid,
                                      void** object) override {
        threads.push_back(::GetCurrentThreadId());
        return moniker->BindToStorage(context, nullptr, iid, object);
    }
    STDMETHODIMP MonikerBindToObject(IMoniker* moniker, IBindCtx* context, IBindStatusCallback*, REFIID iid,
                                     void** object) override {
        return moniker->BindToObject(context, nullptr, iid, object);
    }
    std::vector<std::wstring> names;
    std::vector<DWORD> threads;  // of every call

private:
    IMoniker* page_;
};

// A browser's security manager: every page is on the local intranet, and file downloads are allowed or not.
class BrowserSecurityManager final : public IInternetSecurityManager {
public:
    explicit BrowserSecurityManager(bool allowDownloads) : allowDownloads_(allowDownloads) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInternetSecurityManager)) {
            *out = static_cast<IInternetSecurityManager*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetSecuritySite(IInternetSecurityMgrSite*) override { return S_OK; }
    STDMETHODIMP GetSecuritySite(IInternetSecurityMgrSite** site) override {
        *site = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP MapUrlToZone(LPCWSTR, DWORD* zone, DWORD) override {
        *zone = URLZONE_INTRANET;
        return S_OK;
    }
    STDMETHODIMP GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessUrlAction(LPCWSTR url, DWORD action, BYTE* policy, DWORD size, BYTE*, DWORD, DWORD,
                                  DWORD) override {
        asked.push_back({url, action});
        if (policy != nullptr && size >= sizeof(DWORD)) {
            const DWORD answer = allowDownloads_ ? URLPOLICY_ALLOW : URLPOLICY_DISALLOW;
            std::memcpy(policy, &answer, sizeof answer);
        }
        return allowDownloads_ ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
        return INET_E_DEFAULT_ACTION;
    }
    STDMETHODIMP SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetZoneMappings(DWORD, IEnumString**, DWORD) override { return E_NOTIMPL; }

    struct Asked {
        std::wstring url;
        DWORD action;
    };
    std::vector<Asked> asked;

private:
    bool allowDownloads_;
};

constexpr RECT kPlaced{0, 0, 320, 240};

// Asks the test's HTTP server about its held answers (/held, /ended) or lets them go (/go); the answer's text.
std::string AskServer(const std::wstring& path) {
    std::string text;
    HINTERNET session = ::InternetOpenW(L"qdqel-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (session == nullptr) return text;
    HINTERNET request = ::InternetOpenUrlW(session, ServerUrl(path).c_str(), nullptr, 0,
                                           INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (request != nullptr) {
        char piece[64];
        DWORD got = 0;
        while (::InternetReadFile(request, piece, sizeof piece, &got) && got > 0) text.append(piece, got);
        ::InternetCloseHandle(request);
    }
    ::InternetCloseHandle(session);
    return text;
}

// A page on the test server, with a bind host, in whose container the control sits. The page's moniker goes last.
struct ServedPage {
    ServedPage()
        : held{Page()}, page(held.moniker), bindHost(page), container({.bindHost = &bindHost, .pageMoniker = page}) {}

    struct Held {
        IMoniker* moniker;
        ~Held() {
            if (moniker != nullptr) moniker->Release();
        }
    };
    static IMoniker* Page() {
        IMoniker* moniker = nullptr;
        ::CreateURLMonikerEx(nullptr, ServerUrl(L"pages/desk.html").c_str(), &moniker, URL_MK_UNIFORM);
        return moniker;
    }

    Held held;
    IMoniker* page;
    PageBindHost bindHost;
    InPlaceContainer container;
};

class ContainerLaunchFile : public LaunchFileSuite<Apartment::Ole> {
protected:
    // Embeds the control in a page on the test server with a bind host, and hands it the page's parameter "SRC"
    // for a launch file whose answer the server holds half-way; returns once the server holds it.
    void LoadHeldPageSrc(PageBindHost& bindHost, InPlaceContainer& container) {
        ASSERT_EQ(S_OK, container.Embed(control_, kPlaced));
        IPersistPropertyBag2* persist = nullptr;
        ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
        OneParameterBag2 page(L"SRC", L"/hold/desk.qel");
        EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
        persist->Release();
        // The loader reaches the bind host through this thread, which pumps while it waits.
        ASSERT_TRUE(PumpUntil([] { return AskServer(L"held") == "1"; }, kEventBoundMs));
        EXPECT_FALSE(bindHost.threads.empty());
    }
    // Loads `name` and waits for the first launch-file event.
    DISPID LoadAndWait(const std::wstring& name) {
        events_.heard.clear();
        EXPECT_EQ(S_OK, Load(name));
        return FirstEvent();
    }
};

}  // namespace

TEST_F(ContainerLaunchFile, ARelativeNameIsFetchedFromBesideThePageAndBecomesSrc) {
    IMoniker* page = nullptr;
    ASSERT_EQ(S_OK, ::CreateURLMonikerEx(nullptr, ServerUrl(L"pages/desk.html").c_str(), &page, URL_MK_UNIFORM));
    PageBindHost bindHost(page);
    InPlaceContainer container({.bindHost = &bindHost, .pageMoniker = page});
    ASSERT_EQ(S_OK, container.Embed(control_, kPlaced));

    struct Case {
        const wchar_t* name;
        std::wstring fetched;
    };
    const Case cases[] = {
        {L"desk.qel", ServerUrl(L"pages/desk.qel")},
        {L"../files/desk.qel", ServerUrl(L"files/desk.qel")},
        {L"/desk.qel", ServerUrl(L"desk.qel")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
        bindHost.names.clear();
        EXPECT_EQ(kOnQelFile, LoadAndWait(c.name));
        EXPECT_EQ(std::vector<std::wstring>{c.name}, bindHost.names);
        EXPECT_EQ(c.fetched, Src());
        EXPECT_EQ(0, LastError());
    }
    // The control holds the bind host until it goes.
    container.Close();
    ReleaseControl();
    page->Release();
}

TEST_F(ContainerLaunchFile, ABrowserThatRefusesFileDownloadsGetsNoLaunchFile) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "downloads allowed" : "downloads refused");
        // A control keeps the security manager of the first browser it sits in: each case has a control of its own.
        if (control_ == nullptr) MakeControl();
        BrowserSecurityManager manager(allowed);
        FakeBrowser browser(ServerUrl(L"pages/desk.html"));
        InPlaceContainer container({.browser = &browser, .securityManager = &manager});
        ASSERT_EQ(S_OK, container.Embed(control_, kPlaced));

        const std::wstring url = ServerUrl(L"desk.qel");
        if (allowed) {
            EXPECT_EQ(kOnQelFile, LoadAndWait(url));
            EXPECT_EQ(url, Src());
            EXPECT_EQ(0, LastError());
        } else {
            EXPECT_EQ(kOnQelFileFailed, LoadAndWait(url));
            EXPECT_EQ(kLoadFailedCode, LastError());
            EXPECT_EQ(L"", Src());
        }
        ASSERT_EQ(1u, manager.asked.size());
        EXPECT_EQ(url, manager.asked[0].url);
        EXPECT_EQ(static_cast<DWORD>(URLACTION_SHELL_FILE_DOWNLOAD), manager.asked[0].action);
        container.Close();
        ReleaseControl();
    }
}

// The page's SRC is fetched on the background loader while a script loads another file on the host's thread: the
// newer load wins, what still comes of the slow one is dropped, and the page's bind host is only ever called on the
// host's thread.
TEST_F(ContainerLaunchFile, AFileLoadedDuringASlowPageSrcWinsAndThePageIsCalledOnItsOwnThread) {
    ServedPage served;
    ASSERT_NE(nullptr, served.page);
    LoadHeldPageSrc(served.bindHost, served.container);

    events_.heard.clear();
    const std::wstring url = ServerUrl(L"desk.qel");
    EXPECT_EQ(kOnQelFile, LoadAndWait(url));
    EXPECT_EQ(url, Src());
    // The slow answer ends: let go, or given up by the control once its first piece came for an old load.
    EXPECT_EQ("ok", AskServer(L"go"));
    ASSERT_TRUE(PumpUntil([] { return AskServer(L"held") == "0"; }, kEventBoundMs));
    // Time for whatever the slow answer might still cause; nothing should come.
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(std::vector<DISPID>{kOnQelFile}, events_.heard);
    EXPECT_EQ(url, Src());
    EXPECT_EQ(0, LastError());
    for (DWORD thread : served.bindHost.threads) EXPECT_EQ(::GetCurrentThreadId(), thread);

    served.container.Close();
    ReleaseControl();
}

// The release closes the loader's request and waits for the loader. A close that comes before the loader's next read
// ends the transfer at once; under Wine a read already waiting in the socket holds the request open until the server
// gives up, so the release may take as long as the server's hold. Either way the release returns only once the
// loader is done with the control, and nothing reaches the released control.
TEST_F(ContainerLaunchFile, AReleaseWhileThePageSrcIsStillLoadingWaitsForTheLoaderAndHearsNothingMore) {
    ServedPage served;
    ASSERT_NE(nullptr, served.page);
    LoadHeldPageSrc(served.bindHost, served.container);

    served.container.Close();
    ReleaseControl();
    EXPECT_TRUE(events_.heard.empty());
    AskServer(L"go");
    EXPECT_TRUE(PumpUntil([] { return AskServer(L"held") == "0"; }, kEventBoundMs));
}
