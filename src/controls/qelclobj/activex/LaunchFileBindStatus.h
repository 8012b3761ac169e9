// The bind-status callback of an asynchronous launch-file download through a URL moniker. It feeds a client
// object through two of its member functions: on-data gets each piece that arrives and, with size 0, the end of a
// complete transfer; on-done gets the failure of a transfer that ends badly.
//
// The notifications arrive on the thread that started the bind, which must pump messages until the bind stops. The
// client may give a download up at any time, from that thread or from another one (Cancel): from then on nothing
// reaches the client, and a thread that waits for the bind to stop (WakeEvent) wakes up and aborts the binding on
// the binding's own thread.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "com/Module.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

template <typename Client>
class CBindStatusCB final : public IBindStatusCallback {
public:
    using OnData = std::uint32_t (Client::*)(CBindStatusCB* callback, const void* data, std::uint32_t size);
    using OnDone = void (Client::*)(CBindStatusCB* callback, HRESULT result, const wchar_t* text);

    // A new callback with no reference yet: the caller takes the first one.
    static HRESULT CreateInstance(CBindStatusCB** out) {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) CBindStatusCB();
        if (*out == nullptr || (*out)->wake_ == nullptr) {
            delete *out;
            *out = nullptr;
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // Starts a download for `owner`; `out` receives a referenced callback only while the download runs.
    static HRESULT Download(Client* owner, OnData onData, OnDone onDone, BSTR url, CBindStatusCB** out,
                            IBindHost* bindHost, bool unresolved) {
        if (out != nullptr) *out = nullptr;
        CBindStatusCB* callback = nullptr;
        HRESULT result = CreateInstance(&callback);
        if (FAILED(result)) return result;
        callback->AddRef();
        callback->SetOwner(owner, onData, onDone);
        if (!callback->SetUrl(url)) {
            callback->Release();
            return E_OUTOFMEMORY;
        }
        result = callback->StartAsyncDownload(url, bindHost, unresolved);
        if (SUCCEEDED(result) && !callback->IsFinished() && out != nullptr) {
            *out = callback;
            return result;
        }
        callback->Release();
        return result;
    }

    void SetOwner(Client* owner, OnData onData, OnDone onDone) {
        onData_ = onData;
        onDone_ = onDone;
        owner_.store(owner);
    }
    bool SetUrl(BSTR url) {
        ::SysFreeString(url_);
        url_ = ::SysAllocString(url);
        return url == nullptr || url_ != nullptr;
    }

    HRESULT StartAsyncDownload(BSTR url, IBindHost* bindHost, bool unresolved) {
        bytesRead_ = 0;
        progress_ = 0;
        progressMax_ = 0;
        bindingThread_ = ::GetCurrentThreadId();
        IStream* direct = nullptr;
        HRESULT result = S_OK;
        if (bindHost != nullptr) {
            result = qelclobj::CreateAsyncBindCtx(0, this, nullptr, &bindContext_);
            if (SUCCEEDED(result)) {
                result = unresolved ? bindHost->CreateMoniker(url, bindContext_, &moniker_, 0)
                                    : qelclobj::CreateURLMoniker(nullptr, url, &moniker_);
            }
            if (SUCCEEDED(result))
                result = bindHost->MonikerBindToStorage(moniker_, bindContext_, this, IID_IStream,
                                                        reinterpret_cast<void**>(&direct));
        } else {
            result = qelclobj::CreateURLMoniker(nullptr, url, &moniker_);
            if (SUCCEEDED(result)) result = qelclobj::CreateAsyncBindCtx(0, this, nullptr, &bindContext_);
            if (SUCCEEDED(result))
                result = moniker_->BindToStorage(bindContext_, nullptr, IID_IStream, reinterpret_cast<void**>(&direct));
        }
        // The data come through OnDataAvailable; a stream that the bind call hands back is not needed.
        if (direct != nullptr) direct->Release();
        if (!IsFinished() && SUCCEEDED(result)) return result;
        ReleaseTransfer();
        return result;
    }

    bool IsFinished() const { return finished_.load() != 0; }
    bool IsCancelled() const { return owner_.load() == nullptr; }
    // Signalled when the binding stops or the download is given up.
    HANDLE WakeEvent() const { return wake_; }

    // Gives the download up: nothing more reaches the client. On the binding's thread the binding is aborted at
    // once; another thread leaves that to the binding's thread, which WakeEvent wakes.
    void Cancel() {
        owner_.store(nullptr);
        ::SetEvent(wake_);
        if (::GetCurrentThreadId() == bindingThread_) Abort();
    }
    void Abort() {
        if (binding_ != nullptr && !IsFinished()) binding_->Abort();
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBindStatusCallback)) {
            *out = static_cast<IBindStatusCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IBindStatusCallback
    STDMETHODIMP OnStartBinding(DWORD, IBinding* binding) override {
        if (binding_ != nullptr) binding_->Release();
        binding_ = binding;
        if (binding_ != nullptr) binding_->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetPriority(LONG* priority) override {
        if (priority == nullptr) return E_INVALIDARG;
        *priority = THREAD_PRIORITY_NORMAL;
        return S_OK;
    }
    STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
    STDMETHODIMP OnProgress(ULONG progress, ULONG maximum, ULONG status, LPCWSTR text) override {
        switch (status) {
            case BINDSTATUS_BEGINDOWNLOADDATA:
            case BINDSTATUS_DOWNLOADINGDATA:
            case BINDSTATUS_ENDDOWNLOADDATA:
                progress_ = progress;
                progressMax_ = maximum;
                break;
            case BINDSTATUS_MIMETYPEAVAILABLE:
                ::SysFreeString(mimeType_);
                mimeType_ = text != nullptr ? ::SysAllocString(text) : nullptr;
                break;
            default: QCO_TRACE_INFO("bind status %lu", static_cast<unsigned long>(status)); break;
        }
        return S_OK;
    }
    STDMETHODIMP OnStopBinding(HRESULT result, LPCWSTR text) override {
        Client* owner = owner_.load();
        if (owner != nullptr) {
            if (FAILED(result))
                (owner->*onDone_)(this, result, text);
            else
                (owner->*onData_)(this, nullptr, 0);
        }
        finished_.store(1);
        if (binding_ != nullptr) {
            binding_->Release();
            binding_ = nullptr;
        }
        // The bind context holds this callback: letting go of it here is what lets the callback end.
        ReleaseTransfer();
        ::SetEvent(wake_);
        return S_OK;
    }
    STDMETHODIMP GetBindInfo(DWORD* flags, BINDINFO* info) override {
        if (flags == nullptr || info == nullptr || info->cbSize == 0) return E_INVALIDARG;
        *flags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;
        const ULONG size = info->cbSize;
        ::ZeroMemory(info, size);
        info->cbSize = size;
        info->dwBindVerb = BINDVERB_GET;
        return S_OK;
    }
    STDMETHODIMP OnDataAvailable(DWORD flags, DWORD total, FORMATETC*, STGMEDIUM* medium) override {
        if ((flags & BSCF_FIRSTDATANOTIFICATION) != 0 && stream_ == nullptr && medium != nullptr &&
            medium->tymed == TYMED_ISTREAM && medium->pstm != nullptr) {
            stream_ = medium->pstm;
            stream_->AddRef();
        }
        if (stream_ == nullptr || total <= bytesRead_) return S_OK;

        const DWORD wanted = total - bytesRead_;
        char* piece = new (std::nothrow) char[static_cast<size_t>(wanted) + 1];
        if (piece == nullptr) return E_OUTOFMEMORY;
        ULONG got = 0;
        const HRESULT read = stream_->Read(piece, wanted, &got);
        piece[got <= wanted ? got : wanted] = '\0';
        HRESULT result = read;
        if (got > 0 && got <= wanted) {
            bytesRead_ += got;
            Client* owner = owner_.load();
            // The client refuses a piece that it cannot keep; the rest of the file is of no use then.
            if (owner != nullptr && (owner->*onData_)(this, piece, got) != 0) {
                Abort();
                result = E_ABORT;
            }
        }
        // The launch file may hold a password.
        WipeMemory(piece, static_cast<size_t>(wanted) + 1);
        delete[] piece;
        return result;
    }
    STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

private:
    CBindStatusCB() : wake_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) { com::Module::Get()->Lock(); }
    ~CBindStatusCB() {
        if (binding_ != nullptr) binding_->Release();
        ReleaseTransfer();
        ::SysFreeString(url_);
        ::SysFreeString(mimeType_);
        if (wake_ != nullptr) ::CloseHandle(wake_);
        com::Module::Get()->Unlock();
    }
    CBindStatusCB(const CBindStatusCB&) = delete;
    CBindStatusCB& operator=(const CBindStatusCB&) = delete;

    void ReleaseStream() {
        if (stream_ != nullptr) stream_->Release();
        stream_ = nullptr;
    }
    void ReleaseTransfer() {
        ReleaseStream();
        if (bindContext_ != nullptr) bindContext_->Release();
        bindContext_ = nullptr;
        if (moniker_ != nullptr) moniker_->Release();
        moniker_ = nullptr;
    }

    std::atomic<LONG> references_{0};
    IMoniker* moniker_ = nullptr;
    IBindCtx* bindContext_ = nullptr;
    IBinding* binding_ = nullptr;
    IStream* stream_ = nullptr;
    std::atomic<Client*> owner_{nullptr};
    OnData onData_ = nullptr;
    OnDone onDone_ = nullptr;
    std::atomic<std::uint32_t> finished_{0};
    std::uint32_t bytesRead_ = 0;
    std::uint32_t progress_ = 0;
    std::uint32_t progressMax_ = 0;
    BSTR url_ = nullptr;
    BSTR mimeType_ = nullptr;
    DWORD bindingThread_ = 0;
    HANDLE wake_ = nullptr;
};
