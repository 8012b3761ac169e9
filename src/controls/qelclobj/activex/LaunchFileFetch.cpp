// The launch file by name or as text. A name is resolved against the hosting page, checked against the URL rule,
// then read synchronously through WinINet; a URL that WinINet cannot open (a file URL, a server that does not
// answer) is downloaded through a URL moniker instead. The bytes become the instance's launch-file content, and
// the completion tells the instance to parse it, which fires EventQelFilePresent or EventLoadQelFileFailed.
//
// A load runs on the thread that called LoadQelFile: the host's apartment thread, or the background loader that
// replays a load deferred during a property-bag load, which pumps until its bind stops and reaches the page's bind
// host and security manager through proxies. The load's fields are shared between the two and guarded by the
// control's load lock, never held across a call into the page or a wait for the network; each load has a number,
// and what still arrives for a load that a newer one has replaced is dropped.
#include <windows.h>
#include <shlwapi.h>
#include <wininet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/qelclobj/activex/LaunchFileBindStatus.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "Pal/Win32/Pal_Win32_Timing.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "qco/ConnectionFile.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

using LaunchFileCallback = CBindStatusCB<CQELClient>;

constexpr std::uint32_t kMaxLaunchUrlChars = 2084;
constexpr DWORD kResolvedUrlChars = 2048;
constexpr DWORD kWinInetOpenFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr const char* kWinInetAgent = "IEXPLORE.EXE";
constexpr const wchar_t* kDownloadFailedText = L"Downloading QELFile failed.";
constexpr const char* kCacheQelFile = "CacheQELFile";
constexpr const char* kStartTimeKey = "startQFDCD";
constexpr const char* kEndTimeKey = "endQFDCD";
constexpr DWORD kFirstHttpError = 400;
constexpr DWORD kAbortedBindSettleMs = 5000;

constexpr WORD kDosSignature = 0x5A4D;      // "MZ"
constexpr DWORD kPeSignature = 0x00004550;  // "PE\0\0"
constexpr WORD kNeSignature = 0x454E;       // "NE"
constexpr DWORD kDosHeaderSize = 64;
constexpr DWORD kHeaderOffsetAt = 60;

// Splits the URL with no component buffers; false when WinINet cannot parse it.
bool CrackUrl(const char* url, URL_COMPONENTSA& parts) {
    parts = {};
    parts.dwStructSize = sizeof parts;
    return g_qdqelModule.InternetCrackUrlA(url, 0, 0, &parts) != FALSE;
}

