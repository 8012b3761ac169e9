// What the SDK and its engine processes say to each other, and the named objects they meet at.
//
// Each engine serves requests on a pipe of its own ("request channel"): one message in, one reply out, the reply
// never waiting for anything that a callback could hold. Each SDK instance serves an event pipe ("event channel")
// that the engines of its sessions connect to and write their reports into, in order. Every name carries the user's
// SID, and every pipe admits only that user from this machine.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jcm {

enum class Op : std::uint32_t {
    kLaunch = 1,  // text1 = the launch pairs, text2 = the report script; arg0 lease launch id or 0
    kEnd,         // arg0: 0 disconnect, 1 log off
    kLaunchApp,   // text1 application, text2 parameters
    kSetData,     // arg0 item, text1 data
    kGetData,     // arg0 item -> data
    kReleaseEvents,
    kGetSecurity,  // arg0 item -> value0
    kSetSecurity,  // arg0 item, arg1 value
    kSetPlugIn,    // arg0 parent window
    kPostMessage,  // arg0 message, arg1 wParam, arg2 lParam, arg3 flag
    kGetMainWindow,
    kSetWindowPos,   // arg0 x, arg1 y, arg2 width, arg3 height, text1 flags (u32)
    kShowWindow,     // arg0 show
    kResizeApp,      // arg0 width, arg1 height
    kGetDesktop,     // -> value0 width, value1 height, value2 depth
    kSetResolution,  // arg0 flag, text1 the record
    kScale,          // arg0 operation, arg1, arg2 its values
    kGetInput,       // arg0 0 keyboard, 1 mouse -> value0
    kSetInput,       // arg0 0 keyboard, 1 mouse, arg1 state
    kChannelPipe,    // text1 channel, text2 pipe name
    kChannelCount,   // -> value0
    kChannelName,    // arg0 index -> data
    kChannelNumber,  // text1 channel -> value0
    kGetChannelFlags,
    kSetChannelFlags,  // text1 channel, arg0 flags
    kChannelDataSize,
    kChannelDataType,
    kChannelData,      // text1 channel, arg0 the caller's room -> data
    kSendChannelData,  // text1 channel, text2 data
    kChannelLimits,    // -> value0 count, value1 read, value2 write
    kInfo,             // -> value0..3 counters, data: server, user, domain, GUID (16 bytes)
    kReconnectSettings,
    kGetHeadlessFlags,
    kSetHeadlessFlags,  // arg0 flags
    kRaise,             // text1 the line
    kQuery,             // text1 what -> data
    kReconnectEvents,   // the owner's event channel is there again
};

// The operations of kScale.
namespace ScaleOp {
inline constexpr std::uint64_t kDisable = 0;
inline constexpr std::uint64_t kEnable = 1;
inline constexpr std::uint64_t kPercent = 2;  // arg1 the percentage
inline constexpr std::uint64_t kSize = 3;     // arg1 width, arg2 height
inline constexpr std::uint64_t kUp = 4;
inline constexpr std::uint64_t kDown = 5;
inline constexpr std::uint64_t kDialog = 6;
inline constexpr std::uint64_t kToFit = 7;
}  // namespace ScaleOp

// Virtual channel names are ANSI texts of 1 to this many characters.
inline constexpr std::size_t kMaxChannelName = 7;

// The session counters that kInfo carries after the GUID, in this order.
namespace Counter {
inline constexpr std::size_t kFramesIn = 0;
inline constexpr std::size_t kFramesOut = 1;
inline constexpr std::size_t kBytesIn = 2;
inline constexpr std::size_t kBytesOut = 3;
inline constexpr std::size_t kErrorsIn = 4;
inline constexpr std::size_t kErrorsOut = 5;
inline constexpr std::size_t kLastLatency = 6;
inline constexpr std::size_t kAverageLatency = 7;
inline constexpr std::size_t kLatencyDeviation = 8;
inline constexpr std::size_t kCount = 9;
}  // namespace Counter

struct Request {
    Op op{};
    std::uint32_t connection = 0;  // the caller's connection id
    std::uint64_t arg[4]{};
    std::string text1;
    std::string text2;
};

struct Reply {
    std::uint32_t result = 0;
    std::uint64_t value[4]{};
    std::string data;
};

// An engine's report. kHello opens every event-channel connection and names its session.
enum class EventKind : std::uint32_t { kHello = 1, kState, kSharing, kError, kChannel, kPrivate, kLease };

struct Event {
    EventKind kind{};
    std::uint32_t session = 0;
    std::uint64_t arg[4]{};
    std::string text;
};

std::string Encode(const Request& request);
std::string Encode(const Reply& reply);
std::string Encode(const Event& event);
std::optional<Request> DecodeRequest(const std::string& bytes);
std::optional<Reply> DecodeReply(const std::string& bytes);
std::optional<Event> DecodeEvent(const std::string& bytes);

// Name/value pairs as one blob: each text followed by a zero.
std::string EncodePairs(const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<std::pair<std::string, std::string>> DecodePairs(const std::string& bytes);

// The user's SID as text ("S-1-5-..."), fixed for the process.
const std::string& UserSid();
std::string RequestPipeName(std::uint32_t session);
std::string EventPipeName(std::uint32_t connection);
std::string RegistryName();  // the shared session registry; its mutex is RegistryName() + ".Lock"

// A message-mode pipe instance that only this user, from this machine, may open. Overlapped.
HANDLE CreatePrivatePipe(const std::string& name, bool firstInstance);

// Waits for a client on an overlapped pipe, or for `stop`; false when stopped or failed.
bool AwaitClient(HANDLE pipe, HANDLE stop);
// Reads one message from an overlapped pipe, or gives up when `stop` is signalled; nullopt when the pipe broke.
std::optional<std::string> ReadMessage(HANDLE pipe, HANDLE stop);
bool WriteMessage(HANDLE pipe, const std::string& bytes, HANDLE stop);

// Opens a served pipe as client, waiting at most `timeoutMs` for a free instance. Overlapped, message mode.
HANDLE OpenPipe(const std::string& name, DWORD timeoutMs);

// One request and its reply on a new connection to the session's engine.
std::optional<Reply> Call(std::uint32_t session, const Request& request);

}  // namespace jcm
