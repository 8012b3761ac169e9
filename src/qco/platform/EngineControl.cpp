#include "qco/platform/EngineControl.h"

#include <cstring>
#include <iterator>

#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/SessionObjects.h"
#include "qco/StatusTexts.h"
#include "qco/platform/EngineIpc.h"
#include "qco/platform/EngineResults.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/Utf8Convert.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint64_t kCurrentSession = 0;
constexpr std::size_t kMaxChannelName = 7;
// Any SDK failure goes through the SDK result mapping, unless an operation fixes its own code.
constexpr QcoStatus kMapped = 0;

// A UTF-8 copy of an ANSI text for the SDK, freed with the object; empty when the text is null or the conversion
// fails.
class Utf8Text {
public:
    explicit Utf8Text(const char* ansi) {
        if (ansi != nullptr) AnsiToUtf8Alloc(ansi, &text_);
    }
    ~Utf8Text() { QcoMem_Free(text_); }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;

    explicit operator bool() const { return text_ != nullptr; }
    const char* get() const { return text_; }

private:
    char* text_ = nullptr;
};

// Memory that the SDK handed out, given back with the object.
struct SdkMemory {
    void* data = nullptr;
    ~SdkMemory() {
        if (data != nullptr) JCMFreeMemory(data);
    }
};

struct SdkSession {
    JcmSession* record = nullptr;
    ~SdkSession() {
        if (record != nullptr) JCMFreeQELSession(1, record);
    }
};

bool IsChannelName(const char* name) {
    if (name == nullptr) return false;
    const std::size_t length = std::strlen(name);
    return length >= 1 && length <= kMaxChannelName;
}

std::uint32_t ClientErrorOf(std::uint32_t sdkResult) {
    return sdkResult >= 1 && sdkResult <= kMaxClientErrorCode ? sdkResult : 0;
}

// The status for an SDK result, with the instance's last client error kept as the raw result.
QcoStatus Finish(QcoInstance instance, std::uint32_t sdkResult, QcoStatus fixed) {
    QcoInst_SetLastClientError(instance, ClientErrorOf(sdkResult));
    if (sdkResult == JcmResult::kOk) return QcoCode::kOk;
    const QcoStatus status = fixed != kMapped ? fixed : WinIpc_MapSdkResult(sdkResult);
    QCO_TRACE_ERROR("engine call failed: 0x%x, status %u", sdkResult, status);
    return status;
}

// The common road of an engine call: the engine link, the current engine session, the call and its result.
template <typename Call>
QcoStatus WithEngine(QcoInstance instance, QcoStatus fixed, Call call,
                     QcoStatus noSession = QcoCode::kNoEngineSession) {
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    const std::uint32_t id = QcoSess_GetEngineHandle(instance, kCurrentSession);
    if (id == kJcmNoSession) return noSession;
    return Finish(instance, call(id), fixed);
}

// An engine call on a named channel; the name reaches the SDK as UTF-8.
template <typename Call>
QcoStatus OnChannel(QcoInstance instance, const char* channel, Call call) {
    if (instance == nullptr || !IsChannelName(channel)) return QcoCode::kBadArgument;
    const Utf8Text name(channel);
    if (!name) return QcoCode::kBadArgument;
    return WithEngine(instance, kMapped, [&](std::uint32_t id) { return call(id, name.get()); });
}

template <typename Call>
QcoStatus ReadValue(QcoInstance instance, std::uint32_t* out, QcoStatus fixed, Call call) {
    if (instance == nullptr || out == nullptr) return QcoCode::kBadArgument;
    return WithEngine(instance, fixed, [&](std::uint32_t id) { return call(id, out); });
}

// Copies an SDK channel name (UTF-8) into the caller's ANSI buffer: 41 when it does not fit or cannot be converted.
QcoStatus CopyChannelName(const char* utf8, char* buffer, std::uint32_t size) {
    char* ansi = nullptr;
    if (utf8 == nullptr || Utf8ToAnsiAlloc(utf8, &ansi) != 0) return QcoCode::kBufferTooSmall;
    const std::size_t length = std::strlen(ansi);
    QcoStatus status = QcoCode::kBufferTooSmall;
    if (length + 1 <= size) {
        std::memcpy(buffer, ansi, length + 1);
        status = QcoCode::kOk;
    }
    QcoMem_Free(ansi);
    return status;
}

