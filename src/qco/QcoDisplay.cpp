#include "qco/QcoDisplay.h"

#include <cstring>

#include "qco/PropertyTable.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/SessionOps.h"
#include "qco/StatusTexts.h"
#include "qco/LaunchEnvironment.h"
#include "qco/window/HostCallbacks.h"
#include "qco/window/QcoWnd.h"
#include "runtime/ByteReader.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint32_t kMaxWindowExtent = 65535;
constexpr std::size_t kMessageCapacity = sizeof(QcoDisplayRecord::message);

QcoDisplayRecord* Record(QcoInstance instance) { return QcoInst_GetDisplay(instance); }

template <std::size_t N>
bool CopyField(char (&field)[N], const char* text) {
    const std::size_t length = std::strlen(text);
    if (length >= N) return false;
    std::memcpy(field, text, length + 1);
    return true;
}

template <std::size_t N>
const char* TextOrNull(const char (&field)[N]) {
    return field[0] != 0 ? field : nullptr;
}

// The common pattern of the window API: no instance is 11; the record changes only after the window core
// succeeds; the result becomes the last error.
template <typename Call>
QcoStatus WindowApi(QcoInstance instance, const char* name, Call call) {
    QcoInst_SetLastClientError(instance, 0);
    if (instance == nullptr) return QcoCode::kNoInstance;
    const QcoStatus result = call();
    QcoInst_SetLastError(instance, result);
    if (result != QcoCode::kOk) QCO_TRACE_ERROR("%s failed with %u", name, result);
    return result;
}

// A window operation without the bookkeeping: the window core's call, then, when it succeeded, the record's update.
template <typename Call, typename OnSuccess>
QcoStatus WindowOp(Call call, OnSuccess onSuccess) {
    const QcoStatus result = call();
    if (result == QcoCode::kOk) onSuccess();
    return result;
}

std::uint32_t* ShownFlag(QcoDisplayRecord* display, std::uint32_t windowType) {
    switch (windowType) {
        case qco::WindowTypeQELClientObject: return &display->objectWindowShown;
        case qco::WindowTypeControl: return &display->controlWindowShown;
        case qco::WindowTypeClient: return &display->clientWindowShown;
        default: return nullptr;
    }
}

// A border that leaves no room in a sized display falls back to one pixel.
std::uint16_t FitBorder(const QcoDisplayRecord& display, std::uint16_t width) {
    if (display.width != 0 && display.height != 0 && (2u * width >= display.width || 2u * width >= display.height))
        return 1;
    return width;
}

}  // namespace

QcoDisplayRecord* QcoDisplayState(QcoInstance instance) {
    auto* display = static_cast<QcoDisplayRecord*>(QcoMem_Calloc(sizeof(QcoDisplayRecord)));
    if (display == nullptr) return nullptr;
    display->header = qco::kDisplayHeader;
    display->scrollbars = 1;
    display->docked = 1;
    display->titleBar = 1;
    display->sizingBorder = 1;
    display->objectWindowShown = 1;
    display->controlWindowShown = 1;
    display->clientWindowShown = 1;
    display->borderWidth = 1;
    display->backgroundColor = 0xFFFFFF;
    display->windowState = QcoWnd_CreateRecord(instance);
    std::strcpy(display->title, "Server");
    return display;
}

QcoStatus QcoDisp_DestroyRecord(QcoInstance instance) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return QcoCode::kNoInstance;
    QcoWnd_DetachHostWindow(instance);
    // Window records come from the counted allocator.
    if (display->windowState != nullptr) QcoMem_Free(display->windowState);
    QcoMem_Free(display);
    return QcoCode::kOk;
}

