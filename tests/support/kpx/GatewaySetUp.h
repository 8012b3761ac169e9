// What the gateway test programs share: what they set up once, before their sessions, from what their run script
// passes (Winsock, trust in the script's CA, the client's gateway settings), and a bounded wait for a session's bytes.
// A caller wraps the helpers that assert in ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "imports/JCK.h"
#include "support/RunSettings.h"

namespace kpxtest {

// Starts Winsock, and fails (naming the script that passes the settings) where no gateway port was passed.
inline void StartWinsockForGateway(const char* runScript) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    ASSERT_NE(run_settings::Port("QDQEL_KPX_GATEWAY_PORT"), 0) << "run through " << runScript;
}

// Trusts the CA whose file QDQEL_KPX_CA names, and leaves the relay as the facade's configuration leaves it for a
// gateway: the destination's own port, no relay of its own.
inline void TrustGatewayCa() {
    std::ifstream file(run_settings::Setting("QDQEL_KPX_CA"), std::ios::binary);
    const std::string ca{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(ca.empty());
    ASSERT_EQ(JSDKProvideSingleCA(ca.c_str(), 0), JckCode::kOk);
    SslASock_SetRelayHost("!", 0, 1);
}

// The gateway on QDQEL_KPX_GATEWAY_PORT with the ticket QDQEL_KPX_TICKET.
inline KpxSettings GatewaySettings() {
    KpxSettings settings{};
    settings.kpxPort = run_settings::Port("QDQEL_KPX_GATEWAY_PORT");
    settings.reliabilityTimeout = 180;
    settings.hasSecurityTicket = 1;
    std::strcpy(settings.securityTicket, run_settings::Setting("QDQEL_KPX_TICKET").c_str());
    return settings;
}

// Waits (at most `ms`) until the system socket `real` has something to read; at once without a socket.
inline void WaitForBytes(SOCKET real, long ms) {
    if (real == INVALID_SOCKET) return;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(real, &readable);
    timeval wait{0, ms * 1000};
    ::select(0, &readable, nullptr, nullptr, &wait);
}

}  // namespace kpxtest
