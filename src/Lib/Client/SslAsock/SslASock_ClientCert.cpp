// The choice of a client certificate when a server asks for one: the zone's prompt policy, the selection dialog of
// the platform (or the one configured certificate by its thumbprint), and the window that owns the dialog. Runs on
// the connecting thread, inside the kit; no lock.
#include <windows.h>
#include <psapi.h>
#include <urlmon.h>
#include <wincrypt.h>
#include <wrl/client.h>

#include <cstring>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"

namespace {

constexpr DWORD kUrlActionClientCertPrompt = 0x1A04;
constexpr DWORD kEncodings = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The selection record of the certificate dialog (CryptDlg's ANSI form).
struct CertSelectRecord {
    DWORD dwSize;
    HWND hwndParent;
    HINSTANCE hInstance;
    const char* pTemplateName;
    DWORD dwFlags;
    const char* szTitle;
    DWORD cCertStore;
    HCERTSTORE* arrayCertStore;
    const char* szPurposeOid;
    DWORD cCertContext;
    PCCERT_CONTEXT* arrayCertContext;
    LPARAM lCustData;
    void* pfnHook;
    void* pfnFilter;
    const char* szHelpFileName;
    DWORD dwHelpId;
    HCRYPTPROV hprov;
};
// The record goes to a library that reads it by offset, so field order and padding matter. With
// 8-byte pointers each lone DWORD takes 8 bytes, and 17 fields times 8 make 136; a field added,
// dropped or narrowed to share a slot fails the build here.
static_assert(sizeof(CertSelectRecord) == 136);

using CertSelectCertificateFn = BOOL(WINAPI*)(CertSelectRecord*);
using CertGetNameStringFn = DWORD(WINAPI*)(PCCERT_CONTEXT, DWORD, DWORD, void*, char*, DWORD);
using CertCompareCertificateFn = BOOL(WINAPI*)(DWORD, PCERT_INFO, PCERT_INFO);
using CertOpenStoreFn = HCERTSTORE(WINAPI*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
using CertCloseStoreFn = BOOL(WINAPI*)(HCERTSTORE, DWORD);
using CertAddContextFn = BOOL(WINAPI*)(HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*);
using CertFindFn = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT);
using CertFreeContextFn = BOOL(WINAPI*)(PCCERT_CONTEXT);

// Gives null when the module has no such export. The cast checks nothing: the Function type must
// match the export's real signature and calling convention.
template <typename Function>
Function Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The crypt32 entry points that the selection uses, from a load of its own.
struct Crypt32 {
    UniqueModule module{::LoadLibraryA("crypt32.dll")};
    CertOpenStoreFn openStore = nullptr;
    CertCloseStoreFn closeStore = nullptr;
    CertAddContextFn addContext = nullptr;
    CertFindFn find = nullptr;
    CertFreeContextFn freeContext = nullptr;

    // The function pointers are null until this has run, so nothing may be called through them
    // unless it returned true. A single missing entry point fails the whole set.
    bool Resolve() {
        if (!module) return false;
        openStore = Lookup<CertOpenStoreFn>(module.Get(), "CertOpenStore");
        closeStore = Lookup<CertCloseStoreFn>(module.Get(), "CertCloseStore");
        addContext = Lookup<CertAddContextFn>(module.Get(), "CertAddCertificateContextToStore");
        find = Lookup<CertFindFn>(module.Get(), "CertFindCertificateInStore");
        freeContext = Lookup<CertFreeContextFn>(module.Get(), "CertFreeCertificateContext");
        // CertOpenSystemStoreA is only tested for presence and not kept; the selection works on an
        // in-memory store instead.
        return ::GetProcAddress(module.Get(), "CertOpenSystemStoreA") != nullptr && openStore != nullptr &&
               closeStore != nullptr && addContext != nullptr && find != nullptr && freeContext != nullptr;
    }
};

// Closes the in-memory store with the library that made it, on every way out.
struct StoreHold {
    // Held by reference, so a hold must be declared after its Crypt32: locals are destroyed in
    // reverse order, and the close then still finds the library's pointers in place.
    const Crypt32& crypt;
    HCERTSTORE store;
    ~StoreHold() {
        if (store != nullptr) crypt.closeStore(store, 0);
    }
};

// Compares the encoded bytes, so only an identical certificate matches. The lengths are compared
// before memcmp, which keeps it inside both buffers, and a null on either side, or on both, is no
// match.
bool SameCertificate(PCCERT_CONTEXT left, PCCERT_CONTEXT right) {
    return left != nullptr && right != nullptr && left->dwCertEncodingType == right->dwCertEncodingType &&
           left->cbCertEncoded == right->cbCertEncoded &&
           std::memcmp(left->pbCertEncoded, right->pbCertEncoded, left->cbCertEncoded) == 0;
}

int HexDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

// Decodes the hex thumbprint, finds that certificate in the store, then looks for the candidate
// with the same encoding, because the caller needs the kit's handle and not a crypt32 context. For
// example "A71F" becomes the bytes 0xA7 (10 * 16 + 7) and 0x1F. Separators, an odd digit count, an
// empty text or an unknown hash all give null.
JckKeystoreHandle ByThumbprint(const Crypt32& crypt, HCERTSTORE store, JckKeystoreHandle* candidates,
                               std::uint64_t count, const char* thumbprint) {
    // The bound also caps the decoded size: at most kSslSettingText digits make kSslSettingText /
    // 2 bytes, exactly the size of hash.
    std::size_t length = ::strnlen(thumbprint, kSslSettingText);
    if (length == 0 || length % 2 != 0) return nullptr;
    BYTE hash[kSslSettingText / 2] = {};
    for (std::size_t index = 0; index < length; index += 2) {
        int high = HexDigit(thumbprint[index]);
        int low = HexDigit(thumbprint[index + 1]);
        if (high < 0 || low < 0) return nullptr;
        hash[index / 2] = static_cast<BYTE>(high * 16 + low);
    }
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(length / 2), hash};
    PCCERT_CONTEXT found = crypt.find(store, kEncodings, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (found == nullptr) return nullptr;
    JckKeystoreHandle chosen = nullptr;
    for (std::uint64_t index = 0; index < count && chosen == nullptr; ++index) {
        PCCERT_CONTEXT certificate = keystoreGetUnderlyingCertificate(candidates[index]);
        if (SameCertificate(certificate, found)) chosen = candidates[index];
        // Released on every turn, the matching one included; only the candidate handle leaves this
        // function.
        if (certificate != nullptr) keystoreFreeUnderlyingCertificate(certificate);
    }
    crypt.freeContext(found);
    return chosen;
}

// The base name of the module that runs the process owning `window`.
bool WindowProcessIs(HWND window, const char* first, const char* second) {
    // Stays 0 when the window is already gone; OpenProcess then fails and the answer is false.
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) return false;
    char path[MAX_PATH] = {};
    if (::GetModuleFileNameExA(process.Get(), nullptr, path, MAX_PATH) == 0) return false;
    const char* name = std::strrchr(path, '\\');
    // Without a backslash the whole path is taken as the name.
    name = name != nullptr ? name + 1 : path;
    return ::lstrcmpiA(name, first) == 0 || ::lstrcmpiA(name, second) == 0;
}

// Searches the window tree depth first, testing each child before its descendants. The process
// check matters because the top window may belong to another process: only a display window
// created by this process marks that window as its host.
HWND FindDisplayChild(HWND parent) {
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        char className[64] = {};
        DWORD processId = 0;
        ::GetWindowThreadProcessId(child, &processId);
        if (::GetClassNameA(child, className, sizeof(className)) != 0 && std::strcmp(className, "VlmQELDisp") == 0 &&
            processId == ::GetCurrentProcessId()) {
            return child;
        }
        if (HWND found = FindDisplayChild(child); found != nullptr) return found;
    }
    return nullptr;
}

