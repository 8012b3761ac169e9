// The control on a browser's site, created through the registered qdqel.ocx: the site's page is mapped to its zone
// by the system's own zone manager, and the zone decides what the page may set and call and whether the control
// agrees to sit on the site at all.
#include <gtest/gtest.h>
#include <windows.h>
#include <exdisp.h>
#include <objbase.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>
#include <shlguid.h>
#include <shlobj.h>
#include <urlmon.h>

#include <array>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "activex/BrowserSite.h"
#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/FreedHeapBlocks.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "imports/vlmmui.h"

namespace {

struct MessageBoxSeen {
    std::string text;
    std::string caption;
    UINT style;
};

int RecordBox(void* context, HWND, const char* text, const char* caption, UINT style) {
    static_cast<std::vector<MessageBoxSeen>*>(context)->push_back(
        {text != nullptr ? text : "", caption != nullptr ? caption : "", style});
    return IDOK;
}

constexpr const wchar_t* kZoneDomains =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\";

struct PageCase {
    const char* what;
    const wchar_t* url;
    DWORD zone;
};

// One page for every zone; the system's zone map places the test domains.
const PageCase kPages[] = {
    {"local machine", L"file:///C:/windows/page.html", 0},
    {"intranet", L"http://intranet-page.test/desk.html", 1},
    {"trusted", L"http://trusted-page.test/desk.html", 2},
    {"Internet", L"http://internet-page.test/desk.html", 3},
    {"restricted", L"http://restricted-page.test/desk.html", 4},
};

class Hosting : public RegisteredControlSuite<> {
protected:
    static void SetUpTestSuite() {
        RegisteredControlSuite::SetUpTestSuite();
        for (const auto& [domain, zone] : {std::pair{L"intranet-page.test", 1}, std::pair{L"trusted-page.test", 2},
                                           std::pair{L"restricted-page.test", 4}}) {
            HKEY key = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kZoneDomains) + domain).c_str(),
                                                       0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
            const DWORD value = static_cast<DWORD>(zone);
            ::RegSetValueExW(key, L"http", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
            ::RegCloseKey(key);
        }
    }
    static void TearDownTestSuite() {
        for (const wchar_t* domain : {L"intranet-page.test", L"trusted-page.test", L"restricted-page.test"})
            ::RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kZoneDomains) + domain).c_str());
        RegisteredControlSuite::TearDownTestSuite();
    }

    void SetUp() override {
        VLMMUI_RecordMessageBoxes(&RecordBox, &boxes_);
        WriteZoneSettings("");
    }
    void TearDown() override {
        VLMMUI_RecordMessageBoxes(nullptr, nullptr);
        WriteZoneSettings("");
    }

    static HRESULT PlaceOn(IQELClient* control, IUnknown* site) {
        IObjectWithSite* withSite = nullptr;
        EXPECT_EQ(S_OK, control->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)));
        if (withSite == nullptr) return E_NOINTERFACE;
        const HRESULT placed = withSite->SetSite(site);
        IUnknown* kept = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(E_FAIL, withSite->GetSite(IID_IUnknown, reinterpret_cast<void**>(&kept)));
        EXPECT_EQ(nullptr, kept);
        withSite->Release();
        return placed;
    }
    // The [Zones] section of the zone settings file that every new control reads.
    static void WriteZoneSettings(const char* lines) {
        wchar_t appData[MAX_PATH] = {};
        ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH), 0u);
        const std::wstring folder = std::wstring(appData) + L"\\QELClient";
        ::CreateDirectoryW(folder.c_str(), nullptr);
        std::ofstream file((folder + L"\\webqel.ini").c_str(), std::ios::trunc);
        file << "[Zones]\n" << lines;
    }

    std::vector<MessageBoxSeen> boxes_;
};

