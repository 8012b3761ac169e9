// The registered control inside a document container that activates it in place: UI activation and what the
// frame hears of it, the verbs that hide, show and open the properties, and the page's requests to size and move
// the control's own window, which the container honours or refuses.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>

#include "activex/ControlCalls.h"
#include "activex/PropertyPageSuite.h"
#include "activex/InPlaceContainer.h"
#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

constexpr int kPageList = 201;         // the property page's list of properties
constexpr DWORD kPumpBoundMs = 10000;  // only bounds a broken run; each wait ends on its condition

bool SameObject(IUnknown* one, IUnknown* other) {
    if (one == nullptr || other == nullptr) return false;
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    one->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second));
    const bool same = first == second;
    first->Release();
    second->Release();
    return same;
}

// Where a window lies in the client area of `parent`.
RECT PlaceIn(HWND window, HWND parent) {
    RECT place{};
    ::GetWindowRect(window, &place);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

std::string Show(const RECT& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " + std::to_string(rect.right) + "," +
           std::to_string(rect.bottom);
}

class InPlace : public PropertyPageSuite {
protected:
    void SetUp() override {
        control_ = NewControl();
        ASSERT_NE(nullptr, control_);
    }
    void TearDown() override {
        container_.Close();
        control_->Release();
        EXPECT_EQ(0u, container_.References());
    }

    HWND Embed() {
        EXPECT_EQ(S_OK, container_.Embed(control_, kPlaced));
        HWND window = nullptr;
        IOleWindow* ole = nullptr;
        control_->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole));
        ole->GetWindow(&window);
        ole->Release();
        return window;
    }

    static constexpr RECT kPlaced{10, 10, 410, 310};
    InPlaceContainer container_;
    IQELClient* control_ = nullptr;
};

}  // namespace

TEST_F(InPlace, TheControlBecomesTheFramesActiveObjectWhileUIActiveAndHidesOnRequest) {
    const HWND window = Embed();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(container_.Window(), ::GetParent(window));
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(Show(kPlaced), Show(PlaceIn(window, container_.Window())));
    EXPECT_EQ(0, container_.uiActivations);
    EXPECT_EQ(nullptr, container_.ActiveObject());

    ASSERT_EQ(S_OK, container_.DoVerb(OLEIVERB_UIACTIVATE));
    EXPECT_EQ(1, container_.uiActivations);
    EXPECT_TRUE(SameObject(control_, container_.ActiveObject()));
    const HWND focus = ::GetFocus();
    EXPECT_TRUE(focus == window || ::IsChild(window, focus));

    // The container takes the UI away, and the verb brings it back.
    IOleInPlaceObject* inPlace = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)));
    ASSERT_EQ(S_OK, inPlace->UIDeactivate());
    inPlace->Release();
    EXPECT_EQ(1, container_.uiDeactivations);
    EXPECT_EQ(nullptr, container_.ActiveObject());
    ASSERT_EQ(S_OK, container_.DoVerb(OLEIVERB_UIACTIVATE));
    EXPECT_EQ(2, container_.uiActivations);
    EXPECT_TRUE(SameObject(control_, container_.ActiveObject()));

    // Hiding gives the UI up and hides the window, which stays the control's; showing brings both back.
    ASSERT_EQ(S_OK, container_.DoVerb(OLEIVERB_HIDE));
    EXPECT_EQ(2, container_.uiDeactivations);
    EXPECT_EQ(nullptr, container_.ActiveObject());
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_FALSE(::IsWindowVisible(window));
    ASSERT_EQ(S_OK, container_.DoVerb(OLEIVERB_SHOW));
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(3, container_.uiActivations);
    EXPECT_TRUE(SameObject(control_, container_.ActiveObject()));

    // Closing deactivates the control and takes its window away.
    container_.Close();
    EXPECT_EQ(3, container_.uiDeactivations);
    EXPECT_EQ(nullptr, container_.ActiveObject());
    EXPECT_FALSE(::IsWindow(window));
}

