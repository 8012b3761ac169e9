#include "JCMSDK/Headless.h"

#include <oleauto.h>

#include <atomic>
#include <new>

namespace jcm {
namespace {

constexpr DISPID kDispReplayMode = 5;
constexpr DISPID kDispSendPingRequest = 102;

// The methods of the session interface, in its order after IDispatch.
struct SessionInterface : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_TopLevelWindows(IDispatch** windows) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Mouse(IDispatch** mouse) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Keyboard(IDispatch** keyboard) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ForegroundWindow(IDispatch** window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReplayMode(BOOL* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ReplayMode(BOOL mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFullScreenShot(IDispatch** shot) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateScreenShot(LONG x, LONG y, LONG width, LONG height, IDispatch** shot) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendPingRequest(BSTR pingInfo) = 0;
};

class HeadlessSession final : public SessionInterface {
public:
    explicit HeadlessSession(const IID& iid) : iid_(iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_) {
            *object = static_cast<SessionInterface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
        HRESULT result = S_OK;
        for (UINT index = 0; index < count; ++index) {
            ids[index] = DISPID_UNKNOWN;
            if (index == 0 && ::lstrcmpiW(names[0], L"ReplayMode") == 0) {
                ids[0] = kDispReplayMode;
            } else if (index == 0 && ::lstrcmpiW(names[0], L"SendPingRequest") == 0) {
                ids[0] = kDispSendPingRequest;
            } else {
                result = DISP_E_UNKNOWNNAME;
            }
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        if (params == nullptr) return E_INVALIDARG;
        if (id == kDispReplayMode && (flags & DISPATCH_PROPERTYGET) != 0) {
            if (result == nullptr) return E_POINTER;
            ::VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = replayMode_ ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        if (id == kDispReplayMode && (flags & DISPATCH_PROPERTYPUT) != 0) {
            if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            VARIANT value;
            ::VariantInit(&value);
            if (FAILED(::VariantChangeType(&value, &params->rgvarg[0], 0, VT_BOOL))) return DISP_E_TYPEMISMATCH;
            return put_ReplayMode(value.boolVal != VARIANT_FALSE);
        }
        if (id == kDispSendPingRequest && (flags & DISPATCH_METHOD) != 0) {
            if (params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
            return SendPingRequest(params->rgvarg[0].bstrVal);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE get_TopLevelWindows(IDispatch** windows) override { return Nothing(windows); }
    HRESULT STDMETHODCALLTYPE get_Mouse(IDispatch** mouse) override { return Nothing(mouse); }
    HRESULT STDMETHODCALLTYPE get_Keyboard(IDispatch** keyboard) override { return Nothing(keyboard); }
    HRESULT STDMETHODCALLTYPE get_ForegroundWindow(IDispatch** window) override { return Nothing(window); }
    HRESULT STDMETHODCALLTYPE get_ReplayMode(BOOL* mode) override {
        if (mode == nullptr) return E_POINTER;
        *mode = replayMode_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ReplayMode(BOOL mode) override {
        replayMode_ = mode != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateFullScreenShot(IDispatch** shot) override { return Nothing(shot); }
    HRESULT STDMETHODCALLTYPE CreateScreenShot(LONG, LONG, LONG, LONG, IDispatch** shot) override {
        return Nothing(shot);
    }
    HRESULT STDMETHODCALLTYPE SendPingRequest(BSTR pingInfo) override { return pingInfo != nullptr ? S_OK : E_POINTER; }

private:
    ~HeadlessSession() = default;

    // The engine has no display, so there are no windows, devices or pictures to hand out.
    static HRESULT Nothing(IDispatch** out) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return E_NOTIMPL;
    }

    std::atomic<ULONG> references_{1};
    const IID iid_;
    bool replayMode_ = false;
};

}  // namespace

void* MakeHeadlessSession(const IID& iid) {
    auto* object = new (std::nothrow) HeadlessSession(iid);
    return object != nullptr ? static_cast<SessionInterface*>(object) : nullptr;
}

}  // namespace jcm
