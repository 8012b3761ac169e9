// The checks the kit makes of a server's certificate before it reports a handshake complete. Schannel is asked to
// verify nothing, so every rule of the policy is applied here: chain to a trusted root, validity, revocation as the
// policy asks, the expected name and the certificate-policy OID.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KitOwners.h"
#include "Policy.h"

// Returns 0, or the refusal's status; `notes` gets lines that explain a refusal.
JckStatus CheckServerCertificate(PCCERT_CONTEXT leaf, const JckPolicyObject& policy, std::vector<std::string>& notes);

// Whether one name of a certificate (possibly "*.example.com") stands for `host`. Comparison ignores case and one
// trailing dot; a wildcard stands for exactly one whole left-most label.
bool NameMatchesHost(std::string_view pattern, std::string_view host);
