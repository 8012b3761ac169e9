// The KPX stand-in's wire, shared by the engine, its TCP proxy service and the test gateway.
//
// A frame is a 3-byte head {u8 type, u16 payload length} and its payload; all numbers are little-endian.
// Channel frames are sequenced: their payload starts with a u32 sequence number, counted from 1 in each direction,
// so that the head of a data frame is 7 bytes. A side keeps each channel frame it sent until the peer acknowledges
// it, replays what is left after a resumption, and drops a channel frame whose number it has already seen.
//
// Session frames (not sequenced):
//   kOpen      client   u16 ticket length, ticket
//   kAccept    gateway  u32 session id, u16 ticket length, ticket (the ticket for the next resumption)
//   kResume    client   u32 session id, u32 last number received, u16 ticket length, ticket
//   kResumed   gateway  u32 last number received, u16 ticket length, ticket (the next one)
//   kTicket    gateway  u16 ticket length, ticket (replaces the ticket in mid-session)
//   kAck       either   u32 last number received in order
//   kClose     either   u16 reason; 0 asks the peer to close and is answered with a close of reason 0
// Channel frames (sequenced):
//   kConnect        client   target text "host:port"
//   kConnectResult  gateway  u32 status, 0 connected
//   kData           either   the bytes
//   kChannelClose   either   u32 status
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace KpxWire {

inline constexpr std::size_t kHead = 3;
inline constexpr std::size_t kSeq = 4;
inline constexpr std::uint32_t kMaxPayload = 0xFFFF;
// Data frames carry at most this many bytes, so that a frame fits one 1500-byte buffer.
inline constexpr std::uint32_t kMaxData = 1500 - kHead - kSeq;

inline constexpr std::uint8_t kOpen = 1;
inline constexpr std::uint8_t kAccept = 2;
inline constexpr std::uint8_t kResume = 3;
inline constexpr std::uint8_t kResumed = 4;
inline constexpr std::uint8_t kTicket = 5;
inline constexpr std::uint8_t kAck = 6;
inline constexpr std::uint8_t kClose = 7;
inline constexpr std::uint8_t kFirstChannel = 16;
inline constexpr std::uint8_t kConnect = 16;
inline constexpr std::uint8_t kConnectResult = 17;
inline constexpr std::uint8_t kData = 18;
inline constexpr std::uint8_t kChannelClose = 19;

// Appends little-endian numbers and bytes to a frame being built.
template <class Bytes>
void Put(Bytes& out, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A little-endian u32 as its four bytes.
inline std::array<std::uint8_t, 4> Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace KpxWire
