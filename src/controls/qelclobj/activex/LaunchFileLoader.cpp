#include "controls/qelclobj/activex/LaunchFileLoader.h"

#include <wininet.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "com/Module.h"
#include "com/WindowClass.h"
#include "runtime/Trace.h"

namespace qelclobj {

namespace {

constexpr const char* kWinInetAgent = "IEXPLORE.EXE";
// A launch file is read anew each time and never written into the browser's cache.
constexpr DWORD kWinInetOpenFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr DWORD kFirstHttpError = 400;
// A server that takes longer than this to accept, or to send the next bytes, has given up on the launch file.
constexpr DWORD kConnectTimeoutMs = 30000;
constexpr DWORD kReceiveTimeoutMs = 30000;

com::SharedWindowClass g_newsClass(L"QdqelLaunchFileNews", 0, nullptr);

struct InternetCloser {
    void operator()(HINTERNET handle) const { ::InternetCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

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

void* OpenLaunchFileUrl(void* session, const wchar_t* url) {
    return ::InternetOpenUrlW(session, url, nullptr, 0, kWinInetOpenFlags, 0);
}

bool ReadWholeAnswer(void* request, const std::function<bool()>& wanted,
                     const std::function<bool(const void* data, DWORD size)>& deliver) {
    if (!wanted() || IsHttpError(request)) return false;
    for (;;) {
        DWORD available = 0;
        if (!wanted() || !::InternetQueryDataAvailable(request, &available, 0, 0)) return false;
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
            if (!wanted() || !::InternetReadFile(request, piece.Data() + filled, available - filled, &got) || got == 0)
                return false;
            filled += got;
        }
        if (!deliver(piece.Data(), available)) return false;
    }
}

LaunchTransfer::LaunchTransfer(const wchar_t* url, HWND window, UINT message, std::uint32_t generation,
                               std::uint64_t limit)
    : url_(url),
      window_(window),
      message_(message),
      generation_(generation),
      limit_(limit),
      gone_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    com::Module::Get()->Lock();
}

LaunchTransfer::~LaunchTransfer() { com::Module::Get()->Unlock(); }

LaunchTransfer* LaunchTransfer::Start(const wchar_t* url, HWND window, UINT message, std::uint32_t generation,
                                      std::uint64_t limit, LPTHREAD_START_ROUTINE procedure) {
    LaunchTransfer* transfer = nullptr;
    try {
        transfer = new LaunchTransfer(url, window, message, generation, limit);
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

LaunchTransfer::Outcome LaunchTransfer::Take(std::deque<WipedBuffer>& pieces) noexcept {
    const CriticalSectionLock hold(lock_);
    posted_ = false;
    // A swap takes no memory, so no piece is lost between the two queues; what the caller held goes.
    pieces.clear();
    pieces.swap(pieces_);
    return outcome_;
}

void LaunchTransfer::CutOff() {
    const CriticalSectionLock hold(lock_);
    cutOff_ = true;
    pieces_.clear();
}

bool LaunchTransfer::IsCutOff() {
    const CriticalSectionLock hold(lock_);
    return cutOff_;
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
    // Only this thread uses the transfer's handles, so that none is closed under a call: a handle value that
    // another thread had closed could by then name another control's request.
    const UniqueInternet session(OpenLaunchFileSession());
    if (!session) {
        QCO_TRACE_ERROR("no WinINet session: %lu", static_cast<unsigned long>(::GetLastError()));
        End(Outcome::kNoSession);
        return;
    }
    if (IsCutOff()) return;
    const UniqueInternet request(OpenLaunchFileUrl(session.get(), url_.c_str()));
    if (IsCutOff()) return;
    if (!request) {
        QCO_TRACE_INFO("WinINet cannot open the launch file: %lu", static_cast<unsigned long>(::GetLastError()));
        End(Outcome::kCannotOpen);
        return;
    }
    const bool read = ReadWholeAnswer(
        request.get(), [this] { return !IsCutOff(); },
        [this](const void* data, DWORD size) { return Deliver(data, size); });
    End(read ? Outcome::kDone : Outcome::kFailed);
}

bool LaunchTransfer::Deliver(const void* data, DWORD size) {
    if (size == 0) return true;
    // A piece that finds no memory fails the transfer, which then still closes its handles.
    try {
        WipedBuffer piece(data, size);
        const CriticalSectionLock hold(lock_);
        if (cutOff_ || outcome_ != Outcome::kRunning) return false;
        // More than a launch file may hold, or pieces so many that keeping them costs as much: the transfer ends
        // here, whether or not the control takes anything.
        if (delivered_ + size >= limit_ || PiecesCostTheLimit(pieces_.size() + 1, limit_)) {
            QCO_TRACE_WARNING("launch file of more than %llu bytes given up", static_cast<unsigned long long>(limit_));
            pieces_.clear();
            outcome_ = Outcome::kFailed;
            Notify();
            return false;
        }
        delivered_ += size;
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
    // The class's own procedure is the system's, and each window is given ours: the class outlives this module (its
    // count is let go of inside its last window's WM_NCDESTROY, while that window still exists, so it stays
    // registered), and it then points at no code of it.
    if (!g_newsClass.Retain(&::DefWindowProcW)) return nullptr;
    HWND window = ::CreateWindowExW(0, g_newsClass.Name(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (window == nullptr) {
        g_newsClass.Release();
        return nullptr;
    }
    // The window runs this module's code until its WM_NCDESTROY.
    com::Module::Get()->Lock();
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    return window;
}

void DestroyNewsWindow(HWND window) {
    if (window == nullptr) return;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
        ::DestroyWindow(window);
    } else if (!::PostMessageW(window, kDestroyNewsMessage, 0, 0)) {
        // A thread that has ended took its windows with it; one whose queue is full keeps the window, and with it
        // the module, for good.
        QCO_TRACE_WARNING("the news window could not be asked to go: %lu",
                          static_cast<unsigned long>(::GetLastError()));
    }
}

void NewsWindowGone() {
    g_newsClass.Release();
    com::Module::Get()->Unlock();
}

}  // namespace qelclobj
