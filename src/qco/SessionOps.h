// The session operations: the client-object entry points through which the control asks its session for
// something (connect, disconnect, log-off, published applications, virtual channels, input, feature security,
// reconnect settings, counters and strings, size and scaling, live monitoring). Each control-method entry clears
// the last client error, checks that a session is connected (66) and its arguments (10), calls one engine-control
// operation, and stores the result as the instance's last error; those that report failure also show its text and
// fire their failure event.
//
// All run on the host's apartment thread. Connect takes the connect mutex inside the connect gate; the engine calls
// take the launch lock where they need it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "imports/JCMSDK.h"
#include "qco/QcoRecords.h"
#include "runtime/Status.h"

namespace QcoCode {
inline constexpr QcoStatus kNoEngineWindow = 1000;
}  // namespace QcoCode

inline constexpr char kQcoInterfaceVersion[] = "2.18";

// Internal entries: the launch starter of the connect gate, the end of a launch at destruction, the geometry and
// the scaling gate that the display record and window code use.
QcoStatus QcoStartLaunch(QcoInstance instance);
QcoStatus QcoEndLaunch(QcoInstance instance, std::uint32_t flag);
QcoStatus QcoDropLaunch(QcoInstance instance);
QcoStatus QcoDisconnectLaunch(QcoInstance instance);
QcoStatus QcoGetSessionDesktopInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                   std::uint32_t* colorDepth);
QcoStatus QcoSetSessionSizeIfConnected(QcoInstance instance, std::uint32_t colorDepth, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t singleMonitor);
QcoStatus QcoResizeSessionApp(QcoInstance instance, std::uint32_t width, std::uint32_t height);
QcoStatus QcoScaleDialogIfAllowed(QcoInstance instance);
QcoStatus QcoScaleDisableIfAllowed(QcoInstance instance);
QcoStatus QcoScaleDownIfAllowed(QcoInstance instance);
QcoStatus QcoScaleEnableIfAllowed(QcoInstance instance);
QcoStatus QcoScalePercentIfAllowed(QcoInstance instance, std::uint32_t percent);
QcoStatus QcoScaleSizeIfAllowed(QcoInstance instance, std::uint32_t width, std::uint32_t height);
QcoStatus QcoScaleToFitIfAllowed(QcoInstance instance);
QcoStatus QcoScaleUpIfAllowed(QcoInstance instance);

// Connection.
QcoStatus QcoRequestConnect(QcoInstance instance);
QcoStatus QcoDisconnect(QcoInstance instance);
QcoStatus QcoLogoff(QcoInstance instance);
QcoStatus QcoRunPublishedApplication(QcoInstance instance, const char* application, const char* arguments);

// Virtual channels.
QcoStatus QcoCreateChannels(QcoInstance instance, const char* channels);
QcoStatus QcoCreateChannelComms(QcoInstance instance, const char* channel, const char* pipe, std::uint32_t* result);
QcoStatus QcoSendChannelData(QcoInstance instance, const char* channel, const void* data, std::uint32_t size);
QcoStatus QcoGetChannelCount(QcoInstance instance, std::uint32_t* count);
QcoStatus QcoGetChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size);
QcoStatus QcoGetChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number);
QcoStatus QcoGetGlobalChannelCount(QcoInstance instance, std::uint32_t* count);
QcoStatus QcoGetGlobalChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size);
QcoStatus QcoGetGlobalChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number);
QcoStatus QcoGetMaxChannelCount(QcoInstance instance, std::uint32_t* count);
QcoStatus QcoGetMaxChannelRead(QcoInstance instance, std::uint32_t* size);
QcoStatus QcoGetMaxChannelWrite(QcoInstance instance, std::uint32_t* size);
QcoStatus QcoGetChannelData(QcoInstance instance, const char* channel, void* buffer, std::uint32_t size,
                            std::uint32_t* length);
QcoStatus QcoGetChannelDataSize(QcoInstance instance, const char* channel, std::uint32_t* size);
QcoStatus QcoGetChannelDataType(QcoInstance instance, const char* channel, std::uint32_t* type);
QcoStatus QcoGetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t* flags);
QcoStatus QcoSetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t flags);

// Input.
QcoStatus QcoEnableKeyboardInput(QcoInstance instance);
QcoStatus QcoDisableKeyboardInput(QcoInstance instance);
QcoStatus QcoEnableMouseInput(QcoInstance instance);
QcoStatus QcoDisableMouseInput(QcoInstance instance);
QcoStatus QcoIsKeyboardInputEnabled(QcoInstance instance, std::uint32_t* enabled);
QcoStatus QcoIsMouseInputEnabled(QcoInstance instance, std::uint32_t* enabled);

// Feature security: values below 8.
QcoStatus QcoGetAudioInSecuritySettings(QcoInstance instance, std::uint32_t* value);
QcoStatus QcoGetCDMSecuritySettings(QcoInstance instance, std::uint32_t* value);
QcoStatus QcoGetFlashSecuritySettings(QcoInstance instance, std::uint32_t* value);
QcoStatus QcoGetTWAINSecuritySettings(QcoInstance instance, std::uint32_t* value);
QcoStatus QcoSetAudioInSecuritySettings(QcoInstance instance, std::uint32_t value);
QcoStatus QcoSetCDMSecuritySettings(QcoInstance instance, std::uint32_t value);
QcoStatus QcoSetFlashSecuritySettings(QcoInstance instance, std::uint32_t value);
QcoStatus QcoSetTWAINSecuritySettings(QcoInstance instance, std::uint32_t value);

// Session facts.
QcoStatus QcoGetReconnectSettings(QcoInstance instance, JcmReconnectSettings* settings);
QcoStatus QcoGetSessionCounter(QcoInstance instance, std::uint32_t index, std::uint32_t* value);
QcoStatus QcoGetSessionString(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size);
QcoStatus QcoGetSessionGeometry(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                std::uint32_t* colorDepth);
// Depth, width, height and the single-monitor flag, in the order of the control's method.
QcoStatus QcoSetSessionSize(QcoInstance instance, std::uint32_t colorDepth, std::uint32_t width, std::uint32_t height,
                            std::uint32_t singleMonitor);
// The first child of the current session's engine window, stored in any case: 0, or 1000 when there is none.
QcoStatus QcoGetEngineWndHandle(QcoInstance instance, HWND* window);

// Scaling.
QcoStatus QcoScaleDialog(QcoInstance instance);
QcoStatus QcoScaleDown(QcoInstance instance);
QcoStatus QcoScalePercent(QcoInstance instance, std::uint32_t percent);
QcoStatus QcoScaleSize(QcoInstance instance, std::uint32_t width, std::uint32_t height);
QcoStatus QcoScaleToFit(QcoInstance instance);
QcoStatus QcoScaleUp(QcoInstance instance);
QcoStatus QcoScaleDisable(QcoInstance instance);
QcoStatus QcoScaleEnable(QcoInstance instance);

// Live monitoring of an engine session that another control started; the reserved flag is ignored.
QcoStatus QcoStartMonitoringJcmSession(QcoInstance instance, std::uint32_t engineSessionId, std::uint32_t reserved);
QcoStatus QcoStopMonitoringJcmSession(QcoInstance instance, std::uint32_t engineSessionId);

// "2.18"; no error fields.
QcoStatus QcoGetInterfaceVersion(QcoInstance instance, const char** text);
QcoStatus QcoGetClientIdString(QcoInstance instance, const char** text);
QcoStatus QcoGetOsVersionLevel(QcoInstance instance, std::uint32_t* major, std::uint32_t* minor, std::uint32_t* level);
