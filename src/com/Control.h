// The embedding side of an ActiveX control: the OLE object, in-place activation in a window of its own, the view
// and data objects, quick activation, class information, property pages and the stream and storage defaults over a
// property map.
//
// A control class derives from Control and from its automation interface, lists the interfaces of Control in its
// interface table (IOleWindow, IOleInPlaceObject, IViewObject and IViewObject2 too) and supplies its class, its drawing
// and, when it needs them, its own window messages. The control is windowed: in-place activation creates its window as
// a child of the site's window, and deactivation destroys it. The IUnknown methods come from the object's ComObject, so
// every interface here shares the object's identity and reference count.
//
// Everything runs on the apartment thread of the object; the window belongs to that thread too, and holds the module
// until its WM_NCDESTROY. Nothing here locks.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleidl.h>

#include <span>

#include "com/ComObject.h"

namespace com {

class Control;

// An OLE extent is in HIMETRIC units, hundredths of a millimetre.
inline constexpr int kHimetricPerInch = 2540;

// Where and how the control draws: its window's client area for WM_PAINT, the caller's bounds for IViewObject::Draw
// and for a metafile of the data object.
struct DrawInfo {
    HDC dc;
    RECT bounds;
    DWORD aspect;
    bool metafile;
};

// One entry of a control's property map, which the stream and storage defaults save and load in order.
enum class PropertyKind {
    kData,      // a value of the object itself, read and written through `read` and `write`
    kDispatch,  // a property of the control's dispatch interface, by DISPID
    kPage,      // a property page that ISpecifyPropertyPages names; it holds no value
};

struct PropertyEntry {
    const wchar_t* name;
    PropertyKind kind;
    DISPID dispid;
    VARTYPE vt;
    const CLSID* page;
    HRESULT (*read)(const Control& control, VARIANT* value);
    HRESULT (*write)(Control& control, const VARIANT& value);
};

// The width and height of the control's extent, in HIMETRIC, as data entries.
PropertyEntry ExtentWidthEntry();
PropertyEntry ExtentHeightEntry();
inline PropertyEntry DispatchEntry(const wchar_t* name, DISPID dispid, VARTYPE vt) {
    return {name, PropertyKind::kDispatch, dispid, vt, nullptr, nullptr, nullptr};
}
inline PropertyEntry PageEntry(const CLSID* page) {
    return {nullptr, PropertyKind::kPage, DISPID_UNKNOWN, VT_EMPTY, page, nullptr, nullptr};
}

// What a control class tells its embedding side about itself.
struct ControlClass {
    const CLSID* clsid;
    const IID* defaultSource;  // the dispinterface of its events
    DWORD windowStyle;
    DWORD windowExStyle;
    SIZEL extent;  // the default extent, HIMETRIC
};

class Control : public IOleObject,
                public IOleControl,
                public IOleInPlaceObjectWindowless,
                public IOleInPlaceActiveObject,
                public IViewObjectEx,
                public IDataObject,
                public IQuickActivate,
                public IProvideClassInfo2,
                public ISpecifyPropertyPages,
                public IPersistStreamInit,
                public IPersistStorage {
public:
    // The control's state as its own members and the code that moves it see it.
    HWND ControlWindow() const { return window_; }
    IOleClientSite* ClientSite() const { return clientSite_; }
    IOleInPlaceSite* InPlaceSite() const { return inPlaceSite_; }
    bool IsInPlaceActive() const { return inPlaceActive_; }
    bool IsUIActive() const { return uiActive_; }
    const SIZEL& Extent() const { return extent_; }
    const SIZEL& NaturalExtent() const { return naturalExtent_; }
    void SetExtentValue(const SIZEL& extent) { extent_ = extent; }
    void SetNaturalExtent(const SIZEL& extent) { naturalExtent_ = extent; }
    const RECT& PositionRect() const { return position_; }
    bool RequiresSave() const { return dirty_; }
    void SetDirty(bool dirty) { dirty_ = dirty; }
    bool EventsFrozen() const { return freezeCount_ > 0; }

    // Asks the views to redraw: the window when in place with one, else the view's advise sink.
    void FireViewChange();
    // Tells the data advise sinks that the data changed.
    void SendOnDataChange(DWORD flags);
    // An ambient property of the site's dispatch interface; fails when the site offers none.
    HRESULT GetAmbientProperty(DISPID id, VARIANT* value) const;
    // Shows the property frame over the control's pages, owned by `owner`, unless the container's control site
    // shows one of its own.
    HRESULT ShowPropertyFrame(HWND owner);

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* site) override;
    STDMETHODIMP GetClientSite(IOleClientSite** site) override;
    STDMETHODIMP SetHostNames(LPCOLESTR container, LPCOLESTR object) override;
    STDMETHODIMP Close(DWORD saveOption) override;
    STDMETHODIMP SetMoniker(DWORD which, IMoniker* moniker) override;
    STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
    STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
    STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** data) override;
    STDMETHODIMP DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index, HWND parent,
                        LPCRECT position) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** verbs) override;
    STDMETHODIMP Update() override;
    STDMETHODIMP IsUpToDate() override;
    STDMETHODIMP GetUserClassID(CLSID* clsid) override;
    STDMETHODIMP GetUserType(DWORD form, LPOLESTR* type) override;
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP Advise(IAdviseSink* sink, DWORD* connection) override;
    STDMETHODIMP Unadvise(DWORD connection) override;
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** advises) override;
    STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
    STDMETHODIMP SetColorScheme(LOGPALETTE* palette) override;

    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
    STDMETHODIMP OnMnemonic(MSG* message) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
    STDMETHODIMP FreezeEvents(BOOL freeze) override;

    // IOleWindow, IOleInPlaceObject(Windowless), IOleInPlaceActiveObject
    STDMETHODIMP GetWindow(HWND* window) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
    STDMETHODIMP InPlaceDeactivate() override;
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override;
    STDMETHODIMP ReactivateAndUndo() override;
    STDMETHODIMP OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    STDMETHODIMP GetDropTarget(IDropTarget** target) override;
    STDMETHODIMP TranslateAccelerator(LPMSG message) override;
    STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
    STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
    STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
    STDMETHODIMP EnableModeless(BOOL enable) override;

    // IViewObject, IViewObject2, IViewObjectEx
    STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc, HDC dc,
                      LPCRECTL bounds, LPCRECTL windowBounds, BOOL(STDMETHODCALLTYPE* keepGoing)(ULONG_PTR),
                      ULONG_PTR argument) override;
    STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc,
                             LOGPALETTE** colors) override;
    STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) override;
    STDMETHODIMP Unfreeze(DWORD freeze) override;
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
    STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;
    STDMETHODIMP GetRect(DWORD aspect, LPRECTL rect) override;
    STDMETHODIMP GetViewStatus(DWORD* status) override;
    STDMETHODIMP QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG closeHint, DWORD* hit) override;
    STDMETHODIMP QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG closeHint, DWORD* hit) override;
    STDMETHODIMP GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, HDC targetDc, DVEXTENTINFO* info,
                                  LPSIZEL size) override;

    // IDataObject: the control's picture as a metafile, and data advises.
    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override;
    STDMETHODIMP GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    STDMETHODIMP QueryGetData(FORMATETC* format) override;
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* format, FORMATETC* canonical) override;
    STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
    STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    STDMETHODIMP DUnadvise(DWORD connection) override;
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA** advises) override;

    // IQuickActivate
    STDMETHODIMP QuickActivate(QACONTAINER* container, QACONTROL* control) override;
    STDMETHODIMP SetContentExtent(LPSIZEL size) override;
    STDMETHODIMP GetContentExtent(LPSIZEL size) override;

    // IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** info) override;
    STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // IPersist, IPersistStreamInit and IPersistStorage: the property map in a stream, and the stream "Contents" of
    // a storage read and written through the object's own IPersistStreamInit.
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    STDMETHODIMP InitNew() override;
    STDMETHODIMP InitNew(IStorage* storage) override;
    STDMETHODIMP Load(IStorage* storage) override;
    STDMETHODIMP Save(IStorage* storage, BOOL sameAsLoad) override;
    STDMETHODIMP SaveCompleted(IStorage* storage) override;
    STDMETHODIMP HandsOffStorage() override;

    // The property map in the stream layout of this library: a version word, then one VARIANT per value entry, in
    // map order. `skip` leaves entries out of both directions.
    HRESULT SavePropertyMap(IStream* stream, bool (*skip)(const PropertyEntry&) = nullptr);
    HRESULT LoadPropertyMap(IStream* stream, bool (*skip)(const PropertyEntry&) = nullptr);