template <typename Call>
QcoStatus ReadChannelName(QcoInstance instance, char* buffer, std::uint32_t size, Call call) {
    if (instance == nullptr || buffer == nullptr) return QcoCode::kBadArgument;
    QcoStatus copied = QcoCode::kOk;
    const QcoStatus status = WithEngine(instance, kMapped, [&](std::uint32_t id) {
        SdkMemory name;
        char* text = nullptr;
        const std::uint32_t result = call(id, &text);
        name.data = text;
        if (result == JcmResult::kOk) copied = CopyChannelName(text, buffer, size);
        return result;
    });
    return status != QcoCode::kOk ? status : copied;
}

QcoStatus GetSecurity(QcoInstance instance, std::uint32_t item, std::uint32_t* value) {
    return ReadValue(instance, value, kMapped, [&](std::uint32_t id, std::uint32_t* out) {
        return JCMPrivateSE_GetSecuritySettings(id, item, out);
    });
}

QcoStatus SetSecurity(QcoInstance instance, std::uint32_t item, std::uint32_t value) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    return WithEngine(instance, kMapped,
                      [&](std::uint32_t id) { return JCMPrivateSE_SetSecuritySettings(id, item, value); });
}

// The engine's colour codes, as the control's QELColorDepth enumeration names them.
constexpr std::uint16_t kColor16 = 1;
constexpr std::uint16_t kColor256 = 2;
constexpr std::uint16_t kColor16Bit = 4;
constexpr std::uint16_t kColor24Bit = 8;

// The smallest session side that a resize asks the engine for; the system's minimum window width may be larger.
constexpr std::uint32_t kMinimumSessionSide = 64;
constexpr std::uint32_t kLargestSessionSide = 0xFFFF;

// The engine's resolution code for a colour depth in bits.
std::uint16_t ColourCode(std::uint32_t depth) {
    if (depth >= 24) return kColor24Bit;
    if (depth >= 15) return kColor16Bit;
    if (depth < 5) return kColor16;
    return kColor256;
}

std::uint32_t MinimumSessionWidth() {
    const int system = ::GetSystemMetrics(SM_CXMIN);
    return system > static_cast<int>(kMinimumSessionSide) ? static_cast<std::uint32_t>(system) : kMinimumSessionSide;
}

// Reads the session record of the current engine session into `session`: the SDK's result.
template <typename Use>
QcoStatus WithSessionInfo(QcoInstance instance, Use use) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoStatus used = QcoCode::kOk;
    const QcoStatus status = WithEngine(
        instance, QcoCode::kSessionInfoFailed,
        [&](std::uint32_t id) {
            SdkSession session;
            const std::uint32_t result = JCMGetSessionInfo(id, &session.record);
            if (result != JcmResult::kOk) return result;
            if (session.record == nullptr) return JcmResult::kNoSuchSession;
            used = use(*session.record);
            return JcmResult::kOk;
        },
        QcoCode::kNoInstance);
    return status != QcoCode::kOk ? status : used;
}

HWND MainWindowOf(std::uint32_t engineSessionId) {
    HWND window = nullptr;
    return JCMWindowSE_GetEngineMainWindow(engineSessionId, &window) == JcmResult::kOk ? window : nullptr;
}

}  // namespace

// ---- Virtual channels ----

QcoStatus WinIpc_CreateChannelComms(QcoInstance instance, const char* channel, const char* pipe, std::uint32_t* value) {
    if (pipe == nullptr || value == nullptr) return QcoCode::kBadArgument;
    const Utf8Text pipeName(pipe);
    if (!pipeName) return QcoCode::kBadArgument;
    return OnChannel(instance, channel, [&](std::uint32_t id, const char* name) {
        return JCMVCSE_CreateChannelPipe(id, name, pipeName.get(), value);
    });
}

