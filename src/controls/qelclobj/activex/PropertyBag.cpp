// The property bag of IQELClient: the client object's user store as named texts, reachable by name and by index.
// Unlike the typed properties these members notify nobody and store what they are given as text.
#include <array>
#include <cstring>
#include <string_view>

#include "controls/qelclobj/activex/ArgumentLimits.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "runtime/Trace.h"

namespace {

// The names that SetProp accepts from a page that the zone gate refuses.
constexpr std::array<std::string_view, 14> kUntrustedPageNames = {
    "Width",         "Height",         "QELFile",
    "Border",        "Start",          "SRC",
    "CacheQELFile",  "SessionId",      "SessionCacheEnable",
    "AutoAppResize", "SessionGroupId", "_ExtentX",
    "_ExtentY",      "ClientVersion",
};

// The whole name must match, in any letter case: "width" is accepted and "Widths" is not. The
// length test matters because _strnicmp stops after the listed name's length and would take
// "Widths" for "Width". The name must not be null, since strlen reads it.
bool IsUntrustedPageName(const char* name) {
    for (std::string_view allowed : kUntrustedPageNames)
        if (allowed.size() == std::strlen(name) && ::_strnicmp(allowed.data(), name, allowed.size()) == 0) return true;
    return false;
}

// A null BSTR stands for an empty string in COM, so null and "" are treated alike.
bool IsEmpty(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

// A BSTR copy of a text that the client object gave; 20002 when it cannot be made.
QcoStatus CopyOut(const wchar_t* text, BSTR* out) {
    *out = ::SysAllocString(text);
    // SysAllocString answers null for a null text as well as for short memory, so both end in this
    // code; an empty text gives a valid BSTR of length zero.
    return *out != nullptr ? QcoCode::kOk : QcoCode::kNoResultString;
}

}  // namespace

// Gives ReadWideText two calls over the same index: one asks for the length, the other fills a
// buffer of that length.
QcoStatus CQELClient::ReadPropNameAt(LONG index, wchar_t** name) {
    if (name == nullptr) return QcoCode::kBadArgument;
    return ReadWideText(
        [&](std::uint32_t* length) { return QcoPropApi_GetPropNameLengthByIndexW(instance_, index, length); },
        [&](wchar_t* buffer, std::uint32_t length) {
            return QcoPropApi_GetPropNameByIndexW(instance_, index, buffer, length);
        },
        name);
}

// Tests only its pointers. The zone gate and the refusal of an empty name are left to the caller,
// as GetPropValue does both before it comes here.
QcoStatus CQELClient::ReadPropValue(const wchar_t* name, wchar_t** value) {
    if (name == nullptr || value == nullptr) return QcoCode::kBadArgument;
    return ReadWideText([&](std::uint32_t* length) { return QcoPropApi_GetPropValueLengthW(instance_, name, length); },
                        [&](wchar_t* buffer, std::uint32_t length) {
                            return QcoPropApi_GetPropValueW(instance_, name, buffer, length);
                        },
                        value);
}

// The index is passed on as given, so its range is for the client object to judge.
QcoStatus CQELClient::ReadPropValueAt(LONG index, wchar_t** value) {
    if (value == nullptr) return QcoCode::kBadArgument;
    return ReadWideText(
        [&](std::uint32_t* length) { return QcoPropApi_GetPropValueLengthByIndexW(instance_, index, length); },
        [&](wchar_t* buffer, std::uint32_t length) {
            return QcoPropApi_GetPropValueByIndexW(instance_, index, buffer, length);
        },
        value);
}

STDMETHODIMP CQELClient::ClearProps() {
    // A refusal normally arrives as S_FALSE, which SUCCEEDED would accept, hence the comparison
    // with S_OK. ZoneGate has already been through ReturnError, so its answer is returned
    // unchanged.
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    const QcoStatus status = QcoPropApi_ClearProps(instance_);
    // Only a change that was really made marks the control dirty; a failed call leaves the flag as
    // it was.
    if (status == QcoCode::kOk) SetDirty(true);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetPropCount(LONG* count) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (count == nullptr) return ReturnError(QcoCode::kNullOutput);
    std::uint32_t stored = 0;
    const QcoStatus status = QcoPropApi_GetPropCount(instance_, &stored);
    // On failure the caller's variable is left untouched.
    if (status == QcoCode::kOk) *count = static_cast<LONG>(stored);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::DeleteProp(BSTR name) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (IsEmpty(name)) return ReturnError(QcoCode::kBadArgument);
    const QcoStatus status = QcoPropApi_DeletePropW(instance_, name);
    if (status == QcoCode::kOk) SetDirty(true);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::DeletePropByIndex(LONG index) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    const QcoStatus status = QcoPropApi_DeletePropByIndex(instance_, index);
    if (status == QcoCode::kOk) SetDirty(true);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetPropNameByIndex(LONG index, BSTR* name) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    // CopyOut writes through this pointer without a test, so null has to be stopped here.
    if (name == nullptr) return ReturnError(QcoCode::kNullOutput);
    PropBuffer text;
    QcoStatus status = ReadPropNameAt(index, text.Put());
    // The copy's result replaces the status, so a failed allocation is reported like a failed
    // read. The BSTR then belongs to the caller, while the text stays with the PropBuffer.
    if (status == QcoCode::kOk) status = CopyOut(text.Get(), name);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::ResetProps() {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    const QcoStatus status = QcoPropApi_ResetProps(instance_);
    // Unlike ClearProps, a successful reset leaves the control unmodified.
    if (status == QcoCode::kOk) SetDirty(false);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::SetProp(BSTR name, BSTR value) {
    return GuardSecureStrings([&]() -> HRESULT {
        // The two argument checks return their bare code, without ReturnError's S_FALSE and error
        // object; this one also records the code on the instance.
        if (IsArgWithinLimit(name, kArgWide, kPropertyNameLimit) != 1) {
            QcoInst_SetLastError(instance_, QcoCode::kBadPropertyName);
            return static_cast<HRESULT>(QcoCode::kBadPropertyName);
        }
        const QcoStatus checked = ValidateArgByName(instance_, name, value, kArgWide);
        if (checked != QcoCode::kOk) return static_cast<HRESULT>(checked);
        // ZoneGate would turn the page away outright. Here an untrusted page may still set the
        // listed names: "width" goes on to the store, "Address" is refused.
        if (IsZoneTrusted() != 1) {
            const CSecureAnsiString ansiName(static_cast<const wchar_t*>(name));
            // A name that could not be converted cannot be compared with the list, so it counts as
            // refused.
            if (ansiName.Text() == nullptr || !IsUntrustedPageName(ansiName.Text())) {
                QCO_TRACE_WARNING("SetProp refused for an untrusted page: %s",
                                  ansiName.Text() != nullptr ? ansiName.Text() : "");
                // With this code the error text is the plain one; ErrorTextOf puts the page's URL
                // in only for kRefusedByZone.
                return ReturnError(QcoCode::kStoreWriteFailed);
            }
        }
        // Stands when the name or the value is empty, so this member cannot store an empty text;
        // DeleteProp is the way to remove a property.
        QcoStatus status = QcoCode::kBadArgument;
        if (!IsEmpty(name) && !IsEmpty(value)) {
            status = QcoPropApi_SetPropW(instance_, name, value);
            if (status == QcoCode::kOk) SetDirty(true);
        }
        return ReturnError(status);
    });
}

STDMETHODIMP CQELClient::GetPropValue(BSTR name, BSTR* value) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (value == nullptr) return ReturnError(QcoCode::kNullOutput);
    // Tested after the output pointer: when both are bad, the caller gets kNullOutput.
    if (IsEmpty(name)) return ReturnError(QcoCode::kBadArgument);
    PropBuffer text;
    QcoStatus status = ReadPropValue(name, text.Put());
    if (status == QcoCode::kOk) status = CopyOut(text.Get(), value);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetPropValueByIndex(LONG index, BSTR* value) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (value == nullptr) return ReturnError(QcoCode::kNullOutput);
    PropBuffer text;
    // When the read fails, CopyOut is skipped and the caller's BSTR pointer keeps its old value.
    QcoStatus status = ReadPropValueAt(index, text.Put());
    if (status == QcoCode::kOk) status = CopyOut(text.Get(), value);
    return ReturnError(status);
}
