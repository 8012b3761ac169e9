// The control in a stream: for a host on the allow-list the stream is the text of a launch file; for any other host
// it holds the control's state, the property map followed by the named properties as pairs of texts. A storage
// holds the same stream.
#include "controls/qelclobj/activex/PersistStream.h"

#include <string>
#include <utility>
#include <vector>

#include "com/VariantStream.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/ConnectionFile.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

constexpr ULONG kLaunchTextChunk = 1023;
constexpr DISPID kFirstPropertyDispid = 1024;

// A map entry of a typed property travels only when its row may.
bool SkipMapEntry(const com::PropertyEntry& entry) {
    if (entry.kind != com::PropertyKind::kDispatch || entry.dispid < kFirstPropertyDispid) return false;
    const auto id = static_cast<std::uint32_t>(entry.dispid - kFirstPropertyDispid);
    return id < qco::kPropertyCount && !IsPersistedRow(id);
}

HRESULT WriteText(IStream* stream, const wchar_t* text) {
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = ::SysAllocString(text);
    if (value.bstrVal == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = com::WriteVariant(stream, value);
    ::VariantClear(&value);
    return result;
}

// A text of the stream, as a BSTR; a value of another type is converted.
HRESULT ReadText(IStream* stream, VARIANT* value) {
    HRESULT result = com::ReadVariant(stream, value);
    if (SUCCEEDED(result) && value->vt != VT_BSTR) result = ::VariantChangeType(value, value, 0, VT_BSTR);
    return result;
}

}  // namespace

bool IsPersistedProperty(const wchar_t* name) {
    std::uint32_t typeWord = 0;
    if (name == nullptr || QcoPropTab_LookupByNameW(name, &typeWord) != QcoCode::kOk) return false;
    return (typeWord & kNotPersistedBits) == 0;
}

bool IsPersistedRow(std::uint32_t id) {
    std::uint32_t typeWord = 0;
    if (QcoPropTab_GetTypeById(id, &typeWord) != QcoCode::kOk) return false;
    return (typeWord & kNotPersistedBits) == 0;
}

STDMETHODIMP CQELClient::IsDirty() {
    QCO_TRACE_INFO("dirty: %s", RequiresSave() ? "TRUE" : "FALSE");
    return RequiresSave() ? S_OK : S_FALSE;
}

STDMETHODIMP CQELClient::Load(IStream* stream) {
    if (instance_ == nullptr) return S_OK;
    if (stream == nullptr) return E_POINTER;
    std::uint32_t allowed = 0;
    IsHostAllowed(&allowed);
    if (allowed == 0) {
        LoadState(stream);
        return S_OK;
    }

    // The host hands over the text of a launch file, which overtakes a load by name still running.
    OvertakeLoad();
    if (QcoLaunchFile_BeginContent(instance_) != QcoCode::kOk) return S_OK;
    const LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    char chunk[kLaunchTextChunk + 1];
    HRESULT read = S_OK;
    HRESULT failure = S_OK;
    std::uint64_t total = 0;
    for (;;) {
        ULONG got = 0;
        read = stream->Read(chunk, kLaunchTextChunk, &got);
        if (FAILED(read)) {
            failure = read;
            break;
        }
        if (got == 0) break;
        chunk[got] = '\0';
        total += got;
        // The text may hold passwords: only its size is traced.
        QCO_TRACE_INFO("launch text: %lu more bytes", static_cast<unsigned long>(got));
        std::uint32_t appended = 0;
        const QcoStatus added = QcoLaunchFile_AppendContent(instance_, chunk, got, &appended);
        if (added != QcoCode::kOk) {
            QCO_TRACE_ERROR("launch text not taken: %lu", static_cast<unsigned long>(added));
            failure = E_FAIL;
            break;
        }
    }
    WipeMemory(chunk, sizeof chunk);

    QcoInst_SetState(instance_, qco::kStateNoLoadPending, 1);
    if (FAILED(failure)) {
        // A text cut by a failed read or append is no launch file.
        QcoLaunchFile_DiscardContent(instance_);
        QcoInst_FireEvent(instance_, EventLoadQelFileFailed);
        QcoInst_SetLastError(instance_, QcoCode::kLoadPending);
        QcoInst_SetLastClientError(instance_, 0);
        return failure;
    }
    QCO_TRACE_INFO("launch text of %llu bytes accepted", static_cast<unsigned long long>(total));
    QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 1);
    QcoInst_SetLastError(instance_, QcoCode::kOk);
    QcoInst_SetLastClientError(instance_, 0);
    return read;
}

STDMETHODIMP CQELClient::Save(IStream* stream, BOOL clearDirty) {
    const HRESULT result = SaveState(stream);
    if (SUCCEEDED(result) && clearDirty) SetDirty(false);
    return result;
}

HRESULT CQELClient::LoadState(IStream* stream) {
    if (stream == nullptr) return E_POINTER;
    HRESULT result = LoadPropertyMap(stream, &SkipMapEntry);
    if (FAILED(result)) return result;

    VARIANT count;
    result = com::ReadVariant(stream, &count);
    if (SUCCEEDED(result) && count.vt != VT_I4) result = E_FAIL;
    for (LONG pair = 0; SUCCEEDED(result) && pair < count.lVal; ++pair) {
        VARIANT name;
        VARIANT value;
        ::VariantInit(&value);
        result = ReadText(stream, &name);
        if (SUCCEEDED(result)) result = ReadText(stream, &value);
        // A property that the rules leave out, or that the control refuses, is passed over.
        if (SUCCEEDED(result) && name.bstrVal != nullptr && IsPersistedProperty(name.bstrVal))
            SetProp(name.bstrVal, value.bstrVal);
        ::VariantClear(&name);
        ::VariantClear(&value);
    }
    ::VariantClear(&count);
    if (SUCCEEDED(result)) SetDirty(false);
    return result;
}

HRESULT CQELClient::SaveState(IStream* stream) {
    if (stream == nullptr) return E_POINTER;
    HRESULT result = SavePropertyMap(stream, &SkipMapEntry);
    if (FAILED(result)) return result;
    return GuardSecureStrings([&] { return SaveNamedProperties(stream); });
}

HRESULT CQELClient::SaveNamedProperties(IStream* stream) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    std::uint32_t stored = 0;
    if (instance_ != nullptr && QcoPropApi_GetPropCount(instance_, &stored) == QcoCode::kOk) {
        for (std::uint32_t index = 0; index < stored; ++index) {
            PropBuffer name;
            if (ReadPropNameAt(static_cast<LONG>(index), name.Put()) != QcoCode::kOk ||
                !IsPersistedProperty(name.Get()))
                continue;
            PropBuffer value;
            if (ReadPropValue(name.Get(), value.Put()) != QcoCode::kOk) continue;
            pairs.emplace_back(name.Get(), value.Get() != nullptr ? value.Get() : L"");
        }
    }
    VARIANT count;
    ::VariantInit(&count);
    count.vt = VT_I4;
    count.lVal = static_cast<LONG>(pairs.size());
    HRESULT result = com::WriteVariant(stream, count);
    for (const auto& [name, value] : pairs) {
        if (SUCCEEDED(result)) result = WriteText(stream, name.c_str());
        if (SUCCEEDED(result)) result = WriteText(stream, value.c_str());
    }
    return result;
}
