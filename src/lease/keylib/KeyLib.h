// The key library's flat interface: every key the connection-lease code uses is reached through these entry
// points. Each returns a 32-bit Windows status (0 success) and never lets an exception out; buffers that the
// library allocates are released with KCFreeBuffer. Any thread may call; the container's lock guards only its
// list of key records, so one key record is used by one thread at a time.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lease {

using KcStatus = std::uint32_t;

// Statuses the library answers besides those of the providers, which pass through unchanged.
namespace KcCode {
inline constexpr KcStatus kOk = 0;
inline constexpr KcStatus kUnsuccessful = 0xC0000001;
inline constexpr KcStatus kInvalidParameter = 0xC000000D;
inline constexpr KcStatus kNoMemory = 0xC0000017;
inline constexpr KcStatus kBufferTooSmall = 0xC0000023;
inline constexpr KcStatus kNonContinuable = 0xC0000025;
inline constexpr KcStatus kNameNotFound = 0xC0000034;
inline constexpr KcStatus kNotSupported = 0xC00000BB;
inline constexpr KcStatus kInvalidParameter1 = 0xC00000EF;
inline constexpr KcStatus kInvalidParameter2 = 0xC00000F0;
inline constexpr KcStatus kInvalidParameter3 = 0xC00000F1;
inline constexpr KcStatus kInvalidParameter4 = 0xC00000F2;
inline constexpr KcStatus kInvalidParameter5 = 0xC00000F3;
inline constexpr KcStatus kAlreadyExists = 0xC000010E;
inline constexpr KcStatus kNotInitialised = 0xC0000145;
inline constexpr KcStatus kBadSignature = 0x80090006;  // NTE_BAD_SIGNATURE
}  // namespace KcCode

enum KcKeyType : std::uint32_t {
    KC_INVALID = 0,
    KC_RSA_PUBLIC = 1,
    KC_RSA_PRIVATE = 2,
    KC_ECDH_PUBLIC = 3,
    KC_ECDH_PRIVATE = 4,
    KC_AES = 5,
};

// One key as the library hands it out. The handle is an NCrypt key for the RSA types and a BCrypt key for the
// others; the nonce and tag serve derived secure-channel keys only.
struct KC_KH {
    std::uint32_t KC_KH_type;
    ULONG_PTR KC_KH_handle;
    std::uint32_t KC_KH_valid;
    std::uint8_t KC_KH_nonce_fixed[4];
    std::uint64_t KC_KH_nonce_counter;
    std::uint8_t KC_KH_tag[16];
};
static_assert(sizeof(KC_KH) == 48);

class kcLayer;

// Container lifetime.
KcStatus KCInitialize(kcLayer** container);
KcStatus KCRelease(kcLayer* container);
KcStatus KCCloseKeyHandle(KC_KH* key);

// Owns a key handle that the library handed out, and closes it on every way out.
struct KcKeyCloser {
    void operator()(KC_KH* key) const noexcept { KCCloseKeyHandle(key); }
};
using UniqueKcKey = std::unique_ptr<KC_KH, KcKeyCloser>;

// Buffers, random bytes, hashing.
KcStatus KCFreeBuffer(void* buffer);
KcStatus KCGenerateRandomData(std::uint8_t* buffer, std::uint32_t length);
KcStatus KCSha256HexString(const std::uint8_t* data, std::uint64_t length, char** text, std::uint64_t* textLength);
KcStatus KCGetConnectionLeaseKeys(const char* text, std::uint64_t length, char** keyText, std::uint64_t* keyTextLength);

// Texts kept in the container.
KcStatus KCSetConfigText(kcLayer* container, const char* text, std::uint64_t length);
KcStatus KCSetAuxText(kcLayer* container, const char* text, std::uint64_t length);
KcStatus KCSetEndpointKeyDocument(kcLayer* container, const char* text, std::uint64_t length, std::uint32_t flag);

// The endpoint key pair and its statements.
KcStatus KCCreateEndpointKeyPair(KC_KH** privateKey, KC_KH** publicKey);
KcStatus KCGetEndpointPublicKeyHandle(KC_KH** key);
KcStatus KCGetEndpointPrivateKeyHandle(KC_KH** key);
KcStatus KCDeleteEndpointKeyPair();
KcStatus KCDeleteEndpointKeyPairByHandle(KC_KH* privateKey);
KcStatus KCGetEndpointPublicKeyJwk(KC_KH* publicKey, char* buffer, std::uint32_t* size);
KcStatus KCGetEndpointKeyId(kcLayer* container, char* buffer, std::uint32_t* size);
KcStatus KCCreateEndpointStatement(KC_KH* privateKey, const std::uint8_t* data, std::uint64_t length, char* buffer,
                                   std::uint64_t* size);

