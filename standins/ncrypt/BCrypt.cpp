// The BCrypt calls that Wine leaves lax or missing: key-pair imports are checked (short blobs and points off the
// curve are refused) before they go on to the platform, and ECDH secret agreement with the TLS 1.2 key
// derivation is done here. Every other BCrypt name is forwarded to the platform unchanged by the module definition.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <cwchar>
#include <optional>

#include "Gcrypt.h"
#include "Objects.h"

using standin::Bytes;
using standin::Kind;

namespace {

constexpr NTSTATUS kSuccess = 0;
constexpr NTSTATUS kInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS kNoMemory = static_cast<NTSTATUS>(0xC0000017);
// Two 32-byte randoms, in the order in which the caller has joined them; only the total length is
// checked.
constexpr std::size_t kTlsPrfSeedBytes = 64;    // client random and server random
constexpr ULONG kTlsPrfProtocolTls12 = 0x0303;  // TLS 1.2, the one version whose derivation this stand-in makes

// Looks up a function of the platform's bcrypt.dll by name and returns null if the library or the
// name is missing, so callers must test the result. The type given must match the real signature,
// as the cast checks nothing.
template <typename Function>
Function Platform(const char* name) {
    // One handle for each function type, loaded on first use and kept for the life of the process.
    static HMODULE module = ::LoadLibraryW(L"bcrypt.dll");
    return module != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                             : nullptr;
}

using ImportKeyPairFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                          ULONG, ULONG);
using ExportKeyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);

// ECDH and ECDSA magics are both accepted, since the two blob kinds share one layout.
bool IsEccPublicMagic(ULONG magic) {
    switch (magic) {
        case BCRYPT_ECDH_PUBLIC_P256_MAGIC:
        case BCRYPT_ECDH_PUBLIC_P384_MAGIC:
        case BCRYPT_ECDH_PUBLIC_P521_MAGIC:
        case BCRYPT_ECDSA_PUBLIC_P256_MAGIC:
        case BCRYPT_ECDSA_PUBLIC_P384_MAGIC:
        case BCRYPT_ECDSA_PUBLIC_P521_MAGIC: return true;
        default: return false;
    }
}

bool IsEccPrivateMagic(ULONG magic) {
    switch (magic) {
        case BCRYPT_ECDH_PRIVATE_P256_MAGIC:
        case BCRYPT_ECDH_PRIVATE_P384_MAGIC:
        case BCRYPT_ECDH_PRIVATE_P521_MAGIC:
        case BCRYPT_ECDSA_PRIVATE_P256_MAGIC:
        case BCRYPT_ECDSA_PRIVATE_P384_MAGIC:
        case BCRYPT_ECDSA_PRIVATE_P521_MAGIC: return true;
        default: return false;
    }
}

// The blob checks that the platform skips under Wine.
NTSTATUS CheckKeyPairBlob(LPCWSTR type, const UCHAR* data, ULONG size) {
    if (std::wcscmp(type, BCRYPT_ECCPUBLIC_BLOB) == 0 || std::wcscmp(type, BCRYPT_ECCPRIVATE_BLOB) == 0) {
        BCRYPT_ECCKEY_BLOB header{};
        // The size is tested before the copy, so a short blob is never read past its end; the copy
        // itself avoids relying on the alignment of the caller's buffer.
        if (size < sizeof(header)) return kInvalidParameter;
        std::memcpy(&header, data, sizeof(header));
        const bool isPublic = std::wcscmp(type, BCRYPT_ECCPUBLIC_BLOB) == 0;
        if (isPublic ? !IsEccPublicMagic(header.dwMagic) : !IsEccPrivateMagic(header.dwMagic)) return kInvalidParameter;
        // A public blob carries X and Y, a private one X, Y and d, each cbKey bytes long.
        const std::size_t parts = isPublic ? 2 : 3;
        // The length must match exactly. For P-384, with an 8-byte header and cbKey 48, that is
        // 104 bytes for a public blob and 152 for a private one.
        if (size != sizeof(header) + parts * header.cbKey) return kInvalidParameter;
        const UCHAR* x = data + sizeof(header);
        // cbKey picks the curve, so a length other than 32, 48 or 66 is refused here too. For a
        // private blob this checks the public point it carries; d is not looked at.
        if (!standin::EcPointOnCurve(header.cbKey, Bytes(x, x + header.cbKey),
                                     Bytes(x + header.cbKey, x + 2 * header.cbKey)))
            return kInvalidParameter;
        return kSuccess;
    }
    if (std::wcscmp(type, BCRYPT_RSAPUBLIC_BLOB) == 0 || std::wcscmp(type, BCRYPT_RSAPRIVATE_BLOB) == 0 ||
        std::wcscmp(type, BCRYPT_RSAFULLPRIVATE_BLOB) == 0) {
        BCRYPT_RSAKEY_BLOB header{};
        if (size < sizeof(header)) return kInvalidParameter;
        std::memcpy(&header, data, sizeof(header));
        // Summed in 64 bits, because the lengths come from the blob and a 32-bit sum could wrap
        // round to a small number that passes the check.
        std::uint64_t needed = sizeof(header) + std::uint64_t{header.cbPublicExp} + header.cbModulus;
        // Private blobs add the two primes. The full form then adds both CRT exponents, the
        // coefficient (as long as prime1) and d (as long as the modulus). With a 3-byte exponent
        // and a 2048-bit modulus the 24-byte header leads to 283 bytes for public, 539 for private
        // and 1179 for full private.
        if (std::wcscmp(type, BCRYPT_RSAPUBLIC_BLOB) != 0) needed += std::uint64_t{header.cbPrime1} + header.cbPrime2;
        if (std::wcscmp(type, BCRYPT_RSAFULLPRIVATE_BLOB) == 0)
            needed += 2 * std::uint64_t{header.cbPrime1} + header.cbPrime2 + header.cbModulus;
        // Unlike the ECC check this is a minimum: extra bytes at the end are left for the platform
        // to judge.
        if (size < needed) return kInvalidParameter;
    }
    // Blob types not named above pass unchecked, and the platform decides about them.
    return kSuccess;
}

