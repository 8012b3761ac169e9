#include "runtime/net/NetEntryPoints.h"

#include "runtime/SettingsPasswords.h"
#include "runtime/net/ProxyCfgData.h"

void ProxyCfg_Free(ProxyCfgData* record) { ProxyCfgData_Free(record); }

void ProxyCfg_FromSocksSettings(ProxyCfgData* record, const SocksSettings* socks) {
    ProxyCfgData_FromSocksSettings(record, socks);
}

void ProxyCfg_Reset(ProxyCfgData* record, std::uint32_t type) { ProxyCfgData_Reset(record, type); }

char* TlsCfg_UnlockAuthPassword(SslSettings* record) { return SslCfg_UnlockAuthPassword(record); }

std::uint32_t TlsCfg_AuthPasswordSize(const SslSettings* record) { return SslCfg_AuthPasswordSize(record); }

bool TlsCfg_RelockAuthPassword(SslSettings* record) { return SslCfg_RelockAuthPassword(record); }