QcoStatus WinIpc_GetChannelCount(QcoInstance instance, std::uint32_t* count) {
    return ReadValue(instance, count, kMapped, JCMVCSE_GetChannelCount);
}

QcoStatus WinIpc_GetChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    return ReadChannelName(instance, buffer, size,
                           [&](std::uint32_t id, char** name) { return JCMVCSE_GetChannelName(id, index, name); });
}

QcoStatus WinIpc_GetChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number) {
    if (number == nullptr) return QcoCode::kBadArgument;
    return OnChannel(instance, channel,
                     [&](std::uint32_t id, const char* name) { return JCMVCSE_GetChannelNumber(id, name, number); });
}

QcoStatus WinIpc_GetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t* flags) {
    if (flags == nullptr) return QcoCode::kBadArgument;
    return OnChannel(instance, channel,
                     [&](std::uint32_t id, const char* name) { return JCMVCSE_GetChannelFlags(id, name, flags); });
}

QcoStatus WinIpc_SetChannelFlags(QcoInstance instance, const char* channel, std::uint32_t flags) {
    return OnChannel(instance, channel,
                     [&](std::uint32_t id, const char* name) { return JCMVCSE_SetChannelFlags(id, name, flags); });
}

QcoStatus WinIpc_GetChannelDataSize(QcoInstance instance, const char* channel, std::uint32_t* size) {
    if (size == nullptr) return QcoCode::kBadArgument;
    return OnChannel(instance, channel,
                     [&](std::uint32_t id, const char* name) { return JCMVCSE_GetChannelDataSize(id, name, size); });
}

QcoStatus WinIpc_GetChannelDataType(QcoInstance instance, const char* channel, std::uint32_t* type) {
    if (type == nullptr) return QcoCode::kBadArgument;
    return OnChannel(instance, channel,
                     [&](std::uint32_t id, const char* name) { return JCMVCSE_GetChannelDataType(id, name, type); });
}

QcoStatus WinIpc_GetChannelData(QcoInstance instance, const char* channel, void* buffer, std::uint32_t size,
                                std::uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return QcoCode::kBadArgument;
    bool fits = true;
    const QcoStatus status = OnChannel(instance, channel, [&](std::uint32_t id, const char* name) {
        SdkMemory data;
        std::uint32_t received = size;
        const std::uint32_t result = JCMVCSE_GetChannelData(id, name, &received, &data.data);
        if (result != JcmResult::kOk) return result;
        fits = received <= size && (received == 0 || data.data != nullptr);
        if (fits) {
            if (received > 0) std::memcpy(buffer, data.data, received);
            *length = received;
        }
        return JcmResult::kOk;
    });
    if (status != QcoCode::kOk) return status;
    return fits ? QcoCode::kOk : QcoCode::kDataExceedsBuffer;
}

QcoStatus WinIpc_SendChannelData(QcoInstance instance, const char* channel, const void* data, std::uint32_t size) {
    if (data == nullptr) return QcoCode::kBadArgument;
    return OnChannel(instance, channel,
                     [&](std::uint32_t id, const char* name) { return JCMVCSE_SendChannelData(id, name, size, data); });
}

QcoStatus WinIpc_GetGlobalChannelCount(QcoInstance instance, std::uint32_t* count) {
    return ReadValue(instance, count, kMapped, JCMVCSE_GetGlobalChannelCount);
}

QcoStatus WinIpc_GetGlobalChannelName(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    return ReadChannelName(instance, buffer, size, [&](std::uint32_t id, char** name) {
        return JCMVCSE_GetGlobalChannelName(id, index, name);
    });
}

QcoStatus WinIpc_GetGlobalChannelNumber(QcoInstance instance, const char* channel, std::uint32_t* number) {
    if (number == nullptr) return QcoCode::kBadArgument;
    return OnChannel(instance, channel, [&](std::uint32_t id, const char* name) {
        return JCMVCSE_GetGlobalChannelNumber(id, name, number);
    });
}