// The API functions and their twins without the error bookkeeping: the twin makes the call and the record's
// update, the API function records what the twin answered.
#define QCO_WINDOW_OP(Name, Twin, Repaint)                                           \
    QcoStatus QcoDisp_##Twin(QcoInstance instance) {                                 \
        return WindowOp([&] { return QcoWnd_##Name(instance); },                     \
                        [&] {                                                        \
                            if (Repaint) QcoWnd_Invalidate(instance);                \
                        });                                                          \
    }                                                                                \
    QcoStatus QcoDisp_##Name(QcoInstance instance) {                                 \
        return WindowApi(instance, #Name, [&] { return QcoDisp_##Twin(instance); }); \
    }

QCO_WINDOW_OP(DockWindow, Dock, true)
QCO_WINDOW_OP(UndockWindow, Undock, true)
QCO_WINDOW_OP(FullScreenWindow, FullScreen, true)
QCO_WINDOW_OP(MaximizeWindow, Maximize, true)
QCO_WINDOW_OP(RestoreWindow, Restore, true)
QCO_WINDOW_OP(PlaceWindowOnTop, PlaceOnTop, true)
QCO_WINDOW_OP(PlaceWindowOnBottom, PlaceOnBottom, true)
#undef QCO_WINDOW_OP

#define QCO_WINDOW_FLAG_OP(Name, Twin, Field, Value)                                                  \
    QcoStatus QcoDisp_##Twin(QcoInstance instance) {                                                  \
        return WindowOp([&] { return QcoWnd_##Name(instance); },                                      \
                        [&] {                                                                         \
                            if (QcoDisplayRecord* display = Record(instance)) display->Field = Value; \
                            QcoWnd_Invalidate(instance);                                              \
                        });                                                                           \
    }                                                                                                 \
    QcoStatus QcoDisp_##Name(QcoInstance instance) {                                                  \
        return WindowApi(instance, #Name, [&] { return QcoDisp_##Twin(instance); });                  \
    }

QCO_WINDOW_FLAG_OP(ShowTitleBar, ShowTitle, titleBar, 1)
QCO_WINDOW_FLAG_OP(HideTitleBar, HideTitle, titleBar, 0)
QCO_WINDOW_FLAG_OP(EnableSizingBorder, EnableBorder, sizingBorder, 1)
QCO_WINDOW_FLAG_OP(DisableSizingBorder, DisableBorder, sizingBorder, 0)
#undef QCO_WINDOW_FLAG_OP

#define QCO_WINDOW_PLAIN_OP(Name)                                                   \
    QcoStatus QcoDisp_##Name(QcoInstance instance) {                                \
        return WindowApi(instance, #Name, [&] { return QcoWnd_##Name(instance); }); \
    }

QCO_WINDOW_PLAIN_OP(DeleteWindow)
QCO_WINDOW_PLAIN_OP(FocusWindow)
QCO_WINDOW_PLAIN_OP(MinimizeWindow)
#undef QCO_WINDOW_PLAIN_OP

QcoStatus QcoDisp_NewWindow(QcoInstance instance, std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height, std::uint32_t flags) {
    return WindowApi(instance, "NewWindow", [&] { return QcoWnd_NewWindow(instance, x, y, width, height, flags); });
}

QcoStatus QcoDisp_ShowWindow(QcoInstance instance, std::uint32_t windowType) {
    return WindowOp([&] { return QcoWnd_DisplayWindow(instance, windowType); },
                    [&] {
                        if (QcoDisplayRecord* display = Record(instance))
                            if (std::uint32_t* shown = ShownFlag(display, windowType)) *shown = 1;
                        QcoWnd_Invalidate(instance);
                    });
}
QcoStatus QcoDisp_DisplayWindow(QcoInstance instance, std::uint32_t windowType) {
    return WindowApi(instance, "DisplayWindow", [&] { return QcoDisp_ShowWindow(instance, windowType); });
}

QcoStatus QcoDisp_Hide(QcoInstance instance, std::uint32_t windowType) {
    return WindowOp([&] { return QcoWnd_HideWindow(instance, windowType); },
                    [&] {
                        if (QcoDisplayRecord* display = Record(instance))
                            if (std::uint32_t* shown = ShownFlag(display, windowType)) *shown = 0;
                    });
}
QcoStatus QcoDisp_HideWindow(QcoInstance instance, std::uint32_t windowType) {
    return WindowApi(instance, "HideWindow", [&] { return QcoDisp_Hide(instance, windowType); });
}