struct InternetCloser {
    void operator()(HINTERNET handle) const { ::InternetCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

UniqueInternet OpenSession() {
    return UniqueInternet(::InternetOpenA(kWinInetAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
}

// An HTTP answer of 400 or above carries an error page, never the launch file.
bool IsHttpError(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return false;
    return status >= kFirstHttpError;
}

// Reads the whole answer in pieces of the size that the server reports; false when anything fails on the way.
template <typename Deliver>
bool ReadWhole(HINTERNET request, Deliver&& deliver) {
    if (IsHttpError(request)) return false;
    for (;;) {
        DWORD available = 0;
        if (!::InternetQueryDataAvailable(request, &available, 0, 0)) return false;
        if (available == 0) return deliver(nullptr, 0);
        std::vector<char> piece;
        try {
            piece.resize(available);
        } catch (...) {
            return false;
        }
        DWORD filled = 0;
        while (filled < available) {
            DWORD got = 0;
            if (!::InternetReadFile(request, piece.data() + filled, available - filled, &got) || got == 0) return false;
            filled += got;
        }
        if (!deliver(piece.data(), available)) return false;
    }
}

bool ReadWholeFile(const char* path, std::string& text) {
    const UniqueFile file(
        ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxRawLaunchData) return false;
    text.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!::ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) return false;
    text.resize(got);
    return true;
}

bool ReadAt(HANDLE file, LONG offset, void* buffer, DWORD size) {
    if (::SetFilePointer(file, offset, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    DWORD got = 0;
    return ::ReadFile(file, buffer, size, &got, nullptr) && got == size;
}

void PumpMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// The control keeps its download callback as the interface; it is always one of ours.
LaunchFileCallback* CallbackOf(IBindStatusCallback* held) { return static_cast<LaunchFileCallback*>(held); }

}  // namespace

STDMETHODIMP CQELClient::LoadQelFile(BSTR file) {
    if (instance_ == nullptr || file == nullptr) return S_FALSE;
    {
        const CriticalSectionLock lock(loadLock_);
        if (loading_ != 0) {
            UniqueBstr copy(static_cast<const wchar_t*>(file));
            if (!copy) return E_OUTOFMEMORY;
            deferredLaunchFile_ = 1;
            ::SysFreeString(pendingLaunchFile_);
            pendingLaunchFile_ = copy.Release();
            QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 0);
            QcoInst_SetState(instance_, qco::kStateNoLoadPending, 0);
            return S_OK;
        }
    }
    return LoadQelFileNow(file);
}

HRESULT CQELClient::LoadQelFileNow(BSTR name) { return LoadQelFileWith(name, {bindHost_, securityManager_, false}); }

HRESULT CQELClient::LoadQelFileWith(BSTR name, const LoadHost& host) {
    std::uint32_t generation = 0;
    {
        const CriticalSectionLock lock(loadLock_);
        if (loaderCutOff_) return S_OK;
        AbortDownload();
        if (QcoLaunchFile_BeginContent(instance_) != QcoCode::kOk) return S_OK;
        launchFileStart_ = 0;
        launchFileEnd_ = 0;
        launchFileTimesFound_ = false;
        // From here on whatever still comes for an earlier load is dropped.
        generation = ++loadGeneration_;
        downloadState_ = 0;
    }

    BSTR resolved = nullptr;
    std::uint32_t unresolved = 0;
    if (FAILED(ResolveUrlWith(name, host.bindHost, &resolved)) || resolved == nullptr || *resolved == L'\0') {
        ::SysFreeString(resolved);
        resolved = ::SysAllocString(name);
        if (resolved == nullptr) return E_OUTOFMEMORY;
        unresolved = 1;
    } else if (IsCacheQelFileOn() == 0) {
        ClearUrlCacheEntry(resolved);
    }
    // The fetch works on its own copy: a newer load replaces the control's.
    UniqueBstr url(static_cast<const wchar_t*>(resolved));
    if (!url) {
        ::SysFreeString(resolved);
        return E_OUTOFMEMORY;
    }
    {
        const CriticalSectionLock lock(loadLock_);
        if (generation != loadGeneration_) {
            ::SysFreeString(resolved);
            return S_OK;
        }
        ::SysFreeString(downloadUrl_);
        downloadUrl_ = resolved;
        QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 0);
        QcoInst_SetState(instance_, qco::kStateNoLoadPending, 0);
        downloadState_ = 1;
    }
    // A refused name is silent: the load stays outstanding until the next one.
    if (IsLaunchUrlAllowed(url.Get()) == 1) FetchLaunchFileWith(url.Get(), unresolved, generation, host);
    return S_OK;
}

HRESULT CQELClient::ResolveUrl(BSTR name, BSTR* url) { return ResolveUrlWith(name, bindHost_, url); }

HRESULT CQELClient::ResolveUrlWith(BSTR name, IBindHost* bindHost, BSTR* url) {
    if (url == nullptr) return E_POINTER;
    *url = nullptr;
    IMoniker* moniker = nullptr;
    HRESULT result = bindHost != nullptr ? bindHost->CreateMoniker(name, nullptr, &moniker, 0)
                                         : qelclobj::CreateURLMoniker(nullptr, name, &moniker);
    if (FAILED(result)) return result;
    LPOLESTR display = nullptr;
    result = moniker->GetDisplayName(nullptr, nullptr, &display);
    moniker->Release();
    if (FAILED(result)) return result;
    if (display == nullptr) return E_FAIL;

    std::wstring canonical(kResolvedUrlChars, L'\0');
    DWORD written = 0;
    result = g_qdqelModule.CoInternetParseUrl(display, PARSE_CANONICALIZE, URL_ESCAPE_SPACES_ONLY, canonical.data(),
                                              kResolvedUrlChars, &written, 0);
    ::CoTaskMemFree(display);
    if (FAILED(result)) return result;
    canonical.resize(std::wcslen(canonical.c_str()));
    *url = ::SysAllocString(canonical.c_str());
    return *url != nullptr ? S_OK : E_OUTOFMEMORY;
}

std::int32_t CQELClient::IsLaunchUrlAllowed(const wchar_t* url) {
    if (url == nullptr || std::wcslen(url) > kMaxLaunchUrlChars) return 0;
    const HRESULT verdict = GuardSecureStrings([&]() -> HRESULT {
        const CSecureAnsiString ansi(url);
        URL_COMPONENTSA parts;
        if (ansi.IsNull() || !CrackUrl(ansi, parts)) return S_FALSE;
        if (IsZoneTrusted() == 1) return S_OK;
        return parts.nScheme == INTERNET_SCHEME_HTTP || parts.nScheme == INTERNET_SCHEME_HTTPS ? S_OK : S_FALSE;
    });
    return verdict == S_OK ? 1 : 0;
}

HRESULT CQELClient::FetchLaunchFile(BSTR url, std::uint32_t unresolved) {
    return FetchLaunchFileWith(url, unresolved, CurrentLoad(), {bindHost_, securityManager_, false});
}

std::uint32_t CQELClient::CurrentLoad() {
    const CriticalSectionLock lock(loadLock_);
    return loadGeneration_;
}

HRESULT CQELClient::FetchLaunchFileWith(BSTR url, std::uint32_t unresolved, std::uint32_t generation,
                                        const LoadHost& host) {
    HRESULT result = S_OK;
    if (host.refused) {
        result = E_ACCESSDENIED;
    } else if (host.securityManager != nullptr) {
        DWORD policy = 0;
        if (host.securityManager->ProcessUrlAction(url, URLACTION_SHELL_FILE_DOWNLOAD, reinterpret_cast<BYTE*>(&policy),
                                                   sizeof policy, nullptr, 0, 0, 0) != S_OK)
            result = E_ACCESSDENIED;
    }
    if (SUCCEEDED(result)) {
        const UniqueInternet session = OpenSession();
        if (!session) {
            QCO_TRACE_ERROR("no WinINet session: %lu", static_cast<unsigned long>(::GetLastError()));
            result = E_FAIL;
        } else if (UniqueInternet request(::InternetOpenUrlW(session.get(), url, nullptr, 0, kWinInetOpenFlags, 0));
                   request) {
            // The control's release may close the request from its own thread to end a slow transfer.
            bool current = false;
            bool registered = false;
            {
                const CriticalSectionLock lock(loadLock_);
                current = generation == loadGeneration_ && !loaderCutOff_;
                registered = current && runningRequest_ == nullptr;
                if (registered) runningRequest_ = request.get();
            }
            bool read = false;
            if (current)
                read = ReadWhole(request.get(), [&](const void* data, DWORD size) {
                    QcoStatus status = QcoCode::kOk;
                    if (size != 0) return AppendLoadPiece(generation, data, size, &status) == 1;
                    CompleteLoad(S_OK, generation);
                    return true;
                });
            {
                const CriticalSectionLock lock(loadLock_);
                if (registered && runningRequest_ == request.get())
                    runningRequest_ = nullptr;
                else if (registered)
                    request.release();  // the release has closed it already
                current = current && generation == loadGeneration_ && !loaderCutOff_;
            }
            if (!read && current) {
                CompleteLoad(E_FAIL, generation);
                result = E_FAIL;
            }
        } else {
            QCO_TRACE_INFO("WinINet cannot open the launch file (%lu): binding a moniker",
                           static_cast<unsigned long>(::GetLastError()));
            ReadQfdcdFromLocalFile(url);
            LaunchFileCallback* callback = nullptr;
            result = LaunchFileCallback::CreateInstance(&callback);
            if (SUCCEEDED(result)) {
                callback->AddRef();
                bool current = false;
                {
                    const CriticalSectionLock lock(loadLock_);
                    current = generation == loadGeneration_ && !loaderCutOff_;
                    if (current) {
                        AbortDownload();
                        callback->AddRef();
                        bindStatus_ = callback;
                        callback->SetOwner(this, &CQELClient::OnBindData, &CQELClient::OnBindDone);
                    }
                }
                if (current)
                    result = callback->SetUrl(url) ? callback->StartAsyncDownload(url, host.bindHost, unresolved != 0)
                                                   : E_OUTOFMEMORY;
                // A bind that failed to start or has finished already needs its callback no more.
                if (current && (FAILED(result) || callback->IsFinished())) {
                    const CriticalSectionLock lock(loadLock_);
                    if (bindStatus_ == callback) std::exchange(bindStatus_, nullptr)->Release();
                }
                callback->Release();
            }
        }
    }
    if (FAILED(result)) CompleteLoad(result, generation);
    return result;
}

void CQELClient::OnLaunchFileLoaded(HRESULT result) { CompleteLoad(result, CurrentLoad()); }

void CQELClient::CompleteLoad(HRESULT result, std::uint32_t generation) {
    bool arrived = false;
    {
        const CriticalSectionLock lock(loadLock_);
        if (generation != loadGeneration_ || downloadState_ != 1 || loaderCutOff_) return;
        if (SUCCEEDED(result)) {
            QcoInst_SetQfdcdEnd(instance_, Pal_Time_GetSystemTimeMs());
            UniqueBstr src(L"SRC");
            if (src && downloadUrl_ != nullptr) SetProp(src.Get(), downloadUrl_);
            QcoInst_SetState(instance_, qco::kStateNoLoadPending, 1);
            QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 1);
            arrived = true;
        }
    }
    // The connection takes the connect mutex and may ask for a launch file again: never inside the load's lock.
    if (arrived) QcoConn_ConnectIfReady(instance_);
    const CriticalSectionLock lock(loadLock_);
    if (generation != loadGeneration_ || downloadState_ != 1) return;
    bool accepted = false;
    if (arrived) {
        if (IsCacheQelFileOn() == 0 && downloadUrl_ != nullptr) ClearUrlCacheEntry(downloadUrl_);
        if (launchFileTimesFound_) {
            QcoInst_SetQfdcdStart(instance_, launchFileStart_);
            QcoInst_SetQfdcdEnd(instance_, launchFileEnd_);
        }
        std::uint32_t state = 0;
        accepted = QcoInst_GetState(instance_, qco::kStateLaunchFileAccepted, &state) == QcoCode::kOk && state == 1;
        if (accepted) QcoInst_SetLastError(instance_, QcoCode::kOk);
    }
    if (!accepted) {
        QCO_TRACE_WARNING("launch file not loaded: 0x%08lX", static_cast<unsigned long>(result));
        QcoInst_SetState(instance_, qco::kStateNoLoadPending, 1);
        QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 0);
        QcoInst_FireEvent(instance_, qco::EventLoadQelFileFailed);
        QcoInst_SetLastError(instance_, QcoCode::kLoadPending);
    }
    QcoInst_SetLastClientError(instance_, QcoCode::kOk);
    downloadState_ = 0;
}

