// The engine-control operations: one connection-manager SDK call each on the engine session of an instance's
// current session (virtual channels, input, feature security, scaling, resolution, counters and strings, log-off,
// published applications, attaching to a running session). Each checks its arguments, the instance's engine link
// and the engine session, keeps a failed SDK result (1-16383) as the instance's last client error and answers a
// client-object status code.
//
// All run on the host's apartment thread. The SDK's callback threads may call the SDK at the same time; nothing here
// locks against them. The pending-launch list has its own mutex.
#pragma once

#include <windows.h>

#include <cstdint>

#include "imports/JCMSDK.h"
#include "qco/QcoRecords.h"
#include "runtime/Status.h"

namespace QcoCode {
inline constexpr QcoStatus kBadIndex = 15;
inline constexpr QcoStatus kDisconnectFailed = 72;
inline constexpr QcoStatus kLogoffFailed = 80;
inline constexpr QcoStatus kSessionInfoFailed = 82;
inline constexpr QcoStatus kResizeAppFailed = 109;
inline constexpr QcoStatus kDesktopInfoFailed = 112;
inline constexpr QcoStatus kKeyboardStateReadFailed = 113;
inline constexpr QcoStatus kKeyboardStateWriteFailed = 114;
inline constexpr QcoStatus kMouseStateReadFailed = 115;
inline constexpr QcoStatus kMouseStateWriteFailed = 116;
inline constexpr QcoStatus kSessionTextMissing = 121;
inline constexpr QcoStatus kSetResolutionFailed = 143;
inline constexpr QcoStatus kEngineSessionUnknown = 7;
}  // namespace QcoCode

// Scaling operations of EngCtl_Scale.
namespace ScaleOp {
inline constexpr std::uint32_t kDisable = 0;
inline constexpr std::uint32_t kEnable = 1;
inline constexpr std::uint32_t kPercent = 2;
inline constexpr std::uint32_t kSize = 3;
inline constexpr std::uint32_t kUp = 4;
inline constexpr std::uint32_t kDown = 5;
inline constexpr std::uint32_t kDialog = 6;
inline constexpr std::uint32_t kToFit = 7;
}  // namespace ScaleOp

// Virtual channels. Names are ANSI texts of 1 to 7 characters.
QcoStatus WinIpc_CreateChannelComms(QcoInstance instance, const char* channel, const char* pipe, std::uint32_t* value);
QcoStatus WinIpc_GetChannelCount(QcoInstance instance, std::uint32_t* count);
QcoStatus WinIpc_GetChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size);
QcoStatus WinIpc_GetChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number);
QcoStatus WinIpc_GetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t* flags);
QcoStatus WinIpc_SetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t flags);
QcoStatus WinIpc_GetChannelDataSize(QcoInstance instance, const char* channel, std::uint32_t* size);
QcoStatus WinIpc_GetChannelDataType(QcoInstance instance, const char* channel, std::uint32_t* type);
// Copies all the waiting data into the buffer: 98 (nothing copied) when they do not fit.
QcoStatus WinIpc_GetChannelData(QcoInstance instance, const char* channel, void* buffer, std::uint32_t size,
                                std::uint32_t* length);
QcoStatus WinIpc_SendChannelData(QcoInstance instance, const char* channel, const void* data, std::uint32_t size);
QcoStatus WinIpc_GetGlobalChannelCount(QcoInstance instance, std::uint32_t* count);
QcoStatus WinIpc_GetGlobalChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size);
QcoStatus WinIpc_GetGlobalChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number);
QcoStatus WinIpc_GetMaxChannelCount(QcoInstance instance, std::uint32_t* count);
QcoStatus WinIpc_GetMaxChannelRead(QcoInstance instance, std::uint32_t* size);
QcoStatus WinIpc_GetMaxChannelWrite(QcoInstance instance, std::uint32_t* size);

// Feature security settings.
QcoStatus WinIpc_GetCDMSecuritySettings(QcoInstance instance, std::uint32_t* value);
QcoStatus WinIpc_GetAudioInSecuritySettings(QcoInstance instance, std::uint32_t* value);
QcoStatus WinIpc_GetTWAINSecuritySettings(QcoInstance instance, std::uint32_t* value);
QcoStatus WinIpc_GetFlashSecuritySettings(QcoInstance instance, std::uint32_t* value);
QcoStatus WinIpc_SetCDMSecuritySettings(QcoInstance instance, std::uint32_t value);
QcoStatus WinIpc_SetAudioInSecuritySettings(QcoInstance instance, std::uint32_t value);
QcoStatus WinIpc_SetTWAINSecuritySettings(QcoInstance instance, std::uint32_t value);
QcoStatus WinIpc_SetFlashSecuritySettings(QcoInstance instance, std::uint32_t value);

