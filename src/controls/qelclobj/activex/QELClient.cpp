#include "controls/qelclobj/activex/QELClient.h"

#include <string>

#include "controls/qelclobj/activex/ArgumentLimits.h"
#include "Pal/Win32/Pal_Win32_Timing.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "qco/ConnectionFile.h"
#include "qco/QcoErrorText.h"
#include "qco/QcoInstance.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

constexpr const char* kInstallerMutex = "VlmPluginInstallMutex";
constexpr UINT kProductTextString = 112;
constexpr const char* kProductTextFallback = "Velmora QEL Client";
constexpr std::uint32_t kErrorTextSize = 256;

constexpr LONG kReadyStateLoading = 1;
constexpr LONG kReadyStateComplete = 4;

CQELClient* ControlOf(void* owner) { return static_cast<CQELClient*>(owner); }

void ReleaseControl(void* unknown) { static_cast<IUnknown*>(unknown)->Release(); }

// The text of `code` from the client object, as UTF-16 with its terminator, in a buffer that is wiped when it goes:
// the refusal's text names the page, as the refusal box does. False when memory is short.
bool ErrorTextOf(CQELClient& control, QcoStatus code, WipedBuffer& text) {
    char format[kErrorTextSize] = {};
    QcoErr_GetErrorText(control.Instance(), code, format, sizeof format);
    WipedString filled;
    try {
        if (code == QcoCode::kRefusedByZone) filled = control.RefusalText(format);
    } catch (...) {
        return false;
    }
    const char* ansi = code == QcoCode::kRefusedByZone ? filled.CStr() : format;
    QCO_TRACE_INFO("error %lu: %s", static_cast<unsigned long>(code), format);
    const int length = ::MultiByteToWideChar(CP_THREAD_ACP, 0, ansi, -1, nullptr, 0);
    try {
        text.Resize(static_cast<size_t>(length > 0 ? length : 1) * sizeof(wchar_t));
    } catch (...) {
        return false;
    }
    auto* wide = reinterpret_cast<wchar_t*>(text.Data());
    wide[0] = L'\0';
    if (length > 0) ::MultiByteToWideChar(CP_THREAD_ACP, 0, ansi, -1, wide, length);
    return true;
}

}  // namespace

CQELClient::CQELClient()
    : com::Control(EmbeddingClass()),
      CProxy_IQELClientEvents(static_cast<IQELClient*>(this), this),
      propertyNotify_(static_cast<IQELClient*>(this), this, IID_IPropertyNotifySink, false),
      points_{&events_, &propertyNotify_} {}

CQELClient::~CQELClient() {
    if (securityManager_ != nullptr) securityManager_->Release();
    if (session_ != nullptr) session_->Release();
    if (bindStatus_ != nullptr) bindStatus_->Release();
    if (bindHost_ != nullptr) bindHost_->Release();
    for (BSTR text : {downloadUrl_, pendingLaunchFile_, monikerName_, pageUrl_}) ::SysFreeString(text);
    events_.UnadviseAll();
    propertyNotify_.UnadviseAll();
}

