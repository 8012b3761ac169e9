// A document container that activates a control in place: a frame window that is also the site's window, the
// client site, the in-place site and frame, and the layout rules of such a container. The container owns the
// control's position; when the control asks for another size or position the container places it there, or, when
// told to, refuses and leaves its own idea of the position as it was. Its service provider offers what a page's
// container may offer: a web browser, the browser's security manager and a bind host.
//
// The container is a test object whose lifetime the test owns: its reference count only shows leaks.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleidl.h>
#include <servprov.h>
#include <shlguid.h>
#include <urlmon.h>

#include <mutex>
#include <vector>

// What the container offers besides its sites; none of it is owned by the container.
struct ContainerServices {
    IWebBrowser2* browser = nullptr;
    IInternetSecurityManager* securityManager = nullptr;
    IBindHost* bindHost = nullptr;
    IMoniker* pageMoniker = nullptr;  // the container's moniker: the page's address
};

class InPlaceContainer final : public IOleClientSite,
                               public IOleInPlaceSite,
                               public IOleInPlaceFrame,
                               public IOleControlSite,
                               public IServiceProvider {
public:
    explicit InPlaceContainer(const ContainerServices& services = {}) : services_(services) {
        frame_ = ::CreateWindowExW(0, L"STATIC", L"container", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                   640, 480, nullptr, nullptr, nullptr, nullptr);
    }
    ~InPlaceContainer() {
        Close();
        ::DestroyWindow(frame_);
    }
    InPlaceContainer(const InPlaceContainer&) = delete;
    InPlaceContainer& operator=(const InPlaceContainer&) = delete;

    // What the container does and what it has heard.
    bool honourLayout = true;          // RequestNewObjectLayout and OnPosRectChange place the control
    bool showsPropertyFrames = false;  // IOleControlSite::ShowPropertyFrame shows a frame of the container's
    int layoutRequests = 0;
    int propertyFramesShown = 0;
    int uiActivations = 0;
    int uiDeactivations = 0;
    std::vector<RECT> positionChanges;

    HWND Window() const { return frame_; }
    const RECT& Placed() const { return placed_; }
    IOleObject* Object() const { return object_; }
    // The object that the frame was told is active, or null; no reference added.
    IOleInPlaceActiveObject* ActiveObject() const { return active_; }

    // Sites the control and activates it in place at `position`, in the frame's client coordinates.
    HRESULT Embed(IUnknown* control, const RECT& position) {
        HRESULT result = control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object_));
        if (FAILED(result)) return result;
        result = object_->SetClientSite(this);
        if (FAILED(result)) return result;
        return ActivateAt(position);
    }
    // Places the control at `position` and activates it there.
    HRESULT ActivateAt(const RECT& position) {
        placed_ = position;
        return DoVerb(OLEIVERB_INPLACEACTIVATE);
    }
    HRESULT DoVerb(LONG verb) { return object_->DoVerb(verb, nullptr, this, 0, frame_, &placed_); }

    // Deactivates and closes the control and takes the site away.
    void Close() {
        if (object_ == nullptr) return;
        object_->Close(OLECLOSE_NOSAVE);
        object_->SetClientSite(nullptr);
        object_->Release();
        object_ = nullptr;
        if (active_ != nullptr) active_->Release();
        active_ = nullptr;
    }
    ULONG References() const { return refs_ - 1; }
    // The threads that asked the sites for an interface or a service, in order, since the last Forget.
    std::vector<DWORD> CallingThreads() {
        const std::lock_guard<std::mutex> hold(threadsLock_);
        return threads_;
    }
    void ForgetCallingThreads() {
        const std::lock_guard<std::mutex> hold(threadsLock_);
        threads_.clear();
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        NoteThread();
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
            *out = static_cast<IOleClientSite*>(this);
        } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
            *out = static_cast<IOleInPlaceSite*>(this);
        } else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
            *out = static_cast<IOleInPlaceFrame*>(this);
        } else if (IsEqualIID(iid, IID_IOleControlSite)) {
            *out = static_cast<IOleControlSite*>(this);
        } else if (IsEqualIID(iid, IID_IServiceProvider)) {
            *out = static_cast<IServiceProvider*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return S_OK; }
    STDMETHODIMP GetMoniker(DWORD, DWORD which, IMoniker** moniker) override {
        *moniker = nullptr;
        if (which != OLEWHICHMK_CONTAINER || services_.pageMoniker == nullptr) return E_FAIL;
        *moniker = services_.pageMoniker;
        (*moniker)->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetContainer(IOleContainer** container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override {
        ++layoutRequests;
        if (!honourLayout) return E_NOTIMPL;
        // The control's extent decides its size; its place stays where the container put it.
        SIZEL extent{};
        if (FAILED(object_->GetExtent(DVASPECT_CONTENT, &extent))) return E_FAIL;
        const HDC screen = ::GetDC(nullptr);
        placed_.right = placed_.left + ::MulDiv(extent.cx, ::GetDeviceCaps(screen, LOGPIXELSX), 2540);
        placed_.bottom = placed_.top + ::MulDiv(extent.cy, ::GetDeviceCaps(screen, LOGPIXELSY), 2540);
        ::ReleaseDC(nullptr, screen);
        return Place();
    }

    // IOleWindow
    STDMETHODIMP GetWindow(HWND* window) override {
        *window = frame_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override {
        ++uiActivations;
        return S_OK;
    }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                  LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
        *frame = this;
        AddRef();
        *document = nullptr;
        *position = placed_;
        ::GetClientRect(frame_, clip);
        info->fMDIApp = FALSE;
        info->hwndFrame = frame_;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override {
        ++uiDeactivations;
        return S_OK;
    }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT position) override {
        positionChanges.push_back(*position);
        if (!honourLayout) return E_NOTIMPL;
        placed_ = *position;
        return Place();
    }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: no tools, menus or status line.
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override {
        if (object != nullptr) object->AddRef();
        if (active_ != nullptr) active_->Release();
        active_ = object;
        return S_OK;
    }
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IOleControlSite
    STDMETHODIMP OnControlInfoChanged() override { return S_OK; }
    STDMETHODIMP LockInPlaceActive(BOOL) override { return S_OK; }
    STDMETHODIMP GetExtendedControl(IDispatch** control) override {
        *control = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    STDMETHODIMP OnFocus(BOOL) override { return S_OK; }
    STDMETHODIMP ShowPropertyFrame() override {
        if (!showsPropertyFrames) return E_NOTIMPL;
        ++propertyFramesShown;
        return S_OK;
    }

    // IServiceProvider
    STDMETHODIMP QueryService(REFGUID service, REFIID iid, void** out) override {
        NoteThread();
        *out = nullptr;
        IUnknown* offered = nullptr;
        if (IsEqualGUID(service, SID_SWebBrowserApp)) offered = services_.browser;
        if (IsEqualGUID(service, IID_IInternetSecurityManager)) offered = services_.securityManager;
        if (IsEqualGUID(service, IID_IBindHost)) offered = services_.bindHost;
        if (offered == nullptr) return E_NOINTERFACE;
        return offered->QueryInterface(iid, out);
    }

private:
    void NoteThread() {
        const std::lock_guard<std::mutex> hold(threadsLock_);
        threads_.push_back(::GetCurrentThreadId());
    }
    HRESULT Place() {
        IOleInPlaceObject* inPlace = nullptr;
        if (FAILED(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) return E_FAIL;
        const HRESULT placed = inPlace->SetObjectRects(&placed_, &placed_);
        inPlace->Release();
        return placed;
    }

    ContainerServices services_;
    HWND frame_ = nullptr;
    RECT placed_{};
    IOleObject* object_ = nullptr;
    IOleInPlaceActiveObject* active_ = nullptr;
    ULONG refs_ = 1;
    std::mutex threadsLock_;
    std::vector<DWORD> threads_;
};
