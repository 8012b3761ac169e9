// The control's properties in a host's property bag: the page's parameters are loaded into the client object's
// store, and the stored properties are saved back, leaving out what must not leave the control.
#include <string>

#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

// Read-only run-time values, hidden (secret and session-id) rows and rows kept only for compatibility never travel
// through a bag; neither do names that the property table does not know.
constexpr std::uint32_t kNotPersistedBits = 0x10000013;

bool IsPersisted(const wchar_t* name) {
    std::uint32_t typeWord = 0;
    if (QcoPropTab_LookupByNameW(name, &typeWord) != QcoCode::kOk) return false;
    return (typeWord & kNotPersistedBits) == 0;
}

std::wstring RowName(std::uint32_t id) {
    std::uint32_t length = 0;
    if (QcoPropTab_GetNameLengthByIdW(id, &length) != QcoCode::kOk) return {};
    std::wstring name(static_cast<size_t>(length) + 1, L'\0');
    if (QcoPropTab_GetNameByIdW(id, name.data(), length + 1) != QcoCode::kOk) return {};
    name.resize(std::wcslen(name.c_str()));
    return name;
}

}  // namespace

STDMETHODIMP CQELClient::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_QELClient;
    return S_OK;
}

STDMETHODIMP CQELClient::InitNew() { return S_OK; }

STDMETHODIMP CQELClient::Load(IPropertyBag* bag, IErrorLog* errorLog) {
    if (instance_ == nullptr) return S_FALSE;
    if (bag == nullptr) return E_POINTER;
    for (std::uint32_t id = 0; id < qco::kPropertyCount; ++id) {
        const std::wstring name = RowName(id);
        if (name.empty() || !IsPersisted(name.c_str())) continue;
        VARIANT value;
        ::VariantInit(&value);
        value.vt = VT_BSTR;
        if (bag->Read(name.c_str(), &value, errorLog) == S_OK && value.vt == VT_BSTR) {
            UniqueBstr key(name.c_str());
            if (key && SetProp(key.Get(), value.bstrVal) == S_OK) {
                QCO_TRACE_INFO("loaded property %ls", name.c_str());
                if (_wcsicmp(name.c_str(), L"SRC") == 0) LoadQelFile(value.bstrVal);
            }
        }
        ::VariantClear(&value);
    }
    // The host's properties are all there now, which may start the connection.
    QcoInst_SetState(instance_, qco::kStateInitialProps, 1);
    return S_OK;
}

STDMETHODIMP CQELClient::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    std::uint32_t count = 0;
    if (instance_ == nullptr || QcoPropApi_GetPropCount(instance_, &count) != QcoCode::kOk) return S_FALSE;
    if (bag == nullptr) return E_POINTER;
    for (std::uint32_t index = 0; index < count; ++index) {
        PropBuffer name;
        if (ReadPropNameAt(static_cast<LONG>(index), name.Put()) != QcoCode::kOk || !IsPersisted(name.Get())) continue;
        PropBuffer text;
        if (ReadPropValue(name.Get(), text.Put()) != QcoCode::kOk) continue;
        VARIANT value;
        ::VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = ::SysAllocString(text.Get());
        if (value.bstrVal == nullptr) continue;
        if (SUCCEEDED(bag->Write(name.Get(), &value))) QCO_TRACE_INFO("saved property %ls", name.Get());
        ::VariantClear(&value);
    }
    if (clearDirty) SetDirty(false);
    return S_OK;
}
