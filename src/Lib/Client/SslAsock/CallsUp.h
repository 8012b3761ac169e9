// The TLS layer's call up into the gateway protocol client that runs over it, gathered here so that it stays visible:
// the crypto kit's start takes the session host's CA text of the direct path (`_Kpx_GetQvdCaCert`) as its one extra
// trusted CA. Nothing else in this folder includes a header from above it.
#pragma once

#include "Lib/Client/Kpx/Kpx_Api.h"
