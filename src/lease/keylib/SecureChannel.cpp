// The secure channel: ECDH P-384 pairs, the peer's point, the AES-256 key derived from the agreed secret with the
// TLS 1.2 function over SHA-384, and framed AES-256-GCM records.
#include <cstring>

#include "lease/keylib/Base64Url.h"
#include "lease/keylib/JwkReader.h"
#include "lease/keylib/KeyLibCore.h"
#include "runtime/ByteReader.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

constexpr std::uint32_t kPointLength = 48;
constexpr ULONG kEcdhKeyBits = 384;
constexpr std::uint32_t kAes256KeyLength = 32;
constexpr std::size_t kPublicBlobLength = sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kPointLength;
constexpr std::uint32_t kSeedLength = 64;
// Both ends of the channel derive with this label; its terminating zero is part of what is hashed.
constexpr char kDerivationLabel[] = "ornvex secure channel v01";
static_assert(sizeof(kDerivationLabel) == 26);
constexpr wchar_t kDerivationHash[] = L"SHA384";
constexpr DWORD kTls12 = 0x0303;

constexpr std::uint8_t kRecordVersion = 1;
constexpr std::uint8_t kNonceMarker = 2;
constexpr std::uint8_t kNonceLength = 12;
constexpr std::uint8_t kTagMarker = 3;
constexpr std::uint8_t kTagLength = 16;
// A record: version, text length (two bytes, low first), the text, then a trailer of the nonce and the tag, each
// behind its marker and length byte.
constexpr std::size_t kRecordTextAt = 3;
constexpr std::size_t kTrailerNonceAt = 2;
constexpr std::size_t kTrailerTagMarkerAt = kTrailerNonceAt + kNonceLength;
constexpr std::size_t kTrailerTagAt = kTrailerTagMarkerAt + 2;
constexpr std::uint64_t kRecordOverhead = 35;
static_assert(kRecordOverhead == kRecordTextAt + kTrailerTagAt + kTagLength);
constexpr std::uint64_t kLargestRecordText = 0xFFFF;
constexpr std::uint32_t kCipherIdAes256 = 3;

BCRYPT_KEY_HANDLE AsKey(const KC_KH* key) { return reinterpret_cast<BCRYPT_KEY_HANDLE>(key->KC_KH_handle); }

// Records are sealed only with a key derived for the channel; an imported key is a CBC key without a tag.
bool IsChannelKey(const KC_KH* key) {
    if (key == nullptr || key->KC_KH_type != KC_AES || key->KC_KH_valid != 1) return false;
    wchar_t mode[64] = {};
    ULONG size = 0;
    if (::BCryptGetProperty(AsKey(key), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode), sizeof(mode) - 2, &size,
                            0) != 0)
        return false;
    return std::wcscmp(mode, BCRYPT_CHAIN_MODE_GCM) == 0;
}

void MakeNonce(const KC_KH* key, std::uint8_t (&nonce)[kNonceLength]) {
    std::memcpy(nonce, key->KC_KH_nonce_fixed, 4);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(key->KC_KH_nonce_counter >> (8 * i));
}

bool SharesKey(kcLayer& layer, const KC_KH* key) {
    kcMutexLock lock(layer.hMutex);
    for (const KC_KH* other : layer.keyHandles)
        if (other != key && other->KC_KH_handle == key->KC_KH_handle) return true;
    return false;
}

KcStatus DestroyKeyTraced(BCRYPT_KEY_HANDLE key) {
    const NTSTATUS status = ::BCryptDestroyKey(key);
    if (status != 0) QCO_TRACE_ERROR("Ornvex: BCryptDeleteKey failed: 0x%08lX", status);
    return static_cast<KcStatus>(status);
}

KcStatus _KCGenerateEcdhKeyPair(KC_KH** privateKey, KC_KH** publicKey) {
    if (privateKey == nullptr || publicKey == nullptr) return KcCode::kInvalidParameter;
    *privateKey = nullptr;
    *publicKey = nullptr;
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hEcdhP384Alg == nullptr) return KcCode::kNotInitialised;
    BCRYPT_KEY_HANDLE key = nullptr;
    NTSTATUS status = ::BCryptGenerateKeyPair(layer->hEcdhP384Alg, &key, kEcdhKeyBits, 0);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: BCryptGenerateKeyPair ECDH failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }
    status = ::BCryptFinalizeKeyPair(key, 0);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: BCryptFinalizeKeyPair failed: 0x%08lX", status);
        ::BCryptDestroyKey(key);
        return static_cast<KcStatus>(status);
    }
    const auto handle = reinterpret_cast<ULONG_PTR>(key);
    KC_KH* publicView = KCNewKeyRecord(KC_ECDH_PUBLIC, handle);
    KC_KH* privateView = publicView != nullptr ? KCNewKeyRecord(KC_ECDH_PRIVATE, handle) : nullptr;
    if (privateView == nullptr) {
        KCForgetKeyRecord(publicView);
        ::BCryptDestroyKey(key);
        return KcCode::kNoMemory;
    }
    *publicKey = publicView;
    *privateKey = privateView;
    return KcCode::kOk;
}

