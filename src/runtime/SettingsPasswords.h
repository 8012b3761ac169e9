// The passwords of the SOCKS and TLS settings records, kept in the protected memory store as blobs of 261 bytes
// (260 characters and a terminator). A caller changes a password by unlocking it, writing the clear string and
// relocking it; a plain lock of a block that was protected before would drop the edit. The records belong to their
// callers, who must not share one record between threads while they do so.
#pragma once

#include <cstdint>

#include "runtime/net/NetSettingsRecords.h"

// The writable clear string of the record's password (made empty when the record has none yet); null for null.
char* SocksCfg_UnlockPassword(SocksSettings* record);
char* SslCfg_UnlockAuthPassword(SslSettings* record);

// The password blob's plain size (261), or 0 without a record or a blob.
std::uint32_t SocksCfg_PasswordSize(const SocksSettings* record);
std::uint32_t SslCfg_AuthPasswordSize(const SslSettings* record);

// Protects the clear string as it stands now (at most 260 characters) in a new blob that replaces the record's
// one; true when the record holds a blob afterwards.
bool SocksCfg_RelockPassword(SocksSettings* record);
bool SslCfg_RelockAuthPassword(SslSettings* record);
