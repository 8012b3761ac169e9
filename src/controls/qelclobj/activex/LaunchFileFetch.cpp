// The launch file by name or as text. A name is resolved against the hosting page, checked against the URL rule,
// then read synchronously through WinINet; a URL that WinINet cannot open (a file URL, a server that does not
// answer) is downloaded through a URL moniker instead. The bytes become the instance's launch-file content, and
// the completion tells the instance to parse it, which fires EventQelFilePresent or EventLoadQelFileFailed.
//
// Everything here runs on the host's apartment thread. A load by name reads through WinINet on that thread, except
// the load that a property-bag load deferred: its transfer runs on the background loader, which moves bytes and
// nothing else and hands each piece and the end back through the control's news window. Every way of giving the
// control a launch file overtakes a load still running: its download is given up, its transfer cut off, and what
// still arrives for it is dropped by its number. The load's fields are guarded by the control's load lock, never
// held across a call into the page, the instance's events, a wait for the network or a connection.
#include <windows.h>
#include <shlwapi.h>
#include <wininet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controls/qelclobj/activex/LaunchFileBindStatus.h"
#include "controls/qelclobj/activex/LaunchFileLoader.h"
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
constexpr const wchar_t* kDownloadFailedText = L"Downloading QELFile failed.";
constexpr const char* kCacheQelFile = "CacheQELFile";
constexpr const char* kStartTimeKey = "startQFDCD";
constexpr const char* kEndTimeKey = "endQFDCD";
// How long a release waits for a loader that WinINet holds.
constexpr DWORD kLoaderGoneBoundMs = 2000;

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

// A copy of a piece that has come, for the control to keep until the whole file is there; empty when memory is
// short, which the keeper refuses like any piece it cannot keep. The pieces come inside a member or a moniker's
// callback, which nothing may be thrown out of.
WipedBuffer CopyOfPiece(const void* data, std::uint32_t size) noexcept {
    try {
        return WipedBuffer(data, size);
    } catch (...) {
        return {};
    }
}

// The control keeps its download callback as the interface; it is always one of ours.
LaunchFileCallback* CallbackOf(IBindStatusCallback* held) { return static_cast<LaunchFileCallback*>(held); }

}  // namespace

STDMETHODIMP CQELClient::LoadQelFile(BSTR file) {
    if (instance_ == nullptr || file == nullptr) return S_FALSE;
    bool deferred = false;
    {
        const CriticalSectionLock lock(loadLock_);
        if (loading_ != 0) {
            UniqueBstr copy(static_cast<const wchar_t*>(file));
            if (!copy) return E_OUTOFMEMORY;
            deferredLaunchFile_ = 1;
            ::SysFreeString(pendingLaunchFile_);
            pendingLaunchFile_ = copy.Release();
            deferred = true;
        }
    }
    if (deferred) {
        QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 0);
        QcoInst_SetState(instance_, qco::kStateNoLoadPending, 0);
        return S_OK;
    }
    return LoadQelFileNow(file);
}

HRESULT CQELClient::LoadQelFileNow(BSTR name) { return LoadQelFileWith(name, false); }

std::uint32_t CQELClient::OvertakeLoadLocked() {
    // A page's SRC that still waits for the end of its property-bag load is overtaken as well.
    deferredLaunchFile_ = 0;
    ::SysFreeString(std::exchange(pendingLaunchFile_, nullptr));
    AbortDownload();
    if (transfer_ != nullptr) {
        qelclobj::LaunchTransfer* overtaken = std::exchange(transfer_, nullptr);
        overtaken->CutOff();
        overtaken->Release();
    }
    downloadState_ = 0;
    loadPieces_.clear();
    loadBytes_ = 0;
    // From here on whatever still comes for an earlier load is dropped.
    return ++loadGeneration_;
}

void CQELClient::OvertakeLoad() {
    const CriticalSectionLock lock(loadLock_);
    OvertakeLoadLocked();
}

