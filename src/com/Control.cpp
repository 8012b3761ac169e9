// The control's state and the OLE object: its client site and ambient properties, the OLE and data advise holders,
// the extent, verbs and the view and data change notifications.
#include "com/Control.h"

#include <olectl.h>

#include <utility>

namespace com {
namespace {

template <typename I>
void ReleaseAndClear(I*& pointer) {
    if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
}

template <typename I>
void Replace(I*& pointer, I* value) {
    if (value != nullptr) value->AddRef();
    ReleaseAndClear(pointer);
    pointer = value;
}

}  // namespace

Control::Control(const ControlClass& controlClass)
    : class_(controlClass), extent_(controlClass.extent), naturalExtent_(controlClass.extent) {}

Control::~Control() {
    DestroyControlWindow();
    ReleaseAndClear(viewSink_);
    ReleaseAndClear(dataAdvise_);
    ReleaseAndClear(oleAdvise_);
    ReleaseAndClear(document_);
    ReleaseAndClear(frame_);
    ReleaseAndClear(inPlaceSiteEx_);
    ReleaseAndClear(inPlaceSite_);
    ReleaseAndClear(ambient_);
    ReleaseAndClear(clientSite_);
}

void Control::FireViewChange() {
    if (inPlaceActive_ && window_ != nullptr) {
        ::InvalidateRect(window_, nullptr, TRUE);
        return;
    }
    if (viewSink_ != nullptr) viewSink_->OnViewChange(DVASPECT_CONTENT, -1);
}

void Control::SendOnDataChange(DWORD flags) {
    if (dataAdvise_ != nullptr) dataAdvise_->SendOnDataChange(static_cast<IDataObject*>(this), 0, flags);
}

HRESULT Control::GetAmbientProperty(DISPID id, VARIANT* value) const {
    if (value == nullptr) return E_POINTER;
    ::VariantInit(value);
    if (ambient_ == nullptr) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return ambient_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

// IOleObject

STDMETHODIMP Control::SetClientSite(IOleClientSite* site) {
    Replace(clientSite_, site);
    ReleaseAndClear(ambient_);
    if (clientSite_ != nullptr) clientSite_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient_));
    return S_OK;
}

STDMETHODIMP Control::GetClientSite(IOleClientSite** site) {
    if (site == nullptr) return E_POINTER;
    *site = clientSite_;
    if (clientSite_ != nullptr) clientSite_->AddRef();
    return S_OK;
}

STDMETHODIMP Control::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP Control::Close(DWORD saveOption) {
    if (inPlaceActive_) InPlaceDeactivate();
    if ((saveOption == OLECLOSE_SAVEIFDIRTY || saveOption == OLECLOSE_PROMPTSAVE) && dirty_ && clientSite_ != nullptr) {
        clientSite_->SaveObject();
        if (oleAdvise_ != nullptr) oleAdvise_->SendOnSave();
    }
    // The window goes with the activation; a control that was never in place may still have one.
    DestroyControlWindow();
    ReleaseAndClear(inPlaceSiteEx_);
    ReleaseAndClear(inPlaceSite_);
    ReleaseAndClear(viewSink_);
    if (oleAdvise_ != nullptr) oleAdvise_->SendOnClose();
    return S_OK;
}

STDMETHODIMP Control::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

STDMETHODIMP Control::GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) {
    if (moniker == nullptr) return E_POINTER;
    *moniker = nullptr;
    if (clientSite_ == nullptr) return E_UNEXPECTED;
    return clientSite_->GetMoniker(assign, which, moniker);
}

STDMETHODIMP Control::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

STDMETHODIMP Control::GetClipboardData(DWORD, IDataObject**) { return E_NOTIMPL; }