// Input, window and desktop.
QcoStatus WinIpc_IsKeyboardInputEnabled(QcoInstance instance, std::uint32_t* state);
QcoStatus WinIpc_SetKeyboardInputState(QcoInstance instance, std::uint32_t state);
QcoStatus WinIpc_IsMouseInputEnabled(QcoInstance instance, std::uint32_t* state);
QcoStatus WinIpc_SetMouseInputState(QcoInstance instance, std::uint32_t state);
QcoStatus WinIpc_ResizeApp(QcoInstance instance, std::uint32_t width, std::uint32_t height);
QcoStatus WinIpc_GetDesktopInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                std::uint32_t* colorDepth);
QcoStatus WinIpc_GetReconnectSettings(QcoInstance instance, JcmReconnectSettings* settings);

// A request below the smallest window changes nothing and answers 0; a side above 65535, which the engine's record
// cannot hold, answers 10; depth 0 keeps the session's depth.
QcoStatus EngCtl_SetSessionSize(QcoInstance instance, std::uint32_t colorDepth, std::uint32_t width,
                                std::uint32_t height, std::uint8_t flag);
QcoStatus EngCtl_Scale(QcoInstance instance, std::uint32_t operation, std::uint32_t percent, std::uint32_t width,
                       std::uint32_t height);
QcoStatus EngCtl_ScaleDisable(QcoInstance instance);
QcoStatus EngCtl_ScaleEnable(QcoInstance instance);
QcoStatus EngCtl_ScalePercent(QcoInstance instance, std::uint32_t percent);
QcoStatus EngCtl_ScaleSize(QcoInstance instance, std::uint32_t width, std::uint32_t height);
QcoStatus EngCtl_ScaleUp(QcoInstance instance);
QcoStatus EngCtl_ScaleDown(QcoInstance instance);
QcoStatus EngCtl_ScaleDialog(QcoInstance instance);
QcoStatus EngCtl_ScaleToFit(QcoInstance instance);

QcoStatus EngCtl_Logoff(QcoInstance instance);
// Counter index 0-8 (bytes in and out, frames in and out, errors in and out, latencies); string index 0-2 (server,
// user name, domain).
QcoStatus EngCtl_GetSessionCounter(QcoInstance instance, std::uint32_t index, std::uint32_t* value);
QcoStatus EngCtl_GetSessionString(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size);
QcoStatus EngCtl_RunPublishedApplication(QcoInstance instance, const char* application, const char* parameters);
QcoStatus EngCtl_LaunchPublishedApplication(QcoInstance instance, const char* application, const char* parameters);

// Attaches the instance to an engine session that runs already (65 when a control owns it; of several controls
// attaching one session at once, one gets it), and lets such a session go again.
QcoStatus EngCtl_StartMonitoringSession(QcoInstance instance, std::uint32_t engineSessionId);
QcoStatus EngCtl_StopMonitoringSession(QcoInstance instance, std::uint32_t engineSessionId);

// Forgets the pending launch of the current engine session: 0; 135 without one. Without a ready link, 0.
QcoStatus WinIpc_DropPendingSession(QcoInstance instance);
QcoStatus EngCtl_DropPendingSession(QcoInstance instance);

// The launch, disconnect and lease launch, refused with 13 while the instance's engine link is not ready.
QcoStatus WinIpc_Connect(QcoInstance instance);
QcoStatus WinIpc_Disconnect(QcoInstance instance, std::uint32_t forget);
QcoStatus WinIpc_LaunchLease(QcoInstance instance, const char* leaseJson);

// The library-wide start and end of the engine IPC, and the per-instance set-up.
QcoStatus WinIpc_Initialize();
QcoStatus WinIpc_Terminate();
QcoStatus WinIpc_InitControlInstance(QcoInstance instance);
std::uint32_t WinIpc_ClientInfoStub(QcoInstance instance);

// Attaches (nonzero) or detaches the input of the host window's thread and the engine window's thread; 1.
std::uint32_t AttachEngineThreadInput(QcoInstance instance, std::uint32_t attach);
