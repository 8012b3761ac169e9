// The socket facade "VLMASOCK": the one table through which modules loaded at run time reach the proxy and gateway
// sockets.
#pragma once

struct VlmAsockApi;

// Registers the facade table under "VLMASOCK" and returns it; null when the facade is not available.
const VlmAsockApi* VlmAsock_Register();