KcStatus _KCExportEcdhPublicKey(KC_KH* key, std::uint8_t* x, std::uint8_t* y, std::uint32_t* size) {
    if (key == nullptr || x == nullptr || y == nullptr || size == nullptr) return KcCode::kInvalidParameter;
    if (g_kcLayer == nullptr) return KcCode::kNotInitialised;
    if (key->KC_KH_type == KC_INVALID) KCTraceErrorText("ASSERT failed kh_ptr->KC_KH_type != KC_INVALID");
    if (key->KC_KH_valid != 1 || (key->KC_KH_type != KC_ECDH_PUBLIC && key->KC_KH_type != KC_ECDH_PRIVATE))
        return KcCode::kInvalidParameter;
    std::uint8_t blob[kPublicBlobLength] = {};
    ULONG written = 0;
    const NTSTATUS status =
        ::BCryptExportKey(AsKey(key), nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof(blob), &written, 0);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: BCryptExportKey failed: 0x%08lX", status);
        *size = 0;
        return static_cast<KcStatus>(status);
    }
    ByteReader reader(blob, written);
    BCRYPT_ECCKEY_BLOB header{};
    if (!reader.Read(header) || header.dwMagic != BCRYPT_ECDH_PUBLIC_P384_MAGIC || header.cbKey != kPointLength ||
        reader.Remaining() < 2 * kPointLength) {
        *size = 0;
        return KcCode::kNotSupported;
    }
    const std::uint32_t given = *size;
    *size = header.cbKey;
    if (given < header.cbKey) return KcCode::kBufferTooSmall;
    std::memcpy(x, blob + sizeof(header), kPointLength);
    std::memcpy(y, blob + sizeof(header) + kPointLength, kPointLength);
    return KcCode::kOk;
}

KcStatus _KCImportEcdhPublicKey(const std::uint8_t* x, const std::uint8_t* y, std::uint32_t length, KC_KH** key) {
    if (length != kPointLength || x == nullptr || y == nullptr || key == nullptr) return KcCode::kInvalidParameter;
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hEcdhP384Alg == nullptr) return KcCode::kNotInitialised;
    std::uint8_t blob[kPublicBlobLength] = {};
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDH_PUBLIC_P384_MAGIC, kPointLength};
    std::memcpy(blob, &header, sizeof(header));
    std::memcpy(blob + sizeof(header), x, kPointLength);
    std::memcpy(blob + sizeof(header) + kPointLength, y, kPointLength);
    BCRYPT_KEY_HANDLE imported = nullptr;
    const NTSTATUS status =
        ::BCryptImportKeyPair(layer->hEcdhP384Alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported, blob, sizeof(blob), 0);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: BCryptImportKeyPair failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }
    KC_KH* record = KCNewKeyRecord(KC_ECDH_PUBLIC, reinterpret_cast<ULONG_PTR>(imported));
    if (record == nullptr) {
        ::BCryptDestroyKey(imported);
        return KcCode::kNoMemory;
    }
    *key = record;
    return KcCode::kOk;
}

