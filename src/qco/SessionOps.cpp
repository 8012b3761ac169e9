#include "qco/SessionOps.h"

#include "qco/LaunchEnvironment.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoErrorText.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/EngineIpc.h"
#include "qco/platform/HostEnv.h"
#include "qco/platform/LaunchFile.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint32_t kNoFailureEvent = 0;
constexpr std::uint32_t kSecuritySettingLimit = 8;

// What an entry is called in the trace, and the event it fires when it fails (after showing the error).
struct Entry {
    const char* name;
    std::uint32_t failureEvent = kNoFailureEvent;
};

QcoStatus Record(QcoInstance instance, const Entry& entry, QcoStatus status) {
    QcoInst_SetLastError(instance, status);
    if (status != QcoCode::kOk) {
        QCO_TRACE_ERROR("%s: %u", entry.name, status);
    } else {
        QCO_TRACE_ENTRY("%s done", entry.name);
    }
    if (status != QcoCode::kOk && entry.failureEvent != kNoFailureEvent) {
        QcoErr_ShowLastError(instance);
        QcoInst_FireEventData(instance, entry.failureEvent, nullptr, 0);
    }
    return status;
}

// The road of a control-method entry: a connected session, valid arguments, the callee, the last error.
template <typename Call>
QcoStatus Run(QcoInstance instance, const Entry& entry, bool argumentsValid, Call call) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoSetLastClientErrorBool(instance, 0);
    QcoStatus status = QcoCode::kOk;
    if (!QcoInst_IsSessionConnected(instance)) {
        status = QcoCode::kNotConnected;
    } else if (!argumentsValid) {
        status = QcoCode::kBadArgument;
    } else {
        status = call();
    }
    return Record(instance, entry, status);
}

bool HasText(const char* text) { return text != nullptr && text[0] != 0; }

// Scaling is refused in a pass-through session and while the application is sized automatically.
template <typename Call>
QcoStatus ScalingGate(QcoInstance instance, Call call) {
    if (!QcoInst_IsSessionConnected(instance)) return QcoCode::kNotConnected;
    if (QcoInst_IsPassThrough(instance) == 1) return QcoCode::kScalingPassThrough;
    if (QcoDisp_GetAutoAppResize(instance) == 1) return QcoCode::kScalingAutoResize;
    return call();
}

template <typename Call>
QcoStatus ScaleIfAllowed(QcoInstance instance, const char* name, Call call) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    const QcoStatus status = ScalingGate(instance, call);
    if (status != QcoCode::kOk) QCO_TRACE_ERROR("%s: %u", name, status);
    return status;
}

template <typename Call>
QcoStatus Scale(QcoInstance instance, const char* name, Call call) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoSetLastClientErrorBool(instance, 0);
    return Record(instance, {name}, ScalingGate(instance, call));
}

// Frees what a launch held: the launch data in memory and the parsed launch file.
void FreeLaunchData(QcoInstance instance) {
    QcoInst_FreeLaunchBuffer(instance);
    DestroyLaunchFileObject(instance);
}

}  // namespace

// ---- Internal entries ----

QcoStatus QcoStartLaunch(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (QcoInst_IsSessionLaunching(instance) && QcoInst_IsEmbedded(instance)) return QcoCode::kSessionLaunching;
    QcoInst_FireEventData(instance, qco::EventInitializing, nullptr, 0);
    const QcoStatus status = Ipc_Connect(instance);
    if (status == QcoCode::kOk && QcoInst_IsLaunchFileAccepted(instance) == 1) QcoInst_SetLaunchFileUsed(instance, 1);
    return status;
}

QcoStatus QcoDisconnectLaunch(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (!QcoInst_IsSessionLaunching(instance)) return QcoCode::kNotLaunching;
    const QcoStatus status = Ipc_Disconnect(instance, 0);
    FreeLaunchData(instance);
    return status;
}

QcoStatus QcoEndLaunch(QcoInstance instance, std::uint32_t flag) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // A control that goes away must not start its session again when it reports the end.
    if (flag != 0) QcoInst_SetSessionEndAction(instance, 0);
    const QcoStatus status =
        QcoInst_IsSessionLaunching(instance) ? Ipc_Disconnect(instance, flag) : QcoCode::kNotLaunching;
    FreeLaunchData(instance);
    return status;
}

