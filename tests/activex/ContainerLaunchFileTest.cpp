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
// The release waits a short while for a loader that WinINet holds, then leaves it to end alone; this bounds that,
// far below the server's own hold of a minute.
constexpr ULONGLONG kReleaseBoundMs = 15000;
constexpr wchar_t kScriptLaunchText[] = L"[ApplicationServers]\r\nScript=\r\n\r\n[Script]\r\nAddress=127.0.0.2\r\n";

bool HeapsAreWhole() {
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i)
        if (!::HeapValidate(heaps[i], 0, nullptr)) return false;
    return true;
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
    // for a launch file whose answer the server holds (half-way, or before it has answered at all); returns once
    // the server holds it.
    void LoadHeldPageSrc(PageBindHost& bindHost, InPlaceContainer& container, const wchar_t* src = L"/hold/desk.qel") {
        ASSERT_EQ(S_OK, container.Embed(control_, kPlaced));
        LoadPageSrc(src);
        ASSERT_TRUE(PumpUntil([] { return AskServer(L"held") == "1"; }, kEventBoundMs));
        EXPECT_FALSE(bindHost.threads.empty());
    }
    // The page's load with the one parameter "SRC".
    void LoadPageSrc(const wchar_t* src) {
        IPersistPropertyBag2* persist = nullptr;
        ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
        OneParameterBag2 page(L"SRC", src);
        EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
        persist->Release();
    }
    // Lets go of the control and answers how long that took.
    ULONGLONG TimedRelease() {
        const ULONGLONG before = ::GetTickCount64();
        ReleaseControl();
        return ::GetTickCount64() - before;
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

// The release cuts the loader off and waits for it within its bound. A loader that WinINet still holds in a read
// stops at its next call, once the server lets go; it touches nothing of the control's, and nothing reaches the
// released control.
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

// A script hands the control a launch file as text while the page's SRC still trickles in: the text overtakes the
// load, the rest of the SRC is dropped rather than added to the script's text, and no buffer is freed twice.
TEST_F(ContainerLaunchFile, ScriptTextGivenWhileThePageSrcTricklesInWins) {
    ServedPage served;
    ASSERT_NE(nullptr, served.page);
    LoadHeldPageSrc(served.bindHost, served.container);

    events_.heard.clear();
    EXPECT_EQ(S_OK, control_->SendQelFileContent(Bstr(kScriptLaunchText)));
    EXPECT_EQ(kOnQelFile, FirstEvent());
    EXPECT_EQ("ok", AskServer(L"go"));
    ASSERT_TRUE(PumpUntil([] { return AskServer(L"held") == "0"; }, kEventBoundMs));
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(std::vector<DISPID>{kOnQelFile}, events_.heard);
    EXPECT_NE(ServerUrl(L"hold/desk.qel"), Src());
    EXPECT_TRUE(HeapsAreWhole());

    served.container.Close();
    ReleaseControl();
}

// A server that accepts the page's SRC and never answers holds WinINet in its open. Two page loads in a row leave
// the first loader's end behind while the second one still waits. Either way the release cuts the transfer off and
// returns within its bound, and nothing reaches the released control.
TEST_F(ContainerLaunchFile, AReleaseReturnsWithinItsBoundWhateverTheLoaderWaitsFor) {
    struct Case {
        const char* what;
        std::vector<const wchar_t*> srcs;  // in the order the page loads them
        const wchar_t* goFirst;            // what lets the first of them go before the release, or null
    };
    const Case cases[] = {
        {"a server that never answers", {L"/silent/desk.qel"}, nullptr},
        {"two loads in a row", {L"/hold-first/desk.qel", L"/hold-second/desk.qel"}, L"go-first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (control_ == nullptr) MakeControl();
        ServedPage served;
        ASSERT_NE(nullptr, served.page);
        ASSERT_EQ(S_OK, served.container.Embed(control_, kPlaced));
        const int before = std::atoi(AskServer(L"started").c_str());
        for (size_t i = 0; i < c.srcs.size(); ++i) {
            LoadPageSrc(c.srcs[i]);
            const std::string count = std::to_string(before + static_cast<int>(i) + 1);
            ASSERT_TRUE(PumpUntil([&] { return AskServer(L"started") == count; }, kEventBoundMs));
        }
        if (c.goFirst != nullptr) {
            EXPECT_EQ("ok", AskServer(c.goFirst));
            ASSERT_TRUE(PumpUntil([] { return AskServer(L"held") == "1"; }, kEventBoundMs));
            PumpUntil([] { return false; }, 500);  // the overtaken load's end, which must reach nothing
        }
        events_.heard.clear();
        served.container.Close();
        EXPECT_LT(TimedRelease(), kReleaseBoundMs);
        EXPECT_TRUE(events_.heard.empty());
        // The loader left behind ends once the server lets go, and touches nothing that has gone.
        AskServer(c.goFirst != nullptr ? L"go-second" : L"go");
        EXPECT_TRUE(PumpUntil([] { return AskServer(L"held") == "0"; }, kEventBoundMs));
        PumpUntil([] { return false; }, 500);
        EXPECT_TRUE(events_.heard.empty());
        EXPECT_TRUE(HeapsAreWhole());
    }
}

// The page's SRC comes through the background loader, and the connect that its arrival makes calls the page (the
// zone check asks the client site) on the host's thread alone.
TEST_F(ContainerLaunchFile, APageSrcConnectsOnTheHostsThreadAlone) {
    ServedPage served;
    ASSERT_NE(nullptr, served.page);
    ASSERT_EQ(S_OK, served.container.Embed(control_, kPlaced));
    // The page asks for a connect as soon as the launch file is there.
    SetStored(control_, L"Start", L"1");
    served.container.ForgetCallingThreads();
    events_.heard.clear();
    LoadPageSrc(L"/desk.qel");
    EXPECT_EQ(kOnQelFile, FirstEvent());
    ASSERT_TRUE(PumpUntil([&] { return !served.container.CallingThreads().empty(); }, kEventBoundMs));
    PumpUntil([] { return false; }, 500);
    for (const DWORD thread : served.container.CallingThreads()) EXPECT_EQ(::GetCurrentThreadId(), thread);

    control_->Disconnect();
    PumpUntil([] { return false; }, 500);
    served.container.Close();
    ReleaseControl();
}