KcStatus _KCDeleteEcdhKeyPair(KC_KH* privateKey, KC_KH* publicKey) {
    if (publicKey == nullptr) return KcCode::kInvalidParameter;
    if (g_kcLayer == nullptr) return KcCode::kNotInitialised;
    if (privateKey != nullptr) {
        if (publicKey->KC_KH_type == KC_INVALID)
            KCTraceErrorText("ASSERT failed kh_ptr_public->KC_KH_type != KC_INVALID");
        if (privateKey->KC_KH_type == KC_INVALID) KCTraceErrorText("ASSERT failed kh_ptr->KC_KH_type != KC_INVALID");
        if (publicKey->KC_KH_type != KC_ECDH_PUBLIC || privateKey->KC_KH_type != KC_ECDH_PRIVATE)
            return KcCode::kInvalidParameter;
        // The two records of one pair share their key. Records of two pairs are refused: destroying this key
        // would leave its own public record on a destroyed key, and the other key would go from under its
        // private record.
        if (publicKey->KC_KH_handle != privateKey->KC_KH_handle) return KcCode::kInvalidParameter;
        const KcStatus status = DestroyKeyTraced(AsKey(privateKey));
        KCForgetKeyRecord(privateKey);
        KCForgetKeyRecord(publicKey);
        return status;
    }
    if (publicKey->KC_KH_type != KC_ECDH_PUBLIC) return KcCode::kInvalidParameter;
    // The public record of a generated pair shares its key with the private record, which still needs it. Removed
    // alone, it would leave the private record with no pair to be deleted with: the pair is deleted whole.
    if (SharesKey(*g_kcLayer, publicKey)) return KcCode::kInvalidParameter;
    const KcStatus status = DestroyKeyTraced(AsKey(publicKey));
    KCForgetKeyRecord(publicKey);
    return status;
}

KcStatus _KCDeriveSecureChannelKey(const std::uint8_t* seed, std::uint32_t seedLength, KC_KH* privateKey,
                                   KC_KH* peerPublicKey, KC_KH** key) {
    if (seed == nullptr || privateKey == nullptr || peerPublicKey == nullptr || key == nullptr ||
        seedLength != kSeedLength || privateKey->KC_KH_type != KC_ECDH_PRIVATE ||
        peerPublicKey->KC_KH_type != KC_ECDH_PUBLIC) {
        QCO_TRACE_ERROR("Ornvex: KCDeriveSecureChannelKey: invalid parameter");
        return KcCode::kInvalidParameter;
    }
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hAesGcmAlg == nullptr) return KcCode::kNotInitialised;

    BCRYPT_SECRET_HANDLE secret = nullptr;
    NTSTATUS status = ::BCryptSecretAgreement(AsKey(privateKey), AsKey(peerPublicKey), &secret, 0);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: BCryptSecretAgreement failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }
    char label[sizeof(kDerivationLabel)];
    std::memcpy(label, kDerivationLabel, sizeof(label));
    std::uint8_t seedCopy[kSeedLength];
    std::memcpy(seedCopy, seed, kSeedLength);
    DWORD protocol = kTls12;
    wchar_t hash[sizeof(kDerivationHash) / sizeof(wchar_t)];
    std::memcpy(hash, kDerivationHash, sizeof(hash));
    BCryptBuffer buffers[] = {{sizeof(label), KDF_TLS_PRF_LABEL, label},
                              {sizeof(seedCopy), KDF_TLS_PRF_SEED, seedCopy},
                              {sizeof(protocol), KDF_TLS_PRF_PROTOCOL, &protocol},
                              {sizeof(hash), KDF_HASH_ALGORITHM, hash}};
    BCryptBufferDesc parameters{BCRYPTBUFFER_VERSION, 4, buffers};
    ULONG derivedLength = 0;
    status = ::BCryptDeriveKey(secret, BCRYPT_KDF_TLS_PRF, &parameters, nullptr, 0, &derivedLength, 0);
    WipedBuffer derived;
    if (status == 0) {
        derived.Resize(derivedLength);
        status = ::BCryptDeriveKey(secret, BCRYPT_KDF_TLS_PRF, &parameters, derived.Data(), derivedLength,
                                   &derivedLength, 0);
    }
    ::BCryptDestroySecret(secret);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: BCryptDeriveKey failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }

    // The blob is made before the digest exists, so that nothing can throw while the digest is unwiped.
    WipedBuffer blob(sizeof(BCRYPT_KEY_DATA_BLOB_HEADER) + kAes256KeyLength);
    std::vector<std::uint8_t> digest;
    KcStatus result = KCHashSha256(derived.Data(), derivedLength, digest);
    derived.Clear();
    if (result != KcCode::kOk) return result;
    const BCRYPT_KEY_DATA_BLOB_HEADER header{BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1,
                                             static_cast<ULONG>(digest.size())};
    std::memcpy(blob.Data(), &header, sizeof(header));
    std::memcpy(blob.Data() + sizeof(header), digest.data(), digest.size());
    WipeMemory(digest.data(), digest.size());
    BCRYPT_KEY_HANDLE aes = nullptr;
    status = ::BCryptImportKey(layer->hAesGcmAlg, nullptr, BCRYPT_KEY_DATA_BLOB, &aes, nullptr, 0, blob.Data(),
                               static_cast<ULONG>(blob.Size()), 0);
    blob.Clear();
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: BCryptImportKey failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }

    KC_KH* record = KCNewKeyRecord(KC_AES, reinterpret_cast<ULONG_PTR>(aes));
    if (record == nullptr) {
        ::BCryptDestroyKey(aes);
        return KcCode::kNoMemory;
    }
    result = KCGenerateRandomData(record->KC_KH_nonce_fixed, sizeof(record->KC_KH_nonce_fixed));
    record->KC_KH_nonce_fixed[0] &= 0x0F;
    record->KC_KH_nonce_counter = 0;
    *key = record;
    return result;
}