struct OwnerSearch {
    HWND owner = nullptr;
};

// The executable name is tested first, so the child tree is walked only for windows of the two
// named programs. Returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindHostWindow(HWND window, LPARAM value) {
    auto* search = reinterpret_cast<OwnerSearch*>(value);
    if (WindowProcessIs(window, "Vistrell.exe", "Velmora.Panovex.App.Exe") && FindDisplayChild(window) != nullptr) {
        search->owner = window;
        return FALSE;
    }
    return TRUE;
}

// Reads the owner found so far and replaces it with the overlay window that it owns. The
// enumeration must stop there, since later windows would be compared with the overlay instead of
// the host.
BOOL CALLBACK FindOverlay(HWND window, LPARAM value) {
    auto* search = reinterpret_cast<OwnerSearch*>(value);
    char title[32] = {};
    if (::GetWindowTextA(window, title, sizeof(title)) != 0 && std::strcmp(title, "OverlayWindow") == 0 &&
        ::GetWindow(window, GW_OWNER) == search->owner) {
        search->owner = window;
        return FALSE;
    }
    return TRUE;
}

// The order counts: the host window is settled first, with the desktop as the fallback, because
// the overlay search compares against it.
HWND DialogOwner() {
    OwnerSearch search;
    ::EnumWindows(FindHostWindow, reinterpret_cast<LPARAM>(&search));
    if (search.owner == nullptr) search.owner = ::GetDesktopWindow();
    ::EnumWindows(FindOverlay, reinterpret_cast<LPARAM>(&search));
    return search.owner;
}

}  // namespace

