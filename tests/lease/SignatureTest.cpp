/*
 * Checks RSA signatures over JSON documents, a published RS256 example and the reading of public
 * keys from JSON web keys and certificates. Verify imports a key, picks the library call for the
 * kind of document and closes the key again; the tests feed it the texts of TestDocuments.h, some
 * of them changed. Certificate parsing goes through a hook steered by two global flags, which have
 * to be cleared again before the next ordinary certificate is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "support/FailingAllocations.h"
#include "KeyLibFixture.h"
#include "TestDocuments.h"
#include "TestKeys.h"

#include <wincrypt.h>

// The platform's certificate parser, which a test can make fail the way some failures come: without a reason in the
// thread's last error (the program links with -Wl,--wrap=__imp_CertCreateCertificateContext). It can also start
// failing the thread's allocations once the certificate is read, so that the first one refused is the digest's.
namespace {
bool g_certificateRefusedSilently = false;
bool g_failAllocationsAfterCertificate = false;
// An optional, because the failures start inside the hook and have to last after it returns, until
// the test calls reset().
std::optional<FailingAllocations> g_failing;
}  // namespace
extern "C" {
// With --wrap the linker sends references to the import symbol to the __wrap_ name and resolves
// the __real_ name to the original. Both are pointers to a function, not functions, since an
// __imp_ symbol holds an address.
extern PCCERT_CONTEXT(WINAPI* __real___imp_CertCreateCertificateContext)(DWORD, const BYTE*, DWORD);
static PCCERT_CONTEXT WINAPI CreateCertificateOrRefuseSilently(DWORD encoding, const BYTE* der, DWORD size) {
    // The real parser runs first, so its own allocations are not refused. This flag wins over the
    // silent refusal.
    if (g_failAllocationsAfterCertificate) {
        PCCERT_CONTEXT context = __real___imp_CertCreateCertificateContext(encoding, der, size);
        g_failing.emplace();
        return context;
    }
    if (!g_certificateRefusedSilently) return __real___imp_CertCreateCertificateContext(encoding, der, size);
    ::SetLastError(ERROR_SUCCESS);
    // With the last error at ERROR_SUCCESS, a caller that passed it on as its status would report
    // 0 for a null certificate.
    return nullptr;
}
PCCERT_CONTEXT(WINAPI* __wrap___imp_CertCreateCertificateContext)
(DWORD, const BYTE*, DWORD) = CreateCertificateOrRefuseSilently;
}

namespace lease_test {
namespace {

using namespace lease;

class Signatures : public KeyLib {
protected:
    // kind 3 is a session result; 1 and 2 both go to KCVerifySignedJson, whose last argument is
    // true for a lease (1) and false for a key document (2). The status is kept in a local so that
    // the key can be closed before returning.
    KcStatus Verify(const std::string& signerJwk, const std::string& document, std::uint32_t kind) {
        KC_KH* key = ImportPublic(signerJwk);
        const KcStatus status = kind == 3 ? KCVerifySessionResult(key, document.data(), document.size())
                                          : KCVerifySignedJson(key, document.data(), document.size(), kind == 1);
        KCCloseKeyHandle(key);
        return status;
    }
};

TEST_F(Signatures, KeyDocumentsAndTheirForgeries) {
    EXPECT_EQ(Verify(kRootKey, kKeySignedByRoot, 2), 0u);
    // Here the first signature does not fit kRootKey but previousSignature does, so verification
    // has to go on to the second.
    EXPECT_EQ(Verify(kRootKey, kKeySignedByPreviousRoot, 2), 0u);
    // Whitespace does not matter; member order does.
    const std::string spaced = OrderedJson::parse(std::string(kKeySignedByRoot)).dump(2);
    EXPECT_EQ(Verify(kRootKey, spaced, 2), 0u);
    OrderedJson swapped = OrderedJson::parse(std::string(kKeySignedByRoot));
    // The copy is needed because key is emptied on the next line. OrderedJson keeps insertion
    // order, so kty, first in the document, comes back last: the same members, but other bytes to
    // hash.
    const OrderedJson key = swapped["key"];
    swapped["key"] = OrderedJson::object();
    for (auto it = key.items().begin(); it != key.items().end(); ++it)
        if (it.key() != "kty") swapped["key"][it.key()] = it.value();
    swapped["key"]["kty"] = "RSA";
    EXPECT_NE(Verify(kRootKey, swapped.dump(), 2), 0u);

    EXPECT_NE(Verify(kRootKey, kKeyChangedAfterSigning, 2), 0u);
    EXPECT_EQ(Verify(kRootKey, kKeySignedByOther, 2), KcCode::kBadSignature);  // no second signature
    EXPECT_EQ(Verify(kOtherKey, kKeySignedByRoot, 2), 0u);  // the other key made its previous signature
    // A signature without a value is a malformed document, reported against the second argument
    // and not as kBadSignature.
    EXPECT_EQ(Verify(kRootKey, R"({"key":{},"signature":{"kid":"x"}})", 2), KcCode::kInvalidParameter2);
    EXPECT_EQ(Verify(kRootKey, "not json", 2), KcCode::kInvalidParameter2);
}

TEST_F(Signatures, LeaseDocumentsAndSessionResults) {
    EXPECT_EQ(Verify(kRootKey, kLeaseSigned, 1), 0u);
    EXPECT_EQ(Verify(kOtherKey, kLeaseSigned, 1), KcCode::kBadSignature);
    EXPECT_EQ(Verify(kOtherKey, kSessionResult, 3), 0u);
    EXPECT_NE(Verify(kRootKey, kSessionResult, 3), 0u);
    OrderedJson edited = OrderedJson::parse(std::string(kSessionResult));
    edited["validateSessionResult"]["status"] = "expired";
    EXPECT_NE(Verify(kOtherKey, edited.dump(), 3), 0u);
}

TEST_F(Signatures, PublicKeyBlobFromAJsonWebKey) {
    const std::string document = R"({"key":)" + std::string(kRootKey) + "}";
    std::uint8_t* blob = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(KCRsaPublicBlobFromJwk(document.data(), document.size(), &blob, &length), 0u);
    // A 24-byte BCRYPT_RSAKEY_BLOB header, a 3-byte exponent and the 256-byte modulus of a
    // 2048-bit key make 283 bytes.
    EXPECT_EQ(length, 24u + 3u + 256u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), 4), "RSA1");
    KCFreeBuffer(blob);
    // n and e are both present, so the refusal comes from kty.
    const std::string notRsa = R"({"key":{"kty":"EC","n":"AQAB","e":"AQAB"}})";
    EXPECT_EQ(KCRsaPublicBlobFromJwk(notRsa.data(), notRsa.size(), &blob, &length), KcCode::kUnsuccessful);
}

// RFC 7515, appendix A.2: the RS256 example's key, signing input and signature.
TEST_F(Signatures, Rfc7515Rs256Example) {
    const std::string key =
        R"({"key":{"kty":"RSA","e":"AQAB","n":"ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-)"
        R"(Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS-pCgNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-)"
        R"(bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-UTo7WTBEMa2R2CapHg665xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5)"
        R"(IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRWyuXpoQ"}})";
    // The signing input is the encoded header and payload joined by a dot. It is hashed as these
    // ASCII bytes, without decoding.
    const std::string input =
        "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0"
        "cnVlfQ";
    const std::string signature =
        R"({"alg":"RS256","value":"cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_)"
        R"(lF5YKt_O8W2Fp5jujGbds9uJdbF9CUAr7t1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQ)"
        R"(BMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6_dO--xi12jzDwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUi)"
        R"(pUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp0igcN_IoypGlUPQGe77Rw"})";
    KC_KH* verifier = nullptr;
    ASSERT_EQ(KCImportRsaPublicKey(key.data(), key.size(), &verifier), 0u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    EXPECT_EQ(KCVerifyDetachedSignature(verifier, bytes, input.size(), signature.data(), signature.size()), 0u);
    EXPECT_EQ(KCVerifyDetachedSignature(verifier, bytes, input.size() - 1, signature.data(), signature.size()),
              KcCode::kBadSignature);
    // The status tells which argument is wrong, counted from one: the signature text is the
    // fourth, its length the fifth.
    EXPECT_EQ(KCVerifyDetachedSignature(verifier, bytes, input.size(), "{}", 2), KcCode::kInvalidParameter4);
    EXPECT_EQ(KCVerifyDetachedSignature(verifier, bytes, input.size(), signature.data(), 0),
              KcCode::kInvalidParameter5);
}

TEST_F(Signatures, CertificateKeysMatchTheirJsonWebKey) {
    const std::string certificate = OrderedJson::parse(std::string(kAuthInfoMatching)).at("QvdCaCert");
    std::uint8_t* fromCert = nullptr;
    std::uint32_t certLength = 0;
    ASSERT_EQ(KCRsaPublicBlobFromCert(certificate.data(), static_cast<std::uint32_t>(certificate.size()), &fromCert,
                                      &certLength),
              0u);
    const std::string document = R"({"key":)" + std::string(kOtherKey) + "}";
    std::uint8_t* fromJwk = nullptr;
    std::size_t jwkLength = 0;
    ASSERT_EQ(KCRsaPublicBlobFromJwk(document.data(), document.size(), &fromJwk, &jwkLength), 0u);
    // An ASSERT, because memcmp below reads jwkLength bytes from both buffers.
    ASSERT_EQ(certLength, jwkLength);
    EXPECT_EQ(std::memcmp(fromCert, fromJwk, jwkLength), 0);
    KCFreeBuffer(fromCert);
    KCFreeBuffer(fromJwk);

    // A refusal that leaves no reason is still a failure, with no blob.
    g_certificateRefusedSilently = true;
    // The old pointer was freed above; set to null, it shows whether the failed call wrote a blob.
    // The check that follows is an EXPECT, which does not leave the test, so the flag is cleared
    // either way.
    fromCert = nullptr;
    EXPECT_NE(KCRsaPublicBlobFromCert(certificate.data(), static_cast<std::uint32_t>(certificate.size()), &fromCert,
                                      &certLength),
              0u);
    g_certificateRefusedSilently = false;
    EXPECT_EQ(fromCert, nullptr);

    // Only plain base64 is read when verifying with the certificate's key.
    const std::uint8_t data[] = {1, 2, 3};
    const std::uint8_t signature[256] = {};
    EXPECT_EQ(KCVerifyWithCertificate(certificate.c_str(), data, 3, signature, 256), KcCode::kUnsuccessful);
    // Out of memory is a status too: nothing leaves the operation as an exception.
    const std::string plain =
        certificate.substr(certificate.find('\n') + 1, certificate.rfind("-----END") - certificate.find('\n') - 1);
    // plain lacks the BEGIN and END lines but keeps the line breaks between. It gets past the step
    // that stopped the PEM form, so the status differs.
    EXPECT_NE(KCVerifyWithCertificate(plain.c_str(), data, 3, signature, 256), KcCode::kUnsuccessful);
    {
        const FailingAllocations outOfMemory;
        EXPECT_EQ(KCVerifyWithCertificate(plain.c_str(), data, 3, signature, 256), KcCode::kUnsuccessful);
    }
    // A refused digest buffer is the operation's no-memory status, not a verification that went wrong.
    g_failAllocationsAfterCertificate = true;
    // The status and the count go into locals before the checks, and Refused() is read before
    // reset() destroys the object. A count of one means the operation gave up at the first
    // refusal.
    const KcStatus noDigest = KCVerifyWithCertificate(plain.c_str(), data, 3, signature, 256);
    const bool refused = g_failing.has_value() && g_failing->Refused() == 1;
    g_failing.reset();
    g_failAllocationsAfterCertificate = false;
    EXPECT_TRUE(refused);
    EXPECT_EQ(noDigest, KcCode::kNoMemory);
    // The text that gave kUnsuccessful above now gives kNotInitialised, so the layer is checked
    // before the certificate is read.
    EXPECT_EQ(KCRelease(layer), 0u);
    layer = nullptr;
    EXPECT_EQ(KCVerifyWithCertificate(certificate.c_str(), data, 3, signature, 256), KcCode::kNotInitialised);
}

}  // namespace
}  // namespace lease_test