HRESULT CQELClient::LoadQelFileWith(BSTR name, bool background) {
    std::uint32_t generation = 0;
    {
        const CriticalSectionLock lock(loadLock_);
        if (loaderCutOff_) return S_OK;
        generation = OvertakeLoadLocked();
        launchFileStart_ = 0;
        launchFileEnd_ = 0;
        launchFileTimesFound_ = false;
    }
    if (QcoLaunchFile_BeginContent(instance_) != QcoCode::kOk) return S_OK;

    BSTR resolved = nullptr;
    std::uint32_t unresolved = 0;
    if (FAILED(ResolveUrl(name, &resolved)) || resolved == nullptr || *resolved == L'\0') {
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
        // The page may have given another launch file while its bind host resolved this name.
        if (generation != loadGeneration_) {
            ::SysFreeString(resolved);
            return S_OK;
        }
        ::SysFreeString(downloadUrl_);
        downloadUrl_ = resolved;
        downloadState_ = 1;
    }
    QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 0);
    QcoInst_SetState(instance_, qco::kStateNoLoadPending, 0);
    // A refused name is silent: the load stays outstanding until the next one.
    if (IsLaunchUrlAllowed(url.Get()) == 1) FetchLaunchFile(url.Get(), unresolved, generation, background);
    return S_OK;
}