int CQELClient::AppendLoadPiece(std::uint32_t generation, const void* data, std::uint32_t size, QcoStatus* status) {
    const CriticalSectionLock lock(loadLock_);
    if (generation != loadGeneration_ || loaderCutOff_) return -1;
    std::uint32_t appended = 0;
    *status = QcoLaunchFile_AppendContent(instance_, data, size, &appended);
    return *status == QcoCode::kOk ? 1 : 0;
}

std::int32_t CQELClient::OnWinInetData(CBindStatusCB<CQELClient>* callback, const void* data, std::uint32_t size) {
    std::uint32_t generation = 0;
    {
        const CriticalSectionLock lock(loadLock_);
        if (callback != CallbackOf(bindStatus_)) {
            QCO_TRACE_WARNING("launch-file data from a download that is no longer current");
            return 0;
        }
        generation = loadGeneration_;
    }
    if (size == 0) {
        CompleteLoad(S_OK, generation);
        return 1;
    }
    QcoStatus status = QcoCode::kOk;
    return AppendLoadPiece(generation, data, size, &status) == 1 ? 1 : 0;
}

std::uint32_t CQELClient::OnBindData(CBindStatusCB<CQELClient>* callback, const void* data, std::uint32_t size) {
    std::uint32_t generation = 0;
    {
        const CriticalSectionLock lock(loadLock_);
        if (callback != CallbackOf(bindStatus_)) {
            QCO_TRACE_WARNING("launch-file data from a download that is no longer current");
            return QcoCode::kOk;
        }
        generation = loadGeneration_;
    }
    if (size == 0) {
        CompleteLoad(S_OK, generation);
        return QcoCode::kOk;
    }
    QcoStatus status = QcoCode::kOk;
    // Content that lost a piece must never be parsed: the load ends as a failure here and now.
    if (AppendLoadPiece(generation, data, size, &status) == 0) CompleteLoad(E_FAIL, generation);
    return status;
}

