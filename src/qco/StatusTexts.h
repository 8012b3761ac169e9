// String ids that the client object asks of its resource module. The texts themselves are in QcoStrings.rc beside
// this file, which is compiled into that module.
#pragma once

#include <cstdint>

namespace qco {

inline constexpr std::uint32_t kStrStandardMessage = 19000;
inline constexpr std::uint32_t kStrInitializing = 19001;
inline constexpr std::uint32_t kStrConnecting = 19002;
inline constexpr std::uint32_t kStrSessionShared = 19003;  // shown when a launch joins a running session
inline constexpr std::uint32_t kStrConnected = 19004;
inline constexpr std::uint32_t kStrUndocked = 19006;         // the control window's text once the session floats
inline constexpr std::uint32_t kStrWindowDestroyed = 19007;  // ... once the client-object window is gone
inline constexpr std::uint32_t kStrAboutVersion = 19008;
inline constexpr std::uint32_t kStrMonitoringStarted = 19009;
inline constexpr std::uint32_t kStrStatusFormat = 19999;  // one integer: the status code
inline constexpr std::uint32_t kStrStatusBase = 20000;    // + status code 0-143
inline constexpr std::uint32_t kStrGenericFailure = 20001;
inline constexpr std::uint32_t kStrClientErrorFormat = 22999;  // one integer: the client error code
inline constexpr std::uint32_t kStrEngineErrorText = 23030;
inline constexpr std::uint32_t kStrEngineMissing = 23048;  // one text: the engine executable's path

}  // namespace qco
