#include "Lib/Client/Kpx/Kpx_Api.h"

#include <array>

namespace {

KpxConfig g_config{};

constexpr std::array<const char*, 11> kStatusNames = {
    "KPX_STAT_UNDEFINED", "KPX_STAT_INITIALIZED", "KPX_STAT_SOCKET",       "KPX_STAT_CONNECTING",
    "KPX_STAT_CONNECTED", "KPX_STAT_DISCON",      "KPX_STAT_RECON1",       "KPX_STAT_RECON_FAILED",
    "KPX_STAT_CLOSING",   "KPX_STAT_CLOSED",      "KPX_STAT_PROXY_FAILED",
};

}  // namespace

std::uint32_t g_fKpxFallenBack = 0;
ConnectionContext* g_connectionTable = nullptr;

KpxConfig* Kpx_GetConfig() { return &g_config; }

std::uint32_t Kpx_IsActive() { return g_config.kpxPort != 0 && g_fKpxFallenBack == 0 ? 1 : 0; }

const char* Kpx_StatusName(std::uint32_t status) {
    return status < kStatusNames.size() ? kStatusNames[status] : "KPX_STAT_<INVALID>";
}

SOCKET Kpx_GetSecureSocket(SOCKET kpxSocket) {
    if (!Kpx_IsRecordHandle(reinterpret_cast<const void*>(kpxSocket))) return kpxSocket;
    return reinterpret_cast<KpxSock*>(kpxSocket)->sock;
}

std::int32_t Kpx_GetPort() { return static_cast<std::int16_t>(g_config.overridePort); }

std::int32_t Kpx_SetPort(std::uint16_t port) {
    g_config.overridePort = port;
    return 0;
}
