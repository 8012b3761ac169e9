// The session host CA of the direct path: the policy's certificate text for the TLS layer's trust, and the decoded
// certificate record for the engine's launch parameters.
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "runtime/net/NetStub.h"

KpxQvdCaPolicy g_kpxQvdCaPolicy = {};

namespace {
constexpr const char* kTraceModule = "QEL_ENG";
}  // namespace

// The pointer is the policy's own text, not a copy. Only the exact value 1 counts as enabled.
const char* _Kpx_GetQvdCaCert() { return g_kpxQvdCaPolicy.enabled == 1 ? g_kpxQvdCaPolicy.certificateText : nullptr; }

// Returns 1 with the record filled, or 0 with it untouched. On success the caller owns the
// certificate buffer, which comes from malloc.
std::uint32_t _Kpx_GetQvdCaCert(KpxQvdCaCertRecord* out) {
    if (out == nullptr) return 0;
    const KpxQvdCaPolicy& policy = g_kpxQvdCaPolicy;
    if (policy.enabled != 1) {
        NET_TRACE(kTraceModule, "Kpx_Api:_Kpx_GetQvdCaCert: no policy");
        return 0;
    }
    if (policy.certificateText == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Api:_Kpx_GetQvdCaCert: no cert");
        return 0;
    }
    if (policy.port == 0) {
        NET_TRACE(kTraceModule, "Kpx_Api:_Kpx_GetQvdCaCert: no port");
        return 0;
    }
    DWORD size = 0;
    // The first call only asks for the decoded size. The limit is that of the 16-bit length field:
    // 65536 bytes would be stored as length 0.
    if (::CryptStringToBinaryA(policy.certificateText, 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr) ==
            FALSE ||
        size == 0 || size > 0xFFFF) {
        return 0;
    }
    auto* certificate = static_cast<std::uint8_t*>(std::malloc(size));
    if (certificate == nullptr) return 0;
    if (::CryptStringToBinaryA(policy.certificateText, 0, CRYPT_STRING_BASE64, certificate, &size, nullptr, nullptr) ==
        FALSE) {
        std::free(certificate);
        return 0;
    }
    out->certificate = certificate;
    // The second decode call has set size to the bytes it wrote, so the length is taken from it
    // only now.
    out->length = static_cast<std::uint16_t>(size);
    out->port = policy.port;
    out->flag = policy.flag != 0 ? 1 : 0;
    return 1;
}
