// The engine IPC front end of the launch layer: the entries through which the client object reaches the launch,
// the disconnect and the engine-control operations, and the hooks that the client object calls. The entries that
// end or start sessions trace a failure; the others only forward.
#pragma once

#include <cstdint>

#include "qco/platform/EngineControl.h"
#include "runtime/Status.h"

struct QcoInstanceRecord;

inline QcoStatus Ipc_CreateChannelComms(QcoInstance instance, const char* channel, const char* pipe,
                                        std::uint32_t* value) {
    return WinIpc_CreateChannelComms(instance, channel, pipe, value);
}
inline QcoStatus Ipc_GetChannelCount(QcoInstance instance, std::uint32_t* count) {
    return WinIpc_GetChannelCount(instance, count);
}
QcoStatus Ipc_GetChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size);
inline QcoStatus Ipc_GetChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number) {
    return WinIpc_GetChannelNumber(instance, channel, number);
}
inline QcoStatus Ipc_GetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t* flags) {
    return WinIpc_GetChannelFlags(instance, channel, flags);
}
inline QcoStatus Ipc_SetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t flags) {
    return WinIpc_SetChannelFlags(instance, channel, flags);
}
inline QcoStatus Ipc_GetChannelDataSize(QcoInstance instance, const char* channel, std::uint32_t* size) {
    return WinIpc_GetChannelDataSize(instance, channel, size);
}
inline QcoStatus Ipc_GetChannelDataType(QcoInstance instance, const char* channel, std::uint32_t* type) {
    return WinIpc_GetChannelDataType(instance, channel, type);
}
inline QcoStatus Ipc_GetChannelData(QcoInstance instance, const char* channel, void* buffer, std::uint32_t size,
                                    std::uint32_t* length) {
    return WinIpc_GetChannelData(instance, channel, buffer, size, length);
}
inline QcoStatus Ipc_SendChannelData(QcoInstance instance, const char* channel, const void* data, std::uint32_t size) {
    return WinIpc_SendChannelData(instance, channel, data, size);
}
inline QcoStatus Ipc_GetGlobalChannelCount(QcoInstance instance, std::uint32_t* count) {
    return WinIpc_GetGlobalChannelCount(instance, count);
}
QcoStatus Ipc_GetGlobalChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size);
inline QcoStatus Ipc_GetGlobalChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number) {
    return WinIpc_GetGlobalChannelNumber(instance, channel, number);
}
inline QcoStatus Ipc_GetMaxChannelCount(QcoInstance instance, std::uint32_t* count) {
    return WinIpc_GetMaxChannelCount(instance, count);
}
inline QcoStatus Ipc_GetMaxChannelRead(QcoInstance instance, std::uint32_t* size) {
    return WinIpc_GetMaxChannelRead(instance, size);
}
inline QcoStatus Ipc_GetMaxChannelWrite(QcoInstance instance, std::uint32_t* size) {
    return WinIpc_GetMaxChannelWrite(instance, size);
}
inline QcoStatus Ipc_GetCDMSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return WinIpc_GetCDMSecuritySettings(instance, value);
}
inline QcoStatus Ipc_GetAudioInSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return WinIpc_GetAudioInSecuritySettings(instance, value);
}
inline QcoStatus Ipc_GetTWAINSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return WinIpc_GetTWAINSecuritySettings(instance, value);
}
inline QcoStatus Ipc_GetFlashSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return WinIpc_GetFlashSecuritySettings(instance, value);
}
inline QcoStatus Ipc_SetCDMSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return WinIpc_SetCDMSecuritySettings(instance, value);
}
inline QcoStatus Ipc_SetAudioInSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return WinIpc_SetAudioInSecuritySettings(instance, value);
}
inline QcoStatus Ipc_SetTWAINSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return WinIpc_SetTWAINSecuritySettings(instance, value);
}
inline QcoStatus Ipc_SetFlashSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return WinIpc_SetFlashSecuritySettings(instance, value);
}
inline QcoStatus Ipc_IsKeyboardInputEnabled(QcoInstance instance, std::uint32_t* state) {
    return WinIpc_IsKeyboardInputEnabled(instance, state);
}
inline QcoStatus Ipc_SetKeyboardInputState(QcoInstance instance, std::uint32_t state) {
    return WinIpc_SetKeyboardInputState(instance, state);
}
inline QcoStatus Ipc_IsMouseInputEnabled(QcoInstance instance, std::uint32_t* state) {
    return WinIpc_IsMouseInputEnabled(instance, state);
}
inline QcoStatus Ipc_SetMouseInputState(QcoInstance instance, std::uint32_t state) {
    return WinIpc_SetMouseInputState(instance, state);
}
inline QcoStatus Ipc_ResizeApp(QcoInstance instance, std::uint32_t width, std::uint32_t height) {
    return WinIpc_ResizeApp(instance, width, height);
}
inline QcoStatus Ipc_GetDesktopInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                    std::uint32_t* colorDepth) {
    return WinIpc_GetDesktopInfo(instance, width, height, colorDepth);
}
inline QcoStatus Ipc_GetReconnectSettings(QcoInstance instance, JcmReconnectSettings* settings) {
    return WinIpc_GetReconnectSettings(instance, settings);
}
inline QcoStatus Ipc_SetSessionSize(QcoInstance instance, std::uint32_t colorDepth, std::uint32_t width,
                                    std::uint32_t height, std::uint8_t flag) {
    return EngCtl_SetSessionSize(instance, colorDepth, width, height, flag);
}
inline QcoStatus Ipc_Scale(QcoInstance instance, std::uint32_t operation, std::uint32_t percent, std::uint32_t width,
                           std::uint32_t height) {
    return EngCtl_Scale(instance, operation, percent, width, height);
}
inline QcoStatus Ipc_ScaleDisable(QcoInstance instance) { return EngCtl_ScaleDisable(instance); }
inline QcoStatus Ipc_ScaleEnable(QcoInstance instance) { return EngCtl_ScaleEnable(instance); }
inline QcoStatus Ipc_ScalePercent(QcoInstance instance, std::uint32_t percent) {
    return EngCtl_ScalePercent(instance, percent);
}
inline QcoStatus Ipc_ScaleSize(QcoInstance instance, std::uint32_t width, std::uint32_t height) {
    return EngCtl_ScaleSize(instance, width, height);
}
inline QcoStatus Ipc_ScaleUp(QcoInstance instance) { return EngCtl_ScaleUp(instance); }
inline QcoStatus Ipc_ScaleDown(QcoInstance instance) { return EngCtl_ScaleDown(instance); }
inline QcoStatus Ipc_ScaleDialog(QcoInstance instance) { return EngCtl_ScaleDialog(instance); }
inline QcoStatus Ipc_ScaleToFit(QcoInstance instance) { return EngCtl_ScaleToFit(instance); }
QcoStatus Ipc_Logoff(QcoInstance instance);
inline QcoStatus Ipc_GetSessionCounter(QcoInstance instance, std::uint32_t index, std::uint32_t* value) {
    return EngCtl_GetSessionCounter(instance, index, value);
}
inline QcoStatus Ipc_GetSessionString(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    return EngCtl_GetSessionString(instance, index, buffer, size);
}
QcoStatus Ipc_RunPublishedApplication(QcoInstance instance, const char* application, const char* parameters);
inline QcoStatus Ipc_StartMonitoringSession(QcoInstance instance, std::uint32_t engineSessionId) {
    return EngCtl_StartMonitoringSession(instance, engineSessionId);
}
inline QcoStatus Ipc_StopMonitoringSession(QcoInstance instance, std::uint32_t engineSessionId) {
    return EngCtl_StopMonitoringSession(instance, engineSessionId);
}
QcoStatus Ipc_DropPendingSession(QcoInstance instance);
QcoStatus Ipc_Connect(QcoInstance instance);
QcoStatus Ipc_Disconnect(QcoInstance instance, std::uint32_t forget);
inline QcoStatus Ipc_LaunchLease(QcoInstance instance, const char* leaseJson) {
    return WinIpc_LaunchLease(instance, leaseJson);
}

// The log hook of the client-object log front; it discards the line and returns 0.
std::uint32_t WinIpc_TraceHookStub(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level,
                                   const char* text);

// The library-wide start and end of the launch side, and its per-instance set-up.
QcoStatus Ipc_Initialize();
QcoStatus Ipc_Terminate();
QcoStatus Ipc_InitControlInstance(QcoInstanceRecord* instance);