HRESULT CQELClient::ResolveUrl(BSTR name, BSTR* url) {
    if (url == nullptr) return E_POINTER;
    IBindHost* bindHost = bindHost_;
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

    std::wstring canonical;
    try {
        canonical.assign(kResolvedUrlChars, L'\0');
    } catch (...) {
        ::CoTaskMemFree(display);
        return E_OUTOFMEMORY;
    }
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

HRESULT CQELClient::StartLaunchTransfer(BSTR url, std::uint32_t unresolved, std::uint32_t generation) {
    HRESULT result = S_OK;
    // The transfer runs on the loader; its pieces and its end come back to this thread through the news window.
    const HWND news = NewsWindow();
    qelclobj::LaunchTransfer* transfer =
        news != nullptr ? qelclobj::LaunchTransfer::Start(url, news, kLoaderNewsMessage, generation, kMaxRawLaunchData,
                                                          &LoadDeferredLaunchFile)
                        : nullptr;
    if (transfer == nullptr) {
        result = E_FAIL;
    } else {
        const CriticalSectionLock lock(loadLock_);
        if (generation == loadGeneration_ && !loaderCutOff_ && transfer_ == nullptr) {
            transfer_ = transfer;
            transferUnresolved_ = unresolved;
        } else {
            transfer->CutOff();
            transfer->Release();
        }
    }
    return result;
}

// One piece of a launch file read on the host's thread, or its end (size 0): 1 when the piece is kept or the load
// completed, 0 when the load must end as a failure.
int CQELClient::OnWinInetData(std::uint32_t generation, const void* data, DWORD size) {
    if (size == 0) {
        OnLaunchFileLoaded(S_OK, generation);
        return 1;
    }
    QcoStatus status = QcoCode::kOk;
    return AppendLoadPiece(generation, CopyOfPiece(data, size), &status) == 1 ? 1 : 0;
}

HRESULT CQELClient::ReadLaunchFileHere(BSTR url, std::uint32_t unresolved, std::uint32_t generation) {
    HRESULT result = S_OK;
    const auto current = [&] {
        const CriticalSectionLock lock(loadLock_);
        return generation == loadGeneration_ && !loaderCutOff_;
    };
    const UniqueInternet session(qelclobj::OpenLaunchFileSession());
    if (!session) {
        QCO_TRACE_ERROR("no WinINet session: %lu", static_cast<unsigned long>(::GetLastError()));
        result = E_FAIL;
    } else if (const UniqueInternet request(qelclobj::OpenLaunchFileUrl(session.get(), url)); request) {
        // Whatever the pieces make the page do, a load that it overtakes reads no further.
        const bool read = qelclobj::ReadWholeAnswer(request.get(), current, [&](const void* data, DWORD size) {
            return OnWinInetData(generation, data, size) == 1;
        });
        if (!read && current()) {
            OnLaunchFileLoaded(E_FAIL, generation);
            result = E_FAIL;
        }
    } else {
        QCO_TRACE_INFO("WinINet cannot open the launch file (%lu): binding a moniker",
                       static_cast<unsigned long>(::GetLastError()));
        result = StartMonikerDownload(url, unresolved, generation);
    }
    return result;
}

HRESULT CQELClient::FetchLaunchFile(BSTR url, std::uint32_t unresolved, std::uint32_t generation, bool background) {
    HRESULT result = S_OK;
    if (securityManager_ != nullptr) {
        DWORD policy = 0;
        if (securityManager_->ProcessUrlAction(url, URLACTION_SHELL_FILE_DOWNLOAD, reinterpret_cast<BYTE*>(&policy),
                                               sizeof policy, nullptr, 0, 0, 0) != S_OK)
            result = E_ACCESSDENIED;
    }
    if (SUCCEEDED(result) && background) {
        result = StartLaunchTransfer(url, unresolved, generation);
    } else if (SUCCEEDED(result)) {
        result = ReadLaunchFileHere(url, unresolved, generation);
    }
    if (FAILED(result)) OnLaunchFileLoaded(result, generation);
    return result;
}

HRESULT CQELClient::StartMonikerDownload(BSTR url, std::uint32_t unresolved, std::uint32_t generation) {
    ReadQfdcdFromLocalFile(url);
    LaunchFileCallback* callback = nullptr;
    HRESULT result = LaunchFileCallback::CreateInstance(&callback);
    if (FAILED(result)) return result;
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
        result = callback->SetUrl(url) ? callback->StartAsyncDownload(url, bindHost_, unresolved != 0) : E_OUTOFMEMORY;
    // A bind that failed to start or has finished already needs its callback no more.
    if (current && (FAILED(result) || callback->IsFinished())) {
        const CriticalSectionLock lock(loadLock_);
        if (bindStatus_ == callback) std::exchange(bindStatus_, nullptr)->Release();
    }
    callback->Release();
    return result;
}

bool CQELClient::HandContentOver(std::uint32_t generation) {
    // Even an empty list of pieces takes memory; none to be had fails the load like a piece that could not be kept.
    try {
        std::deque<WipedBuffer> pieces;
        std::uint64_t bytes = 0;
        {
            const CriticalSectionLock lock(loadLock_);
            if (generation != loadGeneration_) return false;
            pieces.swap(loadPieces_);
            bytes = std::exchange(loadBytes_, 0);
        }
        if (pieces.empty()) return true;
        // One append of the whole file, so that the content is copied once however many pieces it came in.
        WipedBuffer whole;
        const WipedBuffer* content = &pieces.front();
        if (pieces.size() > 1) {
            whole.Resize(static_cast<size_t>(bytes));
            size_t at = 0;
            for (const WipedBuffer& piece : pieces) {
                std::memcpy(whole.Data() + at, piece.Data(), piece.Size());
                at += piece.Size();
            }
            pieces.clear();
            content = &whole;
        }
        std::uint32_t appended = 0;
        return QcoLaunchFile_AppendContent(instance_, content->Data(), static_cast<std::uint32_t>(content->Size()),
                                           &appended) == QcoCode::kOk;
    } catch (...) {
        return false;
    }
}

void CQELClient::OnLaunchFileLoaded(HRESULT result, std::uint32_t generation) {
    // The load's fields are read under the lock; the page's sinks, the instance's events and the connection are
    // reached outside it, and a load that they overtake is left alone afterwards.
    UniqueBstr url;
    {
        const CriticalSectionLock lock(loadLock_);
        if (generation != loadGeneration_ || downloadState_ != 1 || loaderCutOff_) return;
        if (SUCCEEDED(result) && downloadUrl_ != nullptr) url = UniqueBstr(static_cast<const wchar_t*>(downloadUrl_));
    }
    const auto overtaken = [&] {
        const CriticalSectionLock lock(loadLock_);
        return generation != loadGeneration_ || downloadState_ != 1;
    };
    // The pieces become the instance's content only now that the whole file is there.
    const bool arrived = SUCCEEDED(result) && HandContentOver(generation);
    if (arrived) {
        QcoInst_SetQfdcdEnd(instance_, Pal_Time_GetSystemTimeMs());
        UniqueBstr src(L"SRC");
        if (src && url) SetProp(src.Get(), url.Get());
        if (overtaken()) return;
        QcoInst_SetState(instance_, qco::kStateNoLoadPending, 1);
        QcoInst_SetState(instance_, qco::kStateLaunchFileAccepted, 1);
        // The connection may ask for a launch file again, which overtakes this one.
        QcoConn_ConnectIfReady(instance_);
        if (overtaken()) return;
    }
    bool accepted = false;
    if (arrived) {
        if (IsCacheQelFileOn() == 0 && url) ClearUrlCacheEntry(url.Get());
        bool timesFound = false;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        {
            const CriticalSectionLock lock(loadLock_);
            timesFound = launchFileTimesFound_;
            start = launchFileStart_;
            end = launchFileEnd_;
        }
        if (timesFound) {
            QcoInst_SetQfdcdStart(instance_, start);
            QcoInst_SetQfdcdEnd(instance_, end);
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
    const CriticalSectionLock lock(loadLock_);
    if (generation == loadGeneration_) {
        downloadState_ = 0;
        loadPieces_.clear();
        loadBytes_ = 0;
    }
}

int CQELClient::AppendLoadPiece(std::uint32_t generation, WipedBuffer&& piece, QcoStatus* status) {
    const CriticalSectionLock lock(loadLock_);
    if (generation != loadGeneration_ || loaderCutOff_) return -1;
    // The content may hold less than this, its zero included; pieces so many that keeping them costs as much are
    // refused too.
    if (piece.Empty() || loadBytes_ + piece.Size() >= kMaxRawLaunchData ||
        qelclobj::PiecesCostTheLimit(loadPieces_.size() + 1, kMaxRawLaunchData)) {
        *status = QcoCode::kLaunchDataRefused;
        return 0;
    }
    try {
        loadPieces_.push_back(std::move(piece));
    } catch (...) {
        *status = QcoCode::kLaunchDataRefused;
        return 0;
    }
    loadBytes_ += loadPieces_.back().Size();
    *status = QcoCode::kOk;
    return 1;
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
    // The completion reaches the page's sinks, which may let go of the control.
    static_cast<IQELClient*>(this)->AddRef();
    QcoStatus status = QcoCode::kOk;
    if (size == 0) {
        OnLaunchFileLoaded(S_OK, generation);
    } else if (AppendLoadPiece(generation, CopyOfPiece(data, size), &status) == 0) {
        // Content that lost a piece must never be parsed: the load ends as a failure here and now.
        OnLaunchFileLoaded(E_FAIL, generation);
    }
    ReleaseAfterCall();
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
    static_cast<IQELClient*>(this)->AddRef();
    OnLaunchFileLoaded(result, generation);
    ReleaseAfterCall();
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
        const std::uint64_t start = ParseKeyNumber(text.c_str(), kStartTimeKey);
        const std::uint64_t end = ParseKeyNumber(text.c_str(), kEndTimeKey);
        WipeMemory(text.data(), text.size());
        const CriticalSectionLock lock(loadLock_);
        launchFileStart_ = start;
        launchFileEnd_ = end;
        launchFileTimesFound_ = start != 0 && end != 0;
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
    qelclobj::LaunchTransfer* transfer = nullptr;
    {
        const CriticalSectionLock lock(loadLock_);
        loaderCutOff_ = true;
        transfer = std::exchange(transfer_, nullptr);
        loadPieces_.clear();
        loadBytes_ = 0;
    }
    AbortDownload();
    if (transfer != nullptr) {
        transfer->CutOff();
        // The loader touches nothing of the control's, so the release need not outwait a server that keeps WinINet
        // waiting; the loader ends with its own time-outs.
        if (!transfer->WaitGone(kLoaderGoneBoundMs)) QCO_TRACE_WARNING("the launch-file loader is left to end alone");
        transfer->Release();
    }
}

void CQELClient::DropTransfer(qelclobj::LaunchTransfer* transfer, bool cutOff) {
    {
        const CriticalSectionLock lock(loadLock_);
        if (transfer_ != transfer) return;
        transfer_ = nullptr;
    }
    if (cutOff) transfer->CutOff();
    transfer->Release();
}

void CQELClient::OnLoaderNews(std::uint32_t generation) {
    qelclobj::LaunchTransfer* transfer = nullptr;
    std::uint32_t unresolved = 0;
    UniqueBstr url;
    {
        const CriticalSectionLock lock(loadLock_);
        if (transfer_ == nullptr || transfer_->Generation() != generation || generation != loadGeneration_) return;
        transfer = transfer_;
        transfer->AddRef();
        unresolved = transferUnresolved_;
        if (downloadUrl_ != nullptr) url = UniqueBstr(static_cast<const wchar_t*>(downloadUrl_));
    }
    // Even an empty queue takes memory. Without it the news would be lost, and with it every later one: the load
    // ends here as a failure instead.
    std::optional<std::deque<WipedBuffer>> taken;
    try {
        taken.emplace();
    } catch (...) {
        DropTransfer(transfer, true);
        OnLaunchFileLoaded(E_FAIL, generation);
        transfer->Release();
        return;
    }
    std::deque<WipedBuffer>& pieces = *taken;
    const qelclobj::LaunchTransfer::Outcome outcome = transfer->Take(pieces);
    bool ended = false;
    for (WipedBuffer& piece : pieces) {
        QcoStatus status = QcoCode::kOk;
        const int kept = AppendLoadPiece(generation, std::move(piece), &status);
        if (kept == 1) continue;
        // Content that lost a piece must never be parsed; a load that was overtaken meanwhile is left alone.
        DropTransfer(transfer, true);
        if (kept == 0) OnLaunchFileLoaded(E_FAIL, generation);
        ended = true;
        break;
    }
    if (!ended && outcome != qelclobj::LaunchTransfer::Outcome::kRunning) {
        DropTransfer(transfer, false);
        switch (outcome) {
            case qelclobj::LaunchTransfer::Outcome::kDone: OnLaunchFileLoaded(S_OK, generation); break;
            case qelclobj::LaunchTransfer::Outcome::kCannotOpen: {
                const HRESULT started = url ? StartMonikerDownload(url.Get(), unresolved, generation) : E_OUTOFMEMORY;
                if (FAILED(started)) OnLaunchFileLoaded(started, generation);
                break;
            }
            default: OnLaunchFileLoaded(E_FAIL, generation); break;
        }
    }
    transfer->Release();
}

void CQELClient::RunDeferredLoad() {
    if (instance_ != nullptr) QcoInst_SetState(instance_, qco::kStateInitialProps, 1);
    BSTR pending = nullptr;
    {
        const CriticalSectionLock lock(loadLock_);
        loading_ = 0;
        if (deferredLaunchFile_ != 0) pending = std::exchange(pendingLaunchFile_, nullptr);
        deferredLaunchFile_ = 0;
    }
    if (pending != nullptr && instance_ != nullptr) LoadQelFileWith(pending, true);
    ::SysFreeString(pending);
}

LRESULT CALLBACK CQELClient::NewsProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The control let go of the window on another thread; it goes on its own.
    if (message == qelclobj::kDestroyNewsMessage) {
        ::DestroyWindow(window);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        const LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
        qelclobj::NewsWindowGone();
        return result;
    }
    auto* self = reinterpret_cast<CQELClient*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == kReleaseHoldMessage) {
        static_cast<IQELClient*>(self)->Release();
        return 0;
    }
    if (self == nullptr || (message != kLoaderNewsMessage && message != kDeferredLoadMessage))
        return ::DefWindowProcW(window, message, wParam, lParam);
    // A sink may let go of the control inside what the news causes: the control holds itself meanwhile.
    IUnknown* held = static_cast<IQELClient*>(self);
    held->AddRef();
    try {
        if (message == kLoaderNewsMessage)
            self->OnLoaderNews(static_cast<std::uint32_t>(wParam));
        else
            self->RunDeferredLoad();
    } catch (...) {
        QCO_TRACE_ERROR("launch-file news %u failed", message);
    }
    held->Release();
    return 0;
}

HWND CQELClient::NewsWindow() {
    const CriticalSectionLock lock(loadLock_);
    return newsWindow_;
}

void CQELClient::MakeNewsWindow() {
    const HWND made = qelclobj::CreateNewsWindow(&NewsProcedure, this);
    if (made == nullptr) QCO_TRACE_ERROR("no news window: %lu", static_cast<unsigned long>(::GetLastError()));
    const CriticalSectionLock lock(loadLock_);
    newsWindow_ = made;
}

void CQELClient::DestroyNewsWindow() {
    HWND window = nullptr;
    {
        const CriticalSectionLock lock(loadLock_);
        window = std::exchange(newsWindow_, nullptr);
    }
    qelclobj::DestroyNewsWindow(window);
}

HRESULT CQELClient::PostDeferredLoad() {
    const HWND news = NewsWindow();
    if (news == nullptr || !::PostMessageW(news, kDeferredLoadMessage, 0, 0))
        return HRESULT_FROM_WIN32(::GetLastError());
    return S_OK;
}

DWORD WINAPI CQELClient::LoadDeferredLaunchFile(void* transfer) { return qelclobj::LaunchTransfer::Run(transfer); }

STDMETHODIMP CQELClient::SendQelFileContent(BSTR content) {
    if (instance_ == nullptr || content == nullptr) return S_FALSE;
    const int length = static_cast<int>(::SysStringLen(content));
    const int bytes = length > 0 ? ::WideCharToMultiByte(CP_UTF8, 0, content, length, nullptr, 0, nullptr, nullptr) : 0;
    if (bytes <= 0) return S_FALSE;
    WipedBuffer text(static_cast<size_t>(bytes) + 1);
    ::WideCharToMultiByte(CP_UTF8, 0, content, length, reinterpret_cast<char*>(text.Data()), bytes, nullptr, nullptr);
    const std::uint32_t used = static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(text.Data())));
    if (used == 0) return S_FALSE;

    // The script's text overtakes a load by name that is still running.
    OvertakeLoad();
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
