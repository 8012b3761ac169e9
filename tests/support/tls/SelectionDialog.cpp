// A stand-in for the platform's certificate selection dialog (see SelectionDialog.h).
#define SELECTION_DIALOG_BUILDING
#include "SelectionDialog.h"

#include <wincrypt.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The ANSI selection record of the platform's dialog library.
struct CertSelectStructA {
    DWORD dwSize;
    HWND hwndParent;
    HINSTANCE hInstance;
    LPCSTR pTemplateName;
    DWORD dwFlags;
    LPCSTR szTitle;
    DWORD cCertStore;
    HCERTSTORE* arrayCertStore;
    LPCSTR szPurposeOid;
    DWORD cCertContext;
    PCCERT_CONTEXT* arrayCertContext;
    LPARAM lCustData;
    void* pfnHook;
    void* pfnFilter;
    LPCSTR szHelpFileName;
    DWORD dwHelpId;
    HCRYPTPROV hprov;
};
static_assert(sizeof(CertSelectStructA) == 136);

std::mutex g_lock;
SelectionDialogRequest g_request{};
std::string g_name;
bool g_byName = false;
std::vector<BYTE> g_encoded;

template <std::size_t N>
void CopyText(char (&out)[N], const char* text) {
    const std::string value = text != nullptr ? text : "(null)";
    const std::size_t length = value.size() < N ? value.size() : N - 1;
    std::memcpy(out, value.data(), length);
    out[length] = '\0';
}

std::string DisplayName(PCCERT_CONTEXT certificate) {
    char name[256] = {};
    ::CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof(name));
    return name;
}

void Note(const CertSelectStructA& request) {
    const std::uint32_t calls = g_request.calls + 1;
    g_request = {};
    g_request.calls = calls;
    g_request.size = request.dwSize;
    g_request.owner = request.hwndParent;
    g_request.instance = request.hInstance;
    g_request.templateName = reinterpret_cast<std::uintptr_t>(request.pTemplateName);
    g_request.flags = request.dwFlags;
    CopyText(g_request.title, request.szTitle);
    g_request.storeCount = request.cCertStore;
    CopyText(g_request.purposeOid, request.szPurposeOid);
    g_request.contextRoom = request.cCertContext;
    g_request.customData = static_cast<std::uintptr_t>(request.lCustData);
    g_request.hook = reinterpret_cast<std::uintptr_t>(request.pfnHook);
    g_request.filter = reinterpret_cast<std::uintptr_t>(request.pfnFilter);
    CopyText(g_request.helpFile, request.szHelpFileName);
    g_request.helpId = request.dwHelpId;
    g_request.provider = static_cast<std::uintptr_t>(request.hprov);
    std::string offered;
    for (DWORD index = 0; index < request.cCertStore && request.arrayCertStore != nullptr; ++index) {
        PCCERT_CONTEXT certificate = nullptr;
        while ((certificate = ::CertEnumCertificatesInStore(request.arrayCertStore[index], certificate)) != nullptr)
            offered += DisplayName(certificate) + "\n";
    }
    CopyText(g_request.offered, offered.c_str());
}

PCCERT_CONTEXT FindByName(const CertSelectStructA& request, const std::string& name) {
    for (DWORD index = 0; index < request.cCertStore && request.arrayCertStore != nullptr; ++index) {
        PCCERT_CONTEXT certificate = nullptr;
        while ((certificate = ::CertEnumCertificatesInStore(request.arrayCertStore[index], certificate)) != nullptr) {
            // Enumeration frees the context it is handed, so the one found is returned as a copy of its own.
            if (DisplayName(certificate) == name) {
                PCCERT_CONTEXT found = ::CertDuplicateCertificateContext(certificate);
                ::CertFreeCertificateContext(certificate);
                return found;
            }
        }
    }
    return nullptr;
}

}  // namespace

// The caller owns the certificate it is given and frees it.
extern "C" __declspec(dllexport) BOOL WINAPI CertSelectCertificateA(CertSelectStructA* request) {
    if (request == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::lock_guard lock(g_lock);
    Note(*request);
    if (request->dwSize != sizeof(CertSelectStructA) || request->cCertContext == 0 ||
        request->arrayCertContext == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PCCERT_CONTEXT chosen = nullptr;
    if (g_byName) {
        chosen = FindByName(*request, g_name);
    } else if (!g_encoded.empty()) {
        chosen = ::CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, g_encoded.data(),
                                                static_cast<DWORD>(g_encoded.size()));
    }
    if (chosen == nullptr) return FALSE;
    request->arrayCertContext[0] = chosen;
    return TRUE;
}

SELECTION_DIALOG_API void SelectionDialog_Choose(const char* name) {
    const std::lock_guard lock(g_lock);
    g_byName = name != nullptr;
    g_name = name != nullptr ? name : "";
    g_encoded.clear();
}

SELECTION_DIALOG_API void SelectionDialog_ChooseEncoded(const BYTE* encoded, DWORD size) {
    const std::lock_guard lock(g_lock);
    g_byName = false;
    g_name.clear();
    g_encoded.assign(encoded, encoded + size);
}

SELECTION_DIALOG_API void SelectionDialog_Reset() {
    const std::lock_guard lock(g_lock);
    g_request = {};
    g_byName = false;
    g_name.clear();
    g_encoded.clear();
}

SELECTION_DIALOG_API void SelectionDialog_LastRequest(SelectionDialogRequest* request) {
    const std::lock_guard lock(g_lock);
    if (request != nullptr) *request = g_request;
}
