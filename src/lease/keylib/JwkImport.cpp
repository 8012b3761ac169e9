// RSA keys from JSON web keys, laid out as the platform's RSA blobs and imported into the key storage provider.
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "lease/keylib/Base64Url.h"
#include "lease/keylib/JwkReader.h"
#include "lease/keylib/KeyLibCore.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

constexpr ULONG kPrivateBlobBitLength = 2048;  // the endpoint key's length, whatever the modulus says

void Append(std::vector<std::uint8_t>& blob, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    blob.insert(blob.end(), bytes, bytes + size);
}

struct PrivateNumbers {
    std::vector<std::uint8_t> n, e;
    WipedBuffer d, p, q, dp, dq, qi;
};

// Parses and lays out the private key; throws for anything missing, of the wrong type or undecodable.
WipedBuffer PrivateBlob(const char* text, std::size_t length, bool readKid) {
    const JwkReader document(text, length);
    if (readKid) (void)document.String("kid");
    const char* names[] = {"n", "e", "d", "p", "q", "dp", "dq", "qi"};
    std::string_view values[8];
    for (std::size_t i = 0; i < 8; ++i) values[i] = document.String(names[i]);
    PrivateNumbers numbers;
    Base64UrlDecode(values[0], numbers.n);
    Base64UrlDecode(values[1], numbers.e);
    WipedBuffer* secrets[] = {&numbers.d, &numbers.p, &numbers.q, &numbers.dp, &numbers.dq, &numbers.qi};
    for (std::size_t i = 0; i < 6; ++i) Base64UrlDecode(values[2 + i], *secrets[i]);

    // A number longer than its part cannot be laid out; a shorter CRT number is padded on the left.
    if (numbers.dp.Size() > numbers.p.Size() || numbers.dq.Size() > numbers.q.Size() ||
        numbers.qi.Size() > numbers.p.Size() || numbers.d.Size() > numbers.n.size()) {
        throw std::runtime_error("RSA key number longer than its blob part");
    }
    const BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAFULLPRIVATE_MAGIC,          kPrivateBlobBitLength,
                                    static_cast<ULONG>(numbers.e.size()), static_cast<ULONG>(numbers.n.size()),
                                    static_cast<ULONG>(numbers.p.Size()), static_cast<ULONG>(numbers.q.Size())};
    // The blob is made whole, zero-filled, before the first private part goes in: nothing is copied into a buffer
    // that a later step could drop unwiped.
    WipedBuffer blob(sizeof(header) + numbers.e.size() + 2 * numbers.n.size() + 3 * numbers.p.Size() +
                     2 * numbers.q.Size());
    std::uint8_t* cursor = blob.Data();
    const auto put = [&cursor](const void* data, std::size_t size, std::size_t width) {
        cursor += width - size;
        if (size != 0) std::memcpy(cursor, data, size);
        cursor += size;
    };
    put(&header, sizeof(header), sizeof(header));
    put(numbers.e.data(), numbers.e.size(), numbers.e.size());
    put(numbers.n.data(), numbers.n.size(), numbers.n.size());
    put(numbers.p.Data(), numbers.p.Size(), numbers.p.Size());
    put(numbers.q.Data(), numbers.q.Size(), numbers.q.Size());
    put(numbers.dp.Data(), numbers.dp.Size(), numbers.p.Size());
    put(numbers.dq.Data(), numbers.dq.Size(), numbers.q.Size());
    put(numbers.qi.Data(), numbers.qi.Size(), numbers.p.Size());
    put(numbers.d.Data(), numbers.d.Size(), numbers.n.size());
    return blob;
}

SECURITY_STATUS ImportBlob(const wchar_t* type, const std::uint8_t* blob, std::size_t size, NCRYPT_KEY_HANDLE* key) {
    return ::NCryptImportKey(g_kcLayer->hStorageProvider, 0, type, nullptr, key, const_cast<PBYTE>(blob),
                             static_cast<DWORD>(size), 0);
}

KcStatus RegisterRecord(std::uint32_t type, NCRYPT_KEY_HANDLE handle, KC_KH** key) {
    KC_KH* record = KCNewKeyRecord(type, handle);
    if (record == nullptr) {
        ::NCryptFreeObject(handle);
        return KcCode::kNoMemory;
    }
    *key = record;
    return KcCode::kOk;
}

void DecodeWithCodec(const std::string& text, std::vector<std::uint8_t>& bytes, KcStatus& status) {
    std::size_t size = 0;
    status = OrnvGetDecodedBase64UrlSize(text.data(), text.size(), &size);
    if (status != KcCode::kOk) throw std::runtime_error("OrnvGetDecodedBase64UrlSize failed");
    bytes.assign(size, 0);
    status = OrnvDecodeBase64Url(text.data(), text.size(), bytes.empty() ? nullptr : bytes.data(), &size);
    if (status != KcCode::kOk) throw std::runtime_error("OrnvDecodeBase64Url failed");
}

}  // namespace

