// What a launch file says about its launch: the published application, the SSL proxy, and the address the client
// contacts; and the gateway host helper of the launch telemetry. Made per question on one thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes the host of a "host:port" text (a bracketed IPv6 host stays whole), upper-cased, into `buffer` of `size`
// bytes and its port into `port`. 1 done; 0 for a size of 0, a text that does not split, or a failed conversion.
std::int32_t GetGatewayHostUpper(const char* text, std::size_t size, char* buffer, std::uint16_t* port);

// Whether a narrow text is an IPv4 or IPv6 address.
bool IsNumericHostAddress(const char* text);