QcoStatus QcoDisp_SetPosition(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                              std::uint32_t flags) {
    return WindowOp([&] { return QcoWnd_SetWindowPosition(instance, windowType, x, y, flags); },
                    [&] { QcoWnd_Invalidate(instance); });
}
QcoStatus QcoDisp_SetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                                    std::uint32_t flags) {
    return WindowApi(instance, "SetWindowPosition",
                     [&] { return QcoDisp_SetPosition(instance, windowType, x, y, flags); });
}

QcoStatus QcoDisp_SetSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t width, std::uint32_t height,
                          std::uint32_t flags) {
    return WindowOp(
        [&] {
            if (width > kMaxWindowExtent || height > kMaxWindowExtent) return QcoCode::kWindowTooLarge;
            return QcoWnd_SetWindowSize(instance, windowType, width, height, flags);
        },
        [&] { QcoWnd_Invalidate(instance); });
}
QcoStatus QcoDisp_SetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t width,
                                std::uint32_t height, std::uint32_t flags) {
    return WindowApi(instance, "SetWindowSize",
                     [&] { return QcoDisp_SetSize(instance, windowType, width, height, flags); });
}

QcoStatus QcoDisp_GetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags,
                                    std::int32_t* x, std::int32_t* y) {
    // The one operation that lets the window core answer for a missing instance.
    QcoInst_SetLastClientError(instance, 0);
    const QcoStatus result = QcoWnd_GetWindowPosition(instance, windowType, flags, x, y);
    QcoInst_SetLastError(instance, result);
    return result;
}

QcoStatus QcoDisp_GetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags,
                                std::uint32_t* width, std::uint32_t* height) {
    return WindowApi(instance, "GetWindowSize",
                     [&] { return QcoWnd_GetWindowSize(instance, windowType, flags, width, height); });
}

QcoStatus QcoDisp_GetScreenMetrics(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                   std::uint32_t* colorDepth) {
    return WindowApi(instance, "GetScreenMetrics",
                     [&] { return QcoWnd_GetScreenInfo(instance, width, height, colorDepth); });
}

QcoStatus QcoDisp_RegisterWindowClass() { return QcoWnd_RegisterClass(); }
QcoStatus QcoDisp_UnregisterWindowClass() { return QcoWnd_UnregisterClass(); }
std::uint32_t QcoDisp_Invalidate(QcoInstance instance) { return QcoWnd_Invalidate(instance); }
QcoStatus QcoDisp_UpdateIcon(QcoInstance instance) { return QcoWnd_UpdateIcon(instance); }
QcoStatus QcoDisp_GetScreenInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                std::uint32_t* colorDepth) {
    return QcoWnd_GetScreenInfo(instance, width, height, colorDepth);
}

QcoStatus QcoDisp_CreateControlWindow(QcoInstance instance, HWND host, std::uint32_t width, std::uint32_t height) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (width > kMaxWindowExtent || height > kMaxWindowExtent) return QcoCode::kWindowTooLarge;
    const QcoStatus result = QcoWnd_AttachHostWindow(instance, host, width, height);
    if (result == QcoCode::kOk) QcoWnd_SetTitle(instance, QcoDisp_GetTitle(instance));
    return result;
}

QcoStatus QcoConn_ConnectIfReady(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    return QcoInst_TryConnect(instance, qco::kConnectReportsFailure);
}

QcoStatus QcoDisp_GetMessage(QcoInstance instance, char** text) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return QcoCode::kNoInstance;
    if (text == nullptr) return QcoCode::kBadArgument;
    *text = display->message;
    return QcoCode::kOk;
}

