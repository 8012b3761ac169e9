#include "controls/qelclobj/activex/LaunchFileLoader.h"

#include <wininet.h>

#include <new>
#include <utility>
#include <vector>

#include "com/Module.h"
#include "com/WindowClass.h"
#include "runtime/Trace.h"

namespace qelclobj {

namespace {

constexpr const char* kWinInetAgent = "IEXPLORE.EXE";
constexpr DWORD kWinInetOpenFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr DWORD kFirstHttpError = 400;
// A server that takes longer than this to accept, or to send the next bytes, has given up on the launch file.
constexpr DWORD kConnectTimeoutMs = 30000;
constexpr DWORD kReceiveTimeoutMs = 30000;

com::SharedWindowClass g_newsClass(L"QdqelLaunchFileNews", 0, nullptr);

// An HTTP answer of 400 or above carries an error page, never the launch file.
bool IsHttpError(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return false;
    return status >= kFirstHttpError;
}

void SetTimeout(HINTERNET session, DWORD option, DWORD milliseconds) {
    if (!::InternetSetOptionW(session, option, &milliseconds, sizeof milliseconds))
        QCO_TRACE_WARNING("WinINet time-out %lu not set: %lu", static_cast<unsigned long>(option),
                          static_cast<unsigned long>(::GetLastError()));
}

}  // namespace

void* OpenLaunchFileSession() {
    HINTERNET session = ::InternetOpenA(kWinInetAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session == nullptr) return nullptr;
    SetTimeout(session, INTERNET_OPTION_CONNECT_TIMEOUT, kConnectTimeoutMs);
    SetTimeout(session, INTERNET_OPTION_RECEIVE_TIMEOUT, kReceiveTimeoutMs);
    return session;
}

bool ReadWholeAnswer(void* request, const std::function<bool(const void* data, DWORD size)>& deliver) {
    if (IsHttpError(request)) return false;
    for (;;) {
        DWORD available = 0;
        if (!::InternetQueryDataAvailable(request, &available, 0, 0)) return false;
        if (available == 0) return deliver(nullptr, 0);
        WipedBuffer piece;
        try {
            piece.Resize(available);
        } catch (...) {
            return false;
        }
        DWORD filled = 0;
        while (filled < available) {
            DWORD got = 0;
            if (!::InternetReadFile(request, piece.Data() + filled, available - filled, &got) || got == 0) return false;
            filled += got;
        }
        if (!deliver(piece.Data(), available)) return false;
    }
}

LaunchTransfer::LaunchTransfer(const wchar_t* url, HWND window, UINT message, std::uint32_t generation)
    : url_(url),
      window_(window),
      message_(message),
      generation_(generation),
      gone_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    com::Module::Get()->Lock();
}

LaunchTransfer::~LaunchTransfer() { com::Module::Get()->Unlock(); }

LaunchTransfer* LaunchTransfer::Start(const wchar_t* url, HWND window, UINT message, std::uint32_t generation,
                                      LPTHREAD_START_ROUTINE procedure) {
    LaunchTransfer* transfer = nullptr;
    try {
        transfer = new LaunchTransfer(url, window, message, generation);
    } catch (...) {
        return nullptr;
    }
    if (!transfer->gone_) {
        transfer->Release();
        return nullptr;
    }
    // The thread runs this module's code after its last lock of the module has gone, so it holds the module too.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&LaunchTransfer::Run),
                              &transfer->module_)) {
        QCO_TRACE_ERROR("no hold on the module for the loader: %lu", static_cast<unsigned long>(::GetLastError()));
        transfer->Release();
        return nullptr;
    }
    transfer->AddRef();  // the thread's
    HANDLE thread = ::CreateThread(nullptr, 0, procedure, transfer, 0, nullptr);
    if (thread == nullptr) {
        QCO_TRACE_ERROR("no loader thread: %lu", static_cast<unsigned long>(::GetLastError()));
        ::FreeLibrary(std::exchange(transfer->module_, nullptr));
        transfer->Release();
        transfer->Release();
        return nullptr;
    }
    ::CloseHandle(thread);
    return transfer;
}

void LaunchTransfer::AddRef() { ::InterlockedIncrement(&references_); }

void LaunchTransfer::Release() {
    if (::InterlockedDecrement(&references_) == 0) delete this;
}

