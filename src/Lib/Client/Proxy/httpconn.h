// The HTTP CONNECT exchange with its authentication rounds, on the connecting thread. The credential cache is
// process-wide and has a lock of its own; each exchange works on its own copy of the credentials it started with.
#pragma once

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include <cstdint>

#include "Lib/Client/Proxy/Proxy_Core.h"

struct ProtectedBlob;

inline constexpr std::size_t kTunnelResponseSize = 8192;

struct HttpTunnelState {
    std::uint32_t packageExchangeStarted;
    std::uint32_t basicSent;
    std::uint32_t newExchange;
    CredHandle credentials;
    std::uint32_t credentialsValid;
    std::uint32_t maxTokenSize;
    std::uint32_t contextValid;
    CtxtHandle context;
    std::uint32_t base64Tokens;
    char statusText[256];
    char realm[256];
    char offeredSchemes[256];
    char allowedSchemes[256];
    char* challenge;
    char response[kTunnelResponseSize];
    std::uint32_t keepAlive;
    std::uint32_t authenticationRequired;
    std::uint32_t reconnect;
    std::uint32_t basicChosen;
    std::int32_t status;
};

// The process-wide proxy credential cache, shared with the authentication step.
struct ProxyCredentialCache {
    char* userName;
    ProtectedBlob* password;
};

int HttpTunnelConnect(ProxyListEntry* entry, ProxiedSocket* record, const char* host, std::uint16_t port);
int ParseHeader(TransportHandle socket, HttpTunnelState* state);
