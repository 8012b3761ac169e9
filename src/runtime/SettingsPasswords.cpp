#include "runtime/SettingsPasswords.h"

#include <cstring>

#include "runtime/SecMem.h"

namespace {

constexpr std::uint32_t kPasswordFlags = kSecMemModeProtectMemory;
constexpr std::size_t kPasswordChars = kSecretPasswordSize - 1;

// An empty protected string.
ProtectedBlob* NewEmptyPassword() {
    void* clear = SecMem_Alloc(kSecretPasswordSize, kPasswordFlags);
    if (clear == nullptr) return nullptr;
    ProtectedBlob* blob = SecMem_Lock(clear);
    if (blob == nullptr) SecMem_Free(clear);
    return blob;
}

bool EnsurePassword(ProtectedBlob*& password) {
    if (password == nullptr) password = NewEmptyPassword();
    return password != nullptr;
}

char* UnlockPassword(ProtectedBlob*& password) {
    if (!EnsurePassword(password)) return nullptr;
    return static_cast<char*>(SecMem_Unlock(password));
}

std::uint32_t PasswordSize(const ProtectedBlob* password) { return password != nullptr ? password->plainSize : 0; }

bool RelockPassword(ProtectedBlob*& password) {
    if (!EnsurePassword(password)) return false;
    // A caller's edit lives in the clear copy: decrypting the blob again would undo it.
    auto* clear = static_cast<char*>(SecMem_FindClearCopy(password));
    if (clear == nullptr) clear = static_cast<char*>(SecMem_Unlock(password));
    if (clear == nullptr) return false;
    auto* fresh = static_cast<char*>(SecMem_Alloc(kSecretPasswordSize, kPasswordFlags));
    if (fresh == nullptr) {
        SecMem_Lock(clear);  // the old blob stays as it was
        return false;
    }
    std::memcpy(fresh, clear, ::strnlen(clear, kPasswordChars));
    SecMem_Free(clear);
    password = SecMem_Lock(fresh);
    if (password == nullptr) SecMem_Free(fresh);
    return password != nullptr;
}

}  // namespace

char* SocksCfg_UnlockPassword(SocksSettings* record) {
    return record != nullptr ? UnlockPassword(record->password) : nullptr;
}

char* SslCfg_UnlockAuthPassword(SslSettings* record) {
    return record != nullptr ? UnlockPassword(record->password) : nullptr;
}

std::uint32_t SocksCfg_PasswordSize(const SocksSettings* record) {
    return record != nullptr ? PasswordSize(record->password) : 0;
}

std::uint32_t SslCfg_AuthPasswordSize(const SslSettings* record) {
    return record != nullptr ? PasswordSize(record->password) : 0;
}

bool SocksCfg_RelockPassword(SocksSettings* record) { return record != nullptr && RelockPassword(record->password); }

bool SslCfg_RelockAuthPassword(SslSettings* record) { return record != nullptr && RelockPassword(record->password); }
