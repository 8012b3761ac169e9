// Opening a connection lease: the payload key unwrapped with RSA-OAEP (SHA-1, no label, the first key entry, as
// the lease services write it), the payload decrypted with AES-256-CBC, and single key entries unwrapped and
// wrapped again for another entity.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "lease/keylib/Base64Url.h"
#include "lease/keylib/KeyLibCore.h"
#include "lease/keylib/WipedJsonText.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

constexpr std::size_t kIvLength = 16;
constexpr std::uint32_t kAesKeyLength = 32;
constexpr char kOaep[] = "RSA-OAEP";

BCRYPT_OAEP_PADDING_INFO OaepPadding() { return BCRYPT_OAEP_PADDING_INFO{BCRYPT_SHA1_ALGORITHM, nullptr, 0}; }

// A malloc'd copy of the text with its terminating zero.
char* CopyText(const std::string& text) {
    auto* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

void FreeWiped(std::uint8_t* buffer, std::size_t length) {
    if (buffer == nullptr) return;
    WipeMemory(buffer, length);
    std::free(buffer);
}

bool IsNonEmptyString(const OrderedJson& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

[[noreturn]] void ThrowStatus(KcStatus status, const char* what) {
    throw std::system_error(static_cast<int>(status), std::generic_category(), what);
}

// Decodes the "k" member of an unwrapped key text and makes the AES-256-CBC key from it.
KcStatus KeyFromKeyText(const char* text, std::size_t length, BCRYPT_KEY_HANDLE* key) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (KCGetSymKeyBlob(text, length, &begin, &end) != KcCode::kOk || begin == end) return KcCode::kInvalidParameter;
    std::uint8_t* material = nullptr;
    std::size_t materialLength = 0;
    KcStatus status = Base64UrlDecode(begin, static_cast<std::size_t>(end - begin), &material, &materialLength);
    if (status == KcCode::kOk) status = KCCreateAes256CbcKey(key, material, static_cast<std::uint32_t>(materialLength));
    FreeWiped(material, materialLength);
    if (status == KcCode::kOk && *key == nullptr) status = KcCode::kInvalidParameter;
    return status;
}

KcStatus _KCPrivateKeyDecryptCL(KC_KH* privateKey, const char* lease, std::uint64_t length, char** result,
                                std::uint64_t* resultLength) {
    if (!KCIsLiveRecord(privateKey, KC_RSA_PRIVATE)) return KcCode::kInvalidParameter1;
    if (lease == nullptr || length == 0) return KcCode::kInvalidParameter2;
    if (result == nullptr || resultLength == nullptr) return KcCode::kInvalidParameter4;
    *result = nullptr;

    OrderedJson document;
    try {
        document = OrderedJson::parse(std::string(lease, static_cast<std::size_t>(length)));
        const OrderedJson& inner = document.at("document");
        if (!inner.is_object() || !inner.at("manifest").is_object() || !inner.at("payload").is_string())
            return KcCode::kInvalidParameter1;
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kInvalidParameter1;
    }

    std::string wrapped;
    try {
        const OrderedJson& keys = document.at("connectionLeaseKeys");
        if (!keys.is_array() || keys.empty() || !keys.at(0).is_object()) return KcCode::kInvalidParameter2;
        const OrderedJson& entry = keys.at(0);
        if (!IsNonEmptyString(entry, "encryptedForEntity") || !entry.contains("alg") || !entry.at("alg").is_string() ||
            entry.at("alg").get<std::string>() != kOaep || !IsNonEmptyString(entry, "kid") ||
            !IsNonEmptyString(entry, "key"))
            return KcCode::kInvalidParameter2;
        wrapped = entry.at("key").get<std::string>();
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kInvalidParameter2;
    }

    std::vector<std::uint8_t> cipher;
    Base64UrlDecode(wrapped, cipher);
    std::uint8_t* keyText = nullptr;
    std::uint64_t keyTextLength = 0;
    if (KCDecryptRSA_OAEP(privateKey->KC_KH_handle, cipher, &keyText, &keyTextLength) != KcCode::kOk ||
        keyTextLength == 0) {
        FreeWiped(keyText, keyTextLength);
        QCO_TRACE_ERROR("Ornvex: KCPrivateKeyDecryptCL: the lease key did not unwrap");
        return KcCode::kInvalidParameter;
    }
    BCRYPT_KEY_HANDLE aes = nullptr;
    const KcStatus keyStatus =
        KeyFromKeyText(reinterpret_cast<const char*>(keyText), static_cast<std::size_t>(keyTextLength), &aes);
    FreeWiped(keyText, keyTextLength);
    if (keyStatus != KcCode::kOk) return keyStatus;

    OrderedJson payload;
    std::uint8_t* plaintext = nullptr;
    std::uint64_t plaintextLength = 0;
    KcStatus status = KcCode::kOk;
    try {
        std::vector<std::uint8_t> encrypted;
        Base64UrlDecode(document.at("document").at("payload").get<std::string>(), encrypted);
        status = KCDecryptAES256CBC(aes, encrypted, &plaintext, &plaintextLength);
        if (status != KcCode::kOk || plaintextLength == 0) {
            status = KcCode::kInvalidParameter;
        } else {
            payload = OrderedJson::parse(plaintext, plaintext + plaintextLength);
        }
    } catch (const std::exception& error) {
        KCTraceException(error);
        status = KcCode::kInvalidParameter;
    }
    FreeWiped(plaintext, static_cast<std::size_t>(plaintextLength));
    KCDestroyAES256CBCKey(aes);
    if (status != KcCode::kOk) return status;

    const OrderedJson& inner = document.at("document");
    OrderedJson opened = OrderedJson::object();
    opened["manifest"] = inner.at("manifest");
    if (const auto references = inner.find("compReferences"); references != inner.end() && !references->is_null())
        opened["compReferences"] = *references;
    opened["payload"] = std::move(payload);
    OrderedJson whole = OrderedJson::object();
    whole["document"] = std::move(opened);
    const WipedString text = DumpWiped(whole);
    char* buffer = CopyText(text.Get());
    if (buffer == nullptr) return KcCode::kNoMemory;
    *result = buffer;
    *resultLength = text.Get().size();
    return KcCode::kOk;
}

KcStatus _KCPrivateKeyDecryptSymKey(KC_KH* privateKey, const char* entry, std::uint64_t length,
                                    std::uint8_t** plaintext, std::uint64_t* plaintextLength) {
    if (!KCIsLiveRecord(privateKey, KC_RSA_PRIVATE)) return KcCode::kInvalidParameter1;
    if (entry == nullptr) return KcCode::kInvalidParameter2;
    if (length == 0) return KcCode::kInvalidParameter3;
    if (plaintext == nullptr) return KcCode::kInvalidParameter4;
    if (plaintextLength == nullptr) return KcCode::kInvalidParameter5;
    const OrderedJson document = OrderedJson::parse(std::string(entry, static_cast<std::size_t>(length)));
    if (document.at("alg").get<std::string>() != kOaep) return KcCode::kInvalidParameter2;
    (void)document.at("encryptedForEntity").get<std::string>();
    (void)document.at("kid").get<std::string>();
    std::vector<std::uint8_t> cipher;
    Base64UrlDecode(document.at("key").get<std::string>(), cipher);
    KCDecryptRSA_OAEP(privateKey->KC_KH_handle, cipher, plaintext, plaintextLength);
    return *plaintextLength != 0 ? KcCode::kOk : KcCode::kInvalidParameter;
}

KcStatus _KCPublicKeyEncryptSymKey(KC_KH* publicKey, const std::uint8_t* keyText, std::uint64_t length, char** entry,
                                   std::uint64_t* entryLength, const char* entity, const char* kid) {
    if (!KCIsLiveRecord(publicKey, KC_RSA_PUBLIC)) return KcCode::kInvalidParameter1;
    if (keyText == nullptr) return KcCode::kInvalidParameter2;
    if (length == 0) return KcCode::kInvalidParameter3;
    if (entry == nullptr) return KcCode::kInvalidParameter4;
    if (entryLength == nullptr) return KcCode::kInvalidParameter5;
    if (entity == nullptr || kid == nullptr) return KcCode::kInvalidParameter;
    std::vector<std::uint8_t> cipher;
    KcStatus status = KcCode::kOk;
    {
        // The key text's copy is wiped also when the encryption runs out of memory.
        std::vector<std::uint8_t> plain(keyText, keyText + length);
        const struct WipePlain {
            std::vector<std::uint8_t>& bytes;
            ~WipePlain() { WipeMemory(bytes.data(), bytes.size()); }
        } wipe{plain};
        status = KCEncryptRSA_OAEP(publicKey->KC_KH_handle, plain, cipher);
    }
    if (status != KcCode::kOk) return status;
    std::string wrapped;
    Base64UrlEncode(cipher, wrapped);
    OrderedJson object = OrderedJson::object();
    object["encryptedForEntity"] = entity;
    object["alg"] = kOaep;
    object["kid"] = kid;
    object["key"] = wrapped;
    const std::string text = object.dump();
    char* buffer = CopyText(text);
    if (buffer == nullptr) return KcCode::kNoMemory;
    *entry = buffer;
    *entryLength = text.size();
    return KcCode::kOk;
}

KcStatus _KCDecryptPayload(const char* keyText, std::uint64_t keyLength, const char* payload,
                           std::uint64_t payloadLength, std::uint8_t** plaintext, std::uint64_t* plaintextLength) {
    if (plaintext == nullptr || plaintextLength == nullptr) return KcCode::kInvalidParameter;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (KCGetSymKeyBlob(keyText, static_cast<std::size_t>(keyLength), &begin, &end) != KcCode::kOk || begin == end)
        return KcCode::kInvalidParameter;
    std::size_t size = 0;
    KcStatus status = OrnvGetDecodedBase64UrlSize(begin, static_cast<std::size_t>(end - begin), &size);
    if (status != KcCode::kOk) return status;
    WipedBuffer material(size);
    status = OrnvDecodeBase64Url(begin, static_cast<std::size_t>(end - begin), material.Data(), &size);
    if (status != KcCode::kOk) return status;
    BCRYPT_KEY_HANDLE aes = nullptr;
    status = KCCreateAes256CbcKey(&aes, material.Data(), static_cast<std::uint32_t>(size));
    material.Clear();
    if (status != KcCode::kOk) return status;

    std::vector<std::uint8_t> encrypted;
    try {
        if (payload == nullptr || payloadLength == 0) ThrowStatus(KcCode::kInvalidParameter, "no payload");
        Base64UrlDecode(std::string(payload, static_cast<std::size_t>(payloadLength)), encrypted);
    } catch (...) {
        ::BCryptDestroyKey(aes);
        throw;
    }
    status = KCDecryptAES256CBC(aes, encrypted, plaintext, plaintextLength);
    const NTSTATUS destroyed = ::BCryptDestroyKey(aes);
    if (destroyed != 0) QCO_TRACE_ERROR("Ornvex: BCryptDestroyKey failed: 0x%08lX", destroyed);
    return status == KcCode::kOk && *plaintextLength != 0 ? KcCode::kOk : KcCode::kInvalidParameter;
}

KcStatus _KCPrivateKeyDecryptBlob(kcLayer* container, const char* wrapped, std::uint64_t length,
                                  std::uint8_t** plaintext, std::uint64_t* plaintextLength, std::uint32_t flag) {
    if (container == nullptr || plaintext == nullptr || plaintextLength == nullptr) return KcCode::kInvalidParameter;
    // The imported key serves this call only.
    UniqueNcryptKey imported;
    NCRYPT_KEY_HANDLE key = container->hEndpointKey;
    if (flag == 0) {
        _KCImportRsaPrivateKeyRaw(container->endpointKeyDocument.data(), container->endpointKeyDocument.size(),
                                  imported.Put());
        key = imported.Get();
    }
    if (key == 0) return KcCode::kInvalidParameter;
    if (wrapped == nullptr || length == 0) ThrowStatus(KcCode::kInvalidParameter, "no wrapped text");
    std::vector<std::uint8_t> cipher;
    Base64UrlDecode(std::string(wrapped, static_cast<std::size_t>(length)), cipher);
    *plaintextLength = 0;
    const KcStatus status = KCDecryptRSA_OAEP(key, cipher, plaintext, plaintextLength);
    if (status != KcCode::kOk) return status;
    return *plaintextLength != 0 ? KcCode::kOk : KcCode::kInvalidParameter;
}

}  // namespace