KcStatus _KCImportRsaPrivateKeyRaw(const char* text, std::size_t length, NCRYPT_KEY_HANDLE* key) {
    if (key == nullptr) return KcCode::kInvalidParameter3;
    *key = 0;
    if (g_kcLayer == nullptr) return KcCode::kNotInitialised;
    try {
        if (text == nullptr) throw std::invalid_argument("no key text");
        const WipedBuffer blob = PrivateBlob(text, length, true);
        NCRYPT_KEY_HANDLE handle = 0;
        if (ImportBlob(BCRYPT_RSAFULLPRIVATE_BLOB, blob.Data(), blob.Size(), &handle) == ERROR_SUCCESS) *key = handle;
    } catch (const std::exception& error) {
        KCTraceException(error);
        *key = 0;
    }
    return KcCode::kOk;
}

KcStatus _KCImportRsaPrivateKey(const char* text, std::size_t length, KC_KH** key) {
    if (key == nullptr) return KcCode::kInvalidParameter3;
    if (g_kcLayer == nullptr) return KcCode::kNotInitialised;
    NCRYPT_KEY_HANDLE handle = 0;
    try {
        if (text == nullptr) throw std::invalid_argument("no key text");
        const WipedBuffer blob = PrivateBlob(text, length, true);
        const SECURITY_STATUS status = ImportBlob(BCRYPT_RSAFULLPRIVATE_BLOB, blob.Data(), blob.Size(), &handle);
        if (status != ERROR_SUCCESS) return static_cast<KcStatus>(status);
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kNonContinuable;
    }
    return RegisterRecord(KC_RSA_PRIVATE, handle, key);
}

KcStatus _KCImportRsaPrivateKeyUnguarded(const char* text, std::size_t length, KC_KH** key) {
    if (key == nullptr) return KcCode::kInvalidParameter3;
    if (g_kcLayer == nullptr) return KcCode::kNotInitialised;
    if (text == nullptr) throw std::invalid_argument("no key text");
    const WipedBuffer blob = PrivateBlob(text, length, false);
    NCRYPT_KEY_HANDLE handle = 0;
    const SECURITY_STATUS status = ImportBlob(BCRYPT_RSAFULLPRIVATE_BLOB, blob.Data(), blob.Size(), &handle);
    if (status < 0) {
        *key = nullptr;
        return static_cast<KcStatus>(status);
    }
    const KcStatus registered = RegisterRecord(KC_RSA_PRIVATE, handle, key);
    if (registered != KcCode::kOk) *key = nullptr;
    return registered != KcCode::kOk ? registered : static_cast<KcStatus>(status);
}

KcStatus _KCImportRsaPublicKey(const char* text, std::size_t length, KC_KH** key) {
    if (key == nullptr) return KcCode::kInvalidParameter3;
    if (g_kcLayer == nullptr) return KcCode::kNotInitialised;
    std::string n, e;
    try {
        if (text == nullptr) throw std::invalid_argument("no key text");
        const OrderedJson document = OrderedJson::parse(std::string(text, length));
        const OrderedJson& member = document.at("key");
        n = member.at("n").get<std::string>();
        e = member.at("e").get<std::string>();
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kInvalidParameter1;
    }
    std::vector<std::uint8_t> blob;
    KcStatus status = KcCode::kOk;
    try {
        std::vector<std::uint8_t> modulus, exponent;
        std::size_t size = 0;
        status = OrnvGetDecodedBase64UrlSize(e.data(), e.size(), &size);
        if (status != KcCode::kOk) throw std::runtime_error("OrnvGetDecodedBase64UrlSize failed");
        status = OrnvGetDecodedBase64UrlSize(n.data(), n.size(), &size);
        if (status != KcCode::kOk) throw std::runtime_error("OrnvGetDecodedBase64UrlSize failed");
        DecodeWithCodec(n, modulus, status);
        DecodeWithCodec(e, exponent, status);
        BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPUBLIC_MAGIC,
                                  static_cast<ULONG>(8 * modulus.size()),
                                  static_cast<ULONG>(exponent.size()),
                                  static_cast<ULONG>(modulus.size()),
                                  0,
                                  0};
        Append(blob, &header, sizeof(header));
        Append(blob, exponent.data(), exponent.size());
        Append(blob, modulus.data(), modulus.size());
    } catch (const std::bad_alloc& error) {
        KCTraceException(error);
        return KcCode::kNonContinuable;
    } catch (const std::exception& error) {
        KCTraceException(error);
        return status != KcCode::kOk ? status : KcCode::kNonContinuable;
    }
    NCRYPT_KEY_HANDLE handle = 0;
    const SECURITY_STATUS imported = ImportBlob(BCRYPT_RSAPUBLIC_BLOB, blob.data(), blob.size(), &handle);
    if (imported != ERROR_SUCCESS) return static_cast<KcStatus>(imported);
    return RegisterRecord(KC_RSA_PUBLIC, handle, key);
}

KcStatus KCImportRsaPrivateKey(const char* text, std::size_t length, KC_KH** key) {
    return KCGuard([&] { return _KCImportRsaPrivateKey(text, length, key); });
}

KcStatus KCImportRsaPublicKey(const char* text, std::size_t length, KC_KH** key) {
    return KCGuard([&] { return _KCImportRsaPublicKey(text, length, key); });
}

}  // namespace lease