TEST_F(Hosting, EachZoneDecidesWhatThePageMaySetAndCall) {
    IQELClient* reference = NewControl();
    // The refusal's text names the page wherever it is shown; a control without a page names none.
    const std::wstring refusalFormat =
        L"This operation is not allowed for a page in the Internet or Restricted security zone: ";
    EXPECT_EQ(refusalFormat, ErrorMessageOf(reference, 133));
    const std::wstring noEngineWindow = ErrorMessageOf(reference, 1000);
    reference->Release();
    BSTR domain = ::SysAllocString(L"CORP");
    BSTR heightName = ::SysAllocString(L"Height");
    BSTR domainName = ::SysAllocString(L"Domain");
    BSTR value = ::SysAllocString(L"300");

    for (const PageCase& page : kPages) {
        SCOPED_TRACE(page.what);
        boxes_.clear();
        IQELClient* control = NewControl();
        BrowserSite site(page.url);
        const bool untrusted = page.zone >= 3;

        // Only a restricted page is refused its place, and told why with the page's address.
        const HRESULT placed = PlaceOn(control, &site);
        if (page.zone == 4) {
            EXPECT_EQ(E_FAIL, placed);
            ASSERT_EQ(1u, boxes_.size());
            EXPECT_EQ(
                "This operation is not allowed for a page in the Internet or Restricted security zone: "
                "http://restricted-page.test/desk.html",
                boxes_[0].text);
            EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), boxes_[0].style);
        } else {
            EXPECT_EQ(S_OK, placed);
            EXPECT_TRUE(boxes_.empty());
        }
        // Taking the site away is refused to a restricted page just the same.
        EXPECT_EQ(page.zone == 4 ? E_FAIL : S_OK, PlaceOn(control, nullptr));
        EXPECT_EQ(page.zone == 4 ? 2u : 0u, boxes_.size());

        // Any page may set the border; only a trusted one the domain.
        EXPECT_EQ(S_OK, control->put_Border(2));
        ::SetErrorInfo(0, nullptr);
        EXPECT_EQ(untrusted ? static_cast<HRESULT>(133) : S_OK, control->put_Domain(domain));
        // The bag takes the names that any page may set, and the others only from a trusted page.
        EXPECT_EQ(S_OK, control->SetProp(heightName, value));
        EXPECT_EQ(untrusted ? S_FALSE : S_OK, control->SetProp(domainName, value));

        // A gated method is refused with the zone's text and writes nothing.
        LONG count = -1;
        ::SetErrorInfo(0, nullptr);
        const HRESULT counted = control->GetPropCount(&count);
        if (untrusted) {
            EXPECT_EQ(S_FALSE, counted);
            EXPECT_EQ(refusalFormat + page.url, TakeErrorText());
            EXPECT_EQ(-1, count);
        } else {
            EXPECT_EQ(S_OK, counted);
            EXPECT_GE(count, 2);
        }

        // The properties that any page may use answer every page.
        LONG border = 0;
        EXPECT_EQ(S_OK, control->get_Border(&border));
        EXPECT_EQ(2, border);
        // So do the ungated members: the engine's window is missing, not refused.
        VARIANT_BOOL passThrough = VARIANT_TRUE;
        EXPECT_EQ(S_OK, control->IsPassThrough(&passThrough));
        EXPECT_EQ(VARIANT_FALSE, passThrough);
        INT64 engineWindow = -1;
        ::SetErrorInfo(0, nullptr);
        EXPECT_EQ(S_FALSE, control->GetEngineWndHandle(&engineWindow));
        EXPECT_EQ(noEngineWindow, TakeErrorText());
        EXPECT_EQ(0, engineWindow);
        EXPECT_EQ(S_OK, control->Startup());

        // Safe calls from untrusted callers are not offered on a restricted page.
        IObjectSafety* safety = nullptr;
        ASSERT_EQ(S_OK, control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
        DWORD supported = 0;
        DWORD enabled = 0;
        EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
        EXPECT_EQ(page.zone == 4 ? static_cast<DWORD>(INTERFACESAFE_FOR_UNTRUSTED_DATA) : 3u, supported);
        safety->Release();
        control->Release();
    }
    for (BSTR text : {domain, heightName, domainName, value}) ::SysFreeString(text);
}

// The refusal's error text names the page; on its way to the error object no copy of it is freed unwiped.
constexpr wchar_t kRefusalWithPage[] = L"security zone: http://internet-page.test/refusal-text.html";