KcStatus KCGetSymKeyBlob(const char* text, std::size_t length, const char** begin, const char** end) {
    if (text == nullptr || begin == nullptr || end == nullptr) return KcCode::kInvalidParameter;
    std::size_t quote = length;
    for (std::size_t i = 0; i < length && text[i] != '\0'; ++i) {
        if (text[i] == '"' && length - i - 1 >= 3 && text[i + 1] == 'k' && text[i + 2] == '"' && text[i + 3] == ':') {
            quote = i;
            break;
        }
    }
    if (quote == length) return KcCode::kInvalidParameter;
    // The value is expected one character after the colon, where its opening quotation mark stands.
    const std::size_t valueBegin = quote + 5;
    if (valueBegin >= length) return KcCode::kInvalidParameter;
    for (std::size_t i = valueBegin; i < length && text[i] != '\0'; ++i) {
        if (text[i] == '"') {
            *begin = text + valueBegin;
            *end = text + i;
            return KcCode::kOk;
        }
    }
    return KcCode::kInvalidParameter;
}

KcStatus KCCreateAes256CbcKey(BCRYPT_KEY_HANDLE* key, const std::uint8_t* material, std::uint32_t length) {
    if (key == nullptr || material == nullptr) return KcCode::kInvalidParameter;
    if (length < kAesKeyLength) return KcCode::kInvalidParameter2;
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hAesCbcAlg == nullptr) return KcCode::kNotInitialised;
    BCRYPT_KEY_HANDLE created = nullptr;
    NTSTATUS status = ::BCryptGenerateSymmetricKey(layer->hAesCbcAlg, &created, nullptr, 0,
                                                   const_cast<PUCHAR>(material), kAesKeyLength, 0);
    if (status != 0) return static_cast<KcStatus>(status);
    status = ::BCryptSetProperty(created, BCRYPT_CHAINING_MODE,
                                 reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                 sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
    if (status != 0) {
        ::BCryptDestroyKey(created);
        *key = nullptr;
        return static_cast<KcStatus>(status);
    }
    *key = created;
    return KcCode::kOk;
}

