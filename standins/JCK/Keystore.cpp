/*
 * Lists the current user's certificates that name a private key, each held by an entry of its own;
 * a store that cannot be opened gives an empty list.
 */
#include "Keystore.h"

std::vector<std::unique_ptr<JckKeystoreEntry>> LoadClientCandidates() {
    std::vector<std::unique_ptr<JckKeystoreEntry>> candidates;
    const UniqueCertStore store(::CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, L"MY"));
    if (!store) return candidates;
    PCCERT_CONTEXT certificate = nullptr;
    // The enumeration frees the certificate handed back to it, so an entry needs its own
    // reference.
    while ((certificate = ::CertEnumCertificatesInStore(store.Get(), certificate)) != nullptr) {
        DWORD size = 0;
        if (!::CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
        auto entry = std::make_unique<JckKeystoreEntry>();
        entry->certificate.Reset(::CertDuplicateCertificateContext(certificate));
        candidates.push_back(std::move(entry));
    }
    return candidates;
}