void CQELClient::OnBindDone(CBindStatusCB<CQELClient>* callback, HRESULT result, const wchar_t*) {
    std::uint32_t generation = 0;
    {
        const CriticalSectionLock lock(loadLock_);
        if (callback != CallbackOf(bindStatus_)) {
            QCO_TRACE_WARNING("completion of a download that is no longer current: 0x%08lX",
                              static_cast<unsigned long>(result));
            return;
        }
        generation = loadGeneration_;
    }
    CompleteLoad(result, generation);
}

HRESULT CQELClient::ClearUrlCacheEntry(const wchar_t* url) {
    return GuardSecureStrings([&]() -> HRESULT {
        const CSecureAnsiString ansi(url);
        if (ansi.IsNull()) return E_OUTOFMEMORY;
        URL_COMPONENTSA parts;
        if (CrackUrl(ansi, parts) && parts.nScheme != INTERNET_SCHEME_FILE) g_qdqelModule.DeleteUrlCacheEntry(ansi);
        return S_OK;
    });
}

void CQELClient::ReadQfdcdFromLocalFile(const wchar_t* url) {
    GuardSecureStrings([&]() -> HRESULT {
        const CSecureAnsiString ansi(url);
        if (ansi.IsNull()) return S_FALSE;
        char path[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (FAILED(::PathCreateFromUrlA(ansi, path, &length, 0))) return S_FALSE;
        if (::GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return S_FALSE;
        std::string text;
        if (!ReadWholeFile(path, text)) return S_FALSE;
        launchFileStart_ = ParseKeyNumber(text.c_str(), kStartTimeKey);
        launchFileEnd_ = ParseKeyNumber(text.c_str(), kEndTimeKey);
        launchFileTimesFound_ = launchFileStart_ != 0 && launchFileEnd_ != 0;
        return S_OK;
    });
}

std::uint64_t CQELClient::ParseKeyNumber(const char* text, const char* key) {
    if (text == nullptr || key == nullptr || *key == '\0') return 0;
    const char* found = std::strstr(text, key);
    if (found == nullptr) return 0;
    const char* number = found + std::strlen(key);
    if (*number == '\0') return 0;
    ++number;  // the separator
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(number, &end, 10);
    if (end == number || errno == ERANGE) return 0;
    return value;
}

HRESULT CQELClient::IsExecutableFile(const char* path, BOOL* isExecutable) {
    if (path == nullptr || isExecutable == nullptr) return E_FAIL;
    DWORD binaryType = 0;
    if (g_qdqelModule.GetBinaryTypeA(path, &binaryType)) {
        *isExecutable = TRUE;
        return S_OK;
    }
    WIN32_FIND_DATAA found{};
    {
        const UniqueFind find(::FindFirstFileA(path, &found));
        if (!find) return E_FAIL;
    }
    *isExecutable = FALSE;
    const std::uint64_t size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    if (size <= kDosHeaderSize) return S_OK;

    const UniqueFile file(
        ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return E_FAIL;
    std::uint8_t header[kDosHeaderSize] = {};
    if (!ReadAt(file.Get(), 0, header, sizeof header)) return E_FAIL;
    WORD dosSignature = 0;
    std::memcpy(&dosSignature, header, sizeof dosSignature);
    if (dosSignature != kDosSignature) return S_OK;
    LONG offset = 0;
    std::memcpy(&offset, header + kHeaderOffsetAt, sizeof offset);
    if (offset < 0 || size <= static_cast<std::uint64_t>(offset)) return S_OK;
    DWORD signature = 0;
    if (!ReadAt(file.Get(), offset, &signature, sizeof signature)) return E_FAIL;
    *isExecutable = signature == kPeSignature || static_cast<WORD>(signature) == kNeSignature ? TRUE : FALSE;
    return S_OK;
}

HRESULT CQELClient::CheckLaunchFile() {
    char path[MAX_PATH] = {};
    if (QcoLaunchFile_GetPath(instance_, path, sizeof path) != QcoCode::kOk || path[0] == '\0') return E_ACCESSDENIED;
    BOOL executable = TRUE;
    const HRESULT tested = IsExecutableFile(path, &executable);
    return SUCCEEDED(tested) && !executable ? tested : E_ACCESSDENIED;
}

std::uint32_t CQELClient::IsCacheQelFileOn() {
    BOOL on = TRUE;
    if (QcoPropApi_GetPropBool(instance_, kCacheQelFile, &on) != QcoCode::kOk) return 1;
    return on ? 1 : 0;
}

void CQELClient::AbortDownload() {
    const CriticalSectionLock lock(loadLock_);
    if (bindStatus_ == nullptr) return;
    CallbackOf(bindStatus_)->Cancel();
    std::exchange(bindStatus_, nullptr)->Release();
}

void CQELClient::CutOffLoader() {
    {
        const CriticalSectionLock lock(loadLock_);
        loaderCutOff_ = true;
        // Closing the request ends a read that waits for a slow server; the loader then leaves it closed.
        if (runningRequest_ != nullptr) ::InternetCloseHandle(std::exchange(runningRequest_, nullptr));
    }
    AbortDownload();
    if (!loaderGone_) return;
    // The loader may be calling the page's bind host or security manager, which live in this apartment: their
    // calls are served while the release waits.
    HANDLE gone = loaderGone_.Get();
    DWORD index = 0;
    ::CoWaitForMultipleHandles(0, INFINITE, 1, &gone, &index);
}

STDMETHODIMP CQELClient::SendQelFileContent(BSTR content) {
    if (instance_ == nullptr || content == nullptr) return S_FALSE;
    const int length = static_cast<int>(::SysStringLen(content));
    const int bytes = length > 0 ? ::WideCharToMultiByte(CP_UTF8, 0, content, length, nullptr, 0, nullptr, nullptr) : 0;
    if (bytes <= 0) return S_FALSE;
    WipedBuffer text(static_cast<size_t>(bytes) + 1);
    ::WideCharToMultiByte(CP_UTF8, 0, content, length, reinterpret_cast<char*>(text.Data()), bytes, nullptr, nullptr);
    const std::uint32_t used = static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(text.Data())));
    if (used == 0) return S_FALSE;

    if (QcoLaunchFile_BeginContent(instance_) != QcoCode::kOk) return S_FALSE;
    QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 0);
    std::uint32_t appended = 0;
    // Text that could not be kept whole is dropped rather than parsed cut.
    if (QcoLaunchFile_AppendContent(instance_, text.Data(), used, &appended) != QcoCode::kOk) {
        QCO_TRACE_WARNING("launch-file text of %lu bytes could not be kept", static_cast<unsigned long>(used));
        QcoLaunchFile_DiscardContent(instance_);
        return S_FALSE;
    }
    QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 1);
    QcoConn_ConnectIfReady(instance_);
    return S_OK;
}

