// The name resolution of a reconnect whose transport driver resolves the gateway's name itself, and the trust
// evidence that a connected attempt leaves. Runs on the reconnect thread (one for the process).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/Kpx/Kpx_Reconnect.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/Format.h"
#include "runtime/net/NetStub.h"
#include "runtime/net/NetText.h"
#include "runtime/settings/Settings.h"

KpxDriverSettings g_kpxDriverSettings = {};

namespace {

constexpr const char* kTraceModule = "QEL_ENG";

std::uint16_t ConnectionNumber(const KpxSock* record) {
    return record->pConnContext != nullptr ? record->pConnContext->connection : 0;
}

// The text of an IPv4 or IPv6 address; empty for any other.
std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (address.ss_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    } else if (address.ss_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    }
    if (bytes == nullptr || ::inet_ntop(address.ss_family, bytes, text, sizeof(text)) == nullptr) return {};
    return text;
}

// The addresses that a name (or an address text) gives for the record's family, in their order.
void Resolve(const KpxSock* record, const char* name, std::vector<sockaddr_storage>& addresses) {
    addrinfo hints{};
    hints.ai_family = record->addressFamily;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The proxy layer keeps what it resolves (its address maps): the list is read, never freed here.
    if (Kpx_GetAddrInfo(name, nullptr, &hints, &found) != 0) return;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        addresses.push_back(address);
    }
}

// The part of a name after its first ".", or null when it has none.
const char* DomainOf(const char* name) {
    const char* dot = name != nullptr ? std::strchr(name, '.') : nullptr;
    return dot != nullptr ? dot + 1 : nullptr;
}

// A gateway reached over TLS by a plain host name of the certificate's own domain is named by that host name.
void MatchCommonNameToHost(const char* host) {
    if (g_kpxDriverSettings.tls == 0 || SslASock_IsTlsInUse() != 0 || !Net_IsHostNameText(host)) return;
    char commonName[kSslRelayHostText] = {};
    SslASock_CopyCommonName(commonName, sizeof(commonName));
    const char* commonDomain = DomainOf(commonName);
    const char* hostDomain = DomainOf(host);
    if (commonDomain == nullptr || hostDomain == nullptr || commonDomain[0] == '\0') return;
    if (::lstrcmpiA(commonDomain, hostDomain) == 0) SslASock_SetCommonName(host);
}

}  // namespace

bool Kpx_ReconnectResolvesNames(const KpxSock* record) {
    return g_kpxDriverSettings.nameResolution != 0 && record->zntDirectPhase != ZntDirectPhase::kConnected;
}

bool Kpx_ResolveReconnectAddresses(KpxSock* record, std::vector<sockaddr_storage>& addresses) {
    addresses.clear();
    record->connectPort = Kpx_ChoosePort(record);
    void* engineList = nullptr;
    if (NetStub_LookupReconnectAddress(ConnectionNumber(record), &g_kpxDriverSettings,
                                       static_cast<std::uint16_t>(record->connectPort), &engineList) != 0) {
        NET_TRACE(kTraceModule, "DoNameResolution Failed");
        return false;
    }
    // The engine's look-up knows no addresses in this system: the gateway's name gives them. It is resolved once;
    // later reconnects go to the address it gave then.
    if (g_kpxDriverSettings.resolvedAddress[0] == '\0') {
        Resolve(record, g_kpxDriverSettings.gatewayHost, addresses);
        if (!addresses.empty()) {
            FormatBounded(g_kpxDriverSettings.resolvedAddress, "%s", AddressText(addresses.front()).c_str());
        }
    } else {
        Resolve(record, g_kpxDriverSettings.resolvedAddress, addresses);
    }
    if (addresses.empty()) {
        NET_TRACE(kTraceModule, "Invalid address list returned by Td_DoNameResolution. Skip Name Resolution");
    }
    return true;
}

void Kpx_AimReconnect(KpxSock* record, const sockaddr_storage& address) {
    const int length = Kpx_AddressLength(address);
    record->destAddr = {};
    std::memcpy(&record->destAddr, &address, static_cast<std::size_t>(length));
    // A name gives addresses without a port: the caller's own port stays, for the fall-backs that need it.
    if (const std::uint16_t port = TransportInterface_GetSockaddrPort(reinterpret_cast<const sockaddr*>(&address));
        port != 0) {
        record->destPort = port;
    }
    TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&record->destAddr),
                                       static_cast<std::uint16_t>(record->connectPort));
}

void Kpx_RecordReconnectEvidence(KpxSock* record) {
    g_kpxDriverSettings.lastUsedAddress = record->destAddr;
    const std::string text = AddressText(record->destAddr);
    Settings_SetTrustEvidence(L"ServerIPAddress", text.c_str());
    NET_TRACE(kTraceModule, "Resolved IP Address: %s", text.c_str());
    if (g_kpxDriverSettings.tls != 0 || NetStub_IsSecureTransportForced() != 0) {
        Settings_SetTrustEvidence(L"ServerSSLAuthenticated", "True");
        char commonName[kSslRelayHostText] = {};
        SslASock_CopyCommonName(commonName, sizeof(commonName));
        Settings_SetTrustEvidence(L"ServerSSLCommonname", commonName);
    }
    // A copy of the name behind a fake address: another session's reconnect may drop the address maps meanwhile.
    char host[kSslRelayHostText] = {};
    if (const std::uint32_t held =
            Proxy_HoldFakeAddress(reinterpret_cast<const sockaddr*>(&record->destAddr), host, sizeof(host));
        held != 0) {
        Proxy_ReleaseFakeAddress(held);
        Settings_SetTrustEvidence(L"ServerAddress", host);
    }
    NET_TRACE(kTraceModule, "KPX_RECONNECT: connected to %s:%u", text.c_str(),
              static_cast<unsigned>(record->connectPort));
    MatchCommonNameToHost(g_kpxDriverSettings.gatewayHost);
}