namespace {

// The property frames over the control's page that the test found and closed.
struct FramesSeen {
    int closed = 0;
    bool listsAddress = false;
};
FramesSeen g_frames;

BOOL CALLBACK FindPageList(HWND window, LPARAM list) {
    if (::GetDlgCtrlID(window) != kPageList) return TRUE;
    *reinterpret_cast<HWND*>(list) = window;
    return FALSE;
}

BOOL CALLBACK CloseFrame(HWND window, LPARAM) {
    if (!::IsWindowVisible(window)) return TRUE;
    HWND list = nullptr;
    ::EnumChildWindows(window, &FindPageList, reinterpret_cast<LPARAM>(&list));
    if (list == nullptr) return TRUE;
    ++g_frames.closed;
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = L"Address";
    g_frames.listsAddress =
        ::SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)) >= 0;
    ::ShowWindow(window, SW_HIDE);
    ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    return FALSE;
}

// Runs inside the frame's modal loop.
void CALLBACK OnFrameTimer(HWND, UINT, UINT_PTR, DWORD) { ::EnumThreadWindows(::GetCurrentThreadId(), &CloseFrame, 0); }

}  // namespace

TEST_F(InPlace, ThePropertiesVerbLeavesTheFrameToAContainerThatShowsItsOwn) {
    Embed();
    BSTR name = ::SysAllocString(L"Address");
    BSTR value = ::SysAllocString(L"host.example");
    ASSERT_EQ(S_OK, control_->SetProp(name, value));
    ::SysFreeString(name);
    ::SysFreeString(value);

    // A frame that the control shows is closed as soon as it is found.
    g_frames = FramesSeen{};
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &OnFrameTimer);
    container_.showsPropertyFrames = true;
    EXPECT_EQ(S_OK, container_.DoVerb(OLEIVERB_PROPERTIES));
    EXPECT_EQ(1, container_.propertyFramesShown);
    EXPECT_EQ(0, g_frames.closed);

    // Otherwise the control shows the system's frame over its page.
    container_.showsPropertyFrames = false;
    EXPECT_EQ(S_OK, container_.DoVerb(OLEIVERB_PROPERTIES));
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(1, g_frames.closed);
    EXPECT_TRUE(g_frames.listsAddress);
    EXPECT_EQ(1, container_.propertyFramesShown);
}

