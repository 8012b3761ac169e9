#include "lease/keylib/KeyLayer.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

#include "lease/keylib/KeyLibCore.h"
#include "runtime/Trace.h"

namespace lease {

kcLayer* g_kcLayer = nullptr;

namespace {

std::mutex g_kcLayerLock;

[[noreturn]] void ThrowStatus(unsigned line, const char* call, NTSTATUS status) {
    const std::string text = kcFormat("(%lu):%s: failed with status: 0x%08X", static_cast<unsigned long>(line), call,
                                      static_cast<unsigned>(status));
    throw std::system_error(static_cast<int>(status), std::system_category(), text);
}

bool SharesHandleWithAnother(const kcLayer& layer, const KC_KH* key) {
    return std::any_of(layer.keyHandles.begin(), layer.keyHandles.end(),
                       [key](const KC_KH* other) { return other != key && other->KC_KH_handle == key->KC_KH_handle; });
}

// Frees the key a record carries by the call of its kind; the two records of a generated pair free it once.
void ReleaseKeyOf(kcLayer& layer, KC_KH* key) {
    if (key->KC_KH_handle == 0) return;
    switch (key->KC_KH_type) {
        case KC_RSA_PUBLIC:
        case KC_RSA_PRIVATE:
            if (key->KC_KH_handle != layer.hEndpointKey && key->KC_KH_valid == 1) {
                const SECURITY_STATUS status = ::NCryptFreeObject(key->KC_KH_handle);
                if (status != ERROR_SUCCESS) QCO_TRACE_ERROR("Ornvex: NCryptFreeObject failed: 0x%08lX", status);
            }
            break;
        case KC_ECDH_PUBLIC:
        case KC_ECDH_PRIVATE: {
            bool shared = false;
            {
                kcMutexLock lock(layer.hMutex);
                shared = SharesHandleWithAnother(layer, key);
            }
            if (shared) break;
            [[fallthrough]];
        }
        case KC_AES: {
            const NTSTATUS status = ::BCryptDestroyKey(reinterpret_cast<BCRYPT_KEY_HANDLE>(key->KC_KH_handle));
            if (status != 0) QCO_TRACE_ERROR("Ornvex: BCryptDestroyKey failed: 0x%08lX", status);
            break;
        }
        default: break;
    }
}

KcStatus CloseRecord(kcLayer& layer, KC_KH* key) {
    if (key->KC_KH_type == KC_INVALID) KCTraceErrorText("ASSERT failed kh_ptr->KC_KH_type != KC_INVALID");
    ReleaseKeyOf(layer, key);
    key->KC_KH_type = KC_INVALID;
    key->KC_KH_handle = 0;
    KCForgetKeyRecord(key);
    return KcCode::kOk;
}

BCRYPT_ALG_HANDLE OpenAlgorithm(const wchar_t* algorithm, const wchar_t* implementation, const char* failure) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&handle, algorithm, implementation, 0);
    if (status != 0) {
        QCO_TRACE_ERROR("Ornvex: %s: 0x%08lX", failure, status);
        throw std::runtime_error(failure);
    }
    return handle;
}

}  // namespace

kcLayer::kcLayer() {
    try {
        hMutex = ::CreateMutexW(nullptr, FALSE, nullptr);
        if (hMutex == nullptr) throw std::runtime_error("CreateMutex failed");
        hRsaAlg = OpenAlgorithm(BCRYPT_RSA_ALGORITHM, nullptr, "RSA init failed");
        hSha256Alg = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM, MS_PRIMITIVE_PROVIDER, "SHA256 init failed");
        hRngAlg = OpenAlgorithm(BCRYPT_RNG_ALGORITHM, MS_PRIMITIVE_PROVIDER, "RNG init failed");
        hAesCbcAlg = OpenAlgorithm(BCRYPT_AES_ALGORITHM, MS_PRIMITIVE_PROVIDER, "AES init failed");
        const SECURITY_STATUS opened = ::NCryptOpenStorageProvider(&hStorageProvider, MS_KEY_STORAGE_PROVIDER, 0);
        if (opened != ERROR_SUCCESS) {
            hStorageProvider = 0;
            QCO_TRACE_ERROR("Ornvex: NCryptOpenStorageProvider failed: 0x%08lX", opened);
            throw std::runtime_error("Key storage provider init failed");
        }
        hEcdhP384Alg = OpenAlgorithm(BCRYPT_ECDH_P384_ALGORITHM, MS_PRIMITIVE_PROVIDER, "ECDH init failed");
        hAesGcmAlg = OpenAlgorithm(BCRYPT_AES_ALGORITHM, MS_PRIMITIVE_PROVIDER, "AES init failed");
        const NTSTATUS gcm = ::BCryptSetProperty(hAesGcmAlg, BCRYPT_CHAINING_MODE,
                                                 reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                                 sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
        if (gcm != 0) {
            QCO_TRACE_ERROR("Ornvex: AES init failed: 0x%08lX", gcm);
            throw std::runtime_error("AES init failed");
        }
    } catch (...) {
        CloseProviders();
        if (hMutex != nullptr) ::CloseHandle(hMutex);
        throw;
    }
    useRegistryKeyId = 1;

    const std::wstring keyId = KCReadEndpointKeyId();
    const std::wstring name(keyId.c_str());  // up to its first zero
    if (!name.empty()) {
        const SECURITY_STATUS status =
            ::NCryptOpenKey(hStorageProvider, &hEndpointKey, name.c_str(), 0, NCRYPT_SILENT_FLAG);
        if (status != ERROR_SUCCESS) {
            QCO_TRACE_INFO("Ornvex: no endpoint key opened: 0x%08lX", status);
            hEndpointKey = 0;
        }
    }
    userCount = 1;
}