QcoStatus QcoDropLaunch(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    const QcoStatus status =
        QcoInst_IsSessionLaunching(instance) ? Ipc_DropPendingSession(instance) : QcoCode::kNotLaunching;
    FreeLaunchData(instance);
    return status;
}

QcoStatus QcoGetSessionDesktopInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                   std::uint32_t* colorDepth) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (!QcoInst_IsSessionConnected(instance)) return QcoCode::kNotConnected;
    return Ipc_GetDesktopInfo(instance, width, height, colorDepth);
}

QcoStatus QcoSetSessionSizeIfConnected(QcoInstance instance, std::uint32_t colorDepth, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t singleMonitor) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (!QcoInst_IsSessionConnected(instance)) return QcoCode::kNotConnected;
    return EngCtl_SetSessionSize(instance, colorDepth, width, height, static_cast<std::uint8_t>(singleMonitor));
}

QcoStatus QcoResizeSessionApp(QcoInstance instance, std::uint32_t width, std::uint32_t height) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (!QcoInst_IsSessionConnected(instance)) return QcoCode::kNotConnected;
    return Ipc_ResizeApp(instance, width, height);
}

QcoStatus QcoScaleDialogIfAllowed(QcoInstance instance) {
    return ScaleIfAllowed(instance, "scale dialog", [&] { return EngCtl_ScaleDialog(instance); });
}
QcoStatus QcoScaleDisableIfAllowed(QcoInstance instance) {
    return ScaleIfAllowed(instance, "scale disable", [&] { return EngCtl_ScaleDisable(instance); });
}
QcoStatus QcoScaleDownIfAllowed(QcoInstance instance) {
    return ScaleIfAllowed(instance, "scale down", [&] { return EngCtl_ScaleDown(instance); });
}
QcoStatus QcoScaleEnableIfAllowed(QcoInstance instance) {
    return ScaleIfAllowed(instance, "scale enable", [&] { return EngCtl_ScaleEnable(instance); });
}
QcoStatus QcoScalePercentIfAllowed(QcoInstance instance, std::uint32_t percent) {
    return ScaleIfAllowed(instance, "scale percent", [&] { return EngCtl_ScalePercent(instance, percent); });
}
QcoStatus QcoScaleSizeIfAllowed(QcoInstance instance, std::uint32_t width, std::uint32_t height) {
    return ScaleIfAllowed(instance, "scale size", [&] { return EngCtl_ScaleSize(instance, width, height); });
}
QcoStatus QcoScaleToFitIfAllowed(QcoInstance instance) {
    return ScaleIfAllowed(instance, "scale to fit", [&] { return EngCtl_ScaleToFit(instance); });
}
QcoStatus QcoScaleUpIfAllowed(QcoInstance instance) {
    return ScaleIfAllowed(instance, "scale up", [&] { return EngCtl_ScaleUp(instance); });
}

// ---- Connection ----

QcoStatus QcoRequestConnect(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoSetLastClientErrorBool(instance, 0);
    QcoStatus status = QcoInst_CheckNoSession(instance);
    if (status == QcoCode::kOk) {
        QcoInst_ClearStateFlags(instance, qco::kBlockLaunched);
        status = QcoInst_TryConnect(instance, 0);
    }
    return Record(instance, {"connect", qco::EventConnectFail}, status);
}

QcoStatus QcoDisconnect(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    // A session that is still connecting can be disconnected too: only a launch in progress is asked for.
    QcoSetLastClientErrorBool(instance, 0);
    return Record(instance, {"disconnect", qco::EventDisconnectFailed}, QcoDisconnectLaunch(instance));
}

QcoStatus QcoLogoff(QcoInstance instance) {
    return Run(instance, {"log-off", qco::EventLogoffFailed}, true, [&] { return Ipc_Logoff(instance); });
}

QcoStatus QcoRunPublishedApplication(QcoInstance instance, const char* application, const char* arguments) {
    return Run(instance, {"published application", qco::EventRunPubishedAppFail}, true,
               [&] { return Ipc_RunPublishedApplication(instance, application, arguments); });
}

