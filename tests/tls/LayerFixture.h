// What the TLS layer's tests share: the run script's settings, its files and the body its body server sends.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace layer_fixture {

inline std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

inline std::uint16_t Port(const char* name) { return static_cast<std::uint16_t>(std::atoi(Setting(name).c_str())); }

inline std::string ReadFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string ReadKitFile(const char* name) {
    std::ifstream file(Setting("QDQEL_TLS_DIR") + "\\" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The body the body server sends: the same generator as the run script's.
inline std::vector<std::uint8_t> ExpectedBody(std::size_t size) {
    std::vector<std::uint8_t> body(size);
    std::uint32_t state = 1;
    for (std::uint8_t& byte : body) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return body;
}

inline sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace layer_fixture
