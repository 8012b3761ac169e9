// The endpoint key: the device's persisted RSA pair, its id in the user's registry, the views on it, its public
// key text and the signed EndpointDevice statements.
#include <rpc.h>

#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <system_error>

#include "lease/keylib/Base64Url.h"
#include "lease/keylib/JwkReader.h"
#include "lease/keylib/KeyLibCore.h"
#include "lease/keylib/WipedJsonText.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace lease {

KcStoreEndpointKeyIdFn g_kcStoreEndpointKeyId = KCStoreEndpointKeyId;

namespace {

constexpr wchar_t kKeyIdRegistryPath[] = L"SOFTWARE\\Velmora\\QEL Client";
constexpr wchar_t kKeyIdValue[] = L"BastilKid";
constexpr wchar_t kKeyIdPrefix[] = L"VlmEndpointKey-";
constexpr DWORD kKeyLength = 2048;
constexpr DWORD kKeyUsage = NCRYPT_ALLOW_DECRYPT_FLAG | NCRYPT_ALLOW_SIGNING_FLAG;
constexpr DWORD kExportPolicy = 0;
constexpr std::int64_t kFileTimeTicksPerDay = 864000000000LL;  // 100-ns units

std::wstring NewKeyId() {
    std::wstring id = kKeyIdPrefix;
    UUID uuid{};
    if (::UuidCreate(&uuid) == RPC_S_OK) {
        RPC_WSTR text = nullptr;
        if (::UuidToStringW(&uuid, &text) == RPC_S_OK) {
            for (const wchar_t* c = reinterpret_cast<const wchar_t*>(text); *c != 0; ++c)
                id.push_back(static_cast<wchar_t>(::towupper(*c)));
            ::RpcStringFreeW(&text);
        }
    }
    return id;
}

KcStatus SetKeyProperty(NCRYPT_KEY_HANDLE key, const wchar_t* name, DWORD value) {
    const SECURITY_STATUS status = ::NCryptSetProperty(key, name, reinterpret_cast<PBYTE>(&value), sizeof(value), 0);
    if (status != ERROR_SUCCESS) QCO_TRACE_ERROR("Ornvex: NCryptSetProperty failed: 0x%08lX", status);
    return static_cast<KcStatus>(status);
}

// Marks every listed record that views the endpoint key, so that none frees or uses the deleted key.
void InvalidateEndpointViews(kcLayer& layer) {
    kcMutexLock lock(layer.hMutex);
    for (KC_KH* key : layer.keyHandles) {
        if (key->KC_KH_handle == layer.hEndpointKey) key->KC_KH_valid = 0;
    }
}

std::string RegistryKeyIdAnsi() {
    const std::wstring id = KCReadEndpointKeyId();
    std::string ansi;
    UnicodeToANSI(std::wstring(id.c_str()), ansi, CP_ACP);
    return ansi;
}

KcStatus ExportRsaPublic(NCRYPT_KEY_HANDLE key, std::vector<std::uint8_t>& blob) {
    DWORD size = 0;
    SECURITY_STATUS status = ::NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0);
    if (status == ERROR_SUCCESS) {
        blob.assign(size, 0);
        status = ::NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &size, 0);
    }
    if (status != ERROR_SUCCESS) {
        QCO_TRACE_ERROR("Ornvex: NCryptExportKey failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }
    blob.resize(size);
    return KcCode::kOk;
}

// The public key text, built by concatenation in the order the peers read it.
KcStatus BuildJwk(NCRYPT_KEY_HANDLE key, const std::string& kid, std::string& text) {
    std::vector<std::uint8_t> blob;
    const KcStatus status = ExportRsaPublic(key, blob);
    if (status != KcCode::kOk) return status;
    BCRYPT_RSAKEY_BLOB header{};
    if (blob.size() < sizeof(header)) return KcCode::kNotSupported;
    std::memcpy(&header, blob.data(), sizeof(header));
    if (blob.size() < sizeof(header) + header.cbPublicExp + header.cbModulus) return KcCode::kNotSupported;
    const auto exponentBegin = blob.begin() + sizeof(header);
    const std::vector<std::uint8_t> exponent(exponentBegin, exponentBegin + header.cbPublicExp);
    const std::vector<std::uint8_t> modulus(exponentBegin + header.cbPublicExp,
                                            exponentBegin + header.cbPublicExp + header.cbModulus);
    std::string n, e;
    Base64UrlEncode(modulus, n);
    Base64UrlEncode(exponent, e);
    text = "{\"owningEntity\":\"EndpointDevice\",\"kty\":\"RSA\",\"n\":\"" + n + "\",\"e\":\"" + e +
           "\",\"alg\":\"RS256\",\"kid\":\"" + kid + "\"}";
    return KcCode::kOk;
}

KcStatus _KCCreateEndpointKeyPair(KC_KH** privateKey, KC_KH** publicKey) {
    if (privateKey == nullptr || publicKey == nullptr) return KcCode::kInvalidParameter;
    *privateKey = nullptr;
    *publicKey = nullptr;
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hStorageProvider == 0) return KcCode::kNotInitialised;
    if (layer->hEndpointKey != 0) return KcCode::kAlreadyExists;

    const std::wstring keyId = NewKeyId();
    const LSTATUS stored = g_kcStoreEndpointKeyId(keyId);
    if (stored != ERROR_SUCCESS) {
        QCO_TRACE_ERROR("Ornvex: storing the endpoint key id failed: %ld", stored);
        return HRESULT_FROM_WIN32(static_cast<DWORD>(stored));
    }

    NCRYPT_KEY_HANDLE key = 0;
    SECURITY_STATUS status =
        ::NCryptCreatePersistedKey(layer->hStorageProvider, &key, BCRYPT_RSA_ALGORITHM, keyId.c_str(), 0, 0);
    if (status != ERROR_SUCCESS) {
        QCO_TRACE_ERROR("Ornvex: NCryptCreatePersistedKey failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }
    KcStatus result = SetKeyProperty(key, NCRYPT_LENGTH_PROPERTY, kKeyLength);
    if (result == KcCode::kOk) result = SetKeyProperty(key, NCRYPT_KEY_USAGE_PROPERTY, kKeyUsage);
    if (result == KcCode::kOk) result = SetKeyProperty(key, NCRYPT_EXPORT_POLICY_PROPERTY, kExportPolicy);
    if (result == KcCode::kOk) {
        status = ::NCryptFinalizeKey(key, 0);
        if (status != ERROR_SUCCESS) QCO_TRACE_ERROR("Ornvex: NCryptFinalizeKey failed: 0x%08lX", status);
        result = static_cast<KcStatus>(status);
    }
    if (result != KcCode::kOk) {
        // An unfinished key is no endpoint key: let it go, so that a later creation can succeed.
        ::NCryptFreeObject(key);
        return result;
    }
    layer->hEndpointKey = key;

    KC_KH* publicView = KCNewKeyRecord(KC_RSA_PUBLIC, key);
    KC_KH* privateView = publicView != nullptr ? KCNewKeyRecord(KC_RSA_PRIVATE, key) : nullptr;
    if (privateView == nullptr) {
        KCForgetKeyRecord(publicView);
        return KcCode::kNoMemory;
    }
    *publicKey = publicView;
    *privateKey = privateView;
    return KcCode::kOk;
}

KcStatus _KCDeleteEndpointKeyPair() {
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hEndpointKey == 0) return KcCode::kInvalidParameter;
    InvalidateEndpointViews(*layer);
    const SECURITY_STATUS status = ::NCryptDeleteKey(layer->hEndpointKey, 0);
    if (status != ERROR_SUCCESS) {
        QCO_TRACE_ERROR("Ornvex: KCDeleteEndpointKeyPair failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }
    layer->hEndpointKey = 0;
    return KcCode::kOk;
}

KcStatus _KCDeleteEndpointKeyPairByHandle(KC_KH* privateKey) {
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr) return KcCode::kNotInitialised;
    if (privateKey == nullptr) return KcCode::kInvalidParameter;
    if (privateKey->KC_KH_type == KC_INVALID) KCTraceErrorText("ASSERT failed kh_ptr->KC_KH_type != KC_INVALID");
    // A stale view's freed handle may equal a newer key's: only a live view names the key to delete.
    if (layer->hEndpointKey == 0 || privateKey->KC_KH_handle != layer->hEndpointKey ||
        !KCIsLiveRecord(privateKey, KC_RSA_PRIVATE))
        return KcCode::kInvalidParameter;
    InvalidateEndpointViews(*layer);
    const SECURITY_STATUS status = ::NCryptDeleteKey(layer->hEndpointKey, 0);
    if (status != ERROR_SUCCESS) {
        QCO_TRACE_ERROR("Ornvex: NCryptDeleteKey failed: 0x%08lX", status);
        return static_cast<KcStatus>(status);
    }
    layer->hEndpointKey = 0;
    return KcCode::kOk;
}

KcStatus _KCGetEndpointPublicKeyJwk(KC_KH* publicKey, char* buffer, std::uint32_t* size) {
    const std::string kid = RegistryKeyIdAnsi();
    if (publicKey == nullptr) return KcCode::kInvalidParameter1;
    if (size == nullptr) return KcCode::kInvalidParameter3;
    if (g_kcLayer == nullptr) return KcCode::kNotInitialised;
    if (publicKey->KC_KH_type != KC_RSA_PUBLIC || publicKey->KC_KH_valid != 1) return KcCode::kInvalidParameter;
    std::string text;
    const KcStatus status = BuildJwk(publicKey->KC_KH_handle, kid, text);
    if (status != KcCode::kOk) return status;
    const std::uint32_t needed = static_cast<std::uint32_t>(text.size() + 1);
    const std::uint32_t given = *size;
    *size = needed;
    if (buffer == nullptr) return KcCode::kOk;
    if (given < needed) return KcCode::kBufferTooSmall;
    std::memcpy(buffer, text.c_str(), needed);
    return KcCode::kOk;
}

KcStatus _KCGetEndpointKeyId(kcLayer* container, char* buffer, std::uint32_t* size) {
    if (container == nullptr) return KcCode::kInvalidParameter1;
    if (size == nullptr) return KcCode::kInvalidParameter3;
    UniqueNcryptKey imported;
    NCRYPT_KEY_HANDLE key = container->hEndpointKey;
    if (container->useRegistryKeyId == 0) {
        _KCImportRsaPrivateKeyRaw(container->endpointKeyDocument.data(), container->endpointKeyDocument.size(),
                                  imported.Put());
        key = imported.Get();
    }
    if (key == 0)
        throw std::system_error(static_cast<int>(KcCode::kNameNotFound), std::system_category(),
                                "KCGetEndpointKeyId: no key");
    std::string text;
    KcStatus status = _KCBuildPublicKeyJwk(key, text);
    imported.Reset();
    if (status != KcCode::kOk)
        throw std::system_error(static_cast<int>(status), std::system_category(), "KCGetEndpointKeyId");
    std::vector<std::uint8_t> digest;
    status = KCHashSha256(text.data(), text.size(), digest);
    if (status != KcCode::kOk)
        throw std::system_error(static_cast<int>(status), std::system_category(), "KCGetEndpointKeyId");
    std::string id;
    Base64UrlEncode(digest, id);
    if (buffer == nullptr) {
        *size = static_cast<std::uint32_t>(id.size());
        return KcCode::kOk;
    }
    if (*size < id.size()) {
        std::memset(buffer, 0, *size);
        return KcCode::kBufferTooSmall;
    }
    // The id goes out without a terminating zero, as its callers read exactly 43 characters.
    std::memcpy(buffer, id.data(), id.size());  // NOLINT(bugprone-not-null-terminated-result)
    return KcCode::kOk;
}

KcStatus _KCCreateEndpointStatement(KC_KH* privateKey, const std::uint8_t* data, std::uint64_t length, char* buffer,
                                    std::uint64_t* size) {
    if (privateKey == nullptr || privateKey->KC_KH_type != KC_RSA_PRIVATE) return KcCode::kInvalidParameter1;
    if (data == nullptr) return KcCode::kInvalidParameter2;
    if (length == 0) return KcCode::kInvalidParameter3;
    if (size == nullptr) return KcCode::kInvalidParameter5;
    if (privateKey->KC_KH_valid != 1) return KcCode::kInvalidParameter1;

    std::vector<std::uint8_t> digest;
    KcStatus status = KCHashSha256(data, static_cast<std::size_t>(length), digest);
    if (status != KcCode::kOk) return status;
    std::vector<std::uint8_t> signature;
    status = KCSignSha256Pkcs1(privateKey->KC_KH_handle, digest.data(), static_cast<std::uint32_t>(digest.size()),
                               signature);
    if (status != KcCode::kOk) return status;

    std::string value, date;
    Base64UrlEncode(signature, value);
    KCFormatUtcTime(0, date);
    nlohmann::json statement;  // sorted by name, as the peers expect
    statement["signingEntity"] = "EndpointDevice";
    statement["date"] = date;
    statement["alg"] = "RS256";
    statement["kid"] = RegistryKeyIdAnsi();
    statement["value"] = value;
    const std::string text = statement.dump();

    const std::uint64_t needed = text.size() + 1;
    const std::uint64_t given = *size;
    *size = needed;
    if (given < needed || buffer == nullptr) return KcCode::kBufferTooSmall;
    std::memcpy(buffer, text.c_str(), needed);
    return KcCode::kOk;
}

}  // namespace

std::wstring KCReadEndpointKeyId() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKeyIdRegistryPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    const UniqueKey owner(key);
    char bytes[260] = {};
    DWORD size = sizeof(bytes);
    if (::RegQueryValueExA(key, "BastilKid", nullptr, nullptr, reinterpret_cast<BYTE*>(bytes), &size) !=
            ERROR_SUCCESS ||
        size == 0)
        return {};
    std::wstring id;
    for (DWORD i = 0; i < size && i < sizeof(bytes); ++i) id.push_back(static_cast<unsigned char>(bytes[i]));
    return id;
}