std::uint32_t _SslASock_GetZoneCertPromptPolicy(const char* relay, std::uint32_t* noPrompt) {
    if (noPrompt == nullptr) return 0;
    *noPrompt = 0;
    if (relay == nullptr || relay[0] == '\0') return 0;
    wchar_t host[MAX_PATH] = {};
    if (::MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, relay, -1, host, MAX_PATH) == 0) return 0;
    wchar_t url[MAX_PATH] = {};
    int length = FormatBoundedW(url, L"https://%ls", host);
    // With MAX_PATH at 260, a result of 259 or more is refused, so that a cut host name is not
    // mapped to some other zone.
    if (length < 0 || static_cast<std::size_t>(length) >= MAX_PATH - 1) return 0;
    Microsoft::WRL::ComPtr<IInternetSecurityManager> security;
    Microsoft::WRL::ComPtr<IInternetZoneManager> zones;
    if (FAILED(::CoInternetCreateSecurityManager(nullptr, &security, 0)) ||
        FAILED(::CoInternetCreateZoneManager(nullptr, &zones, 0))) {
        return 0;
    }
    DWORD zone = 0;
    if (FAILED(security->MapUrlToZone(url, &zone, 0))) return 0;
    // Starts at a nonzero value, so only a policy actually read as 0 suppresses the prompt.
    DWORD policy = 1;
    if (FAILED(zones->GetZoneActionPolicy(zone, kUrlActionClientCertPrompt, reinterpret_cast<BYTE*>(&policy),
                                          sizeof(policy), URLZONEREG_DEFAULT))) {
        return 0;
    }
    *noPrompt = policy == 0 ? 1 : 0;
    return 1;
}

// Returns 1 with the handle in chosen; on 0 chosen is left untouched, so the caller must set it
// beforehand. The store has to hold the candidates already, as the dialog lists what is in it.
std::uint32_t _SslASock_PromptForClientCertificate(HMODULE crypt32, HCERTSTORE store, JckKeystoreHandle* candidates,
                                                   std::uint64_t count, JckKeystoreHandle* chosen,
                                                   const char* clientAuthentication, const char* relayHost) {
    if (candidates == nullptr || count == 0 || chosen == nullptr) return 0;
    std::uint32_t noPrompt = 0;
    // Skips the dialog only for a single candidate, a mode other than "AlwaysPromptUser" and a
    // zone that asks for no prompt. Two candidates bring up the dialog whatever the zone says.
    if (count < 2 && ::lstrcmpiA(clientAuthentication, "AlwaysPromptUser") != 0 &&
        _SslASock_GetZoneCertPromptPolicy(relayHost, &noPrompt) != 0 && noPrompt != 0) {
        if (candidates[0] == nullptr) return 0;
        *chosen = candidates[0];
        return 1;
    }
    auto getName = Lookup<CertGetNameStringFn>(crypt32, "CertGetNameStringA");
    auto compare = Lookup<CertCompareCertificateFn>(crypt32, "CertCompareCertificate");
    auto freeContext = Lookup<CertFreeContextFn>(crypt32, "CertFreeCertificateContext");
    UniqueModule dialogs(::LoadLibraryA("CryptDlg.dll"));
    if (getName == nullptr || compare == nullptr || freeContext == nullptr || !dialogs) return 0;
    auto select = Lookup<CertSelectCertificateFn>(dialogs.Get(), "CertSelectCertificateA");
    if (select == nullptr) return 0;
    HWND owner = DialogOwner();
    ::CryptSetProvParam(0, PP_CLIENT_HWND, reinterpret_cast<const BYTE*>(&owner), 0);
    PCCERT_CONTEXT picked = nullptr;
    HCERTSTORE stores[] = {store};
    CertSelectRecord request{};
    request.dwSize = sizeof(request);
    request.hwndParent = owner;
    request.hInstance = dialogs.Get();
    request.szTitle = "";
    request.cCertStore = 1;
    request.arrayCertStore = stores;
    request.cCertContext = 1;
    // The dialog writes the user's pick into this single slot; the context is released at the end
    // of this function.
    request.arrayCertContext = &picked;
    request.szHelpFileName = "";
    if (select(&request) != TRUE || picked == nullptr) return 0;
    char pickedName[1024] = {};
    getName(picked, CERT_NAME_RDN_TYPE, 0, nullptr, pickedName, sizeof(pickedName));
    std::uint32_t found = 0;
    // The first pass looks for the picked certificate itself, and the second accepts an equal
    // subject only if no candidate matched. If candidates 0 and 1 share a subject and the user
    // picks 1, the first pass finds 1; matching subjects straight away would have returned 0.
    for (std::uint64_t pass = 0; pass < 2 && found == 0; ++pass) {
        for (std::uint64_t index = 0; index < count && found == 0; ++index) {
            PCCERT_CONTEXT certificate = keystoreGetUnderlyingCertificate(candidates[index]);
            if (certificate == nullptr) continue;
            bool same = false;
            if (pass == 0) {
                same = compare(kEncodings, certificate->pCertInfo, picked->pCertInfo) != FALSE;
            } else {
                // The whole subject: two certificates of one display name are not the same certificate.
                char name[1024] = {};
                getName(certificate, CERT_NAME_RDN_TYPE, 0, nullptr, name, sizeof(name));
                same = std::strcmp(name, pickedName) == 0;
            }
            keystoreFreeUnderlyingCertificate(certificate);
            if (same) {
                *chosen = candidates[index];
                found = 1;
            }
        }
    }
    freeContext(picked);
    return found;
}

