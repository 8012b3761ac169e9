// The control's property map in a stream and in a storage: a version word, then one VARIANT for each value entry of
// the map, in map order. A storage holds the same stream under the name "Contents", read and written through the
// object's own IPersistStreamInit, so that a control which adds to its stream keeps its additions in storage too.
#include "com/Control.h"
#include "com/VariantStream.h"

#include <cstdint>

namespace com {
namespace {

// The format's version; a stored word above it comes from a newer format and is refused.
constexpr std::uint32_t kStreamVersion = 0x0E00;
constexpr wchar_t kContentsStream[] = L"Contents";

bool HoldsValue(const PropertyEntry& entry) { return entry.kind != PropertyKind::kPage; }

HRESULT ReadDispatchProperty(IDispatch* dispatch, DISPID id, VARIANT* value) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

HRESULT WriteDispatchProperty(IDispatch* dispatch, DISPID id, VARIANT* value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{value, &named, 1, 1};
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                            nullptr);
}

HRESULT ReadExtentWidth(const Control& control, VARIANT* value) {
    value->vt = VT_UI4;
    value->ulVal = static_cast<ULONG>(control.Extent().cx);
    return S_OK;
}
HRESULT ReadExtentHeight(const Control& control, VARIANT* value) {
    value->vt = VT_UI4;
    value->ulVal = static_cast<ULONG>(control.Extent().cy);
    return S_OK;
}
HRESULT WriteExtentWidth(Control& control, const VARIANT& value) {
    control.SetExtentValue({static_cast<LONG>(value.ulVal), control.Extent().cy});
    return S_OK;
}
HRESULT WriteExtentHeight(Control& control, const VARIANT& value) {
    control.SetExtentValue({control.Extent().cx, static_cast<LONG>(value.ulVal)});
    return S_OK;
}

}  // namespace

PropertyEntry ExtentWidthEntry() {
    return {L"_cx", PropertyKind::kData, DISPID_UNKNOWN, VT_UI4, nullptr, &ReadExtentWidth, &WriteExtentWidth};
}

PropertyEntry ExtentHeightEntry() {
    return {L"_cy", PropertyKind::kData, DISPID_UNKNOWN, VT_UI4, nullptr, &ReadExtentHeight, &WriteExtentHeight};
}

HRESULT Control::SavePropertyMap(IStream* stream, bool (*skip)(const PropertyEntry&)) {
    if (stream == nullptr) return E_POINTER;
    HRESULT result = WriteExactly(stream, &kStreamVersion, sizeof kStreamVersion);
    for (const PropertyEntry& entry : PropertyMap()) {
        if (FAILED(result)) break;
        if (!HoldsValue(entry) || (skip != nullptr && skip(entry))) continue;
        VARIANT value;
        ::VariantInit(&value);
        result = entry.kind == PropertyKind::kData ? entry.read(*this, &value)
                                                   : ReadDispatchProperty(ControlDispatch(), entry.dispid, &value);
        if (SUCCEEDED(result) && value.vt != entry.vt) result = ::VariantChangeType(&value, &value, 0, entry.vt);
        if (SUCCEEDED(result)) result = WriteVariant(stream, value);
        ::VariantClear(&value);
    }
    return result;
}

HRESULT Control::LoadPropertyMap(IStream* stream, bool (*skip)(const PropertyEntry&)) {
    if (stream == nullptr) return E_POINTER;
    std::uint32_t version = 0;
    HRESULT result = ReadExactly(stream, &version, sizeof version);
    if (FAILED(result)) return result;
    if (version > kStreamVersion) return E_FAIL;
    for (const PropertyEntry& entry : PropertyMap()) {
        if (!HoldsValue(entry) || (skip != nullptr && skip(entry))) continue;
        VARIANT value;
        result = ReadVariant(stream, &value);
        if (SUCCEEDED(result) && value.vt != entry.vt) result = ::VariantChangeType(&value, &value, 0, entry.vt);
        if (SUCCEEDED(result)) {
            result = entry.kind == PropertyKind::kData ? entry.write(*this, value)
                                                       : WriteDispatchProperty(ControlDispatch(), entry.dispid, &value);
        }
        ::VariantClear(&value);
        if (FAILED(result)) return result;
    }
    return S_OK;
}

// IPersist, IPersistStreamInit

STDMETHODIMP Control::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = *class_.clsid;
    return S_OK;
}

STDMETHODIMP Control::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

STDMETHODIMP Control::Load(IStream* stream) {
    const HRESULT result = LoadPropertyMap(stream);
    if (SUCCEEDED(result)) dirty_ = false;
    return result;
}

STDMETHODIMP Control::Save(IStream* stream, BOOL clearDirty) {
    const HRESULT result = SavePropertyMap(stream);
    if (SUCCEEDED(result) && clearDirty) dirty_ = false;
    return result;
}

STDMETHODIMP Control::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }

STDMETHODIMP Control::InitNew() { return S_OK; }

// IPersistStorage

STDMETHODIMP Control::InitNew(IStorage* storage) {
    if (storage == nullptr) return E_POINTER;
    return static_cast<IPersistStreamInit*>(this)->InitNew();
}

STDMETHODIMP Control::Load(IStorage* storage) {
    if (storage == nullptr) return E_POINTER;
    IStream* stream = nullptr;
    HRESULT result = storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(result)) return result;
    result = static_cast<IPersistStreamInit*>(this)->Load(stream);
    stream->Release();
    return result;
}

STDMETHODIMP Control::Save(IStorage* storage, BOOL sameAsLoad) {
    if (storage == nullptr) return E_POINTER;
    IStream* stream = nullptr;
    HRESULT result =
        storage->CreateStream(kContentsStream, STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stream);
    if (FAILED(result)) return result;
    result = static_cast<IPersistStreamInit*>(this)->Save(stream, sameAsLoad);
    stream->Release();
    return result;
}

STDMETHODIMP Control::SaveCompleted(IStorage*) { return S_OK; }

STDMETHODIMP Control::HandsOffStorage() { return S_OK; }

}  // namespace com
