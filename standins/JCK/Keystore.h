// The kit's keystore: the current user's certificates that have a private key, offered to the client-certificate
// selector as candidates.
#pragma once

#include <memory>
#include <vector>

#include "KitOwners.h"
#include "imports/JCK.h"

struct JckKeystoreEntry {
    UniqueCertificate certificate;
};

std::vector<std::unique_ptr<JckKeystoreEntry>> LoadClientCandidates();