// ---- Virtual channels ----

QcoStatus QcoCreateChannels(QcoInstance instance, const char* channels) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoSetLastClientErrorBool(instance, 0);
    // The channels are named before the launch; a connected session keeps those it opened with.
    const QcoStatus status = QcoInst_IsSessionConnected(instance)
                                 ? QcoCode::kSessionConnected
                                 : QcoPropApi_SetProp(instance, "VirtualChannels", channels);
    return Record(instance, {"create channels"}, status);
}

QcoStatus QcoCreateChannelComms(QcoInstance instance, const char* channel, const char* pipe, std::uint32_t* result) {
    return Run(instance, {"channel pipe"}, HasText(channel) && HasText(pipe) && result != nullptr,
               [&] { return Ipc_CreateChannelComms(instance, channel, pipe, result); });
}

QcoStatus QcoSendChannelData(QcoInstance instance, const char* channel, const void* data, std::uint32_t size) {
    return Run(instance, {"send channel data"}, true,
               [&] { return Ipc_SendChannelData(instance, channel, data, size); });
}

QcoStatus QcoGetChannelCount(QcoInstance instance, std::uint32_t* count) {
    return Run(instance, {"channel count"}, true, [&] { return Ipc_GetChannelCount(instance, count); });
}

QcoStatus QcoGetChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    return Run(instance, {"channel name"}, true, [&] { return Ipc_GetChannelName(instance, index, buffer, size); });
}

QcoStatus QcoGetChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number) {
    return Run(instance, {"channel number"}, true, [&] { return Ipc_GetChannelNumber(instance, channel, number); });
}

QcoStatus QcoGetGlobalChannelCount(QcoInstance instance, std::uint32_t* count) {
    return Run(instance, {"global channel count"}, true, [&] { return Ipc_GetGlobalChannelCount(instance, count); });
}

QcoStatus QcoGetGlobalChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    return Run(instance, {"global channel name"}, true,
               [&] { return Ipc_GetGlobalChannelName(instance, index, buffer, size); });
}

QcoStatus QcoGetGlobalChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number) {
    return Run(instance, {"global channel number"}, true,
               [&] { return Ipc_GetGlobalChannelNumber(instance, channel, number); });
}

QcoStatus QcoGetMaxChannelCount(QcoInstance instance, std::uint32_t* count) {
    return Run(instance, {"channel limit"}, true, [&] { return Ipc_GetMaxChannelCount(instance, count); });
}

QcoStatus QcoGetMaxChannelRead(QcoInstance instance, std::uint32_t* size) {
    return Run(instance, {"channel read limit"}, true, [&] { return Ipc_GetMaxChannelRead(instance, size); });
}

QcoStatus QcoGetMaxChannelWrite(QcoInstance instance, std::uint32_t* size) {
    return Run(instance, {"channel write limit"}, true, [&] { return Ipc_GetMaxChannelWrite(instance, size); });
}

QcoStatus QcoGetChannelData(QcoInstance instance, const char* channel, void* buffer, std::uint32_t size,
                            std::uint32_t* length) {
    return Run(instance, {"channel data"}, HasText(channel) && size != 0 && buffer != nullptr && length != nullptr,
               [&] { return Ipc_GetChannelData(instance, channel, buffer, size, length); });
}

QcoStatus QcoGetChannelDataSize(QcoInstance instance, const char* channel, std::uint32_t* size) {
    return Run(instance, {"channel data size"}, HasText(channel) && size != nullptr,
               [&] { return Ipc_GetChannelDataSize(instance, channel, size); });
}

QcoStatus QcoGetChannelDataType(QcoInstance instance, const char* channel, std::uint32_t* type) {
    return Run(instance, {"channel data type"}, HasText(channel) && type != nullptr,
               [&] { return Ipc_GetChannelDataType(instance, channel, type); });
}

QcoStatus QcoGetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t* flags) {
    return Run(instance, {"channel flags"}, HasText(channel) && flags != nullptr,
               [&] { return Ipc_GetChannelFlags(instance, channel, flags); });
}