TEST_F(Hosting, ARefusalsTextLeavesNoCopyOfThePageInFreedMemory) {
    IQELClient* control = NewControl();
    BrowserSite site(L"http://internet-page.test/refusal-text.html");
    ASSERT_EQ(S_OK, PlaceOn(control, &site));
    VARIANT_BOOL connected = VARIANT_FALSE;
    ASSERT_FALSE(InFreedHeapBlock(kRefusalWithPage, sizeof kRefusalWithPage - sizeof(wchar_t)));
    EXPECT_EQ(S_FALSE, control->IsConnected(&connected));
    // While the error object still holds the text: it is the one copy.
    EXPECT_FALSE(InFreedHeapBlock(kRefusalWithPage, sizeof kRefusalWithPage - sizeof(wchar_t)));
    IErrorInfo* error = nullptr;
    ASSERT_EQ(S_OK, ::GetErrorInfo(0, &error));
    BSTR description = nullptr;
    error->GetDescription(&description);
    error->Release();
    EXPECT_NE(nullptr, std::wcsstr(description, kRefusalWithPage));
    ::SysFreeString(description);
    control->Release();
}

TEST_F(Hosting, IgnoredZonesLetARestrictedPageDoEverything) {
    WriteZoneSettings("IgnoreZones=yES\n");
    IQELClient* control = NewControl();
    BrowserSite site(L"http://restricted-page.test/desk.html");
    EXPECT_EQ(S_OK, PlaceOn(control, &site));
    EXPECT_TRUE(boxes_.empty());
    BSTR domain = ::SysAllocString(L"CORP");
    EXPECT_EQ(S_OK, control->put_Domain(domain));
    LONG count = -1;
    EXPECT_EQ(S_OK, control->GetPropCount(&count));
    IObjectSafety* safety = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
    DWORD supported = 0;
    DWORD enabled = 0;
    EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
    EXPECT_EQ(3u, supported);
    safety->Release();
    control->Release();
    ::SysFreeString(domain);
}

TEST_F(Hosting, RefusalsStaySilentWhenThePopupIsDisabled) {
    WriteZoneSettings("DisableZonePopup=1\n");
    IQELClient* control = NewControl();
    BrowserSite site(L"http://restricted-page.test/desk.html");
    EXPECT_EQ(E_FAIL, PlaceOn(control, &site));
    IObjectSafety* safety = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
    EXPECT_EQ(E_FAIL, safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                        INTERFACESAFE_FOR_UNTRUSTED_CALLER));
    safety->Release();
    EXPECT_TRUE(boxes_.empty());
    control->Release();
}

// A host that is no browser keeps the trusted zone it started with, and a value with a trailing blank is no switch.
TEST_F(Hosting, SiteWithoutABrowserLeavesThePageTrusted) {
    WriteZoneSettings("IgnoreZones=TRUE \n");
    IQELClient* control = NewControl();
    IUnknown* plain = nullptr;
    ASSERT_EQ(S_OK, ::CreateBindCtx(0, reinterpret_cast<IBindCtx**>(&plain)));
    EXPECT_EQ(S_OK, PlaceOn(control, plain));
    BSTR domain = ::SysAllocString(L"CORP");
    EXPECT_EQ(S_OK, control->put_Domain(domain));
    ::SysFreeString(domain);
    plain->Release();
    control->Release();
}

}  // namespace

// The refusal's text names the page in the thread's code page, as the page's address was narrowed: a thread whose
// code page is not the system's reads the page's name in the error object as it was given.
TEST_F(Hosting, ARefusalsTextNamesThePageInTheThreadsCodePage) {
    const LCID before = ::GetThreadLocale();
    ASSERT_TRUE(::SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
    ASSERT_NE(::GetACP(), 1251u);
    constexpr wchar_t kName[] = L"\x043F\x0440\x0438\x0432\x0435\x0442";
    IQELClient* control = NewControl();
    BrowserSite site(std::wstring(L"http://internet-page.test/") + kName + L".html");
    ASSERT_EQ(S_OK, PlaceOn(control, &site));
    LONG count = -1;
    ::SetErrorInfo(0, nullptr);
    EXPECT_EQ(S_FALSE, control->GetPropCount(&count));
    const std::wstring described = TakeErrorText();
    EXPECT_NE(std::wstring::npos, described.find(kName)) << std::string(described.begin(), described.end());
    control->Release();
    ::SetThreadLocale(before);
}
