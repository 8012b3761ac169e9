// Signature checks of lease data: signed JSON documents with their fall-back signature, detached signatures over
// raw bytes, and RSA public key blobs from a JSON web key or a certificate, for byte-wise comparison.
#include "lease/keylib/KeyLibCore.h"

#include <wincrypt.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "lease/keylib/Base64Url.h"
#include "lease/keylib/KeyLibCore.h"
#include "lease/keylib/WipedJsonText.h"
#include "runtime/Trace.h"
#include "runtime/services/VlmLog.h"

namespace lease {
namespace {

SECURITY_STATUS VerifyDigest(NCRYPT_KEY_HANDLE key, std::vector<std::uint8_t>& digest,
                             std::vector<std::uint8_t>& signature) {
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    return ::NCryptVerifySignature(key, &padding, digest.data(), static_cast<DWORD>(digest.size()), signature.data(),
                                   static_cast<DWORD>(signature.size()), NCRYPT_PAD_PKCS1_FLAG);
}

// Builds what one attempt verifies: the signature bytes and the serialisation of the signed member.
void ReadAttempt(const char* text, std::size_t length, std::uint32_t kind, std::uint32_t which,
                 std::vector<std::uint8_t>& signature, WipedString& content) {
    // Parsed where it lies: a copy of the text would be freed unwiped.
    const OrderedJson document = OrderedJson::parse(text, text + length);
    Base64UrlDecode(GetSigFromObject(document, kind, which), signature);
    content = _KCGetSignedContent(document, kind);
}

KcStatus _KCVerifySignedJson(KC_KH* key, const char* text, std::size_t length, std::uint32_t kind) {
    if (!KCIsLiveRecord(key)) return KcCode::kInvalidParameter1;
    if (text == nullptr) return KcCode::kInvalidParameter2;
    if (length == 0) return KcCode::kInvalidParameter3;
    std::vector<std::uint8_t> signature, digest;
    WipedString content;
    try {
        ReadAttempt(text, length, kind, 0, signature, content);
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kInvalidParameter2;
    }
    KcStatus status = KCHashSha256(content.Get().data(), content.Size(), digest);
    if (status != KcCode::kOk) return status;
    if (VerifyDigest(key->KC_KH_handle, digest, signature) == ERROR_SUCCESS) return KcCode::kOk;

    try {
        ReadAttempt(text, length, kind, 1, signature, content);
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kBadSignature;
    }
    status = KCHashSha256(content.Get().data(), content.Size(), digest);
    if (status != KcCode::kOk) return status;
    const SECURITY_STATUS second = VerifyDigest(key->KC_KH_handle, digest, signature);
    if (second != ERROR_SUCCESS) QCO_TRACE_ERROR("Ornvex: signed document did not verify: 0x%08lX", second);
    return static_cast<KcStatus>(second);
}

KcStatus _KCVerifyDetachedSignature(KC_KH* key, const std::uint8_t* data, std::size_t length, const char* signature,
                                    std::size_t signatureLength) {
    if (!KCIsLiveRecord(key)) return KcCode::kInvalidParameter1;
    if (data == nullptr) return KcCode::kInvalidParameter2;
    if (length == 0) return KcCode::kInvalidParameter3;
    if (signature == nullptr) return KcCode::kInvalidParameter4;
    if (signatureLength == 0) return KcCode::kInvalidParameter5;
    std::vector<std::uint8_t> bytes, digest;
    try {
        const OrderedJson object = OrderedJson::parse(std::string(signature, signatureLength));
        Base64UrlDecode(object.at("value").get<std::string>(), bytes);
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kInvalidParameter4;
    }
    const KcStatus status = KCHashSha256(data, length, digest);
    if (status != KcCode::kOk) return status;
    return static_cast<KcStatus>(VerifyDigest(key->KC_KH_handle, digest, bytes));
}

// A platform call that failed without leaving a reason must still read as a failure.
DWORD LastErrorOr(DWORD fallback) {
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

// Zeroed bytes, or false when they cannot be had: the certificate operations report that as a status.
bool TryZeroed(std::vector<std::uint8_t>& bytes, std::size_t size) noexcept {
    try {
        bytes.assign(size, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct CertificateContext {
    PCCERT_CONTEXT value = nullptr;
    ~CertificateContext() {
        if (value != nullptr) ::CertFreeCertificateContext(value);
    }
};

struct BcryptKey {
    BCRYPT_KEY_HANDLE value = nullptr;
    ~BcryptKey() {
        if (value != nullptr) ::BCryptDestroyKey(value);
    }
};

}  // namespace

KcStatus KCRsaPublicBlobFromJwk(const char* text, std::size_t length, std::uint8_t** blob, std::size_t* blobLength) {
    if (text == nullptr || blob == nullptr || blobLength == nullptr) return KcCode::kUnsuccessful;
    try {
        const OrderedJson document = OrderedJson::parse(std::string(text, length));
        const OrderedJson& key = document.at("key");
        const auto kty = key.find("kty");
        if (kty == key.end() || !kty->is_string() || kty->get<std::string>() != "RSA") return KcCode::kUnsuccessful;
        std::vector<std::uint8_t> modulus, exponent;
        Base64UrlDecode(key.at("n").get<std::string>(), modulus);
        Base64UrlDecode(key.at("e").get<std::string>(), exponent);
        const std::size_t size = sizeof(BCRYPT_RSAKEY_BLOB) + exponent.size() + modulus.size();
        auto* out = static_cast<std::uint8_t*>(std::malloc(size));
        if (out == nullptr) return KcCode::kUnsuccessful;
        const BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPUBLIC_MAGIC,
                                        static_cast<ULONG>(8 * modulus.size()),
                                        static_cast<ULONG>(exponent.size()),
                                        static_cast<ULONG>(modulus.size()),
                                        0,
                                        0};
        std::memcpy(out, &header, sizeof(header));
        std::memcpy(out + sizeof(header), exponent.data(), exponent.size());
        std::memcpy(out + sizeof(header) + exponent.size(), modulus.data(), modulus.size());
        *blob = out;
        *blobLength = size;
        return KcCode::kOk;
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kUnsuccessful;
    }
}

KcStatus KCRsaPublicBlobFromCert(const char* text, std::uint32_t length, std::uint8_t** blob,
                                 std::uint32_t* blobLength) {
    if (text == nullptr || blob == nullptr || blobLength == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD derSize = 0;
    if (!::CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64_ANY, nullptr, &derSize, nullptr, nullptr))
        return LastErrorOr(ERROR_INVALID_DATA);
    std::vector<BYTE> der;
    if (!TryZeroed(der, derSize)) return ERROR_OUTOFMEMORY;
    if (!::CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64_ANY, der.data(), &derSize, nullptr, nullptr))
        return LastErrorOr(ERROR_INVALID_DATA);
    CertificateContext certificate;
    certificate.value = ::CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), derSize);
    if (certificate.value == nullptr) return LastErrorOr(ERROR_INVALID_DATA);
    BcryptKey key;
    if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &certificate.value->pCertInfo->SubjectPublicKeyInfo, 0,
                                       nullptr, &key.value))
        return LastErrorOr(ERROR_INVALID_DATA);
    ULONG size = 0;
    NTSTATUS status = ::BCryptExportKey(key.value, nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &size, 0);
    if (status != 0) return static_cast<KcStatus>(status);
    auto* out = static_cast<std::uint8_t*>(std::malloc(size));
    if (out == nullptr) return ERROR_OUTOFMEMORY;
    *blob = out;
    status = ::BCryptExportKey(key.value, nullptr, BCRYPT_RSAPUBLIC_BLOB, out, size, &size, 0);
    if (status != 0) {
        std::free(out);
        *blob = nullptr;
        return static_cast<KcStatus>(status);
    }
    *blobLength = size;
    return KcCode::kOk;
}