QcoStatus WinIpc_GetMaxChannelCount(QcoInstance instance, std::uint32_t* count) {
    return ReadValue(instance, count, kMapped, JCMVCSE_GetMaxChannelCount);
}

QcoStatus WinIpc_GetMaxChannelRead(QcoInstance instance, std::uint32_t* size) {
    return ReadValue(instance, size, kMapped, JCMVCSE_GetMaxChannelRead);
}

QcoStatus WinIpc_GetMaxChannelWrite(QcoInstance instance, std::uint32_t* size) {
    return ReadValue(instance, size, kMapped, JCMVCSE_GetMaxChannelWrite);
}

// ---- Feature security ----

QcoStatus WinIpc_GetCDMSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return GetSecurity(instance, JcmSecurityItem::kClientDrives, value);
}
QcoStatus WinIpc_GetAudioInSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return GetSecurity(instance, JcmSecurityItem::kAudioIn, value);
}
QcoStatus WinIpc_GetTWAINSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return GetSecurity(instance, JcmSecurityItem::kTwain, value);
}
QcoStatus WinIpc_GetFlashSecuritySettings(QcoInstance instance, std::uint32_t* value) {
    return GetSecurity(instance, JcmSecurityItem::kFlash, value);
}
QcoStatus WinIpc_SetCDMSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return SetSecurity(instance, JcmSecurityItem::kClientDrives, value);
}
QcoStatus WinIpc_SetAudioInSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return SetSecurity(instance, JcmSecurityItem::kAudioIn, value);
}
QcoStatus WinIpc_SetTWAINSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return SetSecurity(instance, JcmSecurityItem::kTwain, value);
}
QcoStatus WinIpc_SetFlashSecuritySettings(QcoInstance instance, std::uint32_t value) {
    return SetSecurity(instance, JcmSecurityItem::kFlash, value);
}

// ---- Input, window and desktop ----

QcoStatus WinIpc_IsKeyboardInputEnabled(QcoInstance instance, std::uint32_t* state) {
    return ReadValue(instance, state, QcoCode::kKeyboardStateReadFailed, JCMKBSE_GetInputState);
}

QcoStatus WinIpc_SetKeyboardInputState(QcoInstance instance, std::uint32_t state) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    return WithEngine(instance, QcoCode::kKeyboardStateWriteFailed,
                      [&](std::uint32_t id) { return JCMKBSE_SetInputState(id, state); });
}

QcoStatus WinIpc_IsMouseInputEnabled(QcoInstance instance, std::uint32_t* state) {
    return ReadValue(instance, state, QcoCode::kMouseStateReadFailed, JCMMouseSE_GetInputState);
}

QcoStatus WinIpc_SetMouseInputState(QcoInstance instance, std::uint32_t state) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    return WithEngine(instance, QcoCode::kMouseStateWriteFailed,
                      [&](std::uint32_t id) { return JCMMouseSE_SetInputState(id, state); });
}

QcoStatus WinIpc_ResizeApp(QcoInstance instance, std::uint32_t width, std::uint32_t height) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    return WithEngine(instance, QcoCode::kResizeAppFailed,
                      [&](std::uint32_t id) { return JCMWindowSE_ResizeApp(id, width, height); });
}

QcoStatus WinIpc_GetDesktopInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                std::uint32_t* colorDepth) {
    if (instance == nullptr || width == nullptr || height == nullptr || colorDepth == nullptr)
        return QcoCode::kBadArgument;
    return WithEngine(instance, QcoCode::kDesktopInfoFailed,
                      [&](std::uint32_t id) { return JCMWindowSE_GetDesktopInfo(id, width, height, colorDepth); });
}

QcoStatus WinIpc_GetReconnectSettings(QcoInstance instance, JcmReconnectSettings* settings) {
    if (instance == nullptr || settings == nullptr) return QcoCode::kBadArgument;
    return WithEngine(instance, kMapped, [&](std::uint32_t id) {
        JcmReconnectSettings* record = nullptr;
        const std::uint32_t result = JCMGetReconnectSettings(id, &record);
        if (result != JcmResult::kOk) return result;
        if (record == nullptr) return JcmResult::kNoSuchItem;
        *settings = *record;
        JCMFreeReconnectSettings(record);
        return JcmResult::kOk;
    });
}