namespace {

// What the loader thread starts with: the control, and the page's interfaces marshalled to its apartment.
struct LoaderStart {
    CQELClient* control = nullptr;
    IStream* bindHost = nullptr;
    IStream* securityManager = nullptr;
    bool hadSecurityManager = false;
};

template <typename Interface>
Interface* Unmarshal(IStream* stream) {
    Interface* object = nullptr;
    if (stream != nullptr &&
        FAILED(::CoGetInterfaceAndReleaseStream(stream, __uuidof(Interface), reinterpret_cast<void**>(&object))))
        object = nullptr;
    return object;
}

}  // namespace

HRESULT CQELClient::StartLoader() {
    auto* start = new (std::nothrow) LoaderStart{this};
    if (start == nullptr) return E_OUTOFMEMORY;
    if (bindHost_ != nullptr) ::CoMarshalInterThreadInterfaceInStream(IID_IBindHost, bindHost_, &start->bindHost);
    if (securityManager_ != nullptr) {
        start->hadSecurityManager = true;
        ::CoMarshalInterThreadInterfaceInStream(IID_IInternetSecurityManager, securityManager_,
                                                &start->securityManager);
    }
    ::ResetEvent(loaderGone_.Get());
    HANDLE thread = ::CreateThread(nullptr, 0, &LoadDeferredLaunchFile, start, 0, nullptr);
    if (thread == nullptr) {
        const DWORD error = ::GetLastError();
        if (start->bindHost != nullptr) ::CoReleaseMarshalData(start->bindHost), start->bindHost->Release();
        if (start->securityManager != nullptr)
            ::CoReleaseMarshalData(start->securityManager), start->securityManager->Release();
        delete start;
        ::SetEvent(loaderGone_.Get());
        return HRESULT_FROM_WIN32(error);
    }
    ::CloseHandle(thread);
    return S_OK;
}