KcStatus KCDecryptAES256CBC(BCRYPT_KEY_HANDLE key, const std::vector<std::uint8_t>& input, std::uint8_t** plaintext,
                            std::uint64_t* plaintextLength) {
    if (input.size() <= kIvLength) return KcCode::kInvalidParameter1;
    std::uint8_t iv[kIvLength];
    std::memcpy(iv, input.data(), kIvLength);
    const auto* cipher = const_cast<PUCHAR>(input.data() + kIvLength);
    const auto cipherLength = static_cast<ULONG>(input.size() - kIvLength);
    ULONG size = 0;
    NTSTATUS status = ::BCryptDecrypt(key, const_cast<PUCHAR>(cipher), cipherLength, nullptr, iv, kIvLength, nullptr, 0,
                                      &size, BCRYPT_BLOCK_PADDING);
    if (status != 0) return static_cast<KcStatus>(status);
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(size + 1, 1));
    if (buffer == nullptr) return KcCode::kNoMemory;
    *plaintext = buffer;
    std::memcpy(iv, input.data(), kIvLength);
    ULONG written = 0;
    status = ::BCryptDecrypt(key, const_cast<PUCHAR>(cipher), cipherLength, nullptr, iv, kIvLength, buffer, size,
                             &written, BCRYPT_BLOCK_PADDING);
    *plaintextLength = written;
    if (status == 0 && written == 0) QCO_TRACE_WARNING("Ornvex: KCDecryptAES256CBC: empty plaintext");
    return static_cast<KcStatus>(status);
}

