// Small tests of network texts and the socket error setter. Any thread; no state.
#pragma once

#include <winsock2.h>

#include <cstdint>

// True when every character is a letter, a digit, "-" or "."; true for the empty text, false for null.
bool Net_IsHostNameText(const char* text);
// True when the text is null, empty or only white space.
bool Net_IsBlankText(const char* text);

namespace NetErrorTarget {
inline constexpr std::uint32_t kThread = 1;  // the calling thread's socket error
inline constexpr std::uint32_t kSocket = 2;  // the socket's SO_ERROR option
}  // namespace NetErrorTarget

// Sets `error` where `how` (NetErrorTarget bits) says. A socket that refuses the option is ignored.
void Net_SetSocketError(SOCKET socket, std::uint32_t error, std::uint32_t how);