// "Off" sends no certificate. "On" goes by the configured thumbprint when there are two or more
// candidates or the zone wants no prompt, and a thumbprint without a match then gives null, with
// no dialog to fall back on. "On" with one candidate in a prompting zone, and every other mode,
// goes to the prompt function.
static JckKeystoreHandle _SslASock_SelectClientCertificateUnguarded(void* /*kitValue*/, JckKeystoreHandle* candidates,
                                                                    std::uint64_t count, void* context) {
    if (candidates == nullptr || count == 0 || context == nullptr) return nullptr;
    // The cast is unchecked: whoever registers this callback must pass an SslCertificateChoice as
    // its context.
    const auto* choice = static_cast<const SslCertificateChoice*>(context);
    const SslClientAuthSettings* settings = &choice->settings;
    Crypt32 crypt;
    if (!crypt.Resolve()) return nullptr;
    StoreHold hold{crypt, crypt.openStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)};
    if (hold.store == nullptr) return nullptr;
    for (std::uint64_t index = 0; index < count; ++index) {
        PCCERT_CONTEXT certificate = keystoreGetUnderlyingCertificate(candidates[index]);
        if (certificate == nullptr) continue;
        // The store keeps its own copy, so the kit's certificate can be released right after. A
        // candidate that could not be added appears neither in the dialog nor in the thumbprint
        // search.
        crypt.addContext(hold.store, certificate, CERT_STORE_ADD_NEWER, nullptr);
        keystoreFreeUnderlyingCertificate(certificate);
    }
    const char* mode = settings->clientAuthentication;
    if (::lstrcmpiA(mode, "Off") == 0) return nullptr;
    if (::lstrcmpiA(mode, "On") == 0) {
        std::uint32_t noPrompt = 0;
        if (count >= 2 || (_SslASock_GetZoneCertPromptPolicy(choice->relayHost, &noPrompt) != 0 && noPrompt != 0)) {
            return ByThumbprint(crypt, hold.store, candidates, count, settings->clientCertificate);
        }
    }
    JckKeystoreHandle chosen = nullptr;
    // The result can be ignored, since chosen stays null unless a certificate was selected.
    _SslASock_PromptForClientCertificate(crypt.module.Get(), hold.store, candidates, count, &chosen, mode,
                                         choice->relayHost);
    return chosen;
}

JckKeystoreHandle _SslASock_SelectClientCertificate(void* kitValue, JckKeystoreHandle* candidates, std::uint64_t count,
                                                    void* context) {
    // The guard's fallback is null, the same value that the selection uses for no certificate.
    return SslGuardEntry<JckKeystoreHandle>(
        nullptr, [&] { return _SslASock_SelectClientCertificateUnguarded(kitValue, candidates, count, context); });
}
