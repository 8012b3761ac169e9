// The page zone that the control learns from its client site: a web browser's location mapped by the real zone
// manager, restricted until a mapping succeeds, and restricted when the site is taken away before any was made.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <objsafe.h>

#include <string>

#include "activex/BrowserSite.h"
#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

using ClientSite = RegisteredControlSuite<Apartment::Ole>;

// What the page may do once the control knows its site: call a gated member, and enable safe calls from callers
// that are not trusted (a restricted page may not).
struct Trust {
    bool gatedMemberRuns;
    bool untrustedCallersOffered;
};

Trust TrustAfter(IOleClientSite* site) {
    IQELClient* control = NewControl();
    IOleObject* object = nullptr;
    control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
    EXPECT_EQ(S_OK, object->SetClientSite(site));
    LONG count = -1;
    const HRESULT gated = control->GetPropCount(&count);
    IObjectSafety* safety = nullptr;
    control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety));
    DWORD supported = 0;
    DWORD enabled = 0;
    safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    safety->Release();
    object->SetClientSite(nullptr);
    object->Release();
    control->Release();
    return {gated == S_OK, (supported & INTERFACESAFE_FOR_UNTRUSTED_CALLER) != 0};
}

}  // namespace

TEST_F(ClientSite, TheBrowsersLocationSetsThePageZone) {
    struct Case {
        const wchar_t* location;
        Trust expected;
    };
    const Case cases[] = {
        {L"file:///C:/pages/launch.html", {true, true}},         // the local machine
        {L"http://www.example.com/launch.html", {false, true}},  // the Internet
        {L"::not a url::", {false, false}},                      // no zone: restricted
    };
    for (const Case& c : cases) {
        FakeBrowser browser(c.location);
        BrowserClientSite site(&browser);
        const Trust trust = TrustAfter(&site);
        EXPECT_EQ(c.expected.gatedMemberRuns, trust.gatedMemberRuns) << c.location;
        EXPECT_EQ(c.expected.untrustedCallersOffered, trust.untrustedCallersOffered) << c.location;
        EXPECT_EQ(0u, site.References()) << c.location;
    }
}

TEST_F(ClientSite, ASiteThatIsNoBrowserLeavesThePageTrustedUntilItIsTakenAway) {
    BrowserClientSite plain(nullptr);
    const Trust withSite = TrustAfter(&plain);
    EXPECT_TRUE(withSite.gatedMemberRuns);
    EXPECT_TRUE(withSite.untrustedCallersOffered);
    const Trust withoutSite = TrustAfter(nullptr);
    EXPECT_FALSE(withoutSite.gatedMemberRuns);
    EXPECT_FALSE(withoutSite.untrustedCallersOffered);
}