QcoStatus QcoSetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t flags) {
    return Run(instance, {"set channel flags"}, HasText(channel),
               [&] { return Ipc_SetChannelFlags(instance, channel, flags); });
}

// ---- Input ----

QcoStatus QcoEnableKeyboardInput(QcoInstance instance) {
    return Run(instance, {"keyboard on"}, true, [&] { return Ipc_SetKeyboardInputState(instance, 1); });
}
QcoStatus QcoDisableKeyboardInput(QcoInstance instance) {
    return Run(instance, {"keyboard off"}, true, [&] { return Ipc_SetKeyboardInputState(instance, 0); });
}
QcoStatus QcoEnableMouseInput(QcoInstance instance) {
    return Run(instance, {"mouse on"}, true, [&] { return Ipc_SetMouseInputState(instance, 1); });
}
QcoStatus QcoDisableMouseInput(QcoInstance instance) {
    return Run(instance, {"mouse off"}, true, [&] { return Ipc_SetMouseInputState(instance, 0); });
}
QcoStatus QcoIsKeyboardInputEnabled(QcoInstance instance, std::uint32_t* enabled) {
    return Run(instance, {"keyboard state"}, true, [&] { return Ipc_IsKeyboardInputEnabled(instance, enabled); });
}
QcoStatus QcoIsMouseInputEnabled(QcoInstance instance, std::uint32_t* enabled) {
    return Run(instance, {"mouse state"}, true, [&] { return Ipc_IsMouseInputEnabled(instance, enabled); });
}

// ---- Feature security ----

QcoStatus QcoGetAudioInSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return Run(instance, {"audio-in security"}, value != nullptr,
               [&] { return Ipc_GetAudioInSecuritySettings(instance, value); });
}
QcoStatus QcoGetCDMSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return Run(instance, {"drive security"}, value != nullptr,
               [&] { return Ipc_GetCDMSecuritySettings(instance, value); });
}
QcoStatus QcoGetFlashSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return Run(instance, {"media security"}, value != nullptr,
               [&] { return Ipc_GetFlashSecuritySettings(instance, value); });
}
QcoStatus QcoGetTWAINSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return Run(instance, {"scanner security"}, value != nullptr,
               [&] { return Ipc_GetTWAINSecuritySettings(instance, value); });
}
QcoStatus QcoSetAudioInSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return Run(instance, {"set audio-in security"}, value < kSecuritySettingLimit,
               [&] { return Ipc_SetAudioInSecuritySettings(instance, value); });
}
QcoStatus QcoSetCDMSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return Run(instance, {"set drive security"}, value < kSecuritySettingLimit,
               [&] { return Ipc_SetCDMSecuritySettings(instance, value); });
}
QcoStatus QcoSetFlashSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return Run(instance, {"set media security"}, value < kSecuritySettingLimit,
               [&] { return Ipc_SetFlashSecuritySettings(instance, value); });
}
QcoStatus QcoSetTWAINSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return Run(instance, {"set scanner security"}, value < kSecuritySettingLimit,
               [&] { return Ipc_SetTWAINSecuritySettings(instance, value); });
}

// ---- Session facts ----

QcoStatus QcoGetReconnectSettings(QcoInstance instance, JcmReconnectSettings* settings) {
    return Run(instance, {"reconnect settings"}, settings != nullptr,
               [&] { return Ipc_GetReconnectSettings(instance, settings); });
}

QcoStatus QcoGetSessionCounter(QcoInstance instance, std::uint32_t index, std::uint32_t* value) {
    return Run(instance, {"session counter"}, true, [&] { return Ipc_GetSessionCounter(instance, index, value); });
}

QcoStatus QcoGetSessionString(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    return Run(instance, {"session string"}, true, [&] { return Ipc_GetSessionString(instance, index, buffer, size); });
}

QcoStatus QcoGetSessionGeometry(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                std::uint32_t* colorDepth) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoSetLastClientErrorBool(instance, 0);
    return Record(instance, {"session geometry"}, QcoGetSessionDesktopInfo(instance, width, height, colorDepth));
}

