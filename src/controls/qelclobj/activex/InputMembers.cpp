// Input, feature-security and enumeration members: whether the session takes keyboard and mouse input, the
// engine's security settings of single features, and the name lists of servers, published applications and farms
// that the page walks by handle.
#include "controls/qelclobj/activex/MemberForms.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/Enumerations.h"
#include "qco/SessionOps.h"

namespace {

template <typename Enumerate>
HRESULT NewEnumeration(CQELClient& control, LONG_PTR* enumeration, Enumerate&& enumerate) {
    return GatedGetter(control, enumeration, [&](QcoInstance instance, LONG_PTR& value) {
        std::uint32_t handle = 0;
        const QcoStatus status = enumerate(instance, &handle);
        value = static_cast<LONG_PTR>(handle);
        return status;
    });
}

}  // namespace

STDMETHODIMP CQELClient::EnumerateServers(LONG_PTR* enumeration) {
    return NewEnumeration(*this, enumeration, QcoEnumerateServers);
}
STDMETHODIMP CQELClient::EnumerateApplications(LONG_PTR* enumeration) {
    return NewEnumeration(*this, enumeration, QcoEnumerateApplications);
}
STDMETHODIMP CQELClient::EnumerateFarms(LONG_PTR* enumeration) {
    return NewEnumeration(*this, enumeration, QcoEnumerateFarms);
}

STDMETHODIMP CQELClient::GetEnumNameCount(LONG_PTR enumeration, LONG* count) {
    return GatedGetter(*this, count, [enumeration](QcoInstance instance, LONG& value) {
        std::uint32_t number = 0;
        const QcoStatus status = QcoGetEnumNameCount(instance, static_cast<std::uint32_t>(enumeration), &number);
        value = static_cast<LONG>(number);
        return status;
    });
}

STDMETHODIMP CQELClient::GetEnumNameByIndex(LONG_PTR enumeration, LONG index, BSTR* name) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    const char* text = "";
    QcoStatus status = QcoGetEnumNameByIndex(instance_, static_cast<std::uint32_t>(enumeration),
                                             static_cast<std::uint32_t>(index), &text);
    // The page gets a text in any case: an empty one when the lookup failed.
    if (name != nullptr) {
        *name = BstrFromAnsi(status == QcoCode::kOk && text != nullptr ? text : "");
        if (*name == nullptr) status = QcoCode::kNoResultString;
    }
    return ReturnError(status);
}

STDMETHODIMP CQELClient::CloseEnumHandle(LONG_PTR enumeration, LONG* code) {
    return GatedWithCode(*this, code, [enumeration](QcoInstance instance) {
        return QcoCloseEnumHandle(instance, static_cast<std::uint32_t>(enumeration));
    });
}