// Exports in two calls, the first for the size and the second for the data. Any failure, such as a
// key that may not be exported, gives an empty result, which BCryptSecretAgreement catches with
// its header size test.
Bytes ExportBlob(BCRYPT_KEY_HANDLE key, LPCWSTR type) {
    const auto exportKey = Platform<ExportKeyFn>("BCryptExportKey");
    if (exportKey == nullptr) return {};
    ULONG size = 0;
    if (exportKey(key, nullptr, type, nullptr, 0, &size, 0) != kSuccess) return {};
    Bytes blob(size);
    if (exportKey(key, nullptr, type, blob.data(), size, &size, 0) != kSuccess) return {};
    blob.resize(size);
    return blob;
}

// P_hash of the TLS 1.2 pseudo-random function.
Bytes TlsPrf(const std::wstring& hash, const Bytes& secret, const Bytes& labelAndSeed, std::size_t length) {
    // a runs through the chain A(1) = HMAC(labelAndSeed), A(i+1) = HMAC(A(i)), and each output
    // block is HMAC(A(i) + labelAndSeed), all keyed with the secret. For 48 bytes SHA256 needs two
    // rounds, 64 bytes cut to 48, while SHA384 needs just one.
    Bytes out;
    Bytes a = standin::Hmac(hash, secret, labelAndSeed);
    // Hmac returns empty for an unknown hash or a failure, and testing a for that keeps the loop
    // from running forever.
    while (!a.empty() && out.size() < length) {
        Bytes input = a;
        input.insert(input.end(), labelAndSeed.begin(), labelAndSeed.end());
        const Bytes block = standin::Hmac(hash, secret, input);
        out.insert(out.end(), block.begin(), block.end());
        a = standin::Hmac(hash, secret, a);
    }
    // All or nothing: a chain that broke off early gives an empty result rather than a short key.
    out.resize(out.size() < length ? 0 : length);
    return out;
}

}  // namespace