KcStatus KCVerifyWithCertificate(const char* certificateText, const std::uint8_t* data, std::size_t length,
                                 const std::uint8_t* signature, std::uint32_t signatureLength) {
    if (certificateText == nullptr || data == nullptr || signature == nullptr || length == 0 || signatureLength == 0)
        return KcCode::kInvalidParameter;
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hSha256Alg == nullptr) return KcCode::kNotInitialised;
    DWORD derSize = 0;
    if (!::CryptStringToBinaryA(certificateText, 0, CRYPT_STRING_BASE64, nullptr, &derSize, nullptr, nullptr))
        return KcCode::kUnsuccessful;
    std::vector<BYTE> der;
    if (!TryZeroed(der, derSize)) return KcCode::kUnsuccessful;
    if (!::CryptStringToBinaryA(certificateText, 0, CRYPT_STRING_BASE64, der.data(), &derSize, nullptr, nullptr))
        return KcCode::kUnsuccessful;
    CertificateContext certificate;
    certificate.value = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), derSize);
    der.clear();
    if (certificate.value == nullptr) return KcCode::kUnsuccessful;
    BcryptKey key;
    if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &certificate.value->pCertInfo->SubjectPublicKeyInfo, 0,
                                       nullptr, &key.value)) {
        VlmLog_StdoutPrintf("KCVerifyWithCertificate: CryptImportPublicKeyInfoEx2 failed: 0x%08lX\n", ::GetLastError());
        return KcCode::kUnsuccessful;
    }
    DWORD digestLength = 0;
    ULONG written = 0;
    NTSTATUS status = ::BCryptGetProperty(layer->hSha256Alg, BCRYPT_HASH_LENGTH,
                                          reinterpret_cast<PUCHAR>(&digestLength), sizeof(digestLength), &written, 0);
    if (status != 0) return static_cast<KcStatus>(status);
    BCRYPT_HASH_HANDLE hash = nullptr;
    status = ::BCryptCreateHash(layer->hSha256Alg, &hash, nullptr, 0, nullptr, 0, 0);
    if (status != 0) return static_cast<KcStatus>(status);
    std::vector<std::uint8_t> digest;
    status = ::BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(length), 0);
    if (status == 0) {
        status = TryZeroed(digest, digestLength) ? ::BCryptFinishHash(hash, digest.data(), digestLength, 0)
                                                 : static_cast<NTSTATUS>(KcCode::kNoMemory);
    }
    ::BCryptDestroyHash(hash);
    if (status != 0) return static_cast<KcStatus>(status);
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    return static_cast<KcStatus>(::BCryptVerifySignature(key.value, &padding, digest.data(), digestLength,
                                                         const_cast<PUCHAR>(signature), signatureLength,
                                                         BCRYPT_PAD_PKCS1));
}

KcStatus KCVerifySignedJson(KC_KH* publicKey, const char* text, std::size_t length, std::uint32_t flag) {
    return KCGuard([&] { return _KCVerifySignedJson(publicKey, text, length, flag != 0 ? 1U : 2U); });
}

KcStatus KCVerifySessionResult(KC_KH* publicKey, const char* text, std::size_t length) {
    return KCGuard([&] { return _KCVerifySignedJson(publicKey, text, length, 3U); });
}

KcStatus KCVerifyDetachedSignature(KC_KH* publicKey, const std::uint8_t* data, std::size_t length,
                                   const char* signature, std::size_t signatureLength) {
    return KCGuard([&] { return _KCVerifyDetachedSignature(publicKey, data, length, signature, signatureLength); });
}

}  // namespace lease
