#include "Control.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Measure.h"
#include "runtime/Owners.h"

namespace bench {

bool RegisterControl() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    std::wstring control(path, length);
    control.erase(control.find_last_of(L'\\') + 1);
    control += L"qdqel.ocx";
    const UniqueModule module(::LoadLibraryW(control.c_str()));
    if (!module) return false;
    const auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(module.Get(), "DllRegisterServer")));
    return registerServer != nullptr && registerServer() == S_OK;
}

IQELClient* NewControl() {
    IQELClient* control = nullptr;
    const HRESULT created = ::CoCreateInstance(CLSID_QELClient, nullptr, CLSCTX_INPROC_SERVER, IID_IQELClient,
                                               reinterpret_cast<void**>(&control));
    if (FAILED(created) || control == nullptr) {
        std::fprintf(stderr, "bench: the control cannot be created (0x%08lx)\n", static_cast<unsigned long>(created));
        std::exit(1);
    }
    return control;
}

STDMETHODIMP EventSink::QueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IQELClientEvents)) {
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    heard_[id] = Now();
    return S_OK;
}

double EventSink::HeardAt(DISPID id) const {
    const auto found = heard_.find(id);
    return found != heard_.end() ? found->second : 0;
}

Advised::Advised(IQELClient* control, EventSink* sink) {
    IConnectionPointContainer* container = nullptr;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) return;
    if (SUCCEEDED(container->FindConnectionPoint(DIID__IQELClientEvents, &point_)) &&
        FAILED(point_->Advise(sink, &cookie_))) {
        point_->Release();
        point_ = nullptr;
    }
    container->Release();
}

Advised::~Advised() {
    if (point_ == nullptr) return;
    point_->Unadvise(cookie_);
    point_->Release();
}

bool SetProp(IQELClient* control, const wchar_t* name, const wchar_t* value) {
    const UniqueBstr key(name);
    const UniqueBstr text(value);
    return control->SetProp(key.Get(), text.Get()) == S_OK;
}

}  // namespace bench
