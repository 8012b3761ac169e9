#include "runtime/net/AsockKpx.h"

#include <cstring>

#include "runtime/net/CallsUp.h"
#include "runtime/net/NetSettingsRecords.h"

namespace {

constexpr std::int32_t kKpxPortNotConfigured = -1;  // 0xFFFF as a signed 16-bit value

ConnectionContext g_noConnection{};

// The relay host that the TLS layer gets for KPX: "#" (handshake right after the connect) when the settings carry
// a security ticket, else "!" (the destination's own port with a direct handshake).
const char* KpxRelayHost(const KpxSettings& kpx) {
    return kpx.hasSecurityTicket != 0 && kpx.securityTicket[0] != '\0' ? "#" : "!";
}

// Sets the relay without losing the common name, which the TLS layer may reset along with it: in one step, since
// another session may configure at the same moment.
void PointRelayAtKpx(const SslSettings& tls, KpxSettings* kpx) {
    kpx->overridePort = static_cast<std::uint16_t>(tls.relayPort);
    SslASock_SetRelayHostKeepingCommonName(KpxRelayHost(*kpx), static_cast<std::uint16_t>(tls.relayPort), 1);
}

}  // namespace

ConnectionContext* Asock_NoConnection() { return &g_noConnection; }

SOCKET Asock_KpxSocketEx(int family, int type, int protocol, ConnectionContext* context) {
    ::WSASetLastError(0);
    return Kpx_Socket(family, type, protocol, context != nullptr ? context : Asock_NoConnection());
}

SOCKET Asock_KpxSocketNoClear(int family, int type, int protocol) {
    return Kpx_Socket(family, type, protocol, Asock_NoConnection());
}

const char* Asock_KpxLastErrorText(SOCKET kpxSocket) {
    return SslASock_GetLastErrorText(Kpx_GetSecureSocket(kpxSocket));
}

SOCKET Asock_KpxGetRealSocketAlt(SOCKET kpxSocket) {
    ::WSASetLastError(0);
    return Kpx_GetRealSocketAlt(kpxSocket);
}

std::uint32_t Asock_ConfigureKpx(const SslSettings* tls, KpxSettings* kpx) {
    if (kpx == nullptr) return 0;
    if (tls != nullptr && tls->enabled != 0 && kpx->kpxPort >= 1 && Kpx_GetPort() != kKpxPortNotConfigured) {
        PointRelayAtKpx(*tls, kpx);
    }
    return Kpx_Configure(kpx) != 0 ? 0 : kAsockKpxConfigureFailed;
}
