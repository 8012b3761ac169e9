#include "controls/qelclobj/activex/QdqelComModule.h"

#include "imports/vlmmui.h"
#include "qco/QcoInstance.h"
#include "qco/platform/EngineSdkLink.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

CQdqelComModule g_qdqelModule;

namespace {

constexpr const char* kLibraryNames[] = {"WININET.DLL", "URLMON.DLL", "OLEAUT32.DLL", "KERNEL32.DLL", "SHELL32.DLL"};

// The entry points in the order of loading, with the library that holds each.
struct FunctionName {
    std::uint8_t library;
    const char* name;
};
constexpr FunctionName kFunctions[] = {
    {0, "InternetCrackUrlA"},
    {0, "DeleteUrlCacheEntry"},
    {0, "FindFirstUrlCacheEntryA"},
    {0, "FindNextUrlCacheEntryA"},
    {0, "FindCloseUrlCache"},
    {0, "InternetCreateUrlA"},
    {1, "CoInternetParseUrl"},
    {1, "URLDownloadToFileA"},
    {1, "CreateURLMoniker"},
    {1, "RegisterBindStatusCallback"},
    {1, "RevokeBindStatusCallback"},
    {1, "CreateAsyncBindCtx"},
    {2, "SafeArrayCreateVector"},
    {2, "VectorFromBstr"},
    {2, "BstrFromVector"},
    {2, "OleCreatePropertyFrame"},
    {2, "VarUI4FromStr"},
    {3, "GetBinaryTypeA"},
    {4, "SHGetFileInfoA"},
};
static_assert(std::size(kFunctions) == 19);

enum Function : size_t {
    kInternetCrackUrlA,
    kDeleteUrlCacheEntry,
    kFindFirstUrlCacheEntryA,
    kFindNextUrlCacheEntryA,
    kFindCloseUrlCache,
    kInternetCreateUrlA,
    kCoInternetParseUrl,
    kURLDownloadToFileA,
    kCreateURLMoniker,
    kRegisterBindStatusCallback,
    kRevokeBindStatusCallback,
    kCreateAsyncBindCtx,
    kSafeArrayCreateVector,
    kVectorFromBstr,
    kBstrFromVector,
    kOleCreatePropertyFrame,
    kVarUI4FromStr,
    kGetBinaryTypeA,
};

// The order in which the libraries are freed.
constexpr std::uint8_t kFreeOrder[] = {0, 1, 2, 4, 3};

// Holds the module mutex; a failed wait goes on without the lock and releases nothing. A wait that finds the mutex
// abandoned (its holder's thread ended inside the first-control or last-control work) owns it all the same, and
// releases it.
class ModuleLock {
public:
    explicit ModuleLock(HANDLE mutex) : mutex_(mutex), held_(Acquire(mutex)) {}
    ~ModuleLock() {
        if (held_) ::ReleaseMutex(mutex_);
    }
    static bool Acquire(HANDLE mutex) {
        if (mutex == nullptr) return false;
        const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
        return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;

private:
    HANDLE mutex_;
    bool held_;
};

}  // namespace

std::uint32_t CQdqelComModule::LoadApi() {
    for (size_t i = 0; i < libraries_.size(); ++i) libraries_[i] = ::LoadLibraryA(kLibraryNames[i]);
    for (size_t i = 0; i < kFunctionCount; ++i) {
        const HMODULE library = libraries_[kFunctions[i].library];
        functions_[i] = library != nullptr ? ::GetProcAddress(library, kFunctions[i].name) : nullptr;
    }
    return 0;
}

void CQdqelComModule::UnloadApi() {
    functions_.fill(nullptr);
    for (const std::uint8_t index : kFreeOrder) {
        if (libraries_[index] == nullptr) continue;
        ::FreeLibrary(libraries_[index]);
        libraries_[index] = nullptr;
    }
}

bool CQdqelComModule::IsLibraryLoaded(const char* name) const {
    for (size_t i = 0; i < libraries_.size(); ++i)
        if (_stricmp(kLibraryNames[i], name) == 0) return libraries_[i] != nullptr;
    return false;
}

void CQdqelComModule::FirstControlStarts(bool startEngineLink) {
    LoadApi();

    // Strings and dialogs come from the localised resource library, or from the DLL itself when there is none.
    HINSTANCE resources = nullptr;
    VLMMUI_LoadResourceLibraryA(Instance(), 0, 0, &resources);
    if (resources != nullptr) ExchangeResourceInstance(resources);

    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(Instance(), path, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
        const QcoStatus status = QcoLib_Initialize(path);
        QCO_TRACE_INFO("client-object library initialised: %u", static_cast<unsigned>(status));
    }
    if (startEngineLink) AcquireEngineSdk();
}

void CQdqelComModule::LastControlEnds() {
    QcoGlobalTerm();
    if (ResourceInstance() != nullptr && ResourceInstance() != Instance())
        ::FreeLibrary(ExchangeResourceInstance(Instance()));
    UnloadApi();
}

std::uint32_t CQdqelComModule::InitControl() {
    const ModuleLock lock(moduleMutex_);
    if (liveControls_++ == 0) FirstControlStarts(true);
    return liveControls_;
}

std::uint32_t CQdqelComModule::TermControl() {
    const ModuleLock lock(moduleMutex_);
    if (liveControls_ == 0) return 0;
    if (--liveControls_ == 0) {
        ReleaseEngineSdk();
        LastControlEnds();
    }
    return liveControls_;
}

void CQdqelComModule::LoadResources() { FirstControlStarts(false); }

void CQdqelComModule::UnloadResources() { LastControlEnds(); }

void CQdqelComModule::InitProcess() {
    moduleMutex_ = ::CreateMutexA(nullptr, FALSE, nullptr);
    InitEngineSdkLink();
    InitLaunchLock();
}

void CQdqelComModule::TermProcess() {
    if (moduleMutex_ != nullptr) ::CloseHandle(moduleMutex_);
    moduleMutex_ = nullptr;
    TermLaunchLock();
    TermEngineSdkLink();
}

// Each call-through member calls its system function when it was found, else gives the missing-function result.
BOOL CQdqelComModule::InternetCrackUrlA(LPCSTR url, DWORD length, DWORD flags, LPURL_COMPONENTSA components) {
    const auto call = Entry<decltype(&::InternetCrackUrlA)>(kInternetCrackUrlA);
    return call != nullptr ? call(url, length, flags, components) : FALSE;
}
BOOL CQdqelComModule::DeleteUrlCacheEntry(LPCSTR url) {
    const auto call = Entry<decltype(&::DeleteUrlCacheEntryA)>(kDeleteUrlCacheEntry);
    return call != nullptr ? call(url) : FALSE;
}
HANDLE CQdqelComModule::FindFirstUrlCacheEntryA(LPCSTR pattern, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size) {
    const auto call = Entry<decltype(&::FindFirstUrlCacheEntryA)>(kFindFirstUrlCacheEntryA);
    return call != nullptr ? call(pattern, entry, size) : nullptr;
}
BOOL CQdqelComModule::FindNextUrlCacheEntryA(HANDLE find, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size) {
    const auto call = Entry<decltype(&::FindNextUrlCacheEntryA)>(kFindNextUrlCacheEntryA);
    return call != nullptr ? call(find, entry, size) : FALSE;
}
BOOL CQdqelComModule::FindCloseUrlCache(HANDLE find) {
    const auto call = Entry<decltype(&::FindCloseUrlCache)>(kFindCloseUrlCache);
    return call != nullptr ? call(find) : FALSE;
}
BOOL CQdqelComModule::InternetCreateUrlA(LPURL_COMPONENTSA components, DWORD flags, LPSTR url, LPDWORD length) {
    const auto call = Entry<decltype(&::InternetCreateUrlA)>(kInternetCreateUrlA);
    return call != nullptr ? call(components, flags, url, length) : FALSE;
}
HRESULT CQdqelComModule::CoInternetParseUrl(LPCWSTR url, PARSEACTION action, DWORD flags, LPWSTR result, DWORD size,
                                            DWORD* written, DWORD reserved) {
    const auto call = Entry<decltype(&::CoInternetParseUrl)>(kCoInternetParseUrl);
    return call != nullptr ? call(url, action, flags, result, size, written, reserved) : E_NOINTERFACE;
}
HRESULT CQdqelComModule::URLDownloadToFileA(LPUNKNOWN caller, LPCSTR url, LPCSTR file, DWORD reserved,
                                            LPBINDSTATUSCALLBACK callback) {
    const auto call = Entry<decltype(&::URLDownloadToFileA)>(kURLDownloadToFileA);
    return call != nullptr ? call(caller, url, file, reserved, callback) : E_NOINTERFACE;
}
HRESULT CQdqelComModule::CreateURLMoniker(LPMONIKER context, LPCWSTR url, LPMONIKER* moniker) {
    const auto call = Entry<decltype(&::CreateURLMoniker)>(kCreateURLMoniker);
    return call != nullptr ? call(context, url, moniker) : E_NOINTERFACE;
}
HRESULT CQdqelComModule::RegisterBindStatusCallback(LPBC context, IBindStatusCallback* callback,
                                                    IBindStatusCallback** previous, DWORD reserved) {
    const auto call = Entry<decltype(&::RegisterBindStatusCallback)>(kRegisterBindStatusCallback);
    return call != nullptr ? call(context, callback, previous, reserved) : E_NOINTERFACE;
}
HRESULT CQdqelComModule::RevokeBindStatusCallback(LPBC context, IBindStatusCallback* callback) {
    const auto call = Entry<decltype(&::RevokeBindStatusCallback)>(kRevokeBindStatusCallback);
    return call != nullptr ? call(context, callback) : E_NOINTERFACE;
}
HRESULT CQdqelComModule::CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* callback, IEnumFORMATETC* formats,
                                            IBindCtx** context) {
    const auto call = Entry<decltype(&::CreateAsyncBindCtx)>(kCreateAsyncBindCtx);
    return call != nullptr ? call(reserved, callback, formats, context) : E_NOINTERFACE;
}
SAFEARRAY* CQdqelComModule::SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count) {
    const auto call = Entry<decltype(&::SafeArrayCreateVector)>(kSafeArrayCreateVector);
    return call != nullptr ? call(type, lowerBound, count) : nullptr;
}
HRESULT CQdqelComModule::VectorFromBstr(BSTR text, SAFEARRAY** vector) {
    const auto call = Entry<decltype(&::VectorFromBstr)>(kVectorFromBstr);
    return call != nullptr ? call(text, vector) : E_NOINTERFACE;
}
HRESULT CQdqelComModule::BstrFromVector(SAFEARRAY* vector, BSTR* text) {
    const auto call = Entry<decltype(&::BstrFromVector)>(kBstrFromVector);
    return call != nullptr ? call(vector, text) : E_NOINTERFACE;
}
HRESULT CQdqelComModule::OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                                                LPUNKNOWN* objects, ULONG pageCount, LPCLSID pages, LCID locale,
                                                DWORD reserved, LPVOID reserved2) {
    const auto call = Entry<decltype(&::OleCreatePropertyFrame)>(kOleCreatePropertyFrame);
    return call != nullptr
               ? call(owner, x, y, caption, objectCount, objects, pageCount, pages, locale, reserved, reserved2)
               : E_NOINTERFACE;
}
HRESULT CQdqelComModule::VarUI4FromStr(LPCOLESTR text, LCID locale, ULONG flags, ULONG* value) {
    const auto call = Entry<decltype(&::VarUI4FromStr)>(kVarUI4FromStr);
    return call != nullptr ? call(const_cast<LPOLESTR>(text), locale, flags, value) : E_NOINTERFACE;
}
BOOL CQdqelComModule::GetBinaryTypeA(LPCSTR application, LPDWORD type) {
    const auto call = Entry<decltype(&::GetBinaryTypeA)>(kGetBinaryTypeA);
    return call != nullptr ? call(application, type) : FALSE;
}

namespace qelclobj {

HRESULT CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* callback, IEnumFORMATETC* formats, IBindCtx** context) {
    return g_qdqelModule.CreateAsyncBindCtx(reserved, callback, formats, context);
}
HRESULT CreateURLMoniker(LPMONIKER context, LPCWSTR url, LPMONIKER* moniker) {
    return g_qdqelModule.CreateURLMoniker(context, url, moniker);
}
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount, LPUNKNOWN* objects,
                               ULONG pageCount, LPCLSID pages, LCID locale, DWORD reserved, LPVOID reserved2) {
    return g_qdqelModule.OleCreatePropertyFrame(owner, x, y, caption, objectCount, objects, pageCount, pages, locale,
                                                reserved, reserved2);
}
HRESULT RegisterBindStatusCallback(LPBC context, IBindStatusCallback* callback, IBindStatusCallback** previous,
                                   DWORD reserved) {
    return g_qdqelModule.RegisterBindStatusCallback(context, callback, previous, reserved);
}
HRESULT RevokeBindStatusCallback(LPBC context, IBindStatusCallback* callback) {
    return g_qdqelModule.RevokeBindStatusCallback(context, callback);
}

}  // namespace qelclobj
