// Input, feature-security and enumeration members: whether the session takes keyboard and mouse input, the
// engine's security settings of single features, and the name lists of servers, published applications and farms
// that the page walks by handle.
#include "controls/qelclobj/activex/MemberForms.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/Enumerations.h"
#include "qco/SessionOps.h"

namespace {

// The state getters answer "enabled" also when the state cannot be read.
template <typename Read>
HRESULT InputState(CQELClient& control, VARIANT_BOOL* enabled, Read&& read) {
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    std::uint32_t state = 1;
    const QcoStatus status = read(control.Instance(), &state);
    if (enabled != nullptr) *enabled = ToVariantBool(state == 1);
    return control.ReturnError(status);
}

// The security getters hand their output to the client object, which answers 10 for a null one.
template <typename Read>
HRESULT SecuritySetting(CQELClient& control, LONG* setting, Read&& read) {
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    std::uint32_t value = 0;
    const QcoStatus status = read(control.Instance(), setting != nullptr ? &value : nullptr);
    if (status == QcoCode::kOk && setting != nullptr) *setting = static_cast<LONG>(value);
    return control.ReturnError(status);
}

template <typename Write>
HRESULT SetSecuritySetting(CQELClient& control, LONG setting, Write&& write) {
    return Gated(control, [&](QcoInstance instance) { return write(instance, static_cast<std::uint32_t>(setting)); });
}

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

STDMETHODIMP CQELClient::EnableKeyboardInput(LONG* code) { return GatedWithCode(*this, code, QcoEnableKeyboardInput); }
STDMETHODIMP CQELClient::DisableKeyboardInput(LONG* code) {
    return GatedWithCode(*this, code, QcoDisableKeyboardInput);
}
STDMETHODIMP CQELClient::EnableMouseInput(LONG* code) { return GatedWithCode(*this, code, QcoEnableMouseInput); }
STDMETHODIMP CQELClient::DisableMouseInput(LONG* code) { return GatedWithCode(*this, code, QcoDisableMouseInput); }
STDMETHODIMP CQELClient::IsKeyboardInputEnabled(VARIANT_BOOL* enabled) {
    return InputState(*this, enabled, QcoIsKeyboardInputEnabled);
}
STDMETHODIMP CQELClient::IsMouseInputEnabled(VARIANT_BOOL* enabled) {
    return InputState(*this, enabled, QcoIsMouseInputEnabled);
}
STDMETHODIMP CQELClient::GetCDMSecuritySettings(LONG* setting) {
    return SecuritySetting(*this, setting, QcoGetCDMSecuritySettings);
}
STDMETHODIMP CQELClient::SetCDMSecuritySettings(LONG setting) {
    return SetSecuritySetting(*this, setting, QcoSetCDMSecuritySettings);
}
STDMETHODIMP CQELClient::GetAudioInSecuritySettings(LONG* setting) {
    return SecuritySetting(*this, setting, QcoGetAudioInSecuritySettings);
}
STDMETHODIMP CQELClient::SetAudioInSecuritySettings(LONG setting) {
    return SetSecuritySetting(*this, setting, QcoSetAudioInSecuritySettings);
}
STDMETHODIMP CQELClient::GetFlashSecuritySettings(LONG* setting) {
    return SecuritySetting(*this, setting, QcoGetFlashSecuritySettings);
}
STDMETHODIMP CQELClient::SetFlashSecuritySettings(LONG setting) {
    return SetSecuritySetting(*this, setting, QcoSetFlashSecuritySettings);
}
STDMETHODIMP CQELClient::GetTWAINSecuritySettings(LONG* setting) {
    return SecuritySetting(*this, setting, QcoGetTWAINSecuritySettings);
}
STDMETHODIMP CQELClient::SetTWAINSecuritySettings(LONG setting) {
    return SetSecuritySetting(*this, setting, QcoSetTWAINSecuritySettings);
}
