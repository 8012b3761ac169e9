// The window of a control of the COM layer, in place in a site's window: it ends on its own thread, also when its
// control goes away on another one, and holds the module until it has ended. And a page's dialog, which ends with
// its page without calling into what has gone of it.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleidl.h>

#include <span>

#include "com/ComObject.h"
#include "com/Control.h"
#include "com/Module.h"
#include "com/PropertyPage.h"

namespace {

const CLSID kNoClass = {0x6a1e0f3c, 0x53a4, 0x4f0e, {0x9b, 0x52, 0x1d, 0x2e, 0x47, 0x0c, 0x8a, 0x11}};
const com::ControlClass kClass = {&kNoClass, &IID_IDispatch, WS_CHILD | WS_VISIBLE, 0, {2540, 2540}};

// A control with the least it needs to get a window: no properties, nothing drawn and no dispatch
// interface.
class PlainControl : public com::ObjectRoot, public com::Control {
public:
    PlainControl() : com::Control(kClass) {}
    static const com::InterfaceEntry* Interfaces() {
        // IOleWindow is a base of IOleInPlaceObjectWindowless, so its ID is mapped by hand to the
        // offset of that derived interface.
        static const com::InterfaceEntry entries[] = {
            com::Entry<PlainControl, IOleObject>(),
            {&IID_IOleWindow, &com::InterfaceOffset<PlainControl, IOleInPlaceObjectWindowless>},
            {nullptr, nullptr},
        };
        return entries;
    }

protected:
    std::span<const com::PropertyEntry> PropertyMap() const override { return {}; }
    HRESULT OnDraw(const com::DrawInfo&) override { return S_OK; }
    IDispatch* ControlDispatch() override { return nullptr; }
};

// A site that lets the control in place in its window and asks nothing else; its lifetime is the test's.
class PlainSite final : public IOleClientSite, public IOleInPlaceSite {
public:
    explicit PlainSite(HWND window) : window_(window) {}
    // Both bases bring an IUnknown of their own, so the request for it is always answered through
    // IOleClientSite and the site keeps one identity. Nothing is counted, as the counts below are
    // constants.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
            *out = static_cast<IOleClientSite*>(this);
        if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
            *out = static_cast<IOleInPlaceSite*>(this);
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    // The constant counts never reach zero, so no caller can take its release for the last one;
    // the site lives on the test's stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SaveObject() override { return S_OK; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
    STDMETHODIMP GetWindow(HWND* window) override {
        *window = window_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // A refusal here would keep the control from going in place, and the test would have no window
    // to look at.
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT, LPRECT,
                                  LPOLEINPLACEFRAMEINFO) override {
        *frame = nullptr;
        *document = nullptr;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

private:
    HWND window_;
};

// It must be called on the thread that owns the window, because PeekMessageW sees only the calling
// thread's messages. Each round empties the queue, then sleeps until new input or for 10 ms at
// most, so the deadline of ten seconds is checked even when nothing arrives. False means that the
// window outlived it.
bool PumpUntilGone(HWND window) {
    const ULONGLONG end = ::GetTickCount64() + 10000;
    while (::IsWindow(window)) {
        if (::GetTickCount64() > end) return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

TEST(ControlWindow, EndsOnItsOwnThreadWhenItsControlGoesOnAnotherAndHoldsTheModuleUntilThen) {
    ::CoInitialize(nullptr);
    const HWND parent = ::CreateWindowExW(0, L"STATIC", L"site", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                                          nullptr, nullptr);
    ASSERT_NE(nullptr, parent);
    PlainSite site(parent);
    // Taken before the control exists, so that the locks of the control and its window show as a
    // difference.
    const LONG before = com::Module::Get()->LockCount();
    IOleObject* control = nullptr;
    ASSERT_EQ(S_OK, com::ComObject<PlainControl>::Create(nullptr, IID_IOleObject, reinterpret_cast<void**>(&control)));
    ASSERT_EQ(S_OK, control->SetClientSite(&site));
    RECT position{0, 0, 100, 100};
    ASSERT_EQ(S_OK, control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, parent, &position));
    IOleWindow* oleWindow = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&oleWindow)));
    HWND window = nullptr;
    ASSERT_EQ(S_OK, oleWindow->GetWindow(&window));
    // Released at once, so that the reference in control is the only one the test still holds and
    // the other thread's release is the last.
    oleWindow->Release();
    ASSERT_TRUE(::IsWindow(window));