LaunchTransfer::Outcome LaunchTransfer::Take(std::deque<WipedBuffer>& pieces) {
    const CriticalSectionLock hold(lock_);
    posted_ = false;
    while (!pieces_.empty()) {
        pieces.push_back(std::move(pieces_.front()));
        pieces_.pop_front();
    }
    return outcome_;
}

void LaunchTransfer::CutOff() {
    const CriticalSectionLock hold(lock_);
    cutOff_ = true;
    pieces_.clear();
    // The request is the session's child: closing the session ends an open or a read that WinINet lets go of.
    if (session_ != nullptr) ::InternetCloseHandle(std::exchange(session_, nullptr));
}

bool LaunchTransfer::WaitGone(DWORD boundMs) { return ::WaitForSingleObject(gone_.Get(), boundMs) == WAIT_OBJECT_0; }

DWORD LaunchTransfer::Run(void* self) {
    auto* transfer = static_cast<LaunchTransfer*>(self);
    try {
        transfer->Transfer();
    } catch (...) {
        transfer->End(Outcome::kFailed);
    }
    const HMODULE module = transfer->module_;
    ::SetEvent(transfer->gone_.Get());
    transfer->Release();
    ::FreeLibraryAndExitThread(module, 0);
}

void LaunchTransfer::Transfer() {
    HINTERNET session = OpenLaunchFileSession();
    if (session == nullptr) {
        QCO_TRACE_ERROR("no WinINet session: %lu", static_cast<unsigned long>(::GetLastError()));
        End(Outcome::kNoSession);
        return;
    }
    {
        const CriticalSectionLock hold(lock_);
        if (cutOff_) {
            ::InternetCloseHandle(session);
            return;
        }
        session_ = session;
    }
    HINTERNET request = ::InternetOpenUrlW(session, url_.c_str(), nullptr, 0, kWinInetOpenFlags, 0);
    {
        const CriticalSectionLock hold(lock_);
        // Cut off during the open: the session went with whatever the open made under it, and a handle of this
        // transfer may by now name another one's.
        if (cutOff_) return;
    }
    if (request == nullptr) {
        QCO_TRACE_INFO("WinINet cannot open the launch file: %lu", static_cast<unsigned long>(::GetLastError()));
        End(Outcome::kCannotOpen);
    } else {
        const bool read =
            ReadWholeAnswer(request, [this](const void* data, DWORD size) { return Deliver(data, size); });
        End(read ? Outcome::kDone : Outcome::kFailed);
    }
    const CriticalSectionLock hold(lock_);
    // A session that the control has closed took its request with it.
    if (session_ != nullptr) {
        if (request != nullptr) ::InternetCloseHandle(request);
        ::InternetCloseHandle(std::exchange(session_, nullptr));
    }
}

bool LaunchTransfer::Deliver(const void* data, DWORD size) {
    if (size == 0) return true;
    // A piece that finds no memory fails the transfer, which then still closes its handles.
    try {
        WipedBuffer piece(data, size);
        const CriticalSectionLock hold(lock_);
        if (cutOff_) return false;
        pieces_.push_back(std::move(piece));
        Notify();
        return true;
    } catch (...) {
        return false;
    }
}

void LaunchTransfer::End(Outcome outcome) {
    const CriticalSectionLock hold(lock_);
    if (cutOff_ || outcome_ != Outcome::kRunning) return;
    outcome_ = outcome;
    Notify();
}

void LaunchTransfer::Notify() {
    if (posted_) return;
    // A window that has gone takes nothing: the control no longer waits for this transfer.
    posted_ = ::PostMessageW(window_, message_, generation_, 0) != FALSE;
}

HWND CreateNewsWindow(WNDPROC procedure, void* owner) {
    HINSTANCE module = com::Module::Get()->Instance();
    if (!g_newsClass.Retain(procedure)) return nullptr;
    HWND window = ::CreateWindowExW(0, g_newsClass.Name(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (window == nullptr) {
        DestroyNewsWindow(nullptr);
        return nullptr;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

void DestroyNewsWindow(HWND window) {
    if (window != nullptr) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        ::DestroyWindow(window);
    }
    g_newsClass.Release();
}

}  // namespace qelclobj