extern "C" {

NTSTATUS WINAPI BCryptImportKeyPair(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR type,
                                    BCRYPT_KEY_HANDLE* key, PUCHAR data, ULONG size, ULONG flags) {
    if (algorithm == nullptr) return kInvalidHandle;
    if (type == nullptr || key == nullptr || data == nullptr) return kInvalidParameter;
    // Has to come before the blob check, which does its curve arithmetic in libgcrypt.
    standin::GcryptInitialise();
    const NTSTATUS checked = CheckKeyPairBlob(type, data, size);
    if (checked != kSuccess) return checked;
    const auto platform = Platform<ImportKeyPairFn>("BCryptImportKeyPair");
    return platform != nullptr ? platform(algorithm, importKey, type, key, data, size, flags) : kNotSupported;
}

// Works on exported copies of both keys, so the platform must allow the private key to be
// exported. The raw shared X coordinate goes into a Secret object, whose address becomes the
// handle that BCryptDeriveKey and BCryptDestroySecret take.
NTSTATUS WINAPI BCryptSecretAgreement(BCRYPT_KEY_HANDLE privateKey, BCRYPT_KEY_HANDLE publicKey,
                                      BCRYPT_SECRET_HANDLE* secret, ULONG) {
    if (privateKey == nullptr || publicKey == nullptr) return kInvalidHandle;
    if (secret == nullptr) return kInvalidParameter;
    standin::GcryptInitialise();
    Bytes mine = ExportBlob(privateKey, BCRYPT_ECCPRIVATE_BLOB);
    const Bytes theirs = ExportBlob(publicKey, BCRYPT_ECCPUBLIC_BLOB);
    BCRYPT_ECCKEY_BLOB mineHeader{}, theirHeader{};
    if (mine.size() < sizeof(mineHeader) || theirs.size() < sizeof(theirHeader)) {
        standin::Wipe(mine);
        return kInvalidParameter;
    }
    std::memcpy(&mineHeader, mine.data(), sizeof(mineHeader));
    std::memcpy(&theirHeader, theirs.data(), sizeof(theirHeader));
    const std::size_t length = mineHeader.cbKey;
    // Both keys must have the same length, and the exact blob sizes guarantee that the slices
    // below stay inside their buffers.
    if (length != theirHeader.cbKey || mine.size() != sizeof(mineHeader) + 3 * length ||
        theirs.size() != sizeof(theirHeader) + 2 * length) {
        standin::Wipe(mine);
        return kInvalidParameter;
    }
    // d is the last third of the private blob, after X and Y.
    Bytes d(mine.begin() + sizeof(mineHeader) + 2 * length, mine.end());
    const auto* point = theirs.data() + sizeof(theirHeader);
    std::optional<Bytes> shared =
        standin::EcSharedX(length, d, Bytes(point, point + length), Bytes(point + length, point + 2 * length));
    // The private number is wiped in both copies before the result is looked at, so the failure
    // path below leaves neither behind.
    standin::Wipe(d);
    standin::Wipe(mine);
    if (!shared) return kInvalidParameter;
    auto* object = new (std::nothrow) standin::Secret();
    if (object == nullptr) return kNoMemory;
    object->shared = std::move(*shared);
    // Registration is what lets the later calls find the object by its handle and kind.
    standin::Register(object);
    *secret = object;
    return kSuccess;
}

NTSTATUS WINAPI BCryptDestroySecret(BCRYPT_SECRET_HANDLE secret) {
    return standin::Destroy(reinterpret_cast<ULONG_PTR>(secret), Kind::Secret) ? kSuccess : kInvalidHandle;
}

// Derives the 48-byte TLS 1.2 master secret from the agreed secret. The libgcrypt setup was
// already done when BCryptSecretAgreement made the handle.
NTSTATUS WINAPI BCryptDeriveKey(BCRYPT_SECRET_HANDLE secret, LPCWSTR function, BCryptBufferDesc* parameters,
                                PUCHAR output, ULONG outputSize, ULONG* result, ULONG) {
    auto* object = standin::Find<standin::Secret>(reinterpret_cast<ULONG_PTR>(secret), Kind::Secret);
    if (object == nullptr) return kInvalidHandle;
    if (function == nullptr || result == nullptr) return kInvalidParameter;
    if (std::wcscmp(function, BCRYPT_KDF_TLS_PRF) != 0) return kNotSupported;
    constexpr ULONG kMasterSecretLength = 48;
    // A size query is answered before the parameters are read, so it succeeds even when they are
    // absent or wrong.
    if (output == nullptr) {
        *result = kMasterSecretLength;
        return kSuccess;
    }
    if (outputSize < kMasterSecretLength) return kBufferTooSmall;

    Bytes label, seed;
    // SHA256 holds unless the caller names a hash; the protocol has no such default, and leaving
    // it out fails the check after the loop.
    std::wstring hash = L"SHA256";
    DWORD protocol = 0;
    if (parameters != nullptr) {
        // Buffers may come in any order. If a type occurs twice the later one wins, since each
        // case overwrites its value.
        for (ULONG i = 0; i < parameters->cBuffers; ++i) {
            const BCryptBuffer& buffer = parameters->pBuffers[i];
            const auto* bytes = static_cast<const std::uint8_t*>(buffer.pvBuffer);
            if (bytes == nullptr && buffer.cbBuffer != 0) return kInvalidParameter;
            switch (buffer.BufferType) {
                case KDF_TLS_PRF_LABEL: label.assign(bytes, bytes + buffer.cbBuffer); break;
                case KDF_TLS_PRF_SEED: seed.assign(bytes, bytes + buffer.cbBuffer); break;
                case KDF_TLS_PRF_PROTOCOL:
                    if (buffer.cbBuffer != sizeof(protocol)) return kInvalidParameter;
                    std::memcpy(&protocol, bytes, sizeof(protocol));
                    break;
                case KDF_HASH_ALGORITHM:
                    // Reads up to a terminator or the end of the buffer, whichever comes first, so
                    // "SHA384" is taken as six characters whether cbBuffer is 12 or 14.
                    hash.assign(
                        static_cast<const wchar_t*>(buffer.pvBuffer),
                        ::wcsnlen(static_cast<const wchar_t*>(buffer.pvBuffer), buffer.cbBuffer / sizeof(wchar_t)));
                    break;
                default: return kInvalidParameter;
            }
        }
    }
    if (label.empty() || seed.size() != kTlsPrfSeedBytes || protocol != kTlsPrfProtocolTls12) return kInvalidParameter;
    // The PRF takes label and seed as one string, label first; a 13-byte label gives 77 bytes.
    Bytes labelAndSeed = label;
    labelAndSeed.insert(labelAndSeed.end(), seed.begin(), seed.end());
    Bytes derived = TlsPrf(hash, object->shared, labelAndSeed, kMasterSecretLength);
    // With the label, seed and protocol already checked, an empty result points to a hash name
    // that Hmac does not know, or to a failure inside libgcrypt.
    if (derived.empty()) return kNotSupported;
    std::memcpy(output, derived.data(), derived.size());
    *result = static_cast<ULONG>(derived.size());
    standin::Wipe(derived);
    return kSuccess;
}

}  // extern "C"
