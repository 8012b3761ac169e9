// The proxy layer's calls up into the TLS layer that runs over it, gathered here so that they stay few and visible:
// the DNS cache asks whether TLS is in use and for its relay address (`SslASock_IsTlsInUse`,
// `SslASock_CopyRelayAddress`), and the SOCKS5 driver speaks through the TLS layer's SOCKS5 records when the proxy is
// reached over TLS (`SslASocks5_Send`, `SslASocks5_Recv`, `SslASocks5_InitConnect`, `SslASocks5_HandShake`).
// Nothing else in this folder includes a header from above it.
#pragma once

#include "Lib/Client/SslAsock/SslASock_Api.h"
