// The texts of the client object's resource strings: the status codes, the messages the control window shows and
// the formats of the error texts.
//
// The texts are compiled into the localised resource module that the control loads; the program itself reads them
// only through that module. Constant data: any thread may read it.
#pragma once

#include <cstdint>
#include <span>

namespace qco {

struct ResourceText {
    std::uint32_t id;
    const char* text;
};

// String ids the client object asks of the resource module.
inline constexpr std::uint32_t kStrStandardMessage = 19000;
inline constexpr std::uint32_t kStrInitializing = 19001;
inline constexpr std::uint32_t kStrConnecting = 19002;
inline constexpr std::uint32_t kStrConnected = 19004;
inline constexpr std::uint32_t kStrAboutVersion = 19008;
inline constexpr std::uint32_t kStrStatusFormat = 19999;       // one integer: the status code
inline constexpr std::uint32_t kStrStatusBase = 20000;         // + status code 0-143
inline constexpr std::uint32_t kStrClientErrorFormat = 22999;  // one integer: the client error code
inline constexpr std::uint32_t kStrEngineErrorText = 23030;
inline constexpr std::uint32_t kStrEngineMissing = 23048;  // one text: the engine executable's path

// Every text, in id order.
std::span<const ResourceText> ResourceTexts();

// The text of one id, or null.
const char* FindResourceText(std::uint32_t id);

}  // namespace qco
