// An HTTP/1.0 GET as a run-time loaded module makes one: through the socket facade's proxy half only, to a loopback
// IPv4 address, with whatever proxy configuration the facade holds.
#pragma once

#include <cstdint>

struct VlmAsockApi;

namespace AsockFetchStep {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kNoSocket = 2;
inline constexpr std::uint32_t kConnect = 3;
inline constexpr std::uint32_t kSend = 4;
inline constexpr std::uint32_t kTooLong = 5;
inline constexpr std::uint32_t kReceive = 6;
}  // namespace AsockFetchStep

struct AsockResponse {
    char* bytes;  // status line, headers and body
    std::uint32_t capacity;
    std::uint32_t length;  // out
    std::int32_t error;    // out: the socket error of a failed step
};

// Gets `path` from 127.0.0.1:`port`: AsockFetchStep::kOk, or the step that failed.
std::uint32_t AsockHttpGet(const VlmAsockApi& asock, std::uint16_t port, const char* path, AsockResponse& response);
