// Parsers and names of the TLS setting words. Every comparison ignores case. Pure functions, any thread.
#pragma once

#include <cstdint>

// "NoCheck" 0, "CheckWithNoNetworkAccess" 1, "FullAccessCheck" 2, "FullAccessCheckAndCRLRequired" 3,
// "FullAccessCheckAndCrlRequiredAll" 4; anything else 1.
std::uint32_t Ssl_ParseRevocationPolicy(const char* text);
// "COM" 0, "GOV" 1; anything else 2.
std::uint32_t Ssl_ParseComplianceMode(const char* text);
// 0 "COM", 1 "GOV"; anything else "ALL".
const char* Ssl_ComplianceModeName(std::uint32_t mode);
// "SP800-52" 3, "FIPS" 1; anything else 0.
std::uint32_t Ssl_ParseStandardMode(const char* text);
// "TLS12..." 4, "TLS13..." 8; anything else 0.
std::uint32_t Ssl_ParseTlsVersionToken(const char* token);
// Tokens separated by runs of "_", ORed together. Empty or blank text, or "detect", gives both versions (12).
std::uint32_t Ssl_ParseTlsVersionList(const char* text);
