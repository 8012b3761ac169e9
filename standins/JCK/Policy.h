// The rules a handshake is checked against. The layer keeps one policy; each context takes a copy when the policy
// is bound to it, so later changes reach only contexts bound afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "imports/JCK.h"

enum class CipherPolicy { Commercial, Government, All };

struct JckPolicyObject {
    std::string commonName;
    CipherPolicy ciphers = CipherPolicy::All;
    std::string policyOid;
    std::uint32_t protocols = 0;  // 0: the kit's default
    std::uint32_t revocation = JckRevocation::kCacheOnly;
    JckCertificateSelector selector = nullptr;
    void* selectorContext = nullptr;
};

// "COM", "GOV" or "ALL", ignoring case.
bool ParseCipherPolicy(const char* text, CipherPolicy* policy);
