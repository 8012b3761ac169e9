// Owners for the security-package and certificate handles the kit holds.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>
#include <sspi.h>

#include "runtime/Owners.h"

namespace kit_owner_traits {
struct CertificateContext {
    using Type = PCCERT_CONTEXT;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::CertFreeCertificateContext(value); }
};
struct CertificateStore {
    using Type = HCERTSTORE;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::CertCloseStore(value, 0); }
};
struct ChainContext {
    using Type = PCCERT_CHAIN_CONTEXT;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::CertFreeCertificateChain(value); }
};
struct ChainEngine {
    using Type = HCERTCHAINENGINE;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::CertFreeCertificateChainEngine(value); }
};
struct LocalBlock {  // CryptDecodeObjectEx with CRYPT_DECODE_ALLOC_FLAG
    using Type = void*;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::LocalFree(value); }
};
struct PackageBuffer {  // output tokens that the security package allocated
    using Type = void*;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::FreeContextBuffer(value); }
};
}  // namespace kit_owner_traits

using UniqueCertificate = UniqueResource<kit_owner_traits::CertificateContext>;
using UniqueCertStore = UniqueResource<kit_owner_traits::CertificateStore>;
using UniqueChain = UniqueResource<kit_owner_traits::ChainContext>;
using UniqueChainEngine = UniqueResource<kit_owner_traits::ChainEngine>;
using UniqueDecoded = UniqueResource<kit_owner_traits::LocalBlock>;
using UniquePackageBuffer = UniqueResource<kit_owner_traits::PackageBuffer>;

// A credentials or context handle of the security package; both are two words with no invalid value of their own.
template <typename Handle, SECURITY_STATUS(SEC_ENTRY* Free)(Handle*)>
class UniqueSecHandle {
public:
    UniqueSecHandle() = default;
    ~UniqueSecHandle() { Reset(); }
    UniqueSecHandle(const UniqueSecHandle&) = delete;
    UniqueSecHandle& operator=(const UniqueSecHandle&) = delete;

    Handle* Get() { return held_ ? &handle_ : nullptr; }
    // The slot for a call that makes the handle; Adopt() says it was made.
    Handle* Slot() {
        Reset();
        return &handle_;
    }
    void Adopt() { held_ = true; }
    explicit operator bool() const { return held_; }
    void Reset() {
        if (held_) Free(&handle_);
        held_ = false;
        handle_ = {};
    }

private:
    Handle handle_{};
    bool held_ = false;
};

using UniqueCredentials = UniqueSecHandle<CredHandle, ::FreeCredentialsHandle>;
using UniqueSecurityContext = UniqueSecHandle<CtxtHandle, ::DeleteSecurityContext>;