LSTATUS KCStoreEndpointKeyId(const std::wstring& keyId) {
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kKeyIdRegistryPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = ::RegSetValueExW(key, kKeyIdValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(keyId.c_str()),
                              static_cast<DWORD>((keyId.size() + 1) * sizeof(wchar_t)));
    const LSTATUS closed = ::RegCloseKey(key);
    return status != ERROR_SUCCESS ? status : closed;
}

KcStatus _KCBuildPublicKeyJwk(NCRYPT_KEY_HANDLE key, std::string& text) {
    std::string kid;
    kcLayer* layer = g_kcLayer;
    if (layer != nullptr && layer->useRegistryKeyId == 0) {
        try {
            // The document is the private key: it is read only with the key reader.
            const JwkReader document(layer->endpointKeyDocument.data(), layer->endpointKeyDocument.size());
            kid = std::string(document.String("kid"));
        } catch (const std::bad_alloc&) {
            // A document that cannot be read for want of memory is no document without a kid: the text would be
            // that of another key id.
            throw;
        } catch (const std::exception& error) {
            KCTraceException(error);
        }
    } else {
        kid = RegistryKeyIdAnsi();
    }
    return BuildJwk(key, kid, text);
}

WipedString _KCGetSignedContent(const OrderedJson& document, std::uint32_t kind) {
    const char* member = kind == 1 ? "document" : kind == 2 ? "key" : kind == 3 ? "validateSessionResult" : nullptr;
    if (member == nullptr) return {};
    const auto found = document.find(member);
    return found != document.end() ? DumpWiped(*found) : WipedString(std::string("null"));
}

