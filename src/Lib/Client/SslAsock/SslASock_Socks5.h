// The SOCKS5 client exchange that runs inside a TLS tunnel to a relay: a byte-driven state machine that hands out
// the bytes to send, takes the decrypted reply bytes and says when the way to the destination is open. It never
// touches a socket. One exchange belongs to the one thread that runs the handshake.
#pragma once

#include <cstdint>

namespace Socks5Result {
inline constexpr std::uint32_t kGoOn = 0;  // send what was handed out, then step again with the next reply bytes
inline constexpr std::uint32_t kBadArgument = 3;
inline constexpr std::uint32_t kNoRoom = 4;
inline constexpr std::uint32_t kNoMemory = 5;
inline constexpr std::uint32_t kComplete = 7;
inline constexpr std::uint32_t kCopyFailed = 8;
inline constexpr std::uint32_t kFailed = 9;  // the exchange is in its failed state
inline constexpr std::uint32_t kNoState = 21;
inline constexpr std::uint32_t kFirstFailed = 37;  // the first state run by a step failed
}  // namespace Socks5Result

inline constexpr std::uint64_t kSocks5QueueSize = 256;

struct Socks5ByteQueue {
    std::uint8_t* bytes;
    std::uint64_t readOffset;
    std::uint64_t count;
    std::uint64_t capacity;
};

struct Socks5TlsExchange {
    std::uint32_t state;
    char* targetHost;
    std::uint16_t targetPort;
    Socks5ByteQueue input;
    Socks5ByteQueue output;
    std::uint8_t addressToSkip;
};

std::uint32_t socks5HandshakeStart(Socks5TlsExchange** exchange, const char* targetHost, std::uint16_t targetPort);
std::uint32_t socks5HandshakeProcess(Socks5TlsExchange* exchange, const std::uint8_t* reply, std::uint32_t replyCount,
                                     std::uint8_t* output, std::uint32_t* outputLength);
std::uint32_t socks5HandshakeEnd(Socks5TlsExchange** exchange);