const com::InterfaceEntry* CQELClient::Interfaces() {
    static const com::InterfaceEntry entries[] = {
        com::Entry<CQELClient, IQELClient>(),
        {&IID_IDispatch, &com::InterfaceOffset<CQELClient, IQELClient>},
        com::Entry<CQELClient, ISupportErrorInfo>(),
        com::Entry<CQELClient, IConnectionPointContainer>(),
        {&IID_IObjectSafety, &com::InterfaceOffset<CQELClient, IObjectSafety>},
        {&IID_IObjectWithSite, &com::InterfaceOffset<CQELClient, IObjectWithSite>},
        {&IID_IPersist, &com::InterfaceOffset<CQELClient, IPersistPropertyBag>},
        {&IID_IPersistPropertyBag, &com::InterfaceOffset<CQELClient, IPersistPropertyBag>},
        {&IID_IPersistPropertyBag2, &com::InterfaceOffset<CQELClient, IPersistPropertyBag2>},
        com::Entry<CQELClient, IOleObject>(),
        com::Entry<CQELClient, IOleControl>(),
        {&IID_IOleWindow, &com::InterfaceOffset<CQELClient, IOleInPlaceObjectWindowless>},
        {&IID_IOleInPlaceObject, &com::InterfaceOffset<CQELClient, IOleInPlaceObjectWindowless>},
        com::Entry<CQELClient, IOleInPlaceObjectWindowless>(),
        com::Entry<CQELClient, IOleInPlaceActiveObject>(),
        {&IID_IViewObject, &com::InterfaceOffset<CQELClient, IViewObjectEx>},
        {&IID_IViewObject2, &com::InterfaceOffset<CQELClient, IViewObjectEx>},
        com::Entry<CQELClient, IViewObjectEx>(),
        com::Entry<CQELClient, IDataObject>(),
        com::Entry<CQELClient, IQuickActivate>(),
        {&IID_IProvideClassInfo, &com::InterfaceOffset<CQELClient, IProvideClassInfo2>},
        com::Entry<CQELClient, IProvideClassInfo2>(),
        com::Entry<CQELClient, ISpecifyPropertyPages>(),
        com::Entry<CQELClient, IPersistStreamInit>(),
        com::Entry<CQELClient, IPersistStorage>(),
        {nullptr, nullptr},
    };
    return entries;
}

HRESULT CQELClient::Create(IUnknown* outer, REFIID iid, void** out) {
    return com::ComObject<CQELClient>::Create(outer, iid, out);
}

HRESULT CQELClient::FinalConstruct() {
    QCO_TRACE_ENTRY("CQELClient::FinalConstruct");
    // No control may start while an installer holds its mutex; an open that fails for another reason refuses too.
    UniqueHandle installer(::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kInstallerMutex));
    const DWORD openError = ::GetLastError();
    if (installer || openError != ERROR_FILE_NOT_FOUND) {
        QCO_TRACE_WARNING("installer mutex present or unreadable (%lu): no control",
                          static_cast<unsigned long>(openError));
        return E_FAIL;
    }

    SetStockReadyState(kReadyStateLoading);
    Fire_OnReadyStateChange(kReadyStateLoading);

    const std::uint32_t live = g_qdqelModule.InitControl();
    controlCounted_ = true;
    QCO_TRACE_INFO("live controls: %lu", static_cast<unsigned long>(live));

    callbacks_.size = sizeof callbacks_;
    callbacks_.message = &OnQcoMessage;
    callbacks_.click = &OnQcoClick;
    callbacks_.loadFile = &OnQcoLoadFile;
    callbacks_.eventData = &OnQcoEvent;
    callbacks_.zone = &OnQcoCheckZone;
    const QcoStatus created = QcoInst_Create(this, &callbacks_, &instance_);
    if (created != QcoCode::kOk) {
        QCO_TRACE_ERROR("no client-object instance: %lu", static_cast<unsigned long>(created));
        instance_ = nullptr;
    }

    // The window through which the loader's news and the holds of callbacks come back to this thread.
    MakeNewsWindow();

    if (::LoadStringA(g_qdqelModule.ResourceInstance(), kProductTextString, productText_, sizeof productText_) <= 0)
        ::lstrcpynA(productText_, kProductTextFallback, sizeof productText_);

    SetStockReadyState(kReadyStateComplete);
    Fire_OnReadyStateChange(kReadyStateComplete);
    // The control aggregates no free-threaded marshaler: a host that hands it to another apartment gets COM's
    // proxy, which carries every call, and the last release, to this thread, where its windows, its instance and
    // the page's interfaces belong.
    return S_OK;
}