std::string GetSigFromObject(const OrderedJson& document, std::uint32_t kind, std::uint32_t which) {
    if (which > 1) {
        QCO_TRACE_WARNING("Ornvex: GetSigFromObject: signature %u read as the first", which);
        which = 0;
    }
    if (kind == 1) return document.at("signatures").at(which).at("signature").get<std::string>();
    if (kind == 2 || kind == 3)
        return document.at(which == 0 ? "signature" : "previousSignature").at("value").get<std::string>();
    return {};
}

void UnicodeToANSI(const std::wstring& text, std::string& out, UINT codePage) {
    out.clear();
    if (text.empty()) return;
    const int length =
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length == 0) {
        QCO_TRACE_ERROR("Ornvex: WideCharToMultiByte failed: %lu", ::GetLastError());
        throw std::runtime_error("WideCharToMultiByte failed");
    }
    std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
    if (::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), buffer.data(), length, nullptr,
                              nullptr) == 0) {
        QCO_TRACE_ERROR("Ornvex: WideCharToMultiByte failed: %lu", ::GetLastError());
        throw std::runtime_error("WideCharToMultiByte failed");
    }
    buffer.resize(static_cast<std::size_t>(length));
    out = std::move(buffer);
}

void KCFormatUtcTime(std::int16_t days, std::string& out) {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value{};
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    value.QuadPart += static_cast<std::int64_t>(days) * kFileTimeTicksPerDay;
    now.dwLowDateTime = value.LowPart;
    now.dwHighDateTime = value.HighPart;
    SYSTEMTIME time{};
    if (!::FileTimeToSystemTime(&now, &time)) {
        const DWORD error = ::GetLastError();
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                kcFormat("(%lu):FileTimeToSystemTime: failed with last error: 0x%08X",
                                         static_cast<unsigned long>(__LINE__), static_cast<unsigned>(error)));
    }
    out = kcFormat("%04d-%02d-%02dT%02d:%02d:%02dZ", time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                   time.wSecond);
}