// ---- Resolution and scaling ----

QcoStatus EngCtl_SetSessionSize(QcoInstance instance, std::uint32_t colorDepth, std::uint32_t width,
                                std::uint32_t height, std::uint8_t flag) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    const std::uint32_t id = QcoSess_GetEngineHandle(instance, kCurrentSession);
    if (id == kJcmNoSession) return QcoCode::kNoEngineSession;
    if (width < MinimumSessionWidth() || height < kMinimumSessionSide) return QcoCode::kOk;
    // The engine's record holds each side in 16 bits; a larger one would reach it cut to another size.
    if (width > kLargestSessionSide || height > kLargestSessionSide) return QcoCode::kBadArgument;

    JcmResolution resolution{};
    resolution.version = 1;
    if (colorDepth == 0) {
        std::uint32_t currentWidth = 0;
        std::uint32_t currentHeight = 0;
        std::uint32_t currentDepth = 0;
        if (WinIpc_GetDesktopInfo(instance, &currentWidth, &currentHeight, &currentDepth) != QcoCode::kOk) {
            resolution.colourCode = 1;
        } else {
            if (currentWidth == width && currentHeight == height) return QcoCode::kOk;
            resolution.colourCode = ColourCode(currentDepth);
        }
    } else {
        resolution.colourCode = ColourCode(colorDepth);
    }
    resolution.width = static_cast<std::uint16_t>(width);
    resolution.height = static_cast<std::uint16_t>(height);
    const QcoStatus status = Finish(instance, JCMWindowSE_SetResolution(id, flag, sizeof resolution, &resolution),
                                    QcoCode::kSetResolutionFailed);
    if (status == QcoCode::kOk) QcoWnd_Invalidate(instance);
    return status;
}

QcoStatus EngCtl_Scale(QcoInstance instance, std::uint32_t operation, std::uint32_t percent, std::uint32_t width,
                       std::uint32_t height) {
    if (instance == nullptr || operation > ScaleOp::kToFit) return QcoCode::kBadArgument;
    const QcoStatus status = WithEngine(instance, QcoCode::kSdkCallFailed, [&](std::uint32_t id) {
        switch (operation) {
            case ScaleOp::kDisable: return JCMScaleSE_ScaleDisable(id);
            case ScaleOp::kEnable: return JCMScaleSE_ScaleEnable(id);
            case ScaleOp::kPercent: return JCMScaleSE_ScalePercent(id, percent);
            case ScaleOp::kSize: return JCMScaleSE_ScaleSize(id, width, height);
            case ScaleOp::kUp: return JCMScaleSE_ScaleUp(id);
            case ScaleOp::kDown: return JCMScaleSE_ScaleDown(id);
            case ScaleOp::kDialog: return JCMScaleSE_ScaleDialog(id);
            default: return JCMScaleSE_ScaleToFit(id);
        }
    });
    if (status == QcoCode::kOk) QcoWnd_Invalidate(instance);
    return status;
}

QcoStatus EngCtl_ScaleDisable(QcoInstance instance) { return EngCtl_Scale(instance, ScaleOp::kDisable, 0, 0, 0); }
QcoStatus EngCtl_ScaleEnable(QcoInstance instance) { return EngCtl_Scale(instance, ScaleOp::kEnable, 0, 0, 0); }
QcoStatus EngCtl_ScalePercent(QcoInstance instance, std::uint32_t percent) {
    return EngCtl_Scale(instance, ScaleOp::kPercent, percent, 0, 0);
}
QcoStatus EngCtl_ScaleSize(QcoInstance instance, std::uint32_t width, std::uint32_t height) {
    return EngCtl_Scale(instance, ScaleOp::kSize, 0, width, height);
}
QcoStatus EngCtl_ScaleUp(QcoInstance instance) { return EngCtl_Scale(instance, ScaleOp::kUp, 0, 0, 0); }
QcoStatus EngCtl_ScaleDown(QcoInstance instance) { return EngCtl_Scale(instance, ScaleOp::kDown, 0, 0, 0); }
QcoStatus EngCtl_ScaleDialog(QcoInstance instance) { return EngCtl_Scale(instance, ScaleOp::kDialog, 0, 0, 0); }
QcoStatus EngCtl_ScaleToFit(QcoInstance instance) { return EngCtl_Scale(instance, ScaleOp::kToFit, 0, 0, 0); }