protected:
    explicit Control(const ControlClass& controlClass);
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // What the control class supplies.
    virtual std::span<const PropertyEntry> PropertyMap() const = 0;
    virtual HRESULT OnDraw(const DrawInfo& info) = 0;
    // A message of the control's window before the defaults see it; true when it was handled, with its result.
    virtual bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The control's dispatch interface, for the dispatch entries of the map; no reference added.
    virtual IDispatch* ControlDispatch() = 0;

    // In-place activation, as the verbs ask for it: OLEIVERB_UIACTIVATE and OLEIVERB_SHOW also make the control
    // the active object.
    HRESULT InPlaceActivate(LONG verb, const RECT* position);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    HRESULT CreateControlWindow(HWND parent, const RECT& position);
    // Destroys the window on its own thread; from another thread the window is let go of and ends itself there.
    void DestroyControlWindow();
    HRESULT UIActivate();
    IUnknown* Identity() { return static_cast<IOleObject*>(this); }

    ControlClass class_;
    HWND window_ = nullptr;
    IOleClientSite* clientSite_ = nullptr;
    IDispatch* ambient_ = nullptr;
    IOleInPlaceSite* inPlaceSite_ = nullptr;
    IOleInPlaceSiteEx* inPlaceSiteEx_ = nullptr;
    IOleInPlaceFrame* frame_ = nullptr;
    IOleInPlaceUIWindow* document_ = nullptr;
    IOleAdviseHolder* oleAdvise_ = nullptr;
    IDataAdviseHolder* dataAdvise_ = nullptr;
    IAdviseSink* viewSink_ = nullptr;
    DWORD viewAspects_ = 0;
    DWORD viewFlags_ = 0;
    SIZEL extent_;
    SIZEL naturalExtent_;
    RECT position_{};
    LONG freezeCount_ = 0;
    bool inPlaceActive_ = false;
    bool uiActive_ = false;
    bool dirty_ = false;
};

}  // namespace com
