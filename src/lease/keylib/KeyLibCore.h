// The cores behind the key library's guarded entry points, and the helpers the lease parts share. Cores may
// throw; only the entry points of KeyLib.h are safe to call from outside the library.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lease/keylib/KeyLayer.h"
#include "runtime/Owners.h"

namespace lease {

using OrderedJson = nlohmann::ordered_json;

// A provider key that one call owns, such as a key imported from the endpoint key document for that call.
struct NcryptKeyTraits {
    using Type = NCRYPT_KEY_HANDLE;
    static Type Invalid() { return 0; }
    static void Close(Type value) { ::NCryptFreeObject(value); }
};
using UniqueNcryptKey = UniqueResource<NcryptKeyTraits>;

// Which member of a signed document is signed and where its two signatures stand.
enum class SignedKind : std::uint32_t { LeaseDocument = 1, KeyDocument = 2, SessionResult = 3 };

// Endpoint key and statements.
std::wstring KCReadEndpointKeyId();
LSTATUS KCStoreEndpointKeyId(const std::wstring& keyId);
using KcStoreEndpointKeyIdFn = LSTATUS (*)(const std::wstring& keyId);
extern KcStoreEndpointKeyIdFn g_kcStoreEndpointKeyId;  // replaceable, for key creation
KcStatus _KCBuildPublicKeyJwk(NCRYPT_KEY_HANDLE key, std::string& text);
WipedString _KCGetSignedContent(const OrderedJson& document, std::uint32_t kind);
std::string GetSigFromObject(const OrderedJson& document, std::uint32_t kind, std::uint32_t which);
void UnicodeToANSI(const std::wstring& text, std::string& out, UINT codePage);
void KCFormatUtcTime(std::int16_t days, std::string& out);
KcStatus _KCGetEndpointKeyHandle(KC_KH** key, std::uint32_t type);

// JSON web key import. Key documents are read with JwkReader (JwkReader.h), never with the JSON library.
KcStatus _KCImportRsaPrivateKeyRaw(const char* text, std::size_t length, NCRYPT_KEY_HANDLE* key);
KcStatus _KCImportRsaPrivateKey(const char* text, std::size_t length, KC_KH** key);
KcStatus _KCImportRsaPrivateKeyUnguarded(const char* text, std::size_t length, KC_KH** key);
KcStatus _KCImportRsaPublicKey(const char* text, std::size_t length, KC_KH** key);

// Lease decryption primitives.
KcStatus KCGetSymKeyBlob(const char* text, std::size_t length, const char** begin, const char** end);
KcStatus KCCreateAes256CbcKey(BCRYPT_KEY_HANDLE* key, const std::uint8_t* material, std::uint32_t length);
KcStatus KCDecryptAES256CBC(BCRYPT_KEY_HANDLE key, const std::vector<std::uint8_t>& input, std::uint8_t** plaintext,
                            std::uint64_t* plaintextLength);
KcStatus KCDestroyAES256CBCKey(BCRYPT_KEY_HANDLE key);
KcStatus KCDecryptRSA_OAEP(NCRYPT_KEY_HANDLE key, const std::vector<std::uint8_t>& input, std::uint8_t** plaintext,
                           std::uint64_t* plaintextLength);
KcStatus KCEncryptRSA_OAEP(NCRYPT_KEY_HANDLE key, const std::vector<std::uint8_t>& input,
                           std::vector<std::uint8_t>& output);
void KCStringToByteVector(const std::string& text, std::vector<std::uint8_t>& bytes);

}  // namespace lease