KcStatus KCDestroyAES256CBCKey(BCRYPT_KEY_HANDLE key) {
    if (key == nullptr) return KcCode::kInvalidParameter1;
    const NTSTATUS status = ::BCryptDestroyKey(key);
    if (status != 0) QCO_TRACE_ERROR("Ornvex: BCryptDestroyKey failed: 0x%08lX", status);
    return static_cast<KcStatus>(status);
}

KcStatus KCDecryptRSA_OAEP(NCRYPT_KEY_HANDLE key, const std::vector<std::uint8_t>& input, std::uint8_t** plaintext,
                           std::uint64_t* plaintextLength) {
    if (input.empty()) return KcCode::kInvalidParameter1;
    *plaintext = nullptr;
    *plaintextLength = 0;
    BCRYPT_OAEP_PADDING_INFO padding = OaepPadding();
    DWORD size = 0;
    SECURITY_STATUS status = ::NCryptDecrypt(key, const_cast<PBYTE>(input.data()), static_cast<DWORD>(input.size()),
                                             &padding, nullptr, 0, &size, NCRYPT_PAD_OAEP_FLAG);
    if (status != ERROR_SUCCESS) return static_cast<KcStatus>(status);
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(std::size_t{size} + 1, 1));
    if (buffer == nullptr) return KcCode::kNoMemory;
    DWORD written = 0;
    status = ::NCryptDecrypt(key, const_cast<PBYTE>(input.data()), static_cast<DWORD>(input.size()), &padding, buffer,
                             size, &written, NCRYPT_PAD_OAEP_FLAG);
    if (status != ERROR_SUCCESS) {
        FreeWiped(buffer, size);
        return static_cast<KcStatus>(status);
    }
    *plaintext = buffer;
    *plaintextLength = written;
    return KcCode::kOk;
}

