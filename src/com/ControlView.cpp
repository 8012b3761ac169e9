// What a container sees of the control besides its window: the view object that draws it and answers hit tests,
// the data object that hands out its picture as a metafile, quick activation, class information and the property
// pages of the map.
#include <olectl.h>

#include <cstddef>

#include "com/Control.h"
#include "com/Dispatch.h"

namespace com {
namespace {

bool IsPictureFormat(const FORMATETC& format) {
    return format.cfFormat == CF_METAFILEPICT && (format.tymed & TYMED_MFPICT) != 0 &&
           format.dwAspect == DVASPECT_CONTENT;
}

LONG HimetricToPixels(LONG himetric, int pixelsPerInch) { return ::MulDiv(himetric, pixelsPerInch, kHimetricPerInch); }

HRESULT AdviseConnectionPoint(IUnknown* object, REFIID iid, IUnknown* sink, DWORD* cookie) {
    IConnectionPointContainer* container = nullptr;
    HRESULT result = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(result)) return result;
    IConnectionPoint* point = nullptr;
    result = container->FindConnectionPoint(iid, &point);
    container->Release();
    if (FAILED(result)) return result;
    result = point->Advise(sink, cookie);
    point->Release();
    return result;
}

}  // namespace

// IViewObject, IViewObject2, IViewObjectEx

STDMETHODIMP Control::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                           BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (dc == nullptr) return E_INVALIDARG;
    DrawInfo info{dc, position_, aspect, ::GetDeviceCaps(dc, TECHNOLOGY) == DT_METAFILE};
    if (bounds != nullptr) info.bounds = {bounds->left, bounds->top, bounds->right, bounds->bottom};
    return OnDraw(info);
}

STDMETHODIMP Control::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) { return E_NOTIMPL; }

STDMETHODIMP Control::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }

STDMETHODIMP Control::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP Control::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
    if (sink != nullptr) sink->AddRef();
    if (viewSink_ != nullptr) viewSink_->Release();
    viewSink_ = sink;
    viewAspects_ = aspects;
    viewFlags_ = flags;
    return S_OK;
}

STDMETHODIMP Control::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects != nullptr) *aspects = viewAspects_;
    if (flags != nullptr) *flags = viewFlags_;
    if (sink != nullptr) {
        *sink = viewSink_;
        if (viewSink_ != nullptr) viewSink_->AddRef();
    }
    return S_OK;
}

STDMETHODIMP Control::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) { return GetExtent(aspect, size); }

STDMETHODIMP Control::GetRect(DWORD aspect, LPRECTL rect) {
    if (rect == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *rect = {position_.left, position_.top, position_.right, position_.bottom};
    return S_OK;
}

STDMETHODIMP Control::GetViewStatus(DWORD* status) {
    if (status == nullptr) return E_POINTER;
    // The picture leaves its outer pixels alone, so the container paints what lies below.
    *status = 0;
    return S_OK;
}

STDMETHODIMP Control::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG, DWORD* hit) {
    if (bounds == nullptr || hit == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *hit = ::PtInRect(bounds, location) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

STDMETHODIMP Control::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG, DWORD* hit) {
    if (bounds == nullptr || location == nullptr || hit == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    RECT common{};
    *hit = ::IntersectRect(&common, bounds, location) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

STDMETHODIMP Control::GetNaturalExtent(DWORD aspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* info, LPSIZEL size) {
    if (info == nullptr || size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT || info->dwExtentMode != DVEXTENT_CONTENT) return E_NOTIMPL;
    *size = naturalExtent_;
    return S_OK;
}

// IDataObject

STDMETHODIMP Control::GetData(FORMATETC* format, STGMEDIUM* medium) {
    if (format == nullptr || medium == nullptr) return E_POINTER;
    if (!IsPictureFormat(*format)) return DV_E_FORMATETC;

    const HDC screen = ::GetDC(nullptr);
    const RECT bounds{0, 0, HimetricToPixels(extent_.cx, ::GetDeviceCaps(screen, LOGPIXELSX)),
                      HimetricToPixels(extent_.cy, ::GetDeviceCaps(screen, LOGPIXELSY))};
    ::ReleaseDC(nullptr, screen);

    const HDC recorder = ::CreateMetaFileW(nullptr);
    if (recorder == nullptr) return E_OUTOFMEMORY;
    ::SetWindowOrgEx(recorder, 0, 0, nullptr);
    ::SetWindowExtEx(recorder, bounds.right, bounds.bottom, nullptr);
    const HRESULT drawn = OnDraw(DrawInfo{recorder, bounds, DVASPECT_CONTENT, true});
    const HMETAFILE metafile = ::CloseMetaFile(recorder);
    if (metafile == nullptr) return E_OUTOFMEMORY;
    if (FAILED(drawn)) {
        ::DeleteMetaFile(metafile);
        return drawn;
    }

    const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, sizeof(METAFILEPICT));
    auto* picture = block != nullptr ? static_cast<METAFILEPICT*>(::GlobalLock(block)) : nullptr;
    if (picture == nullptr) {
        if (block != nullptr) ::GlobalFree(block);
        ::DeleteMetaFile(metafile);
        return E_OUTOFMEMORY;
    }
    picture->mm = MM_ANISOTROPIC;
    picture->xExt = extent_.cx;
    picture->yExt = extent_.cy;
    picture->hMF = metafile;
    ::GlobalUnlock(block);
    medium->tymed = TYMED_MFPICT;
    medium->hMetaFilePict = block;
    medium->pUnkForRelease = nullptr;
    return S_OK;
}

STDMETHODIMP Control::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

STDMETHODIMP Control::QueryGetData(FORMATETC* format) {
    if (format == nullptr) return E_POINTER;
    return IsPictureFormat(*format) ? S_OK : DV_E_FORMATETC;
}

STDMETHODIMP Control::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }

STDMETHODIMP Control::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

STDMETHODIMP Control::EnumFormatEtc(DWORD, IEnumFORMATETC**) { return E_NOTIMPL; }

STDMETHODIMP Control::DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) {
    if (connection == nullptr) return E_POINTER;
    *connection = 0;
    if (dataAdvise_ == nullptr) {
        const HRESULT made = ::CreateDataAdviseHolder(&dataAdvise_);
        if (FAILED(made)) return made;
    }
    return dataAdvise_->Advise(static_cast<IDataObject*>(this), format, flags, sink, connection);
}

