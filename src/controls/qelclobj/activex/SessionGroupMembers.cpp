// Members over the control's sessions: the sessions it holds and which one is current, the session groups and
// their disconnect and log-off commands, and the live monitoring of engine sessions that others started. Group
// commands return at once with their number; their outcome comes as events that carry it.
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
