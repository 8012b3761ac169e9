// The engine's answers in the control's terms: the status for a failed SDK result, the resource text for an engine
// error code, and the channel data notice that goes to the session's event routing.
//
// Called on the host's apartment thread and, under the launch lock, on the SDK's callback threads; no state of its
// own, no locks.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

// SDK failures from 1 to this are the engine's own codes, which an instance keeps as its last client error.
inline constexpr std::uint32_t kMaxClientErrorCode = 16383;

// The status for a failed SDK result.
QcoStatus WinIpc_MapSdkResult(std::uint32_t sdkResult);
// Replaces the SDK's error text (512 characters) by the resource text that the engine error code selects; code
// 1030 keeps the SDK's text as the display record's engine error text. The status of the text load, else 0.
QcoStatus WinIpc_SetEngineErrorText(QcoInstance instance, std::uint32_t code, char* text);

// The record of a channel data notice (event 15).
struct ChannelDataRecord {
    std::uint32_t size;  // 20
    std::uint16_t kind;  // 1
    char channel[8];     // at most 7 characters and the terminator
    std::uint8_t reserved[6];
};
static_assert(sizeof(ChannelDataRecord) == 20);

QcoStatus WinIpc_OnChannelData(QcoInstance instance, std::uint32_t session, const char* channel);
