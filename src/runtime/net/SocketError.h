// The socket error setter of the proxy and TLS layers: a failure found above Winsock is reported where a caller of
// the socket looks for one, on the calling thread, on the socket's SO_ERROR option, or both. Any thread; no state.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace NetErrorTarget {
inline constexpr std::uint32_t kThread = 1;  // the calling thread's socket error
inline constexpr std::uint32_t kSocket = 2;  // the socket's SO_ERROR option
}  // namespace NetErrorTarget

// Sets `error` where `how` (NetErrorTarget bits) says. A socket that refuses the option is ignored.
void Net_SetSocketError(SOCKET socket, std::uint32_t error, std::uint32_t how);