TEST_F(InPlace, ASizeThatNoWindowMayHaveLeavesTheControlsExtentAndItsContainerAlone) {
    const HWND window = Embed();
    ASSERT_NE(nullptr, window);
    SIZEL before{};
    container_.Object()->GetExtent(DVASPECT_CONTENT, &before);
    struct Case {
        const char* what;
        LONG width;
        LONG height;
        LONG flags;
    };
    const Case cases[] = {
        {"negative width", -5, 100, 0},
        {"negative height of the whole window", 100, -1, 1},
        {"width past the limit", 65536, 100, 0},
        {"both at the top of their range, which the frame would overflow", 0x7FFFFFFF, 0x7FFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        container_.layoutRequests = 0;
        LONG code = -1;
        EXPECT_EQ(S_FALSE, control_->SetWindowSize(WindowTypeControl, c.width, c.height, c.flags, &code));
        EXPECT_EQ(87, code);
        EXPECT_EQ(0, container_.layoutRequests);
        SIZEL now{};
        container_.Object()->GetExtent(DVASPECT_CONTENT, &now);
        EXPECT_EQ(before.cx, now.cx);
        EXPECT_EQ(before.cy, now.cy);
    }
    // The largest size passes the rule.
    LONG code = -1;
    control_->SetWindowSize(WindowTypeControl, 65535, 65535, 1, &code);
    EXPECT_NE(87, code);
}

TEST_F(InPlace, APositionAtTheEdgeOfItsRangeReachesTheContainerWithoutOverflowing) {
    const HWND window = Embed();
    ASSERT_NE(nullptr, window);
    container_.honourLayout = false;
    container_.positionChanges.clear();
    LONG code = -1;
    control_->SetWindowPosition(WindowTypeControl, 0x7FFFFFFF, 0x7FFFFFFF, 0, &code);
    control_->SetWindowPosition(WindowTypeControl, LONG_MIN, LONG_MIN, 0, &code);
    ASSERT_EQ(2u, container_.positionChanges.size());
    for (const RECT& heard : container_.positionChanges) {
        EXPECT_LE(heard.left, heard.right) << Show(heard);
        EXPECT_LE(heard.top, heard.bottom) << Show(heard);
    }
    EXPECT_EQ(0x7FFFFFFF, container_.positionChanges[0].right);
}

TEST_F(InPlace, ThePageSizesAndMovesTheControlsWindowThroughItsContainer) {
    const HWND window = Embed();
    ASSERT_NE(nullptr, window);
    const HWND objectWindow = ::FindWindowExA(window, nullptr, "QCOWndClass", nullptr);
    ASSERT_NE(nullptr, objectWindow);
    const HDC screen = ::GetDC(nullptr);
    const SIZEL extent{::MulDiv(2540, 300, ::GetDeviceCaps(screen, LOGPIXELSX)),
                       ::MulDiv(2540, 200, ::GetDeviceCaps(screen, LOGPIXELSY))};
    ::ReleaseDC(nullptr, screen);

    for (const bool honours : {true, false}) {
        SCOPED_TRACE(honours ? "a container that honours the request" : "a container that refuses it");
        container_.honourLayout = honours;
        container_.layoutRequests = 0;
        ASSERT_EQ(S_OK, container_.ActivateAt(kPlaced));
        ASSERT_EQ(Show(kPlaced), Show(PlaceIn(window, container_.Window())));

        // The window's own size asks for nothing.
        LONG code = -1;
        EXPECT_EQ(S_OK, control_->SetWindowSize(WindowTypeControl, 400, 300, 0, &code));
        EXPECT_EQ(0, code);
        EXPECT_EQ(0, container_.layoutRequests);

        // Another size becomes the control's extent and a request for a new layout; a refused request leaves
        // the window to the client object, which sizes it behind the container's back.
        code = -1;
        EXPECT_EQ(S_OK, control_->SetWindowSize(WindowTypeControl, 300, 200, 0, &code));
        EXPECT_EQ(0, code);
        EXPECT_EQ(1, container_.layoutRequests);
        SIZEL now{};
        container_.Object()->GetExtent(DVASPECT_CONTENT, &now);
        EXPECT_EQ(extent.cx, now.cx);
        EXPECT_EQ(extent.cy, now.cy);
        RECT client{};
        ::GetClientRect(window, &client);
        EXPECT_EQ(300, client.right);
        EXPECT_EQ(200, client.bottom);
        const RECT expected = honours ? RECT{10, 10, 310, 210} : kPlaced;
        EXPECT_EQ(Show(expected), Show(container_.Placed()));
        // The client object's window follows, inside the control's border.
        RECT inner{};
        EXPECT_TRUE(PumpUntil(
            [&] {
                ::GetClientRect(objectWindow, &inner);
                return inner.right == 298 && inner.bottom == 198;
            },
            kPumpBoundMs))
            << Show(inner);

        // A move is reported to the container with the window's size, in parent or in screen coordinates.
        container_.positionChanges.clear();
        code = -1;
        EXPECT_EQ(S_OK, control_->SetWindowPosition(WindowTypeControl, 30, 40, 0, &code));
        EXPECT_EQ(0, code);
        POINT onScreen{50, 60};
        ::ClientToScreen(container_.Window(), &onScreen);
        EXPECT_EQ(S_OK, control_->SetWindowPosition(WindowTypeControl, onScreen.x, onScreen.y, 0x2, &code));
        EXPECT_EQ(0, code);
        ASSERT_EQ(2u, container_.positionChanges.size());
        EXPECT_EQ(Show(RECT{30, 40, 330, 240}), Show(container_.positionChanges[0]));
        EXPECT_EQ(Show(RECT{50, 60, 350, 260}), Show(container_.positionChanges[1]));
        EXPECT_EQ(Show(RECT{50, 60, 350, 260}), Show(PlaceIn(window, container_.Window())));
    }
}