void CQELClient::FinalRelease() {
    // A download still running, here or on the background loader, would otherwise call back into a control that
    // is gone.
    CutOffLoader();
    DestroyNewsWindow();
    if (instance_ != nullptr) {
        QcoWaitIdle(instance_);
        QcoLaunchFile_DiscardContent(instance_);
        QcoInst_Destroy(instance_);
        instance_ = nullptr;
    }
    // Only a control that was counted lowers the count, so that a refused control leaves the others alone.
    if (controlCounted_) {
        const std::uint32_t live = g_qdqelModule.TermControl();
        controlCounted_ = false;
        QCO_TRACE_INFO("live controls: %lu", static_cast<unsigned long>(live));
    }
}

HRESULT CQELClient::ReturnError(QcoStatus code) {
    if (code == QcoCode::kOk) return S_OK;
    WipedBuffer text;
    if (!ErrorTextOf(*this, code, text)) return E_OUTOFMEMORY;
    LPOLESTR progId = nullptr;
    const bool named = SUCCEEDED(::ProgIDFromCLSID(CLSID_QELClient, &progId));
    com::SetError(reinterpret_cast<const wchar_t*>(text.Data()), IID_IQELClient, named ? progId : nullptr, S_FALSE);
    if (named) ::CoTaskMemFree(progId);
    return S_FALSE;
}

HRESULT CQELClient::SetPropPair(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || *name == L'\0' || value == nullptr || *value == L'\0')
        return ReturnError(QcoCode::kBadArgument);
    const QcoStatus status = QcoPropApi_SetPropW(instance_, name, value);
    if (status == QcoCode::kOk) SetDirty(true);
    return ReturnError(status);
}

std::uint32_t CQELClient::OnQcoMessage(QcoInstance, void* control, const char* text) {
    QCO_TRACE_INFO("client-object message: %s", text != nullptr ? text : "NULL");
    if (control == nullptr || ControlOf(control)->instance_ == nullptr) return QcoCode::kNoInstance;
    return QcoCode::kOk;
}

std::uint32_t CQELClient::OnQcoClick(QcoInstance, void* control, std::uint16_t button, std::uint16_t x, std::uint16_t y,
                                     std::uint32_t keys) {
    QCO_TRACE_INFO("click %u at %u,%u keys 0x%lX", button, x, y, static_cast<unsigned long>(keys));
    if (control == nullptr || ControlOf(control)->instance_ == nullptr) return QcoCode::kOk;
    // A sink may let go of the control inside OnClick: the control holds itself until the instance is done.
    CQELClient* self = ControlOf(control);
    static_cast<IQELClient*>(self)->AddRef();
    self->Fire_OnClick(button, x, y, static_cast<LONG>(keys));
    self->ReleaseAfterCall();
    return QcoCode::kOk;
}

std::uint32_t CQELClient::OnQcoLoadFile(QcoInstance instance, void* control, const char* name) {
    if (ValidateArg(instance, name, kArgAnsi, kLaunchFileNameLimit) != QcoCode::kOk)
        return QcoCode::kBadArgumentTypeOrLength;
    QCO_TRACE_INFO("launch file asked for: %s", name);
    if (control == nullptr || ControlOf(control)->instance_ == nullptr) return QcoCode::kOk;

    const int length = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    UniqueBstr file(length > 0 ? ::SysAllocStringLen(nullptr, static_cast<UINT>(length - 1)) : nullptr);
    if (!file) return QcoCode::kNoResultString;
    ::MultiByteToWideChar(CP_ACP, 0, name, -1, file.Get(), length);

    CQELClient* self = ControlOf(control);
    QcoInst_SetQfdcdStart(self->instance_, Pal_Time_GetSystemTimeMs());
    // The load reaches the page (its bind host, its security manager, its sinks), which may let go of the control.
    static_cast<IQELClient*>(self)->AddRef();
    self->LoadQelFile(file.Get());
    self->ReleaseAfterCall();
    return QcoCode::kOk;
}

