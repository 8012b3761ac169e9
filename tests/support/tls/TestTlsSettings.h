// The TLS layer's settings wherever a test or the benchmark talks TLS to a loopback peer: TLS 1.2 with any cipher, to
// any relay host, under any policy, without a client certificate.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/net/NetSettingsRecords.h"

inline SslSettings TestTlsSettings(std::uint32_t revocation = SslRevocation::kNoCheck) {
    SslSettings settings{};
    settings.enabled = 1;
    std::strcpy(settings.relayHost, "*");
    settings.cipherPolicy = SslCipherPolicy::kAll;
    settings.protocolVersions = TlsVersion::kTls12;
    std::strcpy(settings.policyOid, "2.5.29.32.0");
    std::strcpy(settings.clientAuthentication, "Off");
    settings.revocationPolicy = revocation;
    return settings;
}
