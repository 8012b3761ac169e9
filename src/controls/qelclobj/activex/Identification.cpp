// Identification and error members: what went wrong last, its text, and who the client is.
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoErrorText.h"
#include "qco/QcoInstance.h"
#include "qco/QcoNotify.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"

namespace {

constexpr std::uint32_t kMessageBytes = 512;
constexpr std::uint32_t kNetworkTextBytes = 256;

// Hands out the text that a lookup wrote, also when the lookup failed (its buffer then holds what it was given).
QcoStatus HandOutText(const char* text, QcoStatus status, BSTR* out) {
    if (out == nullptr) return status;
    *out = BstrFromAnsi(text);
    return *out != nullptr ? status : QcoCode::kNoResultString;
}

}  // namespace

STDMETHODIMP CQELClient::GetClientIdentification(BSTR* identification) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    const char* text = nullptr;
    QcoStatus status = GetClientIdString(&text);
    if (status == QcoCode::kOk && identification != nullptr) {
        *identification = BstrFromAnsi(text);
        if (*identification == nullptr) status = QcoCode::kNoResultString;
    }
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetInterfaceVersion(BSTR* version) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    const char* text = nullptr;
    QcoStatus status = QcoGetInterfaceVersion(instance_, &text);
    if (status == QcoCode::kOk && version != nullptr) {
        *version = BstrFromAnsi(text);
        if (*version == nullptr) status = QcoCode::kNoResultString;
    }
    return ReturnError(status);
}

STDMETHODIMP CQELClient::AboutBox() {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    return ReturnError(QcoAboutBox(instance_, nullptr));
}

STDMETHODIMP CQELClient::GetNotificationReason(QELEvent* reason) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (reason == nullptr) return ReturnError(QcoCode::kBadArgument);
    std::uint32_t code = 0;
    const QcoStatus status = QcoGetNotificationReason(instance_, &code);
    if (status == QcoCode::kOk) *reason = static_cast<QELEvent>(code);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetLastClientError(LONG* lastClientError) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (lastClientError == nullptr) return ReturnError(QcoCode::kBadArgument);
    *lastClientError = static_cast<LONG>(QcoInst_GetLastClientError(instance_));
    return S_OK;
}

STDMETHODIMP CQELClient::GetLastError(LONG* lastError) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (lastError == nullptr) return ReturnError(QcoCode::kBadArgument);
    *lastError = static_cast<LONG>(QcoInst_GetLastError(instance_));
    return S_OK;
}

STDMETHODIMP CQELClient::GetErrorMessage(LONG code, BSTR* message) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    char text[kMessageBytes] = {};
    const QcoStatus status = QcoErr_GetErrorText(instance_, static_cast<std::uint32_t>(code), text, sizeof text);
    if (code != static_cast<LONG>(QcoCode::kRefusedByZone)) return ReturnError(HandOutText(text, status, message));
    // The refusal's text names the page, as the refusal box does.
    QcoStatus handed = status;
    const HRESULT filled = GuardSecureStrings([&]() -> HRESULT {
        handed = HandOutText(RefusalText(text).CStr(), status, message);
        return S_OK;
    });
    return ReturnError(SUCCEEDED(filled) ? handed : QcoCode::kNoResultString);
}

STDMETHODIMP CQELClient::GetClientErrorMessage(LONG code, BSTR* message) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    char text[kMessageBytes] = {};
    const QcoStatus status = QcoErr_GetClientErrorText(instance_, static_cast<std::uint32_t>(code), text, sizeof text);
    if (message == nullptr) return static_cast<HRESULT>(status);
    return ReturnError(HandOutText(text, status, message));
}

STDMETHODIMP CQELClient::GetClientNetworkName(BSTR* name) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    char text[kNetworkTextBytes] = {};
    std::uint32_t length = 0;
    const QcoStatus status = QcoGetClientNetworkName(instance_, text, sizeof text, &length);
    return ReturnError(HandOutText(text, status, name));
}

STDMETHODIMP CQELClient::GetClientAddressCount(LONG* count) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    std::uint32_t number = 0;
    const QcoStatus status = QcoGetClientAddressCount(instance_, count != nullptr ? &number : nullptr);
    if (status == QcoCode::kOk && count != nullptr) *count = static_cast<LONG>(number);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetClientAddress(LONG index, BSTR* address) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    char text[kNetworkTextBytes] = {};
    std::uint32_t length = 0;
    const QcoStatus status =
        QcoGetClientAddress(instance_, static_cast<std::uint32_t>(index), text, sizeof text, &length);
    return ReturnError(HandOutText(text, status, address));
}
