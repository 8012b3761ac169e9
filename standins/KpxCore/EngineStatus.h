// Statuses of the stand-in engine and its TCP proxy service: negative for failure.
#pragma once

#include <cstdint>

#include "imports/KpxCore.h"

namespace kpxcore {

inline constexpr KpxStatusCode kEngineOk = 0;
// The gateway closed the session with a reason.
inline constexpr KpxStatusCode kEngineRefused = static_cast<KpxStatusCode>(0xC0000000);
// A frame that breaks the wire's rules.
inline constexpr KpxStatusCode kEngineProtocol = static_cast<KpxStatusCode>(0xC0000001);
// A call that the session's state does not allow.
inline constexpr KpxStatusCode kEngineBadState = static_cast<KpxStatusCode>(0xC0000002);
inline constexpr KpxStatusCode kEngineNotSupported = static_cast<KpxStatusCode>(0xC0000003);
inline constexpr KpxStatusCode kEngineBadArgument = static_cast<KpxStatusCode>(0xC000000D);
inline constexpr KpxStatusCode kEngineNoMemory = static_cast<KpxStatusCode>(0x8000000C);

// What the client's callbacks answer for success.
inline constexpr std::uint32_t kCallbackOk = 2;

}  // namespace kpxcore