KcStatus _KCGetEndpointKeyHandle(KC_KH** key, std::uint32_t type) {
    if (key == nullptr) return KcCode::kInvalidParameter1;
    *key = nullptr;
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hStorageProvider == 0) return KcCode::kNotInitialised;
    if (layer->hEndpointKey == 0) return KcCode::kNameNotFound;
    KC_KH* view = KCNewKeyRecord(type, layer->hEndpointKey);
    if (view == nullptr) return KcCode::kNoMemory;
    *key = view;
    return KcCode::kOk;
}

KcStatus KCCreateEndpointKeyPair(KC_KH** privateKey, KC_KH** publicKey) {
    return KCGuard([&] { return _KCCreateEndpointKeyPair(privateKey, publicKey); });
}
KcStatus KCGetEndpointPublicKeyHandle(KC_KH** key) {
    return KCGuard([&] { return _KCGetEndpointKeyHandle(key, KC_RSA_PUBLIC); });
}
KcStatus KCGetEndpointPrivateKeyHandle(KC_KH** key) {
    return KCGuard([&] { return _KCGetEndpointKeyHandle(key, KC_RSA_PRIVATE); });
}
KcStatus KCDeleteEndpointKeyPair() {
    return KCGuard([] { return _KCDeleteEndpointKeyPair(); });
}
KcStatus KCDeleteEndpointKeyPairByHandle(KC_KH* privateKey) {
    return KCGuard([&] { return _KCDeleteEndpointKeyPairByHandle(privateKey); });
}
KcStatus KCGetEndpointPublicKeyJwk(KC_KH* publicKey, char* buffer, std::uint32_t* size) {
    return KCGuard([&] { return _KCGetEndpointPublicKeyJwk(publicKey, buffer, size); });
}
KcStatus KCGetEndpointKeyId(kcLayer* container, char* buffer, std::uint32_t* size) {
    return KCGuard([&] { return _KCGetEndpointKeyId(container, buffer, size); });
}
KcStatus KCCreateEndpointStatement(KC_KH* privateKey, const std::uint8_t* data, std::uint64_t length, char* buffer,
                                   std::uint64_t* size) {
    return KCGuard([&] { return _KCCreateEndpointStatement(privateKey, data, length, buffer, size); });
}

}  // namespace lease
