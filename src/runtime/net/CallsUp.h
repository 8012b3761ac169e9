// The socket stack runtime's calls up, gathered here so that they stay few and visible: the KPX facade operations
// create and query sockets of the KPX client and hand the TLS relay to the TLS layer when they configure KPX.
// Nothing else in this folder includes a header from above it.
#pragma once

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