QcoStatus QcoDisp_GetMessageText(QcoInstance instance, char** text) { return QcoDisp_GetMessage(instance, text); }

#define QCO_DISPLAY_READER(Name, Field, Missing)              \
    std::uint32_t QcoDisp_##Name(QcoInstance instance) {      \
        const QcoDisplayRecord* display = Record(instance);   \
        return display != nullptr ? display->Field : Missing; \
    }

QCO_DISPLAY_READER(GetUIActive, uiActive, 0)
QCO_DISPLAY_READER(IsDisplayed, displayed, 0)
QCO_DISPLAY_READER(GetScrollbars, scrollbars, 1)
QCO_DISPLAY_READER(IsDocked, docked, 1)
QCO_DISPLAY_READER(GetAutoScale, autoScale, 0)
QCO_DISPLAY_READER(GetAutoAppResize, autoAppResize, 0)
QCO_DISPLAY_READER(IsFullScreen, fullScreen, 0)
QCO_DISPLAY_READER(IsTitleBarShown, titleBar, 1)
QCO_DISPLAY_READER(IsSizingBorderEnabled, sizingBorder, 1)
QCO_DISPLAY_READER(IsObjectWindowShown, objectWindowShown, 1)
QCO_DISPLAY_READER(IsControlWindowShown, controlWindowShown, 1)
QCO_DISPLAY_READER(IsClientWindowShown, clientWindowShown, 1)
QCO_DISPLAY_READER(GetWidth, width, 0)
QCO_DISPLAY_READER(GetHeight, height, 0)
QCO_DISPLAY_READER(GetBackgroundColor, backgroundColor, 0xFFFFFF)
QCO_DISPLAY_READER(GetBorderColor, borderColor, 0)
QCO_DISPLAY_READER(GetTextColor, textColor, 0)
#undef QCO_DISPLAY_READER

std::uint16_t QcoDisp_GetBorderWidth(QcoInstance instance) {
    const QcoDisplayRecord* display = Record(instance);
    return display != nullptr ? display->borderWidth : 1;
}

QcoWindowRecord* QcoDisp_GetWindowState(QcoInstance instance) {
    const QcoDisplayRecord* display = Record(instance);
    return display != nullptr ? display->windowState : nullptr;
}

const char* QcoDisp_GetTitle(QcoInstance instance) {
    const QcoDisplayRecord* display = Record(instance);
    return display != nullptr ? TextOrNull(display->title) : nullptr;
}

const char* QcoDisp_GetControlWindowText(QcoInstance instance) {
    const QcoDisplayRecord* display = Record(instance);
    return display != nullptr ? TextOrNull(display->controlWindowText) : nullptr;
}

const char* QcoDisp_GetEngineErrorText(QcoInstance instance) {
    const QcoDisplayRecord* display = Record(instance);
    return display != nullptr ? TextOrNull(display->engineErrorText) : nullptr;
}

#define QCO_DISPLAY_WRITER(Name, Field)                                       \
    std::uint32_t QcoDisp_##Name(QcoInstance instance, std::uint32_t value) { \
        QcoDisplayRecord* display = Record(instance);                         \
        if (display == nullptr) return 0;                                     \
        display->Field = value;                                               \
        return 1;                                                             \
    }

QCO_DISPLAY_WRITER(SetUIActive, uiActive)
QCO_DISPLAY_WRITER(SetDisplayed, displayed)
QCO_DISPLAY_WRITER(SetDocked, docked)
QCO_DISPLAY_WRITER(SetFullScreen, fullScreen)
QCO_DISPLAY_WRITER(SetClientWindowShown, clientWindowShown)
#undef QCO_DISPLAY_WRITER

std::uint32_t QcoDisp_SetWidth(QcoInstance instance, std::uint32_t value) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return 0;
    QcoInst_SetULongField(instance, &display->width, value, qco::PropName(qco::PropertyId::Width));
    return 1;
}

