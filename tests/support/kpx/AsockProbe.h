// What the facade probe module's fetch entry takes and fills.
#pragma once

#include <cstdint>

struct ProbeFetch {
    std::uint16_t port;    // the HTTP server's loopback port
    char path[64];         // the path to get
    std::uint32_t length;  // out: bytes of the response
    std::int32_t error;    // out: the socket error of a failure
    char response[65536];  // out: status line, headers and body
};
