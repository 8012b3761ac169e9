// The control's properties in a host's property bag: the page's parameters are loaded into the client object's
// store, and the stored properties are saved back, leaving out what must not leave the control.
#include <string>
#include <utility>

#include "controls/qelclobj/activex/PersistStream.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

// GetPropPairAt compares this name without regard to case, so the IPropertyBag2 save passes the
// row over; Save for an IPropertyBag does not consult it.
constexpr const wchar_t* kNeverSavedToBag2 = L"Clientname";

// Asks for the length first, then copies the name with room for its terminator. An empty result
// stands for a failure of either call, and Load skips such a row.
std::wstring RowName(std::uint32_t id) {
    std::uint32_t length = 0;
    if (QcoPropTab_GetNameLengthByIdW(id, &length) != QcoCode::kOk) return {};
    std::wstring name(static_cast<size_t>(length) + 1, L'\0');
    if (QcoPropTab_GetNameByIdW(id, name.data(), length + 1) != QcoCode::kOk) return {};
    // The terminator was part of the buffer; cutting at the first one makes the string's size
    // agree with what readers of c_str() see.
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

// Goes through the property table and asks the bag for each row that may travel, so a parameter
// under a name the table does not have is never looked at. A value the bag lacks or SetProp
// refuses does not stop the rest.
STDMETHODIMP CQELClient::Load(IPropertyBag* bag, IErrorLog* errorLog) {
    if (instance_ == nullptr) return S_FALSE;
    if (bag == nullptr) return E_POINTER;
    for (std::uint32_t id = 0; id < qco::kPropertyCount; ++id) {
        const std::wstring name = RowName(id);
        if (name.empty() || !IsPersistedProperty(name.c_str())) continue;
        VARIANT value;
        ::VariantInit(&value);
        value.vt = VT_BSTR;
        // The type is looked at again after the read, because bstrVal has a meaning only for
        // VT_BSTR.
        if (bag->Read(name.c_str(), &value, errorLog) == S_OK && value.vt == VT_BSTR) {
            UniqueBstr key(name.c_str());
            if (key && SetProp(key.Get(), value.bstrVal) == S_OK) {
                QCO_TRACE_INFO("loaded property %ls", name.c_str());
                // The SRC text is stored first and then starts the load of the launch file it
                // names; a text that SetProp refused starts none.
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
        // The index runs over the stored properties, not over the table's rows, so a row that
        // merely has a default is not written.
        if (ReadPropNameAt(static_cast<LONG>(index), name.Put()) != QcoCode::kOk || !IsPersistedProperty(name.Get()))
            continue;
        PropBuffer text;
        if (ReadPropValue(name.Get(), text.Put()) != QcoCode::kOk) continue;
        VARIANT value;
        ::VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = ::SysAllocString(text.Get());
        // SysAllocString gives null for a null text as well as for lack of memory; either way the
        // property is passed over.
        if (value.bstrVal == nullptr) continue;
        // The trace names the property but leaves out its value.
        if (SUCCEEDED(bag->Write(name.Get(), &value))) QCO_TRACE_INFO("saved property %ls", name.Get());
        ::VariantClear(&value);
    }
    if (clearDirty) SetDirty(false);
    return S_OK;
}

// The IPropertyBag2 load calls this once for each pair, and three times more for fullscreen=yes.
// S_FALSE answers a missing name or value.
HRESULT CQELClient::SetPropPairW(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || value == nullptr) return S_FALSE;
    UniqueBstr key(name);
    UniqueBstr text(value);
    if (!key || !text) return E_OUTOFMEMORY;
    const HRESULT result = SetProp(key.Get(), text.Get());
    if (result != S_OK) return result;
    QCO_TRACE_INFO("loaded property %ls", name);
    if (_wcsicmp(name, L"SRC") == 0) LoadQelFile(text.Get());
    return S_OK;
}

// Anything but S_OK makes the IPropertyBag2 save pass over this index and go on.
HRESULT CQELClient::GetPropPairAt(LONG index, wchar_t* name, UINT nameChars, wchar_t* value, UINT valueChars) {
    if (name == nullptr || value == nullptr || nameChars == 0 || valueChars == 0) return S_FALSE;
    if (QcoPropApi_GetPropNameByIndexW(instance_, index, name, nameChars) != QcoCode::kOk) return S_FALSE;
    // The filter stands between the two reads, so the value of a withheld row is not copied into
    // the caller's buffer.
    if (!IsPersistedProperty(name) || _wcsicmp(name, kNeverSavedToBag2) == 0) return S_FALSE;
    return QcoPropApi_GetPropValueByIndexW(instance_, index, value, valueChars) == QcoCode::kOk ? S_OK : S_FALSE;
}

// Marks the load as running, under loadLock_; the arguments are not used.
HRESULT CQELClient::BeginLoad(IPropertyBag2*, IErrorLog*, const void*) {
    const CriticalSectionLock lock(loadLock_);
    loading_ = 1;
    return S_OK;
}

HRESULT CQELClient::EndLoad() {
    // The initial properties and the deferred load follow once the page's load has returned, on this thread.
    if (const HRESULT posted = PostDeferredLoad(); FAILED(posted)) {
        QCO_TRACE_ERROR("the end of the load was not handed over: 0x%08lX", static_cast<unsigned long>(posted));
        // With no message on its way nothing would run the deferred work later, so it is done
        // here, before the load returns.
        RunDeferredLoad();
    }
    return S_OK;
}
