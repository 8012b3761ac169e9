// Entry points of the settings records kept for the engine's modules; each forwards unchanged. Nothing in this
// system calls them.
#pragma once

#include <cstdint>

struct ProxyCfgData;
struct SocksSettings;
struct SslSettings;

void ProxyCfg_Free(ProxyCfgData* record);
void ProxyCfg_FromSocksSettings(ProxyCfgData* record, const SocksSettings* socks);
void ProxyCfg_Reset(ProxyCfgData* record, std::uint32_t type);

char* TlsCfg_UnlockAuthPassword(SslSettings* record);
std::uint32_t TlsCfg_AuthPasswordSize(const SslSettings* record);
bool TlsCfg_RelockAuthPassword(SslSettings* record);
