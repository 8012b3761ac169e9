// The checks of signed key documents and of the validate-session result that a connection receives.
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lease/CryptOperation.h"
#include "lease/LeaseMgr.h"
#include "lease/keylib/KeyLib.h"
#include "lease/keylib/WipedJsonText.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

using OrderedJson = nlohmann::ordered_json;

// A locked secret's clear copy for one scope; the caller's blob stays locked and untouched.
class ClearCopy {
public:
    explicit ClearCopy(const LockedBlob& blob) : holder_(blob.handle), view_(holder_), length_(blob.length) {}
    // A copy that is wiped when it goes, as the clear bytes are.
    WipedString Text() const { return WipedString(std::string(reinterpret_cast<const char*>(view_.clear()), length_)); }
    void Relock() { view_.relock(); }

private:
    SecretKeeper::locked_secret holder_;
    SecretKeeper::unlocked_secret view_;
    std::uint32_t length_;
};

std::uint32_t CompareCaKey(const void* context, const SessionSecrets& secrets) {
    ClearCopy caKey(secrets.qvdCaPublicKey);
    ClearCopy authInfo(secrets.qvdAuthInfo);
    const WipedString caText = caKey.Text();
    std::uint32_t status = LeaseMgr_AcceptSignedPublicKey(context, caText.Get().data(), secrets.qvdCaPublicKey.length);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: CA key rejected: 0x%08X", status);
        return status;
    }
    std::uint8_t* fromJwk = nullptr;
    std::size_t fromJwkLength = 0;
    status = KCRsaPublicBlobFromJwk(caText.Get().data(), caText.Get().size(), &fromJwk, &fromJwkLength);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: CA key not convertible: 0x%08X", status);
        return status;
    }
    struct Blobs {
        std::uint8_t* a;
        std::uint8_t* b = nullptr;
        ~Blobs() {
            KCFreeBuffer(a);
            KCFreeBuffer(b);
        }
    } blobs{fromJwk};
    const OrderedJson info = OrderedJson::parse(authInfo.Text().Get());
    if (!info.is_object() || !info.contains("QvdCaCert")) {
        QCO_TRACE_ERROR("Ornvex: no QvdCaCert");
        return kLeaseUnsupported;
    }
    const std::string certificate = info.at("QvdCaCert").get<std::string>();
    std::uint32_t fromCertLength = 0;
    status = KCRsaPublicBlobFromCert(certificate.data(), static_cast<std::uint32_t>(certificate.size()), &blobs.b,
                                     &fromCertLength);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: certificate not convertible: 0x%08X", status);
        return status;
    }
    if (fromCertLength != fromJwkLength || std::memcmp(blobs.a, blobs.b, fromJwkLength) != 0) {
        QCO_TRACE_ERROR("Ornvex: the CA keys differ");
        return kLeaseUnsupported;
    }
    authInfo.Relock();
    caKey.Relock();
    return 0;
}

}  // namespace

std::uint32_t LeaseMgr_AcceptSignedPublicKey(const void* context, const char* document, std::uint32_t length) {
    try {
        LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
        CryptOperation crypt(true);
        if (record == nullptr) {
            QCO_TRACE_ERROR("Ornvex: no connection record");
            return kLeaseUnsupported;
        }
        std::string keyText;
        char* loaded = nullptr;
        std::uint32_t loadedLength = 0;
        if (record->keyFolder != nullptr && document != nullptr)
            LeaseMgr_LoadRootOfTrustKey(&loaded, &loadedLength, record->keyFolder, record->keyFolderLength, document,
                                        length);
        if (loaded != nullptr) {
            keyText.assign(loaded, loadedLength);
            std::free(loaded);
        } else if (record->rootKeyText != nullptr) {
            keyText.assign(record->rootKeyText, record->rootKeyLength);
        }
        const std::string signedText = document != nullptr ? std::string(document, length) : std::string();
        const std::uint32_t status =
            crypt.VerifySignedJson(std::string(signedText.c_str()), std::string(keyText.c_str()), 0);
        if (status != 0) {
            QCO_TRACE_ERROR("Ornvex: signed key rejected: 0x%08X", status);
            return status;
        }
        auto* copy = static_cast<char*>(std::malloc(std::size_t{length} + 1));
        std::free(record->publicKeyText);
        record->publicKeyText = nullptr;
        record->publicKeyLength = 0;
        if (copy == nullptr) {
            QCO_TRACE_ERROR("Ornvex: accepted key not copied");
            return kLeaseUnsupported;
        }
        std::memcpy(copy, document, length);
        copy[length] = '\0';
        record->publicKeyText = copy;
        record->publicKeyLength = length;
        QCO_TRACE_INFO("Ornvex: signed key accepted");
        return 0;
    } catch (const std::exception& error) {
        LeaseMgr_TraceException(error);
        return kLeaseUnsupported;
    }
}

std::uint32_t LeaseMgr_VerifySessionResult(const void* context, const SessionSecrets* secrets) {
    if (secrets == nullptr) throw SecretKeeper::no_secret();
    ClearCopy result(secrets->validateSessionResult);
    std::uint32_t status = 0;
    try {
        const OrderedJson document = OrderedJson::parse(result.Text().Get());
        const auto signing = document.find("signingEntityPublicKey");
        const std::string signingKey = signing != document.end() ? signing->dump() : std::string("null");
        status =
            LeaseMgr_AcceptSignedPublicKey(context, signingKey.data(), static_cast<std::uint32_t>(signingKey.size()));
        if (status != 0) {
            QCO_TRACE_ERROR("Ornvex: signing key rejected: 0x%08X", status);
            return status;
        }
        if (secrets->qvdCaPublicKey.length != 0 && secrets->qvdAuthInfo.length != 0) {
            status = CompareCaKey(context, *secrets);
            if (status != 0) return status;
        }
        CryptOperation crypt(true);
        const WipedString signedText = DumpWiped(document);
        status = crypt.VerifySessionResult(signedText.Get(), signingKey);
        QCO_TRACE_INFO("Ornvex: session result checked: 0x%08X", status);
    } catch (const std::exception& error) {
        LeaseMgr_TraceException(error);
        return kLeaseUnsupported;
    }
    result.Relock();
    return status;
}

}  // namespace lease
