// Connection and session members: connect, disconnect and log off, published applications, the lease launches,
// and what the engine knows of the running session. The launch itself is the client object's; a member returns
// once the launch has been handed to the engine, and its progress reaches the page as events.
#include <algorithm>
#include <exception>
#include <string>

#include "controls/qelclobj/activex/ArgumentLimits.h"
#include "controls/qelclobj/activex/MemberForms.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/QcoInstance.h"
#include "qco/SessionObjects.h"
#include "qco/SessionOps.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint32_t kApplicationNameLimit = 256;
constexpr std::uint32_t kApplicationArgumentsLimit = 2084;
constexpr std::uint32_t kSessionStringBytes = 256;
constexpr size_t kLeaseReadPiece = 1u << 30;

// The whole BSTR as UTF-8, in a buffer that is wiped when it goes: a lease carries secrets. Empty when the text
// cannot be converted.
WipedString Utf8Of(BSTR text) {
    const int length = static_cast<int>(::SysStringLen(text));
    if (length == 0) return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    WipedString utf8(static_cast<size_t>(bytes));
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.Data(), bytes, nullptr, nullptr);
    return utf8;
}

// What a text-mode read makes of the bytes: a CR before an LF goes, and a Ctrl-Z ends the text.
void KeepAsText(WipedString& text) {
    char* const bytes = text.Data();
    const size_t size = text.Size();
    size_t kept = 0;
    for (size_t at = 0; at < size && bytes[at] != '\x1a'; ++at) {
        if (bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n') continue;
        bytes[kept++] = bytes[at];
    }
    text.Truncate(kept);
}

// The whole of a lease file as text, read straight into one wiped buffer of the file's size: no stream buffer
// and no growing copy is left behind. False when it cannot be opened or read. Other programs may go on reading
// and writing the file meanwhile.
bool ReadLeaseFile(const wchar_t* path, WipedString& text) {
    const UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return false;
    WipedString whole(static_cast<size_t>(size.QuadPart));
    size_t filled = 0;
    while (filled < whole.Size()) {
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(whole.Size() - filled, kLeaseReadPiece));
        DWORD got = 0;
        if (!::ReadFile(file.Get(), whole.Data() + filled, ask, &got, nullptr)) return false;
        if (got == 0) break;  // the file has shrunk meanwhile
        filled += got;
    }
    whole.Truncate(filled);
    KeepAsText(whole);
    text = std::move(whole);
    return true;
}

}  // namespace

STDMETHODIMP CQELClient::Connect() {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    const ULONGLONG started = ::GetTickCount64();
    const QcoStatus status = QcoRequestConnect(instance_);
    QCO_TRACE_INFO("connect: %lu after %llu ms", static_cast<unsigned long>(status),
                   static_cast<unsigned long long>(::GetTickCount64() - started));
    return ReturnError(status);
}

STDMETHODIMP CQELClient::Disconnect() { return Gated(*this, QcoDisconnect); }

STDMETHODIMP CQELClient::Logoff() { return Gated(*this, QcoLogoff); }

// Kept for the pages that call it; there is nothing to start.
STDMETHODIMP CQELClient::Startup() { return S_OK; }

STDMETHODIMP CQELClient::RunPublishedApplication(BSTR application, BSTR arguments) {
    if (ValidateArg(instance_, application, kArgWide, kApplicationNameLimit) != QcoCode::kOk ||
        ValidateArg(instance_, arguments, kArgWide, kApplicationArgumentsLimit) != QcoCode::kOk)
        return static_cast<HRESULT>(QcoCode::kBadArgumentTypeOrLength);
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    return GuardSecureStrings([&] {
        const CSecureAnsiString name(&application);
        const CSecureAnsiString parameters(&arguments);
        const QcoStatus status = name.Text() == nullptr
                                     ? QcoCode::kNoResultString
                                     : QcoRunPublishedApplication(instance_, name.Text(), parameters.Text());
        return ReturnError(status);
    });
}

STDMETHODIMP CQELClient::SetSessionEndAction(QELSessionEndAction action) {
    const std::uint32_t value = RawEnum(action);
    return Gated(*this, [value](QcoInstance instance) { return QcoInst_SetSessionEndAction(instance, value); });
}

STDMETHODIMP CQELClient::IsConnected(VARIANT_BOOL* connected) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (connected == nullptr) return ReturnError(QcoInst_Record(instance_, QcoCode::kBadArgument));
    std::uint32_t state = 0;
    const QcoStatus status = QcoInst_GetState(instance_, qco::kStateConnected, &state);
    *connected = ToVariantBool(state == 1);
    return ReturnError(status);
}

