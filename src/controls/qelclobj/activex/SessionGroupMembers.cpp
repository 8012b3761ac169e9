// Members over the control's sessions: the sessions it holds and which one is current, the session groups and
// their disconnect and log-off commands, and the live monitoring of engine sessions that others started. Group
// commands return at once with their number; their outcome comes as events that carry it.
#include "controls/qelclobj/activex/ArgumentLimits.h"
#include "controls/qelclobj/activex/MemberForms.h"
#include "qco/Enumerations.h"
#include "qco/QcoInstance.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"

STDMETHODIMP CQELClient::GetSessionHandle(LONG_PTR* session) {
    return GatedGetter(*this, session, [](QcoInstance instance, LONG_PTR& value) {
        std::uint64_t handle = 0;
        const QcoStatus status = QcoGetSessionHandle(instance, &handle);
        value = static_cast<LONG_PTR>(handle);
        return status;
    });
}

STDMETHODIMP CQELClient::SwitchSession(LONG_PTR session, LONG* code) {
    return GatedWithCode(*this, code, [session](QcoInstance instance) {
        return QcoSwitchSession(instance, static_cast<std::uint64_t>(session));
    });
}

STDMETHODIMP CQELClient::GetSessionCount(LONG* count) {
    return GatedGetter(*this, count, [](QcoInstance instance, LONG& value) {
        std::uint32_t number = 0;
        const QcoStatus status = QcoGetSessionCount(instance, &number);
        value = static_cast<LONG>(number);
        return status;
    });
}

STDMETHODIMP CQELClient::GetSessionHandleByIndex(LONG index, LONG_PTR* session) {
    return GatedGetter(*this, session, [index](QcoInstance instance, LONG_PTR& value) {
        std::uint64_t handle = 0;
        const QcoStatus status = QcoGetSessionHandleByIndex(instance, static_cast<std::uint32_t>(index), &handle);
        value = static_cast<LONG_PTR>(handle);
        return status;
    });
}

STDMETHODIMP CQELClient::EnumerateJCMSessions(LONG_PTR* enumeration) {
    if (enumeration == nullptr) return ReturnError(QcoInst_Record(instance_, QcoCode::kBadArgument));
    *enumeration = 0;
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    std::uint32_t handle = 0;
    const QcoStatus status = QcoEnumerateJcmSessions(instance_, &handle);
    if (status == QcoCode::kOk) *enumeration = static_cast<LONG_PTR>(handle);
    if (status != QcoCode::kOk) QcoInst_SetLastError(instance_, status);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::DisconnectSessions(BSTR group, LONG_PTR* command) {
    return WithSessionText(*this, group, [&](QcoInstance instance, const char* name) {
        std::uint64_t number = 0;
        const QcoStatus status = QcoDisconnectSessions(instance, name, &number);
        if (command != nullptr) *command = static_cast<LONG_PTR>(number);
        return status;
    });
}

STDMETHODIMP CQELClient::LogoffSessions(BSTR group, LONG_PTR* command) {
    return WithSessionText(*this, group, [&](QcoInstance instance, const char* name) {
        std::uint64_t number = 0;
        const QcoStatus status = QcoLogoffSessions(instance, name, &number);
        if (command != nullptr) *command = static_cast<LONG_PTR>(number);
        return status;
    });
}

STDMETHODIMP CQELClient::GetSessionGroupCount(BSTR group, LONG* count) {
    return WithSessionText(*this, group, [&](QcoInstance instance, const char* name) {
        std::uint32_t number = 0;
        const QcoStatus status = QcoGetSessionGroupCount(instance, name, &number);
        if (status == QcoCode::kOk && count != nullptr) *count = static_cast<LONG>(number);
        return status;
    });
}

namespace {

// An engine session number as the page writes it: an unsigned decimal in the user's locale.
QcoStatus ParseEngineSessionNumber(BSTR text, std::uint32_t* number) {
    ULONG parsed = 0;
    if (FAILED(::VarUI4FromStr(text, LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &parsed)))
        return QcoCode::kBadArgument;
    *number = parsed;
    return QcoCode::kOk;
}

template <typename Operation>
HRESULT MonitorEngineSession(CQELClient& control, BSTR text, Operation&& operation) {
    QcoInstance instance = control.Instance();
    std::uint32_t number = 0;
    QcoStatus status = ValidateArg(instance, text, kArgWide, kSessionTextLimit);
    if (status == QcoCode::kOk) status = ParseEngineSessionNumber(text, &number);
    if (status == QcoCode::kOk && control.IsZoneTrusted() != 1) status = QcoCode::kRefusedByZone;
    if (status == QcoCode::kOk) status = operation(instance, number);
    QcoInst_SetLastError(instance, status);
    return control.ReturnError(status);
}

}  // namespace

STDMETHODIMP CQELClient::StartMonitoringJCMSession(BSTR session, VARIANT_BOOL reserved) {
    return MonitorEngineSession(*this, session, [reserved](QcoInstance instance, std::uint32_t number) {
        return QcoStartMonitoringJcmSession(instance, number, reserved != VARIANT_FALSE ? 1u : 0u);
    });
}

STDMETHODIMP CQELClient::StopMonitoringJCMSession(BSTR session) {
    return MonitorEngineSession(*this, session, QcoStopMonitoringJcmSession);
}