kcLayer::~kcLayer() {
    ::WaitForSingleObject(hMutex, INFINITE);
    while (!keyHandles.empty()) {
        KC_KH* key = keyHandles.front();
        try {
            CloseRecord(*this, key);
        } catch (const std::exception& error) {
            KCTraceException(error);
            keyHandles.remove(key);
        }
    }
    ::ReleaseMutex(hMutex);
    ::CloseHandle(hMutex);
    if (hEndpointKey != 0) {
        const SECURITY_STATUS status = ::NCryptFreeObject(hEndpointKey);
        if (status != ERROR_SUCCESS) QCO_TRACE_ERROR("Ornvex: freeing the endpoint key failed: 0x%08lX", status);
    } else {
        QCO_TRACE_INFO("Ornvex: no endpoint key to free");
    }
    CloseProviders();
    WipeMemory(endpointKeyDocument.data(), endpointKeyDocument.size());
    WipeMemory(persistedKeyText.data(), persistedKeyText.size());
}

void kcLayer::CloseProviders() {
    for (BCRYPT_ALG_HANDLE* provider : {&hRsaAlg, &hSha256Alg, &hRngAlg, &hAesCbcAlg, &hEcdhP384Alg, &hAesGcmAlg}) {
        if (*provider != nullptr) ::BCryptCloseAlgorithmProvider(*provider, 0);
        *provider = nullptr;
    }
    if (hStorageProvider != 0) ::NCryptFreeObject(hStorageProvider);
    hStorageProvider = 0;
}

kcMutexLock::kcMutexLock(HANDLE mutex, DWORD timeoutMs) : mutex_(mutex), timeoutMs_(timeoutMs) {
    if (mutex_ == nullptr) KCTraceErrorText("ASSERT failed hInputHandle");
    Relock();
}

kcMutexLock::~kcMutexLock() { Unlock(); }

void kcMutexLock::Unlock() {
    if (owned_) ::ReleaseMutex(mutex_);
    owned_ = false;
}

void kcMutexLock::Relock() {
    if (owned_ || mutex_ == nullptr) return;
    const DWORD result = ::WaitForSingleObject(mutex_, timeoutMs_);
    owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    if (!owned_) QCO_TRACE_ERROR("Ornvex: the key list lock was not obtained: %lu", result);
}

KC_KH* KCNewKeyRecord(std::uint32_t type, ULONG_PTR handle) {
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr) return nullptr;
    auto* key = new (std::nothrow) KC_KH{};
    if (key == nullptr) return nullptr;
    key->KC_KH_type = type;
    key->KC_KH_handle = handle;
    key->KC_KH_valid = 1;
    kcMutexLock lock(layer->hMutex, kcMutexWaitMs);
    try {
        layer->keyHandles.push_back(key);
    } catch (const std::bad_alloc&) {
        delete key;  // a record the list cannot hold is no record
        return nullptr;
    }
    return key;
}

void KCForgetKeyRecord(KC_KH* key) {
    if (key == nullptr) return;
    if (kcLayer* layer = g_kcLayer; layer != nullptr) {
        kcMutexLock lock(layer->hMutex, kcMutexWaitMs);
        layer->keyHandles.remove(key);
    }
    delete key;
}

KcStatus KCInitialize(kcLayer** container) {
    std::lock_guard<std::mutex> guard(g_kcLayerLock);
    if (container == nullptr) return KcCode::kInvalidParameter1;
    if (g_kcLayer == nullptr) {
        try {
            g_kcLayer = new kcLayer();
        } catch (const std::exception& error) {
            KCTraceException(error);
            return KcCode::kUnsuccessful;
        }
    } else {
        ++g_kcLayer->userCount;
    }
    *container = g_kcLayer;
    return KcCode::kOk;
}