KcStatus _KCImportAesKey(const char* text, std::uint64_t length, KC_KH** key) {
    if (text == nullptr || key == nullptr) return KcCode::kInvalidParameter;
    const JwkReader document(text, static_cast<std::size_t>(length));
    (void)document.String("alg");
    const std::string_view k = document.String("k");
    (void)document.String("kid");
    WipedBuffer material;
    Base64UrlDecode(k, material);
    BCRYPT_KEY_HANDLE aes = nullptr;
    const KcStatus status = KCCreateAes256CbcKey(&aes, material.Data(), static_cast<std::uint32_t>(material.Size()));
    material.Clear();
    if (status != KcCode::kOk) return status;
    KC_KH* record = KCNewKeyRecord(KC_AES, reinterpret_cast<ULONG_PTR>(aes));
    if (record == nullptr) {
        ::BCryptDestroyKey(aes);
        return KcCode::kNoMemory;
    }
    *key = record;
    return KcCode::kOk;
}

KcStatus _KCDeleteAesKey(KC_KH* key) {
    if (key == nullptr) return KcCode::kInvalidParameter;
    if (key->KC_KH_type == KC_INVALID) KCTraceErrorText("ASSERT failed kh_ptr->KC_KH_type != KC_INVALID");
    if (key->KC_KH_type != KC_AES) return KcCode::kInvalidParameter;
    const KcStatus status = DestroyKeyTraced(AsKey(key));
    KCForgetKeyRecord(key);
    return status;
}

}  // namespace

KcStatus KCGetAesKeyInfo(KC_KH* key, std::uint32_t* cipherId, std::uint32_t* keyLength) {
    if (cipherId == nullptr || keyLength == nullptr) return KcCode::kInvalidParameter;
    *cipherId = 0;
    *keyLength = 0;
    if (key == nullptr || key->KC_KH_type != KC_AES) return KcCode::kInvalidParameter;
    *cipherId = kCipherIdAes256;
    *keyLength = kAes256KeyLength;
    return KcCode::kOk;
}

KcStatus KCEncryptRecord(KC_KH* key, const std::uint8_t* plaintext, std::uint64_t length, std::uint8_t* buffer,
                         std::uint64_t* size) {
    if (key == nullptr || key->KC_KH_type != KC_AES || plaintext == nullptr || length == 0 || size == nullptr)
        return KcCode::kInvalidParameter;
    if (!IsChannelKey(key) || length > kLargestRecordText) return KcCode::kInvalidParameter;
    if (buffer == nullptr) {
        *size = length + kRecordOverhead;
        return KcCode::kOk;
    }
    if (*size < length + kRecordOverhead) return KcCode::kBufferTooSmall;

    std::uint8_t nonce[kNonceLength];
    MakeNonce(key, nonce);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = nonce;
    info.cbNonce = kNonceLength;
    info.pbTag = key->KC_KH_tag;
    info.cbTag = kTagLength;
    ULONG written = 0;
    const NTSTATUS status =
        ::BCryptEncrypt(AsKey(key), const_cast<PUCHAR>(plaintext), static_cast<ULONG>(length), &info, nullptr, 0,
                        buffer + kRecordTextAt, static_cast<ULONG>(length), &written, 0);
    ++key->KC_KH_nonce_counter;
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: BCryptEncrypt failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }
    buffer[0] = kRecordVersion;
    buffer[1] = static_cast<std::uint8_t>(written & 0xFF);
    buffer[2] = static_cast<std::uint8_t>(written >> 8);
    std::uint8_t* trailer = buffer + kRecordTextAt + written;
    trailer[0] = kNonceMarker;
    trailer[1] = kNonceLength;
    std::memcpy(trailer + kTrailerNonceAt, nonce, kNonceLength);
    trailer[kTrailerTagMarkerAt] = kTagMarker;
    trailer[kTrailerTagMarkerAt + 1] = kTagLength;
    std::memcpy(trailer + kTrailerTagAt, key->KC_KH_tag, kTagLength);
    *size = written + kRecordOverhead;
    return KcCode::kOk;
}

