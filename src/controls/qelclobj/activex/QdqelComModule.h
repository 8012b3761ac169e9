// The one module object of qdqel.ocx: the COM module (lock count, class map, type library) plus the system
// functions that the control loads for its first live control, and the count of live controls.
//
// InitControl and TermControl run on the host's apartment thread when a control is made and released; they
// serialise on the module mutex, and the first-control and last-control work runs inside it. The call-through
// members may be called from any thread while a control lives.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <olectl.h>
#include <urlmon.h>
#include <wininet.h>

#include <array>
#include <cstdint>

#include "com/Module.h"

class CQdqelComModule final : public com::Module {
public:
    CQdqelComModule() = default;

    std::uint32_t InitControl();
    std::uint32_t TermControl();

    std::uint32_t LoadApi();
    void UnloadApi();
    void LoadResources();
    void UnloadResources();

    void InitProcess();
    void TermProcess();

    std::uint32_t LiveControls() const { return liveControls_; }
    // Whether a system library of the table is loaded now, by its name ("WININET.DLL" ...).
    bool IsLibraryLoaded(const char* name) const;

    BOOL InternetCrackUrlA(LPCSTR url, DWORD length, DWORD flags, LPURL_COMPONENTSA components);
    BOOL DeleteUrlCacheEntry(LPCSTR url);
    HANDLE FindFirstUrlCacheEntryA(LPCSTR pattern, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size);
    BOOL FindNextUrlCacheEntryA(HANDLE find, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size);
    BOOL FindCloseUrlCache(HANDLE find);
    BOOL InternetCreateUrlA(LPURL_COMPONENTSA components, DWORD flags, LPSTR url, LPDWORD length);
    HRESULT CoInternetParseUrl(LPCWSTR url, PARSEACTION action, DWORD flags, LPWSTR result, DWORD size, DWORD* written,
                               DWORD reserved);
    HRESULT URLDownloadToFileA(LPUNKNOWN caller, LPCSTR url, LPCSTR file, DWORD reserved,
                               LPBINDSTATUSCALLBACK callback);
    HRESULT CreateURLMoniker(LPMONIKER context, LPCWSTR url, LPMONIKER* moniker);
    HRESULT RegisterBindStatusCallback(LPBC context, IBindStatusCallback* callback, IBindStatusCallback** previous,
                                       DWORD reserved);
    HRESULT RevokeBindStatusCallback(LPBC context, IBindStatusCallback* callback);
    HRESULT CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* callback, IEnumFORMATETC* formats,
                               IBindCtx** context);
    SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
    HRESULT VectorFromBstr(BSTR text, SAFEARRAY** vector);
    HRESULT BstrFromVector(SAFEARRAY* vector, BSTR* text);
    HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount, LPUNKNOWN* objects,
                                   ULONG pageCount, LPCLSID pages, LCID locale, DWORD reserved, LPVOID reserved2);
    HRESULT VarUI4FromStr(LPCOLESTR text, LCID locale, ULONG flags, ULONG* value);
    BOOL GetBinaryTypeA(LPCSTR application, LPDWORD type);

private:
    enum class Library : std::uint8_t { kWininet, kUrlmon, kOleaut32, kKernel32, kShell32, kCount };
    static constexpr size_t kFunctionCount = 19;

    template <typename Function>
    Function Entry(size_t index) const {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(functions_[index]));
    }
    void FirstControlStarts(bool startEngineLink);
    void LastControlEnds();

    std::uint32_t liveControls_ = 0;
    HANDLE moduleMutex_ = nullptr;
    std::array<HMODULE, static_cast<size_t>(Library::kCount)> libraries_{};
    std::array<FARPROC, kFunctionCount> functions_{};
};

extern CQdqelComModule g_qdqelModule;

// The module's members for the URL moniker and property frame calls, as free functions. They live in a namespace
// of their own so that they never stand in for the system's functions of the same names.
namespace qelclobj {
HRESULT CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* callback, IEnumFORMATETC* formats, IBindCtx** context);
HRESULT CreateURLMoniker(LPMONIKER context, LPCWSTR url, LPMONIKER* moniker);
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount, LPUNKNOWN* objects,
                               ULONG pageCount, LPCLSID pages, LCID locale, DWORD reserved, LPVOID reserved2);
HRESULT RegisterBindStatusCallback(LPBC context, IBindStatusCallback* callback, IBindStatusCallback** previous,
                                   DWORD reserved);
HRESULT RevokeBindStatusCallback(LPBC context, IBindStatusCallback* callback);
}  // namespace qelclobj