KcStatus KCRelease(kcLayer* container) {
    std::lock_guard<std::mutex> guard(g_kcLayerLock);
    if (g_kcLayer == nullptr) return KcCode::kNotInitialised;
    const std::uint32_t before = g_kcLayer->userCount.fetch_sub(1);
    if (before >= 2) return KcCode::kOk;
    if (container != g_kcLayer) {
        KCTraceErrorText("KCRelease: not the container");
        return KcCode::kUnsuccessful;
    }
    delete g_kcLayer;
    g_kcLayer = nullptr;
    return KcCode::kOk;
}

KcStatus KCCloseKeyHandle(KC_KH* key) {
    return KCGuard([&]() -> KcStatus {
        kcLayer* layer = g_kcLayer;
        if (layer == nullptr) return KcCode::kNotInitialised;
        if (key == nullptr) return KcCode::kInvalidParameter1;
        return CloseRecord(*layer, key);
    });
}

KcStatus KCHashSha256(const void* data, std::size_t length, std::vector<std::uint8_t>& digest) {
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr) return KcCode::kNotInitialised;
    try {
        DWORD digestLength = 0;
        ULONG written = 0;
        NTSTATUS status =
            ::BCryptGetProperty(layer->hSha256Alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                                sizeof(digestLength), &written, 0);
        if (status != 0) ThrowStatus(__LINE__, "BCryptGetProperty(BCRYPT_HASH_LENGTH)", status);
        // Allocated before the hash object, so that out of memory cannot leave the object behind.
        std::vector<std::uint8_t> result(digestLength, 0);
        BCRYPT_HASH_HANDLE hash = nullptr;
        status = ::BCryptCreateHash(layer->hSha256Alg, &hash, nullptr, 0, nullptr, 0, 0);
        if (status != 0) ThrowStatus(__LINE__, "BCryptCreateHash", status);
        status = ::BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(length), 0);
        if (status != 0) {
            ::BCryptDestroyHash(hash);
            ThrowStatus(__LINE__, "BCryptHashData", status);
        }
        status = ::BCryptFinishHash(hash, result.data(), static_cast<ULONG>(result.size()), 0);
        ::BCryptDestroyHash(hash);
        if (status != 0) ThrowStatus(__LINE__, "BCryptFinishHash", status);
        digest = std::move(result);
        return KcCode::kOk;
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kNonContinuable;
    }
}

KcStatus KCSignSha256Pkcs1(NCRYPT_KEY_HANDLE key, const std::uint8_t* digest, std::uint32_t length,
                           std::vector<std::uint8_t>& signature) {
    try {
        BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
        DWORD size = 0;
        SECURITY_STATUS status = ::NCryptSignHash(key, &padding, const_cast<PBYTE>(digest), length, nullptr, 0, &size,
                                                  NCRYPT_PAD_PKCS1_FLAG);
        if (status != ERROR_SUCCESS) ThrowStatus(__LINE__, "NCryptSignHash", status);
        std::vector<std::uint8_t> result(size, 0);
        status = ::NCryptSignHash(key, &padding, const_cast<PBYTE>(digest), length, result.data(), size, &size,
                                  NCRYPT_PAD_PKCS1_FLAG);
        if (status != ERROR_SUCCESS) ThrowStatus(__LINE__, "NCryptSignHash", status);
        result.resize(size);
        signature = std::move(result);
        return KcCode::kOk;
    } catch (const std::exception& error) {
        KCTraceException(error);
        return KcCode::kNonContinuable;
    }
}

KcStatus KCGenerateRandomData(std::uint8_t* buffer, std::uint32_t length) {
    kcLayer* layer = g_kcLayer;
    if (layer == nullptr || layer->hRngAlg == nullptr) return KcCode::kNotInitialised;
    if (buffer == nullptr) return KcCode::kInvalidParameter1;
    if (length == 0) return KcCode::kInvalidParameter2;
    const NTSTATUS status = ::BCryptGenRandom(layer->hRngAlg, buffer, length, 0);
    if (status != 0) QCO_TRACE_ERROR("Ornvex: KCGenerateRandomData failed: 0x%08lX", status);
    return static_cast<KcStatus>(status);
}

void KCTraceErrorText(const char* text) { QCO_TRACE_ERROR("Ornvex: %s", text != nullptr ? text : "NULL"); }

void KCTraceException(const std::exception& error) {
    // A parse error's text quotes the bytes it read, which may be key material: only its place is traced.
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
        QCO_TRACE_ERROR("Ornvex: JSON parse error %d at byte %u", parse->id, static_cast<unsigned>(parse->byte));
        return;
    }
    KCTraceErrorText(error.what());
}

std::string kcFormat(const char* format, ...) {
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    FormatBoundedV(buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

}  // namespace lease