KcStatus KCEncryptRSA_OAEP(NCRYPT_KEY_HANDLE key, const std::vector<std::uint8_t>& input,
                           std::vector<std::uint8_t>& output) {
    if (key == 0) return KcCode::kInvalidParameter1;
    output.clear();
    if (input.empty()) return KcCode::kInvalidParameter2;
    BCRYPT_OAEP_PADDING_INFO padding = OaepPadding();
    DWORD size = 0;
    SECURITY_STATUS status = ::NCryptEncrypt(key, const_cast<PBYTE>(input.data()), static_cast<DWORD>(input.size()),
                                             &padding, nullptr, 0, &size, NCRYPT_PAD_OAEP_FLAG);
    if (status != ERROR_SUCCESS) return static_cast<KcStatus>(status);
    std::vector<std::uint8_t> buffer(size, 0);
    status = ::NCryptEncrypt(key, const_cast<PBYTE>(input.data()), static_cast<DWORD>(input.size()), &padding,
                             buffer.data(), size, &size, NCRYPT_PAD_OAEP_FLAG);
    if (status != ERROR_SUCCESS) return static_cast<KcStatus>(status);
    buffer.resize(size);
    output = std::move(buffer);
    return KcCode::kOk;
}

void KCStringToByteVector(const std::string& text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (text.empty()) {
        KCTraceErrorText("KCStringToByteVector: invalid param");
        throw std::invalid_argument("KCStringToByteVector: invalid param");
    }
    bytes.reserve(text.size());
    bytes.assign(text.begin(), text.end());
}

KcStatus KCDecryptPayload(const char* keyText, std::uint64_t keyLength, const char* payload,
                          std::uint64_t payloadLength, std::uint8_t** plaintext, std::uint64_t* plaintextLength) {
    return KCGuard(
        [&] { return _KCDecryptPayload(keyText, keyLength, payload, payloadLength, plaintext, plaintextLength); });
}
KcStatus KCPrivateKeyDecryptBlob(kcLayer* container, const char* wrapped, std::uint64_t length,
                                 std::uint8_t** plaintext, std::uint64_t* plaintextLength, std::uint32_t flag) {
    return KCGuard(
        [&] { return _KCPrivateKeyDecryptBlob(container, wrapped, length, plaintext, plaintextLength, flag); });
}
KcStatus KCPrivateKeyDecryptCL(KC_KH* privateKey, const char* lease, std::uint64_t length, char** result,
                               std::uint64_t* resultLength) {
    return KCGuard([&] { return _KCPrivateKeyDecryptCL(privateKey, lease, length, result, resultLength); });
}
KcStatus KCPrivateKeyDecryptSymKey(KC_KH* privateKey, const char* entry, std::uint64_t length, std::uint8_t** plaintext,
                                   std::uint64_t* plaintextLength) {
    return KCGuard([&] { return _KCPrivateKeyDecryptSymKey(privateKey, entry, length, plaintext, plaintextLength); });
}
KcStatus KCPublicKeyEncryptSymKey(KC_KH* publicKey, const std::uint8_t* keyText, std::uint64_t length, char** entry,
                                  std::uint64_t* entryLength, const char* entity, const char* kid) {
    return KCGuard(
        [&] { return _KCPublicKeyEncryptSymKey(publicKey, keyText, length, entry, entryLength, entity, kid); });
}

}  // namespace lease
