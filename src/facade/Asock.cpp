#include "facade/Asock.h"

// PENDING: the facade table comes with the proxy and gateway sockets; until then nothing is registered.
const VlmAsockApi* VlmAsock_Register() { return nullptr; }