// Secure channel: ECDH P-384 keys, the derived AES-256-GCM key and its records.
KcStatus KCGenerateEcdhKeyPair(KC_KH** privateKey, KC_KH** publicKey);
KcStatus KCExportEcdhPublicKey(KC_KH* key, std::uint8_t* x, std::uint8_t* y, std::uint32_t* size);
KcStatus KCImportEcdhPublicKey(const std::uint8_t* x, const std::uint8_t* y, std::uint32_t length, KC_KH** key);
// A generated pair goes whole, with both records; a public record alone (null private) only when it shares its key
// with no private record, as an imported one does; else 0xC000000D and nothing is removed.
KcStatus KCDeleteEcdhKeyPair(KC_KH* privateKey, KC_KH* publicKey);
KcStatus KCDeriveSecureChannelKey(const std::uint8_t* seed, std::uint32_t seedLength, KC_KH* privateKey,
                                  KC_KH* peerPublicKey, KC_KH** key);
KcStatus KCImportAesKey(const char* text, std::uint64_t length, KC_KH** key);
KcStatus KCDeleteAesKey(KC_KH* key);
KcStatus KCGetAesKeyInfo(KC_KH* key, std::uint32_t* cipherId, std::uint32_t* keyLength);
KcStatus KCEncryptRecord(KC_KH* key, const std::uint8_t* plaintext, std::uint64_t length, std::uint8_t* buffer,
                         std::uint64_t* size);
KcStatus KCDecryptRecord(KC_KH* key, const std::uint8_t* record, std::uint64_t length, std::uint8_t* buffer,
                         std::uint64_t* size);

// Keys from JSON web keys.
KcStatus KCImportRsaPrivateKey(const char* text, std::size_t length, KC_KH** key);
KcStatus KCImportRsaPublicKey(const char* text, std::size_t length, KC_KH** key);

// Leases and their wrapped keys.
KcStatus KCDecryptPayload(const char* keyText, std::uint64_t keyLength, const char* payload,
                          std::uint64_t payloadLength, std::uint8_t** plaintext, std::uint64_t* plaintextLength);
KcStatus KCPrivateKeyDecryptBlob(kcLayer* container, const char* wrapped, std::uint64_t length,
                                 std::uint8_t** plaintext, std::uint64_t* plaintextLength, std::uint32_t flag);
KcStatus KCPrivateKeyDecryptCL(KC_KH* privateKey, const char* lease, std::uint64_t length, char** result,
                               std::uint64_t* resultLength);
KcStatus KCPrivateKeyDecryptSymKey(KC_KH* privateKey, const char* entry, std::uint64_t length, std::uint8_t** plaintext,
                                   std::uint64_t* plaintextLength);
KcStatus KCPublicKeyEncryptSymKey(KC_KH* publicKey, const std::uint8_t* keyText, std::uint64_t length, char** entry,
                                  std::uint64_t* entryLength, const char* entity, const char* kid);

// Signatures.
KcStatus KCVerifySignedJson(KC_KH* publicKey, const char* text, std::size_t length, std::uint32_t flag);
KcStatus KCVerifySessionResult(KC_KH* publicKey, const char* text, std::size_t length);
KcStatus KCVerifyDetachedSignature(KC_KH* publicKey, const std::uint8_t* data, std::size_t length,
                                   const char* signature, std::size_t signatureLength);

// Public key blobs for byte-wise comparison, and a signature check with a certificate's key.
KcStatus KCRsaPublicBlobFromJwk(const char* text, std::size_t length, std::uint8_t** blob, std::size_t* blobLength);
KcStatus KCRsaPublicBlobFromCert(const char* text, std::uint32_t length, std::uint8_t** blob,
                                 std::uint32_t* blobLength);
KcStatus KCVerifyWithCertificate(const char* certificate, const std::uint8_t* data, std::size_t length,
                                 const std::uint8_t* signature, std::uint32_t signatureLength);

}  // namespace lease
