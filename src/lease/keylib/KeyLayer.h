// The key container: the one per process that owns the algorithm providers, the software key storage provider,
// the persisted endpoint key and the list of key records handed out. KCInitialize and KCRelease (serialised by a
// standard mutex) count its users; the container's own Win32 mutex guards the record list only.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <list>
#include <string>
#include <vector>

#include "lease/keylib/KeyLib.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"

namespace lease {

class kcLayer {
public:
    kcLayer();  // throws std::runtime_error naming the provider that did not open
    ~kcLayer();
    kcLayer(const kcLayer&) = delete;
    kcLayer& operator=(const kcLayer&) = delete;

    BCRYPT_ALG_HANDLE hRsaAlg = nullptr;
    BCRYPT_ALG_HANDLE hSha256Alg = nullptr;
    BCRYPT_ALG_HANDLE hRngAlg = nullptr;
    BCRYPT_ALG_HANDLE hAesCbcAlg = nullptr;
    BCRYPT_ALG_HANDLE hEcdhP384Alg = nullptr;
    BCRYPT_ALG_HANDLE hAesGcmAlg = nullptr;
    NCRYPT_PROV_HANDLE hStorageProvider = 0;
    NCRYPT_KEY_HANDLE hEndpointKey = 0;
    HANDLE hMutex = nullptr;
    std::list<KC_KH*> keyHandles;
    std::string configText;
    std::string auxText;
    std::uint8_t useRegistryKeyId = 1;
    std::string endpointKeyDocument;
    std::string persistedKeyText;
    std::atomic<std::uint32_t> userCount{0};

private:
    void CloseProviders();
};

extern kcLayer* g_kcLayer;

inline constexpr DWORD kcMutexWaitMs = 300000;

// Holds the container's mutex for a scope: waits up to kcMutexWaitMs, and can let go early and take it again.
class kcMutexLock {
public:
    explicit kcMutexLock(HANDLE mutex, DWORD timeoutMs = kcMutexWaitMs);
    ~kcMutexLock();
    kcMutexLock(const kcMutexLock&) = delete;
    kcMutexLock& operator=(const kcMutexLock&) = delete;

    void Unlock();
    void Relock();
    bool Owned() const { return owned_; }

private:
    HANDLE mutex_;
    DWORD timeoutMs_;
    bool owned_ = false;
};

// A record that an operation may hand to the platform: present, of the type, and not a view of an endpoint key that
// has been deleted since (such a view's handle is freed).
inline bool KCIsLiveRecord(const KC_KH* key, std::uint32_t type) {
    return key != nullptr && key->KC_KH_type == type && key->KC_KH_valid == 1;
}
inline bool KCIsLiveRecord(const KC_KH* key) { return key != nullptr && key->KC_KH_valid == 1; }

// A new record of the type on the handle, listed in the container; null when it cannot be allocated.
KC_KH* KCNewKeyRecord(std::uint32_t type, ULONG_PTR handle);
// Takes a record off the list and frees it; the key it carried is not touched.
void KCForgetKeyRecord(KC_KH* key);

KcStatus KCHashSha256(const void* data, std::size_t length, std::vector<std::uint8_t>& digest);
KcStatus KCSignSha256Pkcs1(NCRYPT_KEY_HANDLE key, const std::uint8_t* digest, std::uint32_t length,
                           std::vector<std::uint8_t>& signature);

void KCTraceErrorText(const char* text);
void KCTraceException(const std::exception& error);
std::string kcFormat(const char* format, ...) QDQEL_PRINTF_FORMAT(1, 2);

// Runs a core that may throw and turns any std::exception into 0xC0000001 after tracing it.
template <typename Core>
KcStatus KCGuard(Core&& core) noexcept {
    try {
        return core();
    } catch (const std::exception& error) {
        KCTraceException(error);
    } catch (...) {
        KCTraceErrorText("unknown exception");
    }
    return KcCode::kUnsuccessful;
}

}  // namespace lease