DWORD WINAPI CQELClient::LoadDeferredLaunchFile(void* parameter) {
    std::unique_ptr<LoaderStart> start(static_cast<LoaderStart*>(parameter));
    CQELClient& self = *start->control;
    const QcoInstance instance = self.instance_;
    // A moniker download started here delivers its notifications to this thread's apartment.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IBindHost* bindHost = Unmarshal<IBindHost>(start->bindHost);
    IInternetSecurityManager* securityManager = Unmarshal<IInternetSecurityManager>(start->securityManager);
    // A page whose security manager cannot be asked from here gets no download from here.
    const LoadHost host{bindHost, securityManager, start->hadSecurityManager && securityManager == nullptr};

    QcoInst_SetState(instance, qco::kStateInitialProps, 1);
    BSTR pending = nullptr;
    {
        const CriticalSectionLock lock(self.loadLock_);
        self.loading_ = 0;
        if (self.deferredLaunchFile_ != 0) pending = std::exchange(self.pendingLaunchFile_, nullptr);
        self.deferredLaunchFile_ = 0;
    }
    LaunchFileCallback* running = nullptr;
    if (pending != nullptr) {
        self.LoadQelFileWith(pending, host);
        ::SysFreeString(pending);
        const CriticalSectionLock lock(self.loadLock_);
        running = CallbackOf(self.bindStatus_);
        if (running != nullptr) running->AddRef();
    }
    // The bind lives on this thread: pump until it stops, or until the control gives it up.
    if (running != nullptr) {
        const HANDLE wake = running->WakeEvent();
        while (!running->IsFinished() && !running->IsCancelled()) {
            if (::MsgWaitForMultipleObjects(1, &wake, FALSE, INFINITE, QS_ALLINPUT) == WAIT_FAILED) break;
            PumpMessages();
        }
        if (running->IsCancelled() && !running->IsFinished()) {
            // An aborted binding reports its end through this thread's messages; the control is going away, so
            // that report gets a short while only.
            running->Abort();
            const ULONGLONG until = ::GetTickCount64() + kAbortedBindSettleMs;
            for (ULONGLONG now = ::GetTickCount64(); !running->IsFinished() && now < until; now = ::GetTickCount64()) {
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
                PumpMessages();
            }
        }
        running->Release();
    }
    if (bindHost != nullptr) bindHost->Release();
    if (securityManager != nullptr) securityManager->Release();
    if (SUCCEEDED(com)) ::CoUninitialize();
    ::SetEvent(self.loaderGone_.Get());
    QcoLeaveBusy(instance);
    return 0;
}