// ---- Session ----

QcoStatus EngCtl_Logoff(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    return WithEngine(instance, QcoCode::kLogoffFailed, JCMLogoffSession);
}

QcoStatus EngCtl_GetSessionCounter(QcoInstance instance, std::uint32_t index, std::uint32_t* value) {
    using Field = std::uint32_t JcmSession::*;
    static constexpr Field kCounters[] = {
        &JcmSession::incomingBytes,  &JcmSession::outgoingBytes,  &JcmSession::incomingFrames,
        &JcmSession::outgoingFrames, &JcmSession::incomingErrors, &JcmSession::outgoingErrors,
        &JcmSession::lastLatency,    &JcmSession::averageLatency, &JcmSession::latencyDeviation,
    };
    if (value == nullptr) return QcoCode::kBadArgument;
    if (index >= std::size(kCounters)) return QcoCode::kBadIndex;
    if (instance != nullptr && !QcoInst_IsEngineLinkReady(instance)) {
        *value = 0;
        return QcoCode::kEngineNotReady;
    }
    return WithSessionInfo(instance, [&](const JcmSession& session) {
        *value = session.*kCounters[index];
        return QcoCode::kOk;
    });
}

QcoStatus EngCtl_GetSessionString(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size) {
    using Field = const char* JcmSession::*;
    static constexpr Field kStrings[] = {&JcmSession::server, &JcmSession::userName, &JcmSession::domain};
    if (index >= std::size(kStrings)) return QcoCode::kBadIndex;
    if (buffer == nullptr) return QcoCode::kBadArgument;
    return WithSessionInfo(instance, [&](const JcmSession& session) {
        char* ansi = nullptr;
        const char* text = session.*kStrings[index];
        if (text == nullptr || Utf8ToAnsiAlloc(text, &ansi) != 0) return QcoCode::kSessionTextMissing;
        const std::size_t length = std::strlen(ansi);
        QcoStatus status = QcoCode::kBufferTooSmall;
        if (length < size) {
            std::memcpy(buffer, ansi, length + 1);
            status = QcoCode::kOk;
        }
        QcoMem_Free(ansi);
        return status;
    });
}

QcoStatus EngCtl_RunPublishedApplication(QcoInstance instance, const char* application, const char* parameters) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    if (application == nullptr || application[0] == 0) return QcoCode::kBadArgument;
    return EngCtl_LaunchPublishedApplication(instance, application, parameters);
}

QcoStatus EngCtl_LaunchPublishedApplication(QcoInstance instance, const char* application, const char* parameters) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    const Utf8Text name(application);
    if (!name) return QcoCode::kBadArgument;
    const bool withParameters = parameters != nullptr && parameters[0] != 0;
    const Utf8Text arguments(withParameters ? parameters : nullptr);
    if (withParameters && !arguments) return QcoCode::kBadArgument;
    return WithEngine(instance, QcoCode::kApplicationFailed,
                      [&](std::uint32_t id) { return JCMLaunchPublishedApplication(id, name.get(), arguments.get()); });
}

// ---- Attaching to running sessions ----