std::uint32_t QcoDisp_SetHeight(QcoInstance instance, std::uint32_t value) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return 0;
    QcoInst_SetULongField(instance, &display->height, value, qco::PropName(qco::PropertyId::Height));
    return 1;
}

std::uint32_t QcoDisp_SetControlWindowText(QcoInstance instance, const char* text) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr || text == nullptr) return 0;
    return CopyField(display->controlWindowText, text) ? 1 : 0;
}

std::uint32_t QcoDisp_LoadControlWindowText(QcoInstance instance, std::uint32_t stringId) {
    char text[kMessageCapacity];
    if (LoadResourceString(stringId, text, sizeof text) != QcoCode::kOk) return 0;
    return QcoDisp_SetControlWindowText(instance, text);
}

std::uint32_t QcoDisp_SetEngineErrorText(QcoInstance instance, const char* text) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr || text == nullptr) return 0;
    return CopyField(display->engineErrorText, text) ? 1 : 0;
}

std::uint32_t QcoDisp_SetTitle(QcoInstance instance, const char* title) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return 0;
    if (title == nullptr) title = "";
    if (!CopyField(display->title, title)) return 0;
    QcoWnd_SetTitle(instance, QcoDisp_GetTitle(instance));
    return 1;
}

#define QCO_DISPLAY_COLOR(Name, Field)                                        \
    std::uint32_t QcoDisp_##Name(QcoInstance instance, std::uint32_t color) { \
        QcoDisplayRecord* display = Record(instance);                         \
        if (display == nullptr) return 0;                                     \
        display->Field = color;                                               \
        QcoWnd_Invalidate(instance);                                          \
        return 1;                                                             \
    }

QCO_DISPLAY_COLOR(SetBackgroundColor, backgroundColor)
QCO_DISPLAY_COLOR(SetBorderColor, borderColor)
QCO_DISPLAY_COLOR(SetTextColor, textColor)
#undef QCO_DISPLAY_COLOR

std::uint32_t QcoDisp_SetBorderWidth(QcoInstance instance, std::uint16_t width) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return 0;
    const std::uint16_t border = FitBorder(*display, width);
    const bool changed = border != display->borderWidth;
    display->borderWidth = border;
    if (changed && display->docked != 0) {
        const std::uint32_t inner = 2u * border;
        if (display->width >= inner && display->height >= inner &&
            QcoWnd_SetWindowSize(instance, qco::WindowTypeQELClientObject, display->width - inner,
                                 display->height - inner, 0) == QcoCode::kOk)
            QcoWnd_Invalidate(instance);
        if (QcoWnd_SetWindowPosition(instance, qco::WindowTypeQELClientObject, border, border, 0) == QcoCode::kOk)
            QcoWnd_Invalidate(instance);
    }
    QcoWnd_Invalidate(instance);
    return 1;
}

std::uint32_t QcoDisp_SetScrollbars(QcoInstance instance, std::uint32_t value) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return 0;
    display->scrollbars = value;
    QcoWnd_ApplyAutoSize(instance, value == 1 && display->autoScale == 0 && display->autoAppResize == 0 ? 1 : 0);
    return 1;
}

std::uint32_t QcoDisp_SetAutoScale(QcoInstance instance, std::uint32_t value) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return 0;
    display->autoScale = value;
    if (value == 1) {
        QcoWnd_ApplyAutoSize(instance, 0);
        QcoDisp_FitSessionToDesktop(instance);
        QcoScaleToFitIfAllowed(instance);
        return 1;
    }
    QcoScaleDisableIfAllowed(instance);
    QcoWnd_ApplyAutoSize(instance, display->autoAppResize == 0 && display->scrollbars == 1 ? 1 : 0);
    if (display->autoAppResize == 1) QcoDisp_FitSessionToWindows(instance);
    return 1;
}