STDMETHODIMP Control::DUnadvise(DWORD connection) {
    if (dataAdvise_ == nullptr) return OLE_E_NOCONNECTION;
    return dataAdvise_->Unadvise(connection);
}

STDMETHODIMP Control::EnumDAdvise(IEnumSTATDATA** advises) {
    if (advises == nullptr) return E_POINTER;
    *advises = nullptr;
    if (dataAdvise_ == nullptr) return E_FAIL;
    return dataAdvise_->EnumAdvise(advises);
}

// IQuickActivate

STDMETHODIMP Control::QuickActivate(QACONTAINER* container, QACONTROL* control) {
    if (container == nullptr || control == nullptr) return E_POINTER;
    // Older containers hand a shorter record; everything up to the event sink is needed.
    if (container->cbSize < offsetof(QACONTAINER, dwAmbientFlags) || control->cbSize < sizeof(QACONTROL))
        return E_INVALIDARG;

    SetClientSite(container->pClientSite);
    if (container->pAdviseSink != nullptr) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
    control->dwPropNotifyCookie = 0;
    control->dwEventCookie = 0;
    if (container->pPropertyNotifySink != nullptr)
        AdviseConnectionPoint(Identity(), IID_IPropertyNotifySink, container->pPropertyNotifySink,
                              &control->dwPropNotifyCookie);
    if (container->pUnkEventSink != nullptr)
        AdviseConnectionPoint(Identity(), *class_.defaultSource, container->pUnkEventSink, &control->dwEventCookie);
    control->dwMiscStatus = 0;
    GetMiscStatus(DVASPECT_CONTENT, &control->dwMiscStatus);
    GetViewStatus(&control->dwViewStatus);
    control->dwPointerActivationPolicy = 0;
    return S_OK;
}

STDMETHODIMP Control::SetContentExtent(LPSIZEL size) { return SetExtent(DVASPECT_CONTENT, size); }

STDMETHODIMP Control::GetContentExtent(LPSIZEL size) { return GetExtent(DVASPECT_CONTENT, size); }

// IProvideClassInfo2

STDMETHODIMP Control::GetClassInfo(ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    return GetTypeInfoOf(*class_.clsid, info);
}

STDMETHODIMP Control::GetGUID(DWORD kind, GUID* guid) {
    if (guid == nullptr) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = *class_.defaultSource;
    return S_OK;
}

// ISpecifyPropertyPages

STDMETHODIMP Control::GetPages(CAUUID* pages) {
    if (pages == nullptr) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    ULONG count = 0;
    for (const PropertyEntry& entry : PropertyMap())
        if (entry.kind == PropertyKind::kPage) ++count;
    if (count == 0) return S_OK;
    auto* ids = static_cast<GUID*>(::CoTaskMemAlloc(count * sizeof(GUID)));
    if (ids == nullptr) return E_OUTOFMEMORY;
    ULONG next = 0;
    for (const PropertyEntry& entry : PropertyMap())
        if (entry.kind == PropertyKind::kPage) ids[next++] = *entry.page;
    pages->cElems = count;
    pages->pElems = ids;
    return S_OK;
}

}  // namespace com