QcoStatus EngCtl_StartMonitoringSession(QcoInstance instance, std::uint32_t engineSessionId) {
    if (instance == nullptr || engineSessionId == kJcmNoSession) return QcoCode::kBadArgument;
    {
        SdkSession info;
        if (JCMGetSessionInfo(engineSessionId, &info.record) != JcmResult::kOk || info.record == nullptr)
            return QcoCode::kEngineSessionUnknown;
    }
    // Whether a control owns the session and the claim for this one are one step, so two controls never both win.
    const QcoStatus claimed = WinIpc_ClaimEngineSession(instance, engineSessionId);
    if (claimed != QcoCode::kOk) return claimed;

    const std::uint64_t session = QcoSess_NewSessionRecord(instance, engineSessionId, kSessionStandAlone);
    HWND window = session != 0 ? MainWindowOf(engineSessionId) : nullptr;
    if (window == nullptr) {
        WinIpc_RemovePendingLaunch(engineSessionId);
        if (session != 0) QcoSess_RemoveSession(instance, session);
        return 1;
    }
    QcoSess_SetEngineWindow(instance, session, reinterpret_cast<std::uintptr_t>(window));
    QcoSess_SwitchTo(instance, session);
    QcoInst_ClearStateFlags(instance, qco::kBlockAll);
    QcoSess_SetRunning(instance, session, 1);
    QcoSess_SetConnected(instance, session, 1);
    QcoDisp_ShowMessageById(instance, qco::kStrMonitoringStarted);
    QcoWnd_Invalidate(instance);
    return QcoCode::kOk;
}

QcoStatus EngCtl_StopMonitoringSession(QcoInstance instance, std::uint32_t engineSessionId) {
    if (instance == nullptr || engineSessionId == kJcmNoSession) return QcoCode::kBadArgument;
    if (WinIpc_FindInstanceByEngineId(engineSessionId) == nullptr) return QcoCode::kEngineSessionUnknown;
    std::uint32_t mine = 0;
    if (JCMGetMyConnectionID(&mine) != JcmResult::kOk) return 1;
    {
        // The control lets go only of a session that another connection owns.
        SdkSession info;
        if (JCMGetSessionInfo(engineSessionId, &info.record) != JcmResult::kOk || info.record == nullptr ||
            info.record->connectionId == mine)
            return 1;
    }
    const std::uint64_t session = QcoSess_FindByEngineId(instance, engineSessionId);
    if (session == 0) return 1;

    QcoSess_SwitchTo(instance, session);
    QcoStatus first = WinIpc_SetSessionWindow(engineSessionId, nullptr);
    const QcoStatus removed = WinIpc_RemovePendingLaunch(engineSessionId);
    if (first == QcoCode::kOk) first = removed;
    const QcoStatus cleared = QcoSess_SetEngineWindow(instance, kCurrentSession, 0);
    if (first == QcoCode::kOk) first = cleared;
    QcoSetConnectBlocker(instance, qco::kBlockLaunched);
    QcoInst_RefreshRestartState(instance, 1);
    const QcoStatus gone = QcoSess_RemoveSession(instance, kCurrentSession);
    return first != QcoCode::kOk ? first : gone;
}

QcoStatus WinIpc_DropPendingSession(QcoInstance instance) {
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kOk;
    return EngCtl_DropPendingSession(instance);
}

QcoStatus EngCtl_DropPendingSession(QcoInstance instance) {
    const std::uint32_t id = QcoSess_GetEngineHandle(instance, kCurrentSession);
    if (id == kJcmNoSession) return QcoCode::kNoEngineSession;
    WinIpc_RemovePendingLaunch(id);
    return QcoCode::kOk;
}

// ---- Window threads ----

std::uint32_t AttachEngineThreadInput(QcoInstance instance, std::uint32_t attach) {
    HWND host = QcoWnd_GetHostWindow(instance);
    HWND engine = QcoWnd_GetEngineChildWindow(instance);
    if (engine == nullptr) engine = QcoWnd_GetEngineWindow(instance);
    if (host == nullptr || engine == nullptr) return 1;
    const DWORD hostThread = ::GetWindowThreadProcessId(host, nullptr);
    const DWORD engineThread = ::GetWindowThreadProcessId(engine, nullptr);
    if (hostThread != 0 && engineThread != 0 && hostThread != engineThread) {
        if (!::AttachThreadInput(hostThread, engineThread, attach != 0 ? TRUE : FALSE))
            QCO_TRACE_WARNING("input of threads %lu and %lu not %s: %lu", hostThread, engineThread,
                              attach != 0 ? "attached" : "detached", ::GetLastError());
    }
    return 1;
}