std::uint32_t QcoDisp_SetAutoAppResize(QcoInstance instance, std::uint32_t value) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return 0;
    display->autoAppResize = value;
    if (value == 1) {
        QcoWnd_ApplyAutoSize(instance, 0);
        QcoDisp_FitSessionToWindows(instance);
        return 1;
    }
    QcoWnd_ApplyAutoSize(instance, display->autoScale == 0 && display->scrollbars == 1 ? 1 : 0);
    QcoDisp_FitSessionToDesktop(instance);
    return 1;
}

QcoStatus QcoDisp_StoreMessage(QcoInstance instance, const char* text) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return QcoCode::kNoInstance;
    if (text == nullptr) return QcoCode::kBadArgument;
    if (!CopyField(display->message, text)) return QcoCode::kMessageTooLong;
    QcoWnd_Invalidate(instance);
    QcoHost_SendMessageText(instance);
    return QcoCode::kOk;
}

QcoStatus QcoDisp_ShowMessage(QcoInstance instance, const char* text) {
    QcoDisplayRecord* display = Record(instance);
    if (display != nullptr && display->uiActive != 0) {
        // While the control is active its message stays; the host hears it again.
        QcoWnd_Invalidate(instance);
        QcoHost_SendMessageText(instance);
        return QcoCode::kMessageNotStored;
    }
    return QcoDisp_StoreMessage(instance, text);
}

QcoStatus QcoDisp_ShowMessageById(QcoInstance instance, std::uint32_t stringId) {
    char text[kMessageCapacity];
    if (LoadResourceString(stringId, text, sizeof text) != QcoCode::kOk) return QcoCode::kStringMissing;
    return QcoDisp_ShowMessage(instance, text);
}

QcoStatus QcoDisp_SetCustomMessage(QcoInstance instance, const char* text) {
    QcoDisplayRecord* display = Record(instance);
    if (display != nullptr && display->uiActive != 0) return QcoDisp_StoreMessage(instance, text);
    return QcoCode::kMessageNotStored;
}

QcoStatus QcoDisp_ShowDefaultMessage(QcoInstance instance) {
    return QcoDisp_ShowMessageById(instance, qco::kStrStandardMessage);
}

QcoStatus QcoDisp_OnEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size) {
    switch (code) {
        case qco::EventConnect: QcoDisp_ShowMessageById(instance, qco::kStrConnected); break;
        case qco::EventInitializing: QcoDisp_ShowMessageById(instance, qco::kStrInitializing); break;
        case qco::EventConnecting: QcoDisp_ShowMessageById(instance, qco::kStrConnecting); break;
        default: break;
    }
    return QcoWnd_OnEvent(instance, code, data, size);
}

QcoStatus QcoDisp_FitSessionToDesktop(QcoInstance instance) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const QcoStatus result = QcoGetSessionDesktopInfo(instance, &width, &height, nullptr);
    if (result != QcoCode::kOk) return result;
    return QcoResizeSessionApp(instance, width, height);
}

QcoStatus QcoDisp_FitSessionToWindows(QcoInstance instance) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    QcoStatus result = QcoWnd_GetWindowSize(instance, qco::WindowTypeClient, 0, &width, &height);
    if (result != QcoCode::kOk) return result;
    auto narrowTo = [&](std::uint32_t windowType) {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        if (QcoWnd_GetWindowSize(instance, windowType, 0, &w, &h) != QcoCode::kOk) return;
        width = w < width ? w : width;
        height = h < height ? h : height;
    };
    if (QcoInst_IsEmbedded(instance)) {
        narrowTo(qco::WindowTypeQELClientObject);
        if (QcoDisp_IsDocked(instance) != 0) narrowTo(qco::WindowTypeControl);
    }
    if (width == 0 || height == 0) return QcoCode::kOk;
    return QcoResizeSessionApp(instance, width, height);
}

std::uint32_t QcoDisp_GetSnapshotSize(QcoInstance /*instance*/) { return kQcoDisplayImageSize; }

