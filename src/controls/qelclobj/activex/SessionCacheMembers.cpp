// Members over the session cache, the session and group ids published to the engine, the session GUID and the
// headless session object. The id members share the form of the other session-id members; the three probes write
// their flag after the call whatever its status.
#include "controls/qelclobj/activex/MemberForms.h"
#include "qco/QcoInstance.h"
#include "qco/SessionCacheEntries.h"

namespace {

// A probe's flag for the page: VARIANT_TRUE only when the call succeeded and answered yes.
template <typename Probe>
HRESULT ProbeSession(CQELClient& control, BSTR id, VARIANT_BOOL* answer, Probe&& probe) {
    return WithSessionText(control, id, [&](QcoInstance instance, const char* text) {
        BOOL flag = FALSE;
        const QcoStatus status = probe(instance, text, &flag);
        if (answer != nullptr) *answer = ToVariantBool(status == QcoCode::kOk && flag != FALSE);
        return status;
    });
}

// A session-id member whose status also goes to `code`.
template <typename Operation>
HRESULT WithIdAndCode(CQELClient& control, BSTR id, LONG* code, Operation&& operation) {
    return WithSessionText(control, id, [&](QcoInstance instance, const char* text) {
        const QcoStatus status = operation(instance, text);
        if (code != nullptr) *code = static_cast<LONG>(status);
        return status;
    });
}

}  // namespace

STDMETHODIMP CQELClient::AttachSession(BSTR id, LONG* code) { return WithIdAndCode(*this, id, code, QcoAttachSession); }

STDMETHODIMP CQELClient::DetachSession(BSTR id, LONG* code) { return WithIdAndCode(*this, id, code, QcoDetachSession); }

STDMETHODIMP CQELClient::SetSessionId(BSTR id, LONG* code) { return WithIdAndCode(*this, id, code, QcoSetSessionId); }

STDMETHODIMP CQELClient::SetSessionGroupId(BSTR group, LONG* code) {
    return WithIdAndCode(*this, group, code, QcoSetSessionGroupId);
}

STDMETHODIMP CQELClient::GetCachedSessionCount(LONG* count) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    std::uint32_t number = 0;
    // The client object answers 10 for a null output, so the page's pointer decides what it is handed.
    const QcoStatus status = QcoGetCachedSessionCount(instance_, count != nullptr ? &number : nullptr);
    if (count != nullptr && status == QcoCode::kOk) *count = static_cast<LONG>(number);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::IsSessionAttached(BSTR id, VARIANT_BOOL* attached) {
    return ProbeSession(*this, id, attached, QcoIsSessionAttached);
}

STDMETHODIMP CQELClient::IsSessionDetached(BSTR id, VARIANT_BOOL* detached) {
    return ProbeSession(*this, id, detached, QcoIsSessionDetached);
}

// No length check here; a null id gives 10.
STDMETHODIMP CQELClient::IsSessionRunning(BSTR id, VARIANT_BOOL* running) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    return GuardSecureStrings([&] {
        const CSecureAnsiString ansi(&id);
        BOOL flag = FALSE;
        QcoStatus status = QcoCode::kBadArgument;
        if (id == nullptr) {
            QcoInst_SetLastError(instance_, status);
        } else {
            status =
                ansi.Text() == nullptr ? QcoCode::kNoResultString : QcoIsSessionRunning(instance_, ansi.Text(), &flag);
        }
        if (running != nullptr) *running = ToVariantBool(status == QcoCode::kOk && flag != FALSE);
        return ReturnError(status);
    });
}

STDMETHODIMP CQELClient::GetSessionGUID(BSTR* value) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    char text[kSessionGuidBytes] = {};
    QcoStatus status = QcoGetSessionGUID(instance_, text);
    if (value != nullptr) {
        const int wide = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
        *value = wide > 0 ? ::SysAllocStringLen(nullptr, static_cast<UINT>(wide - 1)) : nullptr;
        if (*value != nullptr) {
            ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, *value, wide);
        } else {
            status = QcoCode::kNoResultString;
            QcoInst_SetLastError(instance_, status);
        }
    }
    return ReturnError(status);
}

STDMETHODIMP CQELClient::get_Session(ISession** session) {
    if (IsIgnoreZones() != 1 && (safetyMark_ != 0 || pageZone_ == 3 || pageZone_ == 4)) return E_FAIL;
    std::uint32_t connected = 0;
    if (QcoInst_GetState(instance_, qco::kStateConnected, &connected) == QcoCode::kOk && connected == 1) {
        if (session_ == nullptr) {
            void* object = nullptr;
            if (QcoGetHeadlessSession(instance_, &object) == QcoCode::kOk) session_ = static_cast<ISession*>(object);
        }
    } else if (session_ != nullptr) {
        session_->Release();
        session_ = nullptr;
    }
    if (session == nullptr) return E_POINTER;
    *session = session_;
    if (session_ != nullptr) session_->AddRef();
    return S_OK;
}
