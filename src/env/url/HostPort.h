// The gateway host helper of the launch telemetry: the host of a "host:port" text, upper-cased, and its port. Pure
// text work on the calling thread; no state, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes the host of a "host:port" text (a bracketed IPv6 host stays whole), upper-cased, into `buffer` of `size`
// bytes and its port into `port`. 1 done; 0 for a size of 0, a text that does not split, or a failed conversion.
std::int32_t GetGatewayHostUpper(const char* text, std::size_t size, char* buffer, std::uint16_t* port);