KcStatus KCDecryptRecord(KC_KH* key, const std::uint8_t* record, std::uint64_t length, std::uint8_t* buffer,
                         std::uint64_t* size) {
    if (key == nullptr || key->KC_KH_type != KC_AES || record == nullptr || length < kRecordOverhead + 1 ||
        size == nullptr || record[0] != kRecordVersion)
        return KcCode::kInvalidParameter;
    if (!IsChannelKey(key)) return KcCode::kInvalidParameter;
    ByteReader reader(record, static_cast<std::size_t>(length));
    std::uint16_t textLength = 0;
    reader.ReadAt(1, textLength);
    if (buffer == nullptr) {
        *size = textLength;
        return KcCode::kOk;
    }
    if (textLength + kRecordOverhead > length) return KcCode::kInvalidParameter;
    if (textLength > *size) {
        QCO_TRACE_ERROR("Ornvex: KCDecryptRecord: buffer too small");
        return KcCode::kBufferTooSmall;
    }
    const std::size_t trailer = kRecordTextAt + std::size_t{textLength};
    const std::uint8_t expected[][2] = {
        {0, kNonceMarker}, {1, kNonceLength}, {kTrailerTagMarkerAt, kTagMarker}, {kTrailerTagMarkerAt + 1, kTagLength}};
    for (const auto& [offset, value] : expected) {
        if (record[trailer + offset] != value) {
            QCO_TRACE_ERROR("Ornvex: KCDecryptRecord: bad framing at %u", static_cast<unsigned>(trailer + offset));
            return KcCode::kInvalidParameter;
        }
    }
    std::uint8_t nonce[kNonceLength];
    std::uint8_t tag[kTagLength];
    std::memcpy(nonce, record + trailer + kTrailerNonceAt, kNonceLength);
    std::memcpy(tag, record + trailer + kTrailerTagAt, kTagLength);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = nonce;
    info.cbNonce = kNonceLength;
    info.pbTag = tag;
    info.cbTag = kTagLength;
    ULONG written = 0;
    const NTSTATUS status = ::BCryptDecrypt(AsKey(key), const_cast<PUCHAR>(record + kRecordTextAt), textLength, &info,
                                            nullptr, 0, buffer, static_cast<ULONG>(*size), &written, 0);
    *size = written;
    return static_cast<KcStatus>(status);
}

KcStatus KCGenerateEcdhKeyPair(KC_KH** privateKey, KC_KH** publicKey) {
    return KCGuard([&] { return _KCGenerateEcdhKeyPair(privateKey, publicKey); });
}
KcStatus KCExportEcdhPublicKey(KC_KH* key, std::uint8_t* x, std::uint8_t* y, std::uint32_t* size) {
    return KCGuard([&] { return _KCExportEcdhPublicKey(key, x, y, size); });
}
KcStatus KCImportEcdhPublicKey(const std::uint8_t* x, const std::uint8_t* y, std::uint32_t length, KC_KH** key) {
    return KCGuard([&] { return _KCImportEcdhPublicKey(x, y, length, key); });
}
KcStatus KCDeleteEcdhKeyPair(KC_KH* privateKey, KC_KH* publicKey) {
    return KCGuard([&] { return _KCDeleteEcdhKeyPair(privateKey, publicKey); });
}
KcStatus KCDeriveSecureChannelKey(const std::uint8_t* seed, std::uint32_t seedLength, KC_KH* privateKey,
                                  KC_KH* peerPublicKey, KC_KH** key) {
    return KCGuard([&] { return _KCDeriveSecureChannelKey(seed, seedLength, privateKey, peerPublicKey, key); });
}
KcStatus KCImportAesKey(const char* text, std::uint64_t length, KC_KH** key) {
    return KCGuard([&] { return _KCImportAesKey(text, length, key); });
}
KcStatus KCDeleteAesKey(KC_KH* key) {
    return KCGuard([&] { return _KCDeleteAesKey(key); });
}

}  // namespace lease