QcoStatus QcoSetSessionSize(QcoInstance instance, std::uint32_t colorDepth, std::uint32_t width, std::uint32_t height,
                            std::uint32_t singleMonitor) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoSetLastClientErrorBool(instance, 0);
    return Record(instance, {"session size"},
                  QcoSetSessionSizeIfConnected(instance, colorDepth, width, height, singleMonitor));
}

QcoStatus QcoGetEngineWndHandle(QcoInstance instance, HWND* window) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (window == nullptr) return QcoCode::kBadArgument;
    QcoSetLastClientErrorBool(instance, 0);
    *window = QcoWnd_GetEngineChildWindow(instance);
    return Record(instance, {"engine window"}, *window != nullptr ? QcoCode::kOk : QcoCode::kNoEngineWindow);
}

// ---- Scaling ----

QcoStatus QcoScaleDialog(QcoInstance instance) {
    return Scale(instance, "scale dialog", [&] { return EngCtl_ScaleDialog(instance); });
}
QcoStatus QcoScaleDown(QcoInstance instance) {
    return Scale(instance, "scale down", [&] { return EngCtl_ScaleDown(instance); });
}
QcoStatus QcoScalePercent(QcoInstance instance, std::uint32_t percent) {
    return Scale(instance, "scale percent", [&] { return EngCtl_ScalePercent(instance, percent); });
}
QcoStatus QcoScaleSize(QcoInstance instance, std::uint32_t width, std::uint32_t height) {
    return Scale(instance, "scale size", [&] { return EngCtl_ScaleSize(instance, width, height); });
}
QcoStatus QcoScaleToFit(QcoInstance instance) {
    return Scale(instance, "scale to fit", [&] { return EngCtl_ScaleToFit(instance); });
}
QcoStatus QcoScaleUp(QcoInstance instance) {
    return Scale(instance, "scale up", [&] { return EngCtl_ScaleUp(instance); });
}
QcoStatus QcoScaleDisable(QcoInstance instance) {
    return Scale(instance, "scale disable", [&] { return EngCtl_ScaleDisable(instance); });
}
QcoStatus QcoScaleEnable(QcoInstance instance) {
    return Scale(instance, "scale enable", [&] { return EngCtl_ScaleEnable(instance); });
}

// ---- Live monitoring ----

QcoStatus QcoStartMonitoringJcmSession(QcoInstance instance, std::uint32_t engineSessionId, std::uint32_t) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    QcoStatus status = IsLiveMonitoringAllowed() ? QcoInst_CheckNoSession(instance) : QcoCode::kLiveMonitoringDenied;
    if (status == QcoCode::kOk) {
        QcoSetLastClientErrorBool(instance, 0);
        QcoInst_SetLaunchMode(instance, 1);
        status = Ipc_StartMonitoringSession(instance, engineSessionId);
    }
    QcoInst_SetLastError(instance, status);
    if (status != QcoCode::kOk) QcoErr_ShowLastError(instance);
    return status;
}

QcoStatus QcoStopMonitoringJcmSession(QcoInstance instance, std::uint32_t engineSessionId) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    QcoStatus status = QcoCode::kLiveMonitoringDenied;
    if (IsLiveMonitoringAllowed()) {
        status = QcoCode::kNotConnected;
        if (QcoInst_IsSessionConnected(instance)) {
            QcoSetLastClientErrorBool(instance, 0);
            QcoSetLastErrorBool(instance, 0);
            status = Ipc_StopMonitoringSession(instance, engineSessionId);
        }
    }
    QcoInst_SetLastError(instance, status);
    if (status != QcoCode::kOk) QcoErr_ShowLastError(instance);
    return status;
}

// ---- Plain answers ----

QcoStatus QcoGetInterfaceVersion(QcoInstance, const char** text) {
    if (text == nullptr) return QcoCode::kBadArgument;
    *text = kQcoInterfaceVersion;
    return QcoCode::kOk;
}

QcoStatus QcoGetClientIdString(QcoInstance, const char** text) { return GetClientIdString(text); }

QcoStatus QcoGetOsVersionLevel(QcoInstance, std::uint32_t* major, std::uint32_t* minor, std::uint32_t* level) {
    return GetOsVersionLevel(major, minor, level);
}
