// What a run script hands the test program it starts: settings in the environment, most of them loopback ports of
// the peers it started.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace run_settings {

// The setting's text; empty when it is not set.
inline std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A port setting; 0 when it is not set.
inline std::uint16_t Port(const char* name) { return static_cast<std::uint16_t>(std::atoi(Setting(name).c_str())); }

inline sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace run_settings