std::uint32_t CQELClient::OnQcoEvent(QcoInstance, void* control, std::uint32_t code, const void* data,
                                     std::uint32_t size) {
    QCO_TRACE_INFO("client-object event %lu, data %p, size %lu, control %p", static_cast<unsigned long>(code), data,
                   static_cast<unsigned long>(size), control);
    if (control == nullptr || ControlOf(control)->instance_ == nullptr) return QcoCode::kNoInstance;
    // A sink may let go of the control's last reference (a page that navigates away in OnConnect does): the
    // control holds itself while it fires, and lets go only once the instance's dispatcher has left the instance.
    CQELClient* self = ControlOf(control);
    const QcoInstance instance = self->instance_;
    static_cast<IQELClient*>(self)->AddRef();
    const QcoStatus status = self->DispatchSessionEvent(code, data, size);
    QCO_TRACE_INFO("event %lu dispatched: %lu", static_cast<unsigned long>(code), static_cast<unsigned long>(status));
    QcoNotify_ReleaseAfterDispatch(instance, &ReleaseControl, static_cast<IUnknown*>(static_cast<IQELClient*>(self)));
    return QcoCode::kOk;
}

void CQELClient::ReleaseAfterCall() {
    IUnknown* held = static_cast<IQELClient*>(this);
    // A hold that is not the last one goes at once. The last one waits for this thread's message loop: the
    // instance's own frames (its window procedure, its connect) are still on the stack, and the control must not go
    // away under them. The count is lowered only from a value above one, in one step, so that no release in between
    // can make this one the last. An aggregated control cannot see its outer object's count and always waits.
    if (OuterUnknown() == nullptr) {
        for (LONG seen = ::InterlockedCompareExchange(&refs_, 0, 0); seen > 1;) {
            const LONG before = ::InterlockedCompareExchange(&refs_, seen - 1, seen);
            if (before == seen) return;
            seen = before;
        }
    }
    const HWND news = NewsWindow();
    if (news == nullptr || !::PostMessageW(news, kReleaseHoldMessage, 0, 0)) held->Release();
}

HRESULT CQELClient::put_TabStop(VARIANT_BOOL value) {
    if (FireOnRequestEdit(DISPID_TABSTOP) == S_FALSE) return S_FALSE;
    SetDirty(true);
    tabStop_ = value != VARIANT_FALSE;
    FireOnChanged(DISPID_TABSTOP);
    FireViewChange();
    SendOnDataChange(0);
    return S_OK;
}

HRESULT CQELClient::get_TabStop(VARIANT_BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = tabStop_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CQELClient::get_ReadyState(LONG* value) {
    if (value == nullptr) return E_POINTER;
    *value = readyState_;
    return S_OK;
}

HRESULT CQELClient::put_ReadyState(LONG value) { return SetStockReadyState(value); }

HRESULT CQELClient::SetStockReadyState(LONG state) {
    if (FireOnRequestEdit(DISPID_READYSTATE) == S_FALSE) return S_FALSE;
    SetDirty(true);
    readyState_ = state;
    FireOnChanged(DISPID_READYSTATE);
    FireViewChange();
    SendOnDataChange(0);
    return S_OK;
}

HRESULT CQELClient::FireOnRequestEdit(DISPID id) {
    // While the container has frozen the events, nobody is asked and the edit goes ahead.
    if (EventsFrozen()) return S_OK;
    const std::vector<IUnknown*> sinks = propertyNotify_.Sinks();
    // Sinks that could not be asked, memory being short, have not agreed.
    if (sinks.empty() && propertyNotify_.Advised()) return S_FALSE;
    HRESULT answer = S_OK;
    for (IUnknown* sink : sinks) {
        // The first refusal decides; the sinks after it are not asked, but their references are given back.
        if (answer != S_FALSE) answer = static_cast<IPropertyNotifySink*>(sink)->OnRequestEdit(id);
        sink->Release();
    }
    return answer == S_FALSE ? S_FALSE : S_OK;
}

void CQELClient::FireOnChanged(DISPID id) {
    if (EventsFrozen()) return;
    for (IUnknown* sink : propertyNotify_.Sinks()) {
        static_cast<IPropertyNotifySink*>(sink)->OnChanged(id);
        sink->Release();
    }
}
