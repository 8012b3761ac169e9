// The typed automation properties: each accessor names its row of the client object's property table, and the
// typed operations here read and store the row's value as text, apply the zone gate and notify the host.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "controls/qelclobj/activex/ArgumentLimits.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/QcoPropApi.h"
#include "runtime/Trace.h"

namespace {

using qco::PropertyId;

// The row's id is added to this, so row 5 has dispid 1029. SkipMapEntry in the stream code
// subtracts the same 1024 to get back to the row, so the two constants must stay equal.
constexpr DISPID kPropertyDispidBase = 1024;
// The size of RowDefault::number: ReadRowDefault copies that many bytes out of its buffer for a
// numeric row, however small the table says the default is.
constexpr std::uint32_t kMinimumDefaultBytes = 8;

constexpr std::uint32_t IdOf(PropertyId id) { return static_cast<std::uint32_t>(id); }
constexpr DISPID DispidOf(PropertyId id) { return kPropertyDispidBase + static_cast<DISPID>(id); }

// The stored colour has the red and blue bytes of the automation value exchanged; the top byte does not survive.
constexpr std::uint32_t SwapColorBytes(std::uint32_t colour) {
    // For 0xAA112233 the three terms are 0x11, 0x330000 and 0x2200, together 0x00332211. The
    // exchange is its own inverse for the lower three bytes, which is why GetColorProp and
    // PutColorProp can share it.
    return ((colour >> 16) & 0xFF) | ((colour & 0xFF) << 16) | (colour & 0xFF00);
}
static_assert(SwapColorBytes(0xAA112233) == 0x00332211);

// Reads "42abc" as 42 and "abc" as 0. A number beyond 64 bits comes back as the nearest limit of
// the type, as wcstoll defines it, and a null text counts as 0.
std::int64_t LeadingNumber(const wchar_t* text) {
    // The leading signed decimal number, as the C library reads it; no digits give 0.
    return text != nullptr ? std::wcstoll(text, nullptr, 10) : 0;
}

// The default of a row that holds no stored value: the number, or the text converted to UTF-16.
struct RowDefault {
    // The tag the table gives the row; it decides which of the two fields below ReadRowDefault
    // fills.
    std::uint32_t type = 0;
    // Stays 0 for a text row, so such a row read as a number gives 0 and read as a switch gives
    // false.
    std::int64_t number = 0;
    // Stays empty for a numeric row.
    std::wstring text;
};

// Asks the table for the size, then for the bytes, and sorts them by the row's tag. On failure the
// status of the call that failed is returned, and the caller must not use `value`, which may be
// filled in part.
QcoStatus ReadRowDefault(QcoInstance instance, PropertyId id, RowDefault& value) {
    std::uint32_t size = 0;
    QcoStatus status = QcoPropTab_GetDefaultSize(instance, IdOf(id), &value.type, &size);
    if (status != QcoCode::kOk) return status;
    // The buffer starts as zeros and has at least eight bytes, so the copy of a number below stays
    // inside it even when the table reports a smaller size.
    std::string bytes(std::max(size, kMinimumDefaultBytes), '\0');
    // The table is told the size of the whole buffer, which may be more than it reported for the
    // default.
    status =
        QcoPropTab_GetDefault(instance, IdOf(id), &value.type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (status != QcoCode::kOk) return status;
    if (value.type == qco::kTagText) {
        // Converting from c_str() ends the text at its first zero byte, so the padding of a short
        // default does not get into it: a default of three letters sits in eight bytes and still
        // gives three letters.
        value.text = WideFromAnsi(bytes.c_str());
    } else {
        // Copied rather than read through a cast pointer, since a character buffer need not hold
        // an object of this type. Bytes that the table left alone are still zero and add nothing
        // to the number.
        std::memcpy(&value.number, bytes.data(), sizeof value.number);
        // A numeric row read as text (SSLCiphers) gives an empty text.
    }
    return QcoCode::kOk;
}

// The typed readings of a row: from its stored text, and from its default.
VARIANT_BOOL BoolOfText(const wchar_t* text) { return _wcsicmp(text, L"TRUE") == 0 ? VARIANT_TRUE : VARIANT_FALSE; }
// Only 1 counts as true; a default of 2 or -1 reads as false. The stored form has a rule of its
// own in BoolOfText: the word TRUE in any case is true, and a stored "1" is not.
VARIANT_BOOL BoolOfDefault(const RowDefault& row) { return row.number == 1 ? VARIANT_TRUE : VARIANT_FALSE; }
// Takes the leading decimal number: "800x" gives 800 and "abc" gives 0. LONG has 32 bits on
// Windows, so "5000000000" gives 2147483647, the largest value, rather than its low bits.
LONG LongOfText(const wchar_t* text) { return static_cast<LONG>(std::wcstol(text, nullptr, 10)); }
// Keeps the low 32 bits of the default. A row whose number was read as 4294967295 (0xFFFFFFFF)
// therefore comes out as -1, the value those four bytes mean as a LONG.
LONG LongOfDefault(const RowDefault& row) { return static_cast<LONG>(static_cast<std::uint32_t>(row.number)); }
// The whole 64 bits, without the cut that LongOfDefault makes.
INT64 NumberOfDefault(const RowDefault& row) { return row.number; }
// Makes a new BSTR, which passes to the caller of the getter. A null result, from a null text or
// lack of memory, is turned into an error by LoadTypedValue.
BSTR StringOfText(const wchar_t* text) { return ::SysAllocString(text); }
// A numeric row has an empty text here, and SysAllocString makes a valid BSTR of length 0 from
// that, not a null one. The getter then succeeds with an empty string.
BSTR StringOfDefault(const RowDefault& row) { return ::SysAllocString(row.text.c_str()); }

}  // namespace

// The typed properties' zone gate: a row that any page may use passes; every other row meets the members' gate.
HRESULT CQELClient::CheckPropZone(PropertyId id) {
    // The table is asked first, so for an exempt row ZoneGate is not called at all. Any status
    // other than kOk, a failed lookup included, leads to the gate and not past it.
    if (QcoPropTab_IsAnyZone(IdOf(id)) == QcoCode::kOk) return S_OK;
    return ZoneGate();
}

// Whatever refusal CheckPropZone gives, the caller sees one code, kRefusedByZone, which is also
// recorded as the instance's last error. A pass leaves the last error as it was. The setters and
// the colour getter use this form; LoadTypedValue uses CheckPropZone and hands on the gate's own
// answer.
HRESULT CQELClient::RefuseOutsideZone(PropertyId id) {
    if (CheckPropZone(id) == S_OK) return S_OK;
    QcoInst_SetLastError(instance_, QcoCode::kRefusedByZone);
    return static_cast<HRESULT>(QcoCode::kRefusedByZone);
}

// Gives the row's name in a buffer of its own, which the caller must give back to the same
// allocator, as FreePropBuffer does. After any failure *name is null and there is nothing to free.
QcoStatus CQELClient::GetPropNameW(PropertyId id, wchar_t** name) {
    if (name == nullptr) return QcoCode::kBadArgument;
    *name = nullptr;
    std::uint32_t length = 0;
    QcoStatus status = QcoPropTab_GetNameLengthByIdW(IdOf(id), &length);
    if (status != QcoCode::kOk) return status;
    void* buffer = nullptr;
    // The table's length leaves out the terminator, and the allocator counts bytes: a name of 7
    // characters needs 8 of two bytes each, 16 in all.
    status = QcoMem_CallocEx(nullptr, (static_cast<size_t>(length) + 1) * sizeof(wchar_t), &buffer);
    if (status != QcoCode::kOk) return status;
    status = QcoPropTab_GetNameByIdW(IdOf(id), static_cast<wchar_t*>(buffer), length + 1);
    if (status != QcoCode::kOk) {
        // *name has not been set yet, so this is the last chance to free the buffer.
        QcoMem_FreeEx(nullptr, buffer);
        return status;
    }
    *name = static_cast<wchar_t*>(buffer);
    return QcoCode::kOk;
}

// The counterpart of GetPropNameW's allocation: both pass null as the first argument of the QcoMem
// calls. A null buffer is not passed over in silence but answered with kBadArgument.
QcoStatus CQELClient::FreePropBuffer(void* buffer) {
    if (buffer == nullptr) return QcoCode::kBadArgument;
    QcoMem_FreeEx(nullptr, buffer);
    return QcoCode::kOk;
}

// Reads the row's stored text; 43 (nothing stored) is left to the caller, which then takes the row's default.
QcoStatus CQELClient::ReadTypedValue(PropertyId id, wchar_t** text) {
    *text = nullptr;
    PropBuffer name;
    QcoStatus status = GetPropNameW(id, name.Put());
    // The store is asked by name, so success without a name is treated as a bad argument before
    // the store is reached.
    if (status == QcoCode::kOk && name.Get() == nullptr) status = QcoCode::kBadArgument;
    if (status != QcoCode::kOk) return status;
    // The two callbacks, one for the length and one for the characters, are tied to the same row
    // name. Their references to `name` hold because ReadWideText is done with them before this
    // method returns. Its status goes back unchanged, and LoadTypedValue depends on that to
    // recognise a row with nothing stored.
    return ReadWideText(
        [&](std::uint32_t* length) { return QcoPropApi_GetPropValueLengthW(instance_, name.Get(), length); },
        [&](wchar_t* buffer, std::uint32_t length) {
            return QcoPropApi_GetPropValueW(instance_, name.Get(), buffer, length);
        },
        text);
}

// The one path of the typed getters: argument, zone, stored text, else the row's default, then
// ReturnError. `fromText` and `fromDefault` are the only parts that differ by type. For a LONG row
// with "800" stored, LongOfText gives 800; with nothing stored, LongOfDefault gives the table's
// number. A refusal or a failed read leaves *value as the caller had it.
template <typename Value, typename FromText, typename FromDefault>
HRESULT CQELClient::LoadTypedValue(PropertyId id, Value* value, FromText fromText, FromDefault fromDefault) {
    // Tested before the zone, so a null pointer gets E_POINTER whatever page is asking.
    if (value == nullptr) return E_POINTER;
    // Returned as the gate gave it, without going through ReturnError.
    if (const HRESULT refused = CheckPropZone(id); refused != S_OK) return refused;
    PropBuffer text;
    std::uint32_t status = ReadTypedValue(id, text.Put());
    if (status == QcoCode::kOk) {
        *value = fromText(text.Get());
    } else if (status == QcoCode::kStoreReadFailed) {
        // Only the status for "nothing stored" leads here. Any other failure goes to ReturnError
        // as it is, so that a default is not mistaken for the value of a row that could not be
        // read.
        RowDefault fallback;
        status = ReadRowDefault(instance_, id, fallback);
        // If the default cannot be read either, its status replaces the first one and *value is
        // not written.
        if (status == QcoCode::kOk) *value = fromDefault(fallback);
    }
    // Decided at compile time, because the body compares *value with nullptr, which does not
    // compile for LONG or INT64.
    if constexpr (std::is_same_v<Value, BSTR>) {
        // A string getter must not report success with a null string: a failed SysAllocString
        // becomes kNoResultString here.
        if (status == QcoCode::kOk && *value == nullptr) status = QcoCode::kNoResultString;
    }
    return ReturnError(status);
}

// Gives VARIANT_TRUE for a stored "true" or "TRUE", or for a default of exactly 1; any other value
// that can be read is VARIANT_FALSE.
HRESULT CQELClient::GetBoolProp(PropertyId id, VARIANT_BOOL* value) {
    return LoadTypedValue(id, value, BoolOfText, BoolOfDefault);
}
// Also serves the enumerated properties, whose values are kept as numbers.
HRESULT CQELClient::GetLongProp(PropertyId id, LONG* value) {
    return LoadTypedValue(id, value, LongOfText, LongOfDefault);
}
// For ids wider than a LONG: a stored "5000000000" comes back whole, where GetLongProp would stop
// at 2147483647.
HRESULT CQELClient::GetInt64Prop(PropertyId id, INT64* value) {
    return LoadTypedValue(id, value, LeadingNumber, NumberOfDefault);
}
// On success the caller owns the BSTR and frees it with SysFreeString.
HRESULT CQELClient::GetStringProp(PropertyId id, BSTR* value) {
    return LoadTypedValue(id, value, StringOfText, StringOfDefault);
}

// Reads the row as a number and exchanges its outer bytes: a stored 255, 0x0000FF, is handed out
// as 0xFF0000, which is 16711680.
HRESULT CQELClient::GetColorProp(PropertyId id, OLE_COLOR* value) {
    if (value == nullptr) return E_POINTER;
    // GetLongProp meets the zone check again, but would hand on the gate's own code. Checking here
    // first gives the colour getter the same refusal as the setters, recorded as the last error.
    if (const HRESULT refused = RefuseOutsideZone(id); refused != S_OK) return refused;
    LONG stored = 0;
    const HRESULT result = GetLongProp(id, &stored);
    // Only a plain S_OK writes the colour; after any other result `stored` may still be its
    // initial 0, which would look like black.
    if (result == S_OK) *value = SwapColorBytes(static_cast<std::uint32_t>(stored));
    return result;
}

// The one path of the typed setters: zone, the host's consent, the row's name, the store, then the
// notifications. `store` gets the name and returns a status, and is the only part that differs by
// type. It is called at most once and before this method returns, so the setters' lambdas may hold
// their arguments by reference.
template <typename Store>
HRESULT CQELClient::StoreTypedValue(PropertyId id, Store&& store) {
    // Comes before the host is asked, so a refused page causes no edit request.
    if (const HRESULT refused = RefuseOutsideZone(id); refused != S_OK) return refused;
    // S_FALSE means that a listener of the host forbids the change. It is handed on as it is:
    // nothing is stored and nobody is notified, and as S_FALSE is a success code, a script sees no
    // error.
    if (FireOnRequestEdit(DispidOf(id)) == S_FALSE) return S_FALSE;
    PropBuffer name;
    QcoStatus status = GetPropNameW(id, name.Put());
    if (status == QcoCode::kOk) {
        // A name that could not be had leaves its status in place and `store` is not called.
        status = store(name.Get());
        if (status == QcoCode::kOk) {
            // Reached only when the store took the value. The dirty flag is set before the host
            // hears of the change, so a host that asks IsDirty from inside a notification gets the
            // new answer.
            SetDirty(true);
            // Names the same dispid that FireOnRequestEdit asked about, so a listener can match
            // the two calls.
            FireOnChanged(DispidOf(id));
            // This and the next call carry no dispid: they tell the holders of the view and of the
            // data that the control as a whole has changed.
            FireViewChange();
            SendOnDataChange(0);
        }
    }
    // Shared by success and failure: the status of the name lookup or of the store becomes the
    // setter's HRESULT.
    return ReturnError(status);
}

// VARIANT_TRUE is -1, which as a USHORT is 0xFFFF and gives TRUE. A caller that passes 1 gives
// 0x0001 and stores FALSE.
HRESULT CQELClient::PutBoolProp(PropertyId id, VARIANT_BOOL value) {
    // Only VARIANT_TRUE itself is true; 1 is not.
    const BOOL stored = static_cast<USHORT>(value) == 0xFFFF ? TRUE : FALSE;
    return StoreTypedValue(id, [&](const wchar_t* name) { return QcoPropApi_SetPropBoolW(instance_, name, stored); });
}

// Hands the store a number; reading it back goes through its text and LongOfText. Whether the
// number suits the row is not looked at here.
HRESULT CQELClient::PutLongProp(PropertyId id, LONG value) {
    return StoreTypedValue(id, [&](const wchar_t* name) { return QcoPropApi_SetPropLongW(instance_, name, value); });
}

// Keeps all 64 bits, so what is put here must be read with GetInt64Prop and not with GetLongProp.
HRESULT CQELClient::PutInt64Prop(PropertyId id, INT64 value) {
    return StoreTypedValue(id, [&](const wchar_t* name) { return QcoPropApi_SetPropInt64W(instance_, name, value); });
}

// The reverse of GetColorProp: 0x00332211 from the page is stored as 0x00112233, and reading it
// exchanges the bytes back.
HRESULT CQELClient::PutColorProp(PropertyId id, OLE_COLOR value) {
    // StoreTypedValue makes the same check with the same answer; here it also comes ahead of the
    // conversion.
    if (const HRESULT refused = RefuseOutsideZone(id); refused != S_OK) return refused;
    return PutLongProp(id, static_cast<LONG>(SwapColorBytes(value)));
}

// Stores a text without a check of its length, which PutTextProp adds in front.
HRESULT CQELClient::PutStringProp(PropertyId id, BSTR value) {
    return StoreTypedValue(id, [&](const wchar_t* name) {
        // This runs inside StoreTypedValue, after the zone check and the host's consent. A null or
        // empty value therefore ends as kBadArgument, with no notification and the old text kept:
        // a setter can replace a text but not clear it.
        if (value == nullptr || *value == L'\0' || *name == L'\0') return QcoCode::kBadArgument;
        return QcoPropApi_SetPropW(instance_, name, value);
    });
}

// The setter for most text rows. The argument is checked before the zone, so a text of the wrong
// kind or length gets that answer on any page, and the host is not asked about it.
HRESULT CQELClient::PutTextProp(PropertyId id, BSTR value) {
    // The limit comes from the row's id, unlike WithSessionText, which passes one fixed limit for
    // its ids.
    const QcoStatus checked = ValidateArgById(instance_, IdOf(id), value, kArgWide);
    // The status itself is the HRESULT here, without ReturnError, as in WithSessionText.
    if (checked != QcoCode::kOk) return static_cast<HRESULT>(checked);
    return PutStringProp(id, value);
}

// clang-format off
STDMETHODIMP CQELClient::get_Address(BSTR* value) { return GetStringProp(PropertyId::Address, value); }
// From here on an accessor adds only its row and its type. This one shows the text path:
// PutTextProp checks the argument, StoreTypedValue checks the zone, asks the host and finds the
// row's name, and QcoPropApi_SetPropW stores the text under that name.
STDMETHODIMP CQELClient::put_Address(BSTR value) { return PutTextProp(PropertyId::Address, value); }
// The text path for reading: the stored text if there is one, else the row's default converted to
// UTF-16, in a new BSTR for the caller.
STDMETHODIMP CQELClient::get_Application(BSTR* value) { return GetStringProp(PropertyId::Application, value); }
STDMETHODIMP CQELClient::put_Application(BSTR value) { return PutTextProp(PropertyId::Application, value); }
// An enumerated property travels as a number, with the same stored form and the same default as a
// LONG.
STDMETHODIMP CQELClient::get_AudioBandwidthLimit(QELSoundQuality* value) { return GetLongProp(PropertyId::AudioBandwidthLimit, value); }
STDMETHODIMP CQELClient::put_AudioBandwidthLimit(QELSoundQuality value) { return PutLongProp(PropertyId::AudioBandwidthLimit, value); }
STDMETHODIMP CQELClient::get_Border(LONG* value) { return GetLongProp(PropertyId::Border, value); }
STDMETHODIMP CQELClient::put_Border(LONG value) { return PutLongProp(PropertyId::Border, value); }
STDMETHODIMP CQELClient::get_CDMAllowed(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::CDMAllowed, value); }
// True means VARIANT_TRUE, which is what a script's true becomes; native code that passes 1
// switches the property off.
STDMETHODIMP CQELClient::put_CDMAllowed(VARIANT_BOOL value) { return PutBoolProp(PropertyId::CDMAllowed, value); }
STDMETHODIMP CQELClient::get_ClientAudio(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::ClientAudio, value); }
STDMETHODIMP CQELClient::put_ClientAudio(VARIANT_BOOL value) { return PutBoolProp(PropertyId::ClientAudio, value); }
STDMETHODIMP CQELClient::get_ClientName(BSTR* value) { return GetStringProp(PropertyId::ClientName, value); }
STDMETHODIMP CQELClient::put_ClientName(BSTR value) { return PutTextProp(PropertyId::ClientName, value); }
STDMETHODIMP CQELClient::get_COMAllowed(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::COMAllowed, value); }
STDMETHODIMP CQELClient::put_COMAllowed(VARIANT_BOOL value) { return PutBoolProp(PropertyId::COMAllowed, value); }
STDMETHODIMP CQELClient::get_Compress(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::Compress, value); }
STDMETHODIMP CQELClient::put_Compress(VARIANT_BOOL value) { return PutBoolProp(PropertyId::Compress, value); }
// There is no put_Connected beside it: the row can be read here but not set.
STDMETHODIMP CQELClient::get_Connected(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::Connected, value); }
STDMETHODIMP CQELClient::get_ConnectionEntry(BSTR* value) { return GetStringProp(PropertyId::ConnectionEntry, value); }
STDMETHODIMP CQELClient::put_ConnectionEntry(BSTR value) { return PutTextProp(PropertyId::ConnectionEntry, value); }
STDMETHODIMP CQELClient::get_CPMAllowed(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::CPMAllowed, value); }
STDMETHODIMP CQELClient::put_CPMAllowed(VARIANT_BOOL value) { return PutBoolProp(PropertyId::CPMAllowed, value); }
STDMETHODIMP CQELClient::get_CustomMessage(BSTR* value) { return GetStringProp(PropertyId::CustomMessage, value); }
STDMETHODIMP CQELClient::put_CustomMessage(BSTR value) { return PutTextProp(PropertyId::CustomMessage, value); }
STDMETHODIMP CQELClient::get_Description(BSTR* value) { return GetStringProp(PropertyId::Description, value); }
STDMETHODIMP CQELClient::put_Description(BSTR value) { return PutTextProp(PropertyId::Description, value); }
// Despite its name this is no colour value: it takes the number path, and no bytes are exchanged
// as they are for BackgroundColor.
STDMETHODIMP CQELClient::get_DesiredColor(QELColorDepth* value) { return GetLongProp(PropertyId::DesiredColor, value); }
STDMETHODIMP CQELClient::put_DesiredColor(QELColorDepth value) { return PutLongProp(PropertyId::DesiredColor, value); }
// The row's id is spelled DesiredHRES, and the one for the height DesiredVRES. The id selects the
// row, so the spelling of the member does not matter to the store.
STDMETHODIMP CQELClient::get_DesiredHRes(LONG* value) { return GetLongProp(PropertyId::DesiredHRES, value); }
STDMETHODIMP CQELClient::put_DesiredHRes(LONG value) { return PutLongProp(PropertyId::DesiredHRES, value); }
STDMETHODIMP CQELClient::get_DesiredVRes(LONG* value) { return GetLongProp(PropertyId::DesiredVRES, value); }
STDMETHODIMP CQELClient::put_DesiredVRes(LONG value) { return PutLongProp(PropertyId::DesiredVRES, value); }
STDMETHODIMP CQELClient::get_Domain(BSTR* value) { return GetStringProp(PropertyId::Domain, value); }
STDMETHODIMP CQELClient::put_Domain(BSTR value) { return PutTextProp(PropertyId::Domain, value); }
STDMETHODIMP CQELClient::get_Encrypt(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::Encrypt, value); }
STDMETHODIMP CQELClient::put_Encrypt(VARIANT_BOOL value) { return PutBoolProp(PropertyId::Encrypt, value); }
// Read only in this group, as Width is; DesiredHRes and DesiredVRes are the rows that a page can
// set.
STDMETHODIMP CQELClient::get_Height(LONG* value) { return GetLongProp(PropertyId::Height, value); }
STDMETHODIMP CQELClient::get_QELFile(BSTR* value) { return GetStringProp(PropertyId::QELFile, value); }
// Stores the text and notifies the host, but does not itself call LoadQelFile, as loading the SRC
// property from a bag does.
STDMETHODIMP CQELClient::put_QELFile(BSTR value) { return PutTextProp(PropertyId::QELFile, value); }
STDMETHODIMP CQELClient::get_IconIndex(LONG* value) { return GetLongProp(PropertyId::IconIndex, value); }
STDMETHODIMP CQELClient::put_IconIndex(LONG value) { return PutLongProp(PropertyId::IconIndex, value); }
STDMETHODIMP CQELClient::get_IconPath(BSTR* value) { return GetStringProp(PropertyId::IconPath, value); }
STDMETHODIMP CQELClient::put_IconPath(BSTR value) { return PutTextProp(PropertyId::IconPath, value); }
STDMETHODIMP CQELClient::get_InitialProgram(BSTR* value) { return GetStringProp(PropertyId::InitialProgram, value); }
STDMETHODIMP CQELClient::put_InitialProgram(BSTR value) { return PutTextProp(PropertyId::InitialProgram, value); }
// Neither this getter nor its setter touches its argument, the zone or the store: they answer at
// once and leave the last error alone.
STDMETHODIMP CQELClient::get_IPXBrowserAddress(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::put_IPXBrowserAddress(BSTR) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::get_NetbiosBrowserAddress(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::put_NetbiosBrowserAddress(BSTR) { return E_NOTIMPL; }
// Has no setter here; the number is handed out under the enumeration's type.
STDMETHODIMP CQELClient::get_NotificationReason(QELEvent* value) { return GetLongProp(PropertyId::NotificationReason, value); }
STDMETHODIMP CQELClient::get_PersistentCacheEnabled(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::PersistentCacheEnabled, value); }
STDMETHODIMP CQELClient::put_PersistentCacheEnabled(VARIANT_BOOL value) { return PutBoolProp(PropertyId::PersistentCacheEnabled, value); }
STDMETHODIMP CQELClient::get_ProtocolSupport(BSTR* value) { return GetStringProp(PropertyId::ProtocolSupport, value); }
STDMETHODIMP CQELClient::put_ProtocolSupport(BSTR value) { return PutTextProp(PropertyId::ProtocolSupport, value); }
STDMETHODIMP CQELClient::get_Reliable(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::Reliable, value); }
STDMETHODIMP CQELClient::put_Reliable(VARIANT_BOOL value) { return PutBoolProp(PropertyId::Reliable, value); }
STDMETHODIMP CQELClient::get_SessionEndAction(QELSessionEndAction* value) { return GetLongProp(PropertyId::SessionEndAction, value); }
STDMETHODIMP CQELClient::put_SessionEndAction(QELSessionEndAction value) { return PutLongProp(PropertyId::SessionEndAction, value); }
// One of the three rows that the IPropertyBag2 load sets by itself for fullscreen=yes; setting it
// here leaves the other two, Launch and IPCLaunch, as they are.
STDMETHODIMP CQELClient::get_Start(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::Start, value); }
STDMETHODIMP CQELClient::put_Start(VARIANT_BOOL value) { return PutBoolProp(PropertyId::Start, value); }
// Not implemented for reading, while the setter accepts a value; the two answers differ on purpose
// of the caller: see the setter.
STDMETHODIMP CQELClient::get_TCPBrowserAddress(BSTR*) { return E_NOTIMPL; }
// Takes any text and drops it: nothing is stored, no zone is checked and the host hears nothing. A
// page that assigns the property goes on without an error, but cannot read the value back.
STDMETHODIMP CQELClient::put_TCPBrowserAddress(BSTR) { return S_OK; }
STDMETHODIMP CQELClient::get_TransportDriver(BSTR* value) { return GetStringProp(PropertyId::TransportDriver, value); }
STDMETHODIMP CQELClient::put_TransportDriver(BSTR value) { return PutTextProp(PropertyId::TransportDriver, value); }
STDMETHODIMP CQELClient::get_UIActive(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::UIActive, value); }
STDMETHODIMP CQELClient::put_UIActive(VARIANT_BOOL value) { return PutBoolProp(PropertyId::UIActive, value); }
STDMETHODIMP CQELClient::get_UpdatesAllowed(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::UpdatesAllowed, value); }
STDMETHODIMP CQELClient::put_UpdatesAllowed(VARIANT_BOOL value) { return PutBoolProp(PropertyId::UpdatesAllowed, value); }
STDMETHODIMP CQELClient::get_Username(BSTR* value) { return GetStringProp(PropertyId::Username, value); }
STDMETHODIMP CQELClient::put_Username(BSTR value) { return PutTextProp(PropertyId::Username, value); }
// No setter here, so a page cannot change what it reads through this member.
STDMETHODIMP CQELClient::get_Version(BSTR* value) { return GetStringProp(PropertyId::Version, value); }
STDMETHODIMP CQELClient::get_VSLAllowed(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::VSLAllowed, value); }
STDMETHODIMP CQELClient::put_VSLAllowed(VARIANT_BOOL value) { return PutBoolProp(PropertyId::VSLAllowed, value); }
STDMETHODIMP CQELClient::get_Width(LONG* value) { return GetLongProp(PropertyId::Width, value); }
STDMETHODIMP CQELClient::get_WinstationDriver(BSTR* value) { return GetStringProp(PropertyId::WinstationDriver, value); }
STDMETHODIMP CQELClient::put_WinstationDriver(BSTR value) { return PutTextProp(PropertyId::WinstationDriver, value); }
// The getter leaves *value unwritten, so a caller must look at the HRESULT before it uses the
// string.
STDMETHODIMP CQELClient::get_WorkDirectory(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::put_WorkDirectory(BSTR) { return E_NOTIMPL; }
// The row's id is written in capitals, APPSRVINI, as are MODULEINI and QDCLIENTINI for the two
// pairs that follow.
STDMETHODIMP CQELClient::get_AppsrvIni(BSTR* value) { return GetStringProp(PropertyId::APPSRVINI, value); }
STDMETHODIMP CQELClient::put_AppsrvIni(BSTR value) { return PutTextProp(PropertyId::APPSRVINI, value); }
STDMETHODIMP CQELClient::get_ModuleIni(BSTR* value) { return GetStringProp(PropertyId::MODULEINI, value); }
STDMETHODIMP CQELClient::put_ModuleIni(BSTR value) { return PutTextProp(PropertyId::MODULEINI, value); }
STDMETHODIMP CQELClient::get_QdclientIni(BSTR* value) { return GetStringProp(PropertyId::QDCLIENTINI, value); }
STDMETHODIMP CQELClient::put_QdclientIni(BSTR value) { return PutTextProp(PropertyId::QDCLIENTINI, value); }
// ClientPath and ClientVersion can only be read through these accessors.
STDMETHODIMP CQELClient::get_ClientPath(BSTR* value) { return GetStringProp(PropertyId::ClientPath, value); }
STDMETHODIMP CQELClient::get_ClientVersion(BSTR* value) { return GetStringProp(PropertyId::ClientVersion, value); }
STDMETHODIMP CQELClient::get_Title(BSTR* value) { return GetStringProp(PropertyId::Title, value); }
STDMETHODIMP CQELClient::put_Title(BSTR value) { return PutTextProp(PropertyId::Title, value); }
STDMETHODIMP CQELClient::get_LogAppend(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::LogAppend, value); }
STDMETHODIMP CQELClient::put_LogAppend(VARIANT_BOOL value) { return PutBoolProp(PropertyId::LogAppend, value); }
STDMETHODIMP CQELClient::get_LogConnect(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::LogConnect, value); }
STDMETHODIMP CQELClient::put_LogConnect(VARIANT_BOOL value) { return PutBoolProp(PropertyId::LogConnect, value); }
STDMETHODIMP CQELClient::get_LogErrors(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::LogErrors, value); }
STDMETHODIMP CQELClient::put_LogErrors(VARIANT_BOOL value) { return PutBoolProp(PropertyId::LogErrors, value); }
// The text among the log switches. Setting it changes this row alone; LogAppend, LogFlush and the
// others are rows of their own and keep their values.
STDMETHODIMP CQELClient::get_LogFile(BSTR* value) { return GetStringProp(PropertyId::LogFile, value); }
STDMETHODIMP CQELClient::put_LogFile(BSTR value) { return PutTextProp(PropertyId::LogFile, value); }
STDMETHODIMP CQELClient::get_LogFlush(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::LogFlush, value); }
STDMETHODIMP CQELClient::put_LogFlush(VARIANT_BOOL value) { return PutBoolProp(PropertyId::LogFlush, value); }
STDMETHODIMP CQELClient::get_LogKeyboard(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::LogKeyboard, value); }
STDMETHODIMP CQELClient::put_LogKeyboard(VARIANT_BOOL value) { return PutBoolProp(PropertyId::LogKeyboard, value); }
STDMETHODIMP CQELClient::get_LogReceive(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::LogReceive, value); }
STDMETHODIMP CQELClient::put_LogReceive(VARIANT_BOOL value) { return PutBoolProp(PropertyId::LogReceive, value); }
STDMETHODIMP CQELClient::get_LogTransmit(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::LogTransmit, value); }
STDMETHODIMP CQELClient::put_LogTransmit(VARIANT_BOOL value) { return PutBoolProp(PropertyId::LogTransmit, value); }
// A row of its own beside Start: setting the one does not set the other, though the IPropertyBag2
// load sets both for fullscreen=yes.
STDMETHODIMP CQELClient::get_Launch(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::Launch, value); }
STDMETHODIMP CQELClient::put_Launch(VARIANT_BOOL value) { return PutBoolProp(PropertyId::Launch, value); }
// The three colour properties go through GetColorProp, not GetLongProp, so that the page gets the
// byte order it used when setting them.
STDMETHODIMP CQELClient::get_BackgroundColor(OLE_COLOR* value) { return GetColorProp(PropertyId::BackgroundColor, value); }
// The exchange must be made on both ways; a colour stored through PutLongProp and read through
// GetColorProp would come back with its outer bytes swapped.
STDMETHODIMP CQELClient::put_BackgroundColor(OLE_COLOR value) { return PutColorProp(PropertyId::BackgroundColor, value); }
STDMETHODIMP CQELClient::get_BorderColor(OLE_COLOR* value) { return GetColorProp(PropertyId::BorderColor, value); }
STDMETHODIMP CQELClient::put_BorderColor(OLE_COLOR value) { return PutColorProp(PropertyId::BorderColor, value); }
STDMETHODIMP CQELClient::get_TextColor(OLE_COLOR* value) { return GetColorProp(PropertyId::TextColor, value); }
STDMETHODIMP CQELClient::put_TextColor(OLE_COLOR value) { return PutColorProp(PropertyId::TextColor, value); }
STDMETHODIMP CQELClient::get_EncryptionLevelSession(BSTR* value) { return GetStringProp(PropertyId::EncryptionLevelSession, value); }
STDMETHODIMP CQELClient::put_EncryptionLevelSession(BSTR value) { return PutTextProp(PropertyId::EncryptionLevelSession, value); }
// The member says Http and the id HTTP: only the id reaches the table.
STDMETHODIMP CQELClient::get_HttpBrowserAddress(BSTR* value) { return GetStringProp(PropertyId::HTTPBrowserAddress, value); }
STDMETHODIMP CQELClient::put_HttpBrowserAddress(BSTR value) { return PutTextProp(PropertyId::HTTPBrowserAddress, value); }
STDMETHODIMP CQELClient::get_BrowserProtocol(BSTR* value) { return GetStringProp(PropertyId::BrowserProtocol, value); }
STDMETHODIMP CQELClient::put_BrowserProtocol(BSTR value) { return PutTextProp(PropertyId::BrowserProtocol, value); }
// A separate row from HTTPBrowserAddress; setting either leaves the other alone.
STDMETHODIMP CQELClient::get_LocHTTPBrowserAddress(BSTR* value) { return GetStringProp(PropertyId::LocHTTPBrowserAddress, value); }
STDMETHODIMP CQELClient::put_LocHTTPBrowserAddress(BSTR value) { return PutTextProp(PropertyId::LocHTTPBrowserAddress, value); }
STDMETHODIMP CQELClient::get_LocIPXBrowserAddress(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::put_LocIPXBrowserAddress(BSTR) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::get_LocNETBIOSBrowserAddress(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::put_LocNETBIOSBrowserAddress(BSTR) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::get_LocTCPBrowserAddress(BSTR*) { return E_NOTIMPL; }
// Like put_TCPBrowserAddress, it answers S_OK and keeps nothing, while the IPX and NETBIOS setters
// answer E_NOTIMPL.
STDMETHODIMP CQELClient::put_LocTCPBrowserAddress(BSTR) { return S_OK; }
// The value is stored as given, not turned round: VARIANT_TRUE means that the "do not" in the name
// holds.
STDMETHODIMP CQELClient::get_DoNotUseDefaultCSL(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::DoNotUseDefaultCSL, value); }
STDMETHODIMP CQELClient::put_DoNotUseDefaultCSL(VARIANT_BOOL value) { return PutBoolProp(PropertyId::DoNotUseDefaultCSL, value); }
// A LONG from end to end; the member itself does not hold the number to the range of a port.
STDMETHODIMP CQELClient::get_QELPortNumber(LONG* value) { return GetLongProp(PropertyId::QELPortNumber, value); }
STDMETHODIMP CQELClient::put_QELPortNumber(LONG value) { return PutLongProp(PropertyId::QELPortNumber, value); }
STDMETHODIMP CQELClient::get_KeyboardTimer(LONG* value) { return GetLongProp(PropertyId::KeyboardTimer, value); }
STDMETHODIMP CQELClient::put_KeyboardTimer(LONG value) { return PutLongProp(PropertyId::KeyboardTimer, value); }
STDMETHODIMP CQELClient::get_MouseTimer(LONG* value) { return GetLongProp(PropertyId::MouseTimer, value); }
STDMETHODIMP CQELClient::put_MouseTimer(LONG value) { return PutLongProp(PropertyId::MouseTimer, value); }
STDMETHODIMP CQELClient::get_Scrollbars(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::Scrollbars, value); }
STDMETHODIMP CQELClient::put_Scrollbars(VARIANT_BOOL value) { return PutBoolProp(PropertyId::Scrollbars, value); }
STDMETHODIMP CQELClient::get_ScalingHeight(LONG* value) { return GetLongProp(PropertyId::ScalingHeight, value); }
STDMETHODIMP CQELClient::put_ScalingHeight(LONG value) { return PutLongProp(PropertyId::ScalingHeight, value); }
// The only enumerated one of the scaling properties. Mode, percent, width and height are separate
// rows, so a page that sets several makes as many changes, each with its own request to the host
// and its own notifications.
STDMETHODIMP CQELClient::get_ScalingMode(QELScalingMode* value) { return GetLongProp(PropertyId::ScalingMode, value); }
STDMETHODIMP CQELClient::put_ScalingMode(QELScalingMode value) { return PutLongProp(PropertyId::ScalingMode, value); }
STDMETHODIMP CQELClient::get_ScalingPercent(LONG* value) { return GetLongProp(PropertyId::ScalingPercent, value); }
STDMETHODIMP CQELClient::put_ScalingPercent(LONG value) { return PutLongProp(PropertyId::ScalingPercent, value); }
STDMETHODIMP CQELClient::get_ScalingWidth(LONG* value) { return GetLongProp(PropertyId::ScalingWidth, value); }
STDMETHODIMP CQELClient::put_ScalingWidth(LONG value) { return PutLongProp(PropertyId::ScalingWidth, value); }
STDMETHODIMP CQELClient::get_VirtualChannels(BSTR* value) { return GetStringProp(PropertyId::VirtualChannels, value); }
STDMETHODIMP CQELClient::put_VirtualChannels(BSTR value) { return PutTextProp(PropertyId::VirtualChannels, value); }
// A number, although its name reads like a switch. It must not be stored as a word: LongOfText
// would read "TRUE" as 0.
STDMETHODIMP CQELClient::get_UseAlternateAddress(LONG* value) { return GetLongProp(PropertyId::UseAlternateAddress, value); }
STDMETHODIMP CQELClient::put_UseAlternateAddress(LONG value) { return PutLongProp(PropertyId::UseAlternateAddress, value); }
STDMETHODIMP CQELClient::get_BrowserRetry(LONG* value) { return GetLongProp(PropertyId::BrowserRetry, value); }
STDMETHODIMP CQELClient::put_BrowserRetry(LONG value) { return PutLongProp(PropertyId::BrowserRetry, value); }
STDMETHODIMP CQELClient::get_BrowserTimeout(LONG* value) { return GetLongProp(PropertyId::BrowserTimeout, value); }
STDMETHODIMP CQELClient::put_BrowserTimeout(LONG value) { return PutLongProp(PropertyId::BrowserTimeout, value); }
STDMETHODIMP CQELClient::get_LanaNumber(LONG* value) { return GetLongProp(PropertyId::LanaNumber, value); }
STDMETHODIMP CQELClient::put_LanaNumber(LONG value) { return PutLongProp(PropertyId::LanaNumber, value); }
STDMETHODIMP CQELClient::get_QELSOCKSProtocolVersion(LONG* value) { return GetLongProp(PropertyId::QELSOCKSProtocolVersion, value); }
STDMETHODIMP CQELClient::put_QELSOCKSProtocolVersion(LONG value) { return PutLongProp(PropertyId::QELSOCKSProtocolVersion, value); }
STDMETHODIMP CQELClient::get_QELSOCKSProxyHost(BSTR* value) { return GetStringProp(PropertyId::QELSOCKSProxyHost, value); }
STDMETHODIMP CQELClient::put_QELSOCKSProxyHost(BSTR value) { return PutTextProp(PropertyId::QELSOCKSProxyHost, value); }
STDMETHODIMP CQELClient::get_QELSOCKSProxyPortNumber(LONG* value) { return GetLongProp(PropertyId::QELSOCKSProxyPortNumber, value); }
STDMETHODIMP CQELClient::put_QELSOCKSProxyPortNumber(LONG value) { return PutLongProp(PropertyId::QELSOCKSProxyPortNumber, value); }
STDMETHODIMP CQELClient::get_QELSOCKSRFC1929Username(BSTR* value) { return GetStringProp(PropertyId::QELSOCKSRFC1929Username, value); }
STDMETHODIMP CQELClient::put_QELSOCKSRFC1929Username(BSTR value) { return PutTextProp(PropertyId::QELSOCKSRFC1929Username, value); }
STDMETHODIMP CQELClient::get_QELSOCKSTimeout(LONG* value) { return GetLongProp(PropertyId::QELSOCKSTimeout, value); }
STDMETHODIMP CQELClient::put_QELSOCKSTimeout(LONG value) { return PutLongProp(PropertyId::QELSOCKSTimeout, value); }
STDMETHODIMP CQELClient::get_SSLEnable(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::SSLEnable, value); }
STDMETHODIMP CQELClient::put_SSLEnable(VARIANT_BOOL value) { return PutBoolProp(PropertyId::SSLEnable, value); }
STDMETHODIMP CQELClient::get_SSLProxyHost(BSTR* value) { return GetStringProp(PropertyId::SSLProxyHost, value); }
STDMETHODIMP CQELClient::put_SSLProxyHost(BSTR value) { return PutTextProp(PropertyId::SSLProxyHost, value); }
// With nothing stored this gives an empty string and success: the row's default is a number, so
// RowDefault::text stays empty, and the BSTR made from it has length 0 but is not null.
STDMETHODIMP CQELClient::get_SSLCiphers(BSTR* value) { return GetStringProp(PropertyId::SSLCiphers, value); }
STDMETHODIMP CQELClient::put_SSLCiphers(BSTR value) { return PutTextProp(PropertyId::SSLCiphers, value); }
// Three kinds of row stand together here: SSLEnable is a switch, SSLCiphers a text and this one a
// number, each with the typed operations of its kind.
STDMETHODIMP CQELClient::get_SSLNoCACerts(LONG* value) { return GetLongProp(PropertyId::SSLNoCACerts, value); }
STDMETHODIMP CQELClient::put_SSLNoCACerts(LONG value) { return PutLongProp(PropertyId::SSLNoCACerts, value); }
STDMETHODIMP CQELClient::get_SSLCommonName(BSTR* value) { return GetStringProp(PropertyId::SSLCommonName, value); }
STDMETHODIMP CQELClient::put_SSLCommonName(BSTR value) { return PutTextProp(PropertyId::SSLCommonName, value); }
STDMETHODIMP CQELClient::get_AUTHUsername(BSTR* value) { return GetStringProp(PropertyId::AUTHUsername, value); }
STDMETHODIMP CQELClient::put_AUTHUsername(BSTR value) { return PutTextProp(PropertyId::AUTHUsername, value); }
STDMETHODIMP CQELClient::get_XmlAddressResolutionType(BSTR* value) { return GetStringProp(PropertyId::XmlAddressResolutionType, value); }
STDMETHODIMP CQELClient::put_XmlAddressResolutionType(BSTR value) { return PutTextProp(PropertyId::XmlAddressResolutionType, value); }
STDMETHODIMP CQELClient::get_AutoScale(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::AutoScale, value); }
STDMETHODIMP CQELClient::put_AutoScale(VARIANT_BOOL value) { return PutBoolProp(PropertyId::AutoScale, value); }
STDMETHODIMP CQELClient::get_AutoAppResize(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::AutoAppResize, value); }
STDMETHODIMP CQELClient::put_AutoAppResize(VARIANT_BOOL value) { return PutBoolProp(PropertyId::AutoAppResize, value); }
// Each hotkey is two text rows, the character and the shift state. Setting one leaves the other,
// so for a moment between two assignments the stored pair mixes old and new.
STDMETHODIMP CQELClient::get_Hotkey1Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey1Char, value); }
STDMETHODIMP CQELClient::put_Hotkey1Char(BSTR value) { return PutTextProp(PropertyId::Hotkey1Char, value); }
STDMETHODIMP CQELClient::get_Hotkey1Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey1Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey1Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey1Shift, value); }
STDMETHODIMP CQELClient::get_Hotkey2Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey2Char, value); }
STDMETHODIMP CQELClient::put_Hotkey2Char(BSTR value) { return PutTextProp(PropertyId::Hotkey2Char, value); }
STDMETHODIMP CQELClient::get_Hotkey2Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey2Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey2Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey2Shift, value); }
STDMETHODIMP CQELClient::get_Hotkey3Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey3Char, value); }
STDMETHODIMP CQELClient::put_Hotkey3Char(BSTR value) { return PutTextProp(PropertyId::Hotkey3Char, value); }
STDMETHODIMP CQELClient::get_Hotkey3Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey3Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey3Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey3Shift, value); }
STDMETHODIMP CQELClient::get_Hotkey4Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey4Char, value); }
STDMETHODIMP CQELClient::put_Hotkey4Char(BSTR value) { return PutTextProp(PropertyId::Hotkey4Char, value); }
STDMETHODIMP CQELClient::get_Hotkey4Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey4Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey4Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey4Shift, value); }
STDMETHODIMP CQELClient::get_Hotkey5Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey5Char, value); }
STDMETHODIMP CQELClient::put_Hotkey5Char(BSTR value) { return PutTextProp(PropertyId::Hotkey5Char, value); }
STDMETHODIMP CQELClient::get_Hotkey5Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey5Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey5Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey5Shift, value); }
STDMETHODIMP CQELClient::get_Hotkey6Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey6Char, value); }
STDMETHODIMP CQELClient::put_Hotkey6Char(BSTR value) { return PutTextProp(PropertyId::Hotkey6Char, value); }
STDMETHODIMP CQELClient::get_Hotkey6Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey6Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey6Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey6Shift, value); }
// The character half of this hotkey, Hotkey7Char, stands near the end of the list.
STDMETHODIMP CQELClient::get_Hotkey7Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey7Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey7Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey7Shift, value); }
STDMETHODIMP CQELClient::get_Hotkey8Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey8Char, value); }
STDMETHODIMP CQELClient::put_Hotkey8Char(BSTR value) { return PutTextProp(PropertyId::Hotkey8Char, value); }
STDMETHODIMP CQELClient::get_Hotkey8Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey8Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey8Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey8Shift, value); }
STDMETHODIMP CQELClient::get_Hotkey9Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey9Char, value); }
STDMETHODIMP CQELClient::put_Hotkey9Char(BSTR value) { return PutTextProp(PropertyId::Hotkey9Char, value); }
STDMETHODIMP CQELClient::get_Hotkey9Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey9Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey9Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey9Shift, value); }
STDMETHODIMP CQELClient::get_Hotkey10Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey10Char, value); }
STDMETHODIMP CQELClient::put_Hotkey10Char(BSTR value) { return PutTextProp(PropertyId::Hotkey10Char, value); }
STDMETHODIMP CQELClient::get_Hotkey10Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey10Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey10Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey10Shift, value); }
STDMETHODIMP CQELClient::get_ControlWindowText(BSTR* value) { return GetStringProp(PropertyId::ControlWindowText, value); }
STDMETHODIMP CQELClient::put_ControlWindowText(BSTR value) { return PutTextProp(PropertyId::ControlWindowText, value); }
STDMETHODIMP CQELClient::get_CacheQELFile(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::CacheQELFile, value); }
STDMETHODIMP CQELClient::put_CacheQELFile(VARIANT_BOOL value) { return PutBoolProp(PropertyId::CacheQELFile, value); }
STDMETHODIMP CQELClient::get_ScreenPercent(LONG* value) { return GetLongProp(PropertyId::ScreenPercent, value); }
STDMETHODIMP CQELClient::put_ScreenPercent(LONG value) { return PutLongProp(PropertyId::ScreenPercent, value); }
STDMETHODIMP CQELClient::get_ZWLMode(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::ZWLMode, value); }
STDMETHODIMP CQELClient::put_ZWLMode(VARIANT_BOOL value) { return PutBoolProp(PropertyId::ZWLMode, value); }
STDMETHODIMP CQELClient::get_TransportReconnectEnabled(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::TransportReconnectEnabled, value); }
STDMETHODIMP CQELClient::put_TransportReconnectEnabled(VARIANT_BOOL value) { return PutBoolProp(PropertyId::TransportReconnectEnabled, value); }
STDMETHODIMP CQELClient::get_TransportReconnectDelay(LONG* value) { return GetLongProp(PropertyId::TransportReconnectDelay, value); }
STDMETHODIMP CQELClient::put_TransportReconnectDelay(LONG value) { return PutLongProp(PropertyId::TransportReconnectDelay, value); }
STDMETHODIMP CQELClient::get_TransportReconnectRetries(LONG* value) { return GetLongProp(PropertyId::TransportReconnectRetries, value); }
STDMETHODIMP CQELClient::put_TransportReconnectRetries(LONG value) { return PutLongProp(PropertyId::TransportReconnectRetries, value); }
STDMETHODIMP CQELClient::get_AutoLogonAllowed(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::AutoLogonAllowed, value); }
STDMETHODIMP CQELClient::put_AutoLogonAllowed(VARIANT_BOOL value) { return PutBoolProp(PropertyId::AutoLogonAllowed, value); }
STDMETHODIMP CQELClient::get_EnableSessionSharingClient(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::EnableSessionSharingClient, value); }
STDMETHODIMP CQELClient::put_EnableSessionSharingClient(VARIANT_BOOL value) { return PutBoolProp(PropertyId::EnableSessionSharingClient, value); }
STDMETHODIMP CQELClient::get_SessionSharingName(BSTR* value) { return GetStringProp(PropertyId::SessionSharingName, value); }
STDMETHODIMP CQELClient::put_SessionSharingName(BSTR value) { return PutTextProp(PropertyId::SessionSharingName, value); }
STDMETHODIMP CQELClient::get_SessionSharingLaunchOnly(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::SessionSharingLaunchOnly, value); }
STDMETHODIMP CQELClient::put_SessionSharingLaunchOnly(VARIANT_BOOL value) { return PutBoolProp(PropertyId::SessionSharingLaunchOnly, value); }
// Stored as given: VARIANT_TRUE means disabled.
STDMETHODIMP CQELClient::get_DisableCtrlAltDel(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::DisableCtrlAltDel, value); }
STDMETHODIMP CQELClient::put_DisableCtrlAltDel(VARIANT_BOOL value) { return PutBoolProp(PropertyId::DisableCtrlAltDel, value); }
STDMETHODIMP CQELClient::get_SessionCacheEnable(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::SessionCacheEnable, value); }
STDMETHODIMP CQELClient::put_SessionCacheEnable(VARIANT_BOOL value) { return PutBoolProp(PropertyId::SessionCacheEnable, value); }
STDMETHODIMP CQELClient::get_SessionCacheTimeout(LONG* value) { return GetLongProp(PropertyId::SessionCacheTimeout, value); }
STDMETHODIMP CQELClient::put_SessionCacheTimeout(LONG value) { return PutLongProp(PropertyId::SessionCacheTimeout, value); }
// OutputMode is the type of the value here, and PropertyId::OutputMode the row; the qualifier
// keeps the two apart.
STDMETHODIMP CQELClient::get_OutputMode(OutputMode* value) { return GetLongProp(PropertyId::OutputMode, value); }
STDMETHODIMP CQELClient::put_OutputMode(OutputMode value) { return PutLongProp(PropertyId::OutputMode, value); }
STDMETHODIMP CQELClient::get_SessionExitTimeout(LONG* value) { return GetLongProp(PropertyId::SessionExitTimeout, value); }
STDMETHODIMP CQELClient::put_SessionExitTimeout(LONG value) { return PutLongProp(PropertyId::SessionExitTimeout, value); }
STDMETHODIMP CQELClient::get_EnableSessionSharingHost(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::EnableSessionSharingHost, value); }
STDMETHODIMP CQELClient::put_EnableSessionSharingHost(VARIANT_BOOL value) { return PutBoolProp(PropertyId::EnableSessionSharingHost, value); }
STDMETHODIMP CQELClient::get_LongCommandLine(BSTR* value) { return GetStringProp(PropertyId::LongCommandLine, value); }
STDMETHODIMP CQELClient::put_LongCommandLine(BSTR value) { return PutTextProp(PropertyId::LongCommandLine, value); }
// The negative sense is kept in the stored value; nothing on the way inverts it.
STDMETHODIMP CQELClient::get_ZWLDisableSessionSharing(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::ZWLDisableSessionSharing, value); }
STDMETHODIMP CQELClient::put_ZWLDisableSessionSharing(VARIANT_BOOL value) { return PutBoolProp(PropertyId::ZWLDisableSessionSharing, value); }
STDMETHODIMP CQELClient::get_SessionSharingKey(BSTR* value) { return GetStringProp(PropertyId::SessionSharingKey, value); }
STDMETHODIMP CQELClient::put_SessionSharingKey(BSTR value) { return PutTextProp(PropertyId::SessionSharingKey, value); }
// The IPropertyBag2 load sets this row to false when it sets Launch and Start to true for
// fullscreen=yes.
STDMETHODIMP CQELClient::get_IPCLaunch(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::IPCLaunch, value); }
STDMETHODIMP CQELClient::put_IPCLaunch(VARIANT_BOOL value) { return PutBoolProp(PropertyId::IPCLaunch, value); }
STDMETHODIMP CQELClient::get_AudioDuringDetach(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::AudioDuringDetach, value); }
STDMETHODIMP CQELClient::put_AudioDuringDetach(VARIANT_BOOL value) { return PutBoolProp(PropertyId::AudioDuringDetach, value); }
STDMETHODIMP CQELClient::get_Hotkey11Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey11Char, value); }
STDMETHODIMP CQELClient::put_Hotkey11Char(BSTR value) { return PutTextProp(PropertyId::Hotkey11Char, value); }
STDMETHODIMP CQELClient::get_Hotkey11Shift(BSTR* value) { return GetStringProp(PropertyId::Hotkey11Shift, value); }
STDMETHODIMP CQELClient::put_Hotkey11Shift(BSTR value) { return PutTextProp(PropertyId::Hotkey11Shift, value); }
STDMETHODIMP CQELClient::get_VirtualCOMPortEmulation(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::VirtualCOMPortEmulation, value); }
STDMETHODIMP CQELClient::put_VirtualCOMPortEmulation(VARIANT_BOOL value) { return PutBoolProp(PropertyId::VirtualCOMPortEmulation, value); }
// Completes the pair begun by Hotkey7Shift further up; the order of the definitions has no effect.
STDMETHODIMP CQELClient::get_Hotkey7Char(BSTR* value) { return GetStringProp(PropertyId::Hotkey7Char, value); }
STDMETHODIMP CQELClient::put_Hotkey7Char(BSTR value) { return PutTextProp(PropertyId::Hotkey7Char, value); }
STDMETHODIMP CQELClient::get_InOstravaleViewer(VARIANT_BOOL* value) { return GetBoolProp(PropertyId::InOstravaleViewer, value); }
STDMETHODIMP CQELClient::put_InOstravaleViewer(VARIANT_BOOL value) { return PutBoolProp(PropertyId::InOstravaleViewer, value); }
// One of the two 64-bit rows. An id of 5000000000 is read whole by LeadingNumber, and a text
// without digits gives 0.
STDMETHODIMP CQELClient::get_jcmSessionID(INT64* value) { return GetInt64Prop(PropertyId::JcmSessionId, value); }
// Must stay with PutInt64Prop: a detour through LONG would keep only the low 32 bits of the id.
STDMETHODIMP CQELClient::put_jcmSessionID(INT64 value) { return PutInt64Prop(PropertyId::JcmSessionId, value); }
STDMETHODIMP CQELClient::get_clSessionId(INT64* value) { return GetInt64Prop(PropertyId::ClSessionId, value); }
STDMETHODIMP CQELClient::put_clSessionId(INT64 value) { return PutInt64Prop(PropertyId::ClSessionId, value); }
STDMETHODIMP CQELClient::get_TransactionId(BSTR* value) { return GetStringProp(PropertyId::TransactionId, value); }
// Goes to PutStringProp directly, without PutTextProp's check by row. The zone, the host's consent
// and the refusal of a null or empty text still apply, in that order.
STDMETHODIMP CQELClient::put_TransactionId(BSTR value) { return PutStringProp(PropertyId::TransactionId, value); }
// clang-format on
