// The shapes that most automation members share: the zone gate, one client-object operation, the code or the
// value handed out, and the error convention. Apartment thread only, as the members themselves.
#pragma once

#include <cstring>
#include <type_traits>

#include "controls/qelclobj/activex/ArgumentLimits.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/SecureString.h"

// Session ids, group ids and engine session numbers are shorter than this.
inline constexpr std::uint32_t kSessionTextLimit = 256;

// The zone gate, then `operation`(instance) -> status; the status goes to `code` when it is given, and out through
// ReturnError. A refusal writes nothing.
template <typename Operation>
HRESULT GatedWithCode(CQELClient& control, LONG* code, Operation&& operation) {
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    const QcoStatus status = operation(control.Instance());
    if (code != nullptr) *code = static_cast<LONG>(status);
    return control.ReturnError(status);
}

// The zone gate, then `operation`(instance, value&) -> status; the value goes to `out` when it is given, or the
// zero of its type when the operation failed.
template <typename Out, typename Operation>
HRESULT GatedGetter(CQELClient& control, Out* out, Operation&& operation) {
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    Out value{};
    const QcoStatus status = operation(control.Instance(), value);
    if (out != nullptr) *out = status == QcoCode::kOk ? value : Out{};
    return control.ReturnError(status);
}

// The zone gate, then `operation`(instance) -> status, through ReturnError.
template <typename Operation>
HRESULT Gated(CQELClient& control, Operation&& operation) {
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    return control.ReturnError(operation(control.Instance()));
}

// The form of the members that take a session or group id: the length check (141 as the HRESULT itself), the zone
// gate, then `operation`(instance, ANSI text) -> status through ReturnError.
template <typename Operation>
HRESULT WithSessionText(CQELClient& control, BSTR text, Operation&& operation) {
    if (ValidateArg(control.Instance(), text, kArgWide, kSessionTextLimit) != QcoCode::kOk)
        return static_cast<HRESULT>(QcoCode::kBadArgumentTypeOrLength);
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    return GuardSecureStrings([&] {
        const CSecureAnsiString ansi(&text);
        const QcoStatus status =
            ansi.Text() == nullptr ? QcoCode::kNoResultString : operation(control.Instance(), ansi.Text());
        return control.ReturnError(status);
    });
}

// The number a page passed for an enumerated argument, read as the bytes it is: a page may pass any number, and
// reading one outside the enumeration's values as the enumeration would be undefined.
template <typename Enum>
requires std::is_enum_v<Enum> std::uint32_t RawEnum(const Enum& value) {
    static_assert(sizeof(Enum) == sizeof(std::uint32_t));
    std::uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

inline VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