// Not gated: a page of any zone may ask whether the session is passed through.
STDMETHODIMP CQELClient::IsPassThrough(VARIANT_BOOL* passThrough) {
    std::uint32_t state = 0;
    const QcoStatus status = QcoInst_GetState(instance_, qco::kStatePassThrough, &state);
    if (status == QcoCode::kOk && passThrough != nullptr) *passThrough = ToVariantBool(state == 1);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetSessionString(QELSessionString index, BSTR* text) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (text == nullptr) return ReturnError(QcoInst_Record(instance_, QcoCode::kBadArgument));
    char buffer[kSessionStringBytes] = {};
    QcoStatus status = QcoGetSessionString(instance_, RawEnum(index), buffer, sizeof buffer);
    if (status != QcoCode::kOk) return ReturnError(status);
    *text = BstrFromAnsi(buffer);
    if (*text == nullptr) status = QcoCode::kNoResultString;
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetSessionCounter(QELSessionCounter index, LONG* counter) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    if (counter == nullptr) return ReturnError(QcoInst_Record(instance_, QcoCode::kBadArgument));
    // The index goes to the engine as given; its answer decides.
    std::uint32_t value = 0;
    const QcoStatus status = QcoGetSessionCounter(instance_, RawEnum(index), &value);
    if (status == QcoCode::kOk) *counter = static_cast<LONG>(value);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetReconnectSettings(RECONNECT_SETTING_DATA* settings) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    JcmReconnectSettings engine{};
    const QcoStatus status = QcoGetReconnectSettings(instance_, settings != nullptr ? &engine : nullptr);
    if (status == QcoCode::kOk && settings != nullptr) {
        settings->kpx_ttl = static_cast<int>(engine.kpx_ttl);
        settings->kpx_warntime = static_cast<int>(engine.kpx_warntime);
        settings->kpxSessionReliabilityVersion = static_cast<short>(engine.kpxSessionReliabilityVersion);
        settings->kpxSessionReliabilityUIFlags = static_cast<short>(engine.kpxSessionReliabilityUIFlags);
        settings->kpxSessionReliabilityUIDimmingPercentage = engine.kpxSessionReliabilityUIDimmingPercentage;
        settings->usAcrTimeout = engine.usAcrTimeout;
        settings->usACRUIFlags = engine.usACRUIFlags;
        settings->usACRUIDimmingPercentage = engine.usACRUIDimmingPercentage;
        settings->usACREstimatedTCPTimeout = engine.usACREstimatedTCPTimeout;
    }
    return ReturnError(status);
}

// The lease members answer S_OK or S_FALSE only; the page reads the code through GetLastError.
STDMETHODIMP CQELClient::LaunchLease(BSTR leaseJson) {
    QCO_TRACE_ENTRY("CQELClient::LaunchLease");
    if (IsZoneTrusted() != 1) {
        QcoInst_SetLastError(instance_, QcoCode::kRefusedByZone);
        return S_FALSE;
    }
    if (instance_ == nullptr || leaseJson == nullptr) {
        QcoInst_SetLastError(instance_, QcoCode::kBadArgument);
        return S_FALSE;
    }
    try {
        const WipedString text = Utf8Of(leaseJson);
        const QcoStatus status = QcoLaunchLease(instance_, text.CStr());
        QcoInst_SetLastError(instance_, status);
        QCO_TRACE_INFO("lease launch: %lu", static_cast<unsigned long>(status));
        return status == QcoCode::kOk ? S_OK : S_FALSE;
    } catch (const std::exception& failure) {
        QCO_TRACE_ERROR("lease launch: %s", failure.what());
        return S_FALSE;
    }
}

STDMETHODIMP CQELClient::LaunchLeaseFile(BSTR path) {
    QCO_TRACE_ENTRY("CQELClient::LaunchLeaseFile");
    if (IsZoneTrusted() != 1) {
        QcoInst_SetLastError(instance_, QcoCode::kRefusedByZone);
        return S_FALSE;
    }
    if (instance_ == nullptr || path == nullptr) {
        QcoInst_SetLastError(instance_, QcoCode::kBadArgument);
        return S_FALSE;
    }
    try {
        // The path is opened as the page gave it, in UTF-16, so that no character is lost to the code page.
        WipedString text;
        if (!ReadLeaseFile(path, text) || text.Empty()) {
            QcoInst_SetLastError(instance_, QcoCode::kFileReadFailed);
            return S_FALSE;
        }
        const QcoStatus status = QcoLaunchLease(instance_, text.CStr());
        QcoInst_SetLastError(instance_, status);
        QCO_TRACE_INFO("lease file launch: %lu", static_cast<unsigned long>(status));
        return status == QcoCode::kOk ? S_OK : S_FALSE;
    } catch (const std::exception& failure) {
        QCO_TRACE_ERROR("lease file: %s", failure.what());
        return S_FALSE;
    }
}
