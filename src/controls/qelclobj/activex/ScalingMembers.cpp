// Scaling members: how the running session's picture fits the control's window. The client object decides
// whether scaling is allowed now (a connected session, not passed through, not sized to its application) and
// asks the engine.
#include "controls/qelclobj/activex/MemberForms.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionOps.h"

namespace {

// "ScalingMode" follows the switch whatever the engine answers; the property's change handler does the rest.
constexpr const char* kScalingModeProperty = "ScalingMode";
constexpr const char* kScalingOn = "4";
constexpr const char* kScalingOff = "0";

}  // namespace

STDMETHODIMP CQELClient::ScaleEnable(LONG* code) {
    return GatedWithCode(*this, code, [](QcoInstance instance) {
        QcoPropApi_SetProp(instance, kScalingModeProperty, kScalingOn);
        return QcoScaleEnable(instance);
    });
}

STDMETHODIMP CQELClient::ScaleDisable(LONG* code) {
    return GatedWithCode(*this, code, [](QcoInstance instance) {
        QcoPropApi_SetProp(instance, kScalingModeProperty, kScalingOff);
        return QcoScaleDisable(instance);
    });
}

STDMETHODIMP CQELClient::ScaleUp(LONG* code) { return GatedWithCode(*this, code, QcoScaleUp); }
STDMETHODIMP CQELClient::ScaleDown(LONG* code) { return GatedWithCode(*this, code, QcoScaleDown); }
STDMETHODIMP CQELClient::ScaleToFit(LONG* code) { return GatedWithCode(*this, code, QcoScaleToFit); }
STDMETHODIMP CQELClient::ScaleDialog(LONG* code) { return GatedWithCode(*this, code, QcoScaleDialog); }

STDMETHODIMP CQELClient::ScaleSize(LONG width, LONG height, LONG* code) {
    return GatedWithCode(*this, code, [&](QcoInstance instance) {
        return QcoScaleSize(instance, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    });
}

STDMETHODIMP CQELClient::ScalePercent(LONG percent, LONG* code) {
    return GatedWithCode(*this, code, [&](QcoInstance instance) {
        return QcoScalePercent(instance, static_cast<std::uint32_t>(percent));
    });
}