STDMETHODIMP Control::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT position) {
    if (site != nullptr && clientSite_ == nullptr) SetClientSite(site);
    switch (verb) {
        case OLEIVERB_PRIMARY: {
            // A host in design mode opens the pages; a running one activates the control.
            VARIANT userMode;
            if (SUCCEEDED(GetAmbientProperty(DISPID_AMBIENT_USERMODE, &userMode)) && userMode.vt == VT_BOOL &&
                userMode.boolVal == VARIANT_FALSE)
                return ShowPropertyFrame(parent);
            return InPlaceActivate(OLEIVERB_INPLACEACTIVATE, position);
        }
        case OLEIVERB_SHOW:
        case OLEIVERB_OPEN:
        case OLEIVERB_UIACTIVATE: return InPlaceActivate(OLEIVERB_UIACTIVATE, position);
        case OLEIVERB_INPLACEACTIVATE: return InPlaceActivate(OLEIVERB_INPLACEACTIVATE, position);
        case OLEIVERB_HIDE:
            UIDeactivate();
            if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
            return S_OK;
        case OLEIVERB_PROPERTIES: return ShowPropertyFrame(parent);
        case OLEIVERB_DISCARDUNDOSTATE: return S_OK;
        default: return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
}

STDMETHODIMP Control::EnumVerbs(IEnumOLEVERB** verbs) {
    if (verbs == nullptr) return E_POINTER;
    return ::OleRegEnumVerbs(*class_.clsid, verbs);
}

STDMETHODIMP Control::Update() { return S_OK; }

STDMETHODIMP Control::IsUpToDate() { return S_OK; }

STDMETHODIMP Control::GetUserClassID(CLSID* clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = *class_.clsid;
    return S_OK;
}

STDMETHODIMP Control::GetUserType(DWORD form, LPOLESTR* type) {
    if (type == nullptr) return E_POINTER;
    return ::OleRegGetUserType(*class_.clsid, form, type);
}

STDMETHODIMP Control::SetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (size == nullptr) return E_POINTER;
    extent_ = *size;
    // The picture is recomposed at the new size rather than scaled.
    SendOnDataChange(0);
    FireViewChange();
    return S_OK;
}

STDMETHODIMP Control::GetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (size == nullptr) return E_POINTER;
    *size = extent_;
    return S_OK;
}

STDMETHODIMP Control::Advise(IAdviseSink* sink, DWORD* connection) {
    if (connection == nullptr) return E_POINTER;
    *connection = 0;
    if (oleAdvise_ == nullptr) {
        const HRESULT made = ::CreateOleAdviseHolder(&oleAdvise_);
        if (FAILED(made)) return made;
    }
    return oleAdvise_->Advise(sink, connection);
}

STDMETHODIMP Control::Unadvise(DWORD connection) {
    if (oleAdvise_ == nullptr) return OLE_E_NOCONNECTION;
    return oleAdvise_->Unadvise(connection);
}

STDMETHODIMP Control::EnumAdvise(IEnumSTATDATA** advises) {
    if (advises == nullptr) return E_POINTER;
    *advises = nullptr;
    if (oleAdvise_ == nullptr) return E_FAIL;
    return oleAdvise_->EnumAdvise(advises);
}

STDMETHODIMP Control::GetMiscStatus(DWORD aspect, DWORD* status) {
    if (status == nullptr) return E_POINTER;
    return ::OleRegGetMiscStatus(*class_.clsid, aspect, status);
}

STDMETHODIMP Control::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// IOleControl

STDMETHODIMP Control::GetControlInfo(CONTROLINFO*) { return E_NOTIMPL; }

STDMETHODIMP Control::OnMnemonic(MSG*) { return E_NOTIMPL; }

STDMETHODIMP Control::OnAmbientPropertyChange(DISPID) { return S_OK; }

STDMETHODIMP Control::FreezeEvents(BOOL freeze) {
    if (freeze) {
        ++freezeCount_;
    } else if (freezeCount_ > 0) {
        --freezeCount_;
    }
    return S_OK;
}

}  // namespace com