    // A host that hands the raw pointer to another thread lets go of the control there.
    HANDLE other = ::CreateThread(
        nullptr, 0, [](void* object) -> DWORD { return static_cast<IOleObject*>(object)->Release(), 0; }, control, 0,
        nullptr);
    ASSERT_NE(nullptr, other);
    // This wait dispatches no messages. A release on the other thread that sent the window a
    // message and waited for the answer would be stuck until the ten seconds are over, and the
    // check would fail.
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(other, 10000));
    ::CloseHandle(other);

    // Windows lets only the owning thread destroy a window, so it is still there although its
    // control has been released. It ends once this thread handles messages again, in
    // PumpUntilGone.
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_EQ(before + 1, com::Module::Get()->LockCount());  // the window's, until it has ended
    EXPECT_TRUE(PumpUntilGone(window));
    // The window's own lock goes with it, which brings the count back to where it began.
    EXPECT_EQ(before, com::Module::Get()->LockCount());
    ::DestroyWindow(parent);
    ::CoUninitialize();
}

// A page whose dialog reports each message that reaches the page once the page's own part has been destroyed.
int g_pageGone = 0;
// Both values are globals because they are read after the page has been destroyed, when its
// members no longer exist.
int g_callsAfterPageGone = 0;

class PlainPage : public com::ObjectRoot, public com::PropertyPage {
public:
    PlainPage() : com::PropertyPage({200, 0, 0, 0}) {}
    // A derived destructor runs before those of its bases, so the flag is already set when the
    // com::PropertyPage part is taken down. A message that still reached this class from then on
    // would be counted.
    ~PlainPage() { g_pageGone = 1; }
    static const com::InterfaceEntry* Interfaces() {
        static const com::InterfaceEntry entries[] = {
            com::Entry<PlainPage, IPropertyPage>(),
            {nullptr, nullptr},
        };
        return entries;
    }
    STDMETHODIMP Apply() override { return S_OK; }

protected:
    // False is returned for each message, so the page claims none of them as handled.
    bool OnPageMessage(UINT, WPARAM, LPARAM, INT_PTR*) override {
        if (g_pageGone != 0) ++g_callsAfterPageGone;
        return false;
    }
};

TEST(PageDialog, EndsWithAPageReleasedWhileActiveWithoutCallingIntoIt) {
    ::CoInitialize(nullptr);
    const HWND frame = ::CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                         nullptr, nullptr);
    ASSERT_NE(nullptr, frame);
    const LONG before = com::Module::Get()->LockCount();
    IPropertyPage* page = nullptr;
    ASSERT_EQ(S_OK, com::ComObject<PlainPage>::Create(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)));
    const RECT area{0, 0, 100, 50};
    ASSERT_EQ(S_OK, page->Activate(frame, &area, FALSE));
    // "#32770" is the window class that Windows gives to dialog boxes, so this finds the page's
    // dialog among the children of the frame.
    const HWND dialog = ::FindWindowExW(frame, nullptr, L"#32770", nullptr);
    ASSERT_NE(nullptr, dialog);

    ASSERT_TRUE(::IsWindow(dialog));
    // The page takes one lock and its dialog another: before + 2 while the page is active.
    EXPECT_EQ(before + 2, com::Module::Get()->LockCount());  // the page's and its dialog's
    // A frame that lets go of the page without deactivating it.
    EXPECT_EQ(0u, page->Release());
    // No messages are pumped in between. The page is released on the thread that made the dialog,
    // so the dialog has to be gone by the time Release returns.
    EXPECT_FALSE(::IsWindow(dialog));
    EXPECT_EQ(0, g_callsAfterPageGone);
    // Both locks have been given back, without a call to Deactivate.
    EXPECT_EQ(before, com::Module::Get()->LockCount());
    ::DestroyWindow(frame);
    ::CoUninitialize();
}

}  // namespace