QcoStatus QcoDisp_WriteSnapshot(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr || buffer == nullptr) return QcoCode::kBadArgument;
    if (size < kQcoDisplayImageSize) return QcoCode::kBufferTooSmall;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    QcoDisplayRecord image = *display;
    image.windowState = nullptr;
    std::uint32_t copied = 0;
    std::memset(bytes + sizeof image, 0, kQcoWindowRecordSize);
    if (QcoWnd_CopyRecord(instance, bytes + sizeof image, kQcoWindowRecordSize, &copied) == QcoCode::kOk) {
        const std::uint64_t offset = sizeof(QcoDisplayRecord);
        std::memcpy(&image.windowState, &offset, sizeof offset);
    }
    std::memcpy(bytes, &image, sizeof image);
    if (written != nullptr) *written = kQcoDisplayImageSize;
    return QcoCode::kOk;
}

namespace {

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

}  // namespace

QcoStatus QcoDisp_RestoreSnapshot(QcoInstance instance, const void* image, std::uint32_t size) {
    QcoDisplayRecord* display = Record(instance);
    if (instance == nullptr || image == nullptr || display == nullptr) return QcoCode::kBadArgument;
    ByteReader reader(image, size);
    QcoDisplayRecord saved{};
    if (!reader.Read(saved) || saved.header != qco::kDisplayHeader || !Terminated(saved.title) ||
        !Terminated(saved.message) || !Terminated(saved.engineErrorText) || !Terminated(saved.controlWindowText))
        return QcoCode::kBadArgument;
    std::uint64_t windowOffset = 0;
    std::memcpy(&windowOffset, &saved.windowState, sizeof windowOffset);
    if (windowOffset != 0) {
        const auto window = ByteReader(image, size).Slice(windowOffset, kQcoWindowRecordSize);
        if (!window) return QcoCode::kBadArgument;
        QcoWnd_RestoreRecordStub(instance, window->data());
    }
    display->uiActive = saved.uiActive;
    display->displayed = saved.displayed;
    display->scrollbars = saved.scrollbars;
    display->docked = saved.docked;
    display->autoScale = saved.autoScale;
    display->autoAppResize = saved.autoAppResize;
    display->fullScreen = saved.fullScreen;
    display->titleBar = saved.titleBar;
    display->sizingBorder = saved.sizingBorder;
    display->borderWidth = FitBorder(*display, saved.borderWidth);
    display->backgroundColor = saved.backgroundColor;
    display->borderColor = saved.borderColor;
    display->textColor = saved.textColor;
    display->objectWindowShown = saved.objectWindowShown;
    display->controlWindowShown = saved.controlWindowShown;
    display->clientWindowShown = saved.clientWindowShown;
    CopyField(display->title, saved.title);
    QcoDisp_StoreMessage(instance, saved.message);
    QcoDisp_SetEngineErrorText(instance, saved.engineErrorText);
    QcoDisp_SetControlWindowText(instance, saved.controlWindowText);
    // A switch of sessions restores on the SDK's thread too, under the launch lock: the windows belong to the
    // host's thread, which then does the window work itself.
    if (!QcoWnd_ApplyDisplayLater(instance)) QcoDisp_ApplyToWindows(instance);
    return QcoCode::kOk;
}

QcoStatus QcoDisp_ApplyToWindows(QcoInstance instance) {
    QcoDisplayRecord* display = Record(instance);
    if (display == nullptr) return QcoCode::kNoInstance;
    QcoDisp_SetScrollbars(instance, display->scrollbars);
    QcoDisp_SetAutoScale(instance, display->autoScale);
    QcoDisp_SetAutoAppResize(instance, display->autoAppResize);
    QcoWnd_Invalidate(instance);
    QcoWnd_SetTitle(instance, QcoDisp_GetTitle(instance));
    if (display->docked == 0) QcoDisp_Undock(instance);
    if (display->fullScreen != 0 && QcoWnd_FullScreenWindow(instance) == QcoCode::kOk) QcoWnd_Invalidate(instance);
    return QcoCode::kOk;
}
