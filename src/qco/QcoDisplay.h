// The display record and the session-control API over the window core.
//
// The display record holds what the control shows (window flags, colours, border, size, title, message texts); the
// window core reads it when it paints and places the windows. Each API function records its result as the
// instance's last error (and clears the last client error); the record changes only after the window core succeeds.
// Apartment thread only; the record takes no lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

namespace qco {
// The window types, as the control's QELWindowType enumeration names them.
enum WindowType : std::uint32_t {
    WindowTypeQELClientObject = 0,
    WindowTypeControl = 1,
    WindowTypeClient = 2,
    WindowTypeContainer = 3
};
}  // namespace qco

QcoDisplayRecord* QcoDisplayState(QcoInstance instance);
QcoStatus QcoDisp_DestroyRecord(QcoInstance instance);

QcoStatus QcoDisp_DeleteWindow(QcoInstance instance);
QcoStatus QcoDisp_NewWindow(QcoInstance instance, std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height, std::uint32_t flags);
QcoStatus QcoDisp_DisplayWindow(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoDisp_HideWindow(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoDisp_DockWindow(QcoInstance instance);
QcoStatus QcoDisp_UndockWindow(QcoInstance instance);
QcoStatus QcoDisp_FocusWindow(QcoInstance instance);
QcoStatus QcoDisp_FullScreenWindow(QcoInstance instance);
QcoStatus QcoDisp_MaximizeWindow(QcoInstance instance);
QcoStatus QcoDisp_MinimizeWindow(QcoInstance instance);
QcoStatus QcoDisp_RestoreWindow(QcoInstance instance);
QcoStatus QcoDisp_PlaceWindowOnTop(QcoInstance instance);
QcoStatus QcoDisp_PlaceWindowOnBottom(QcoInstance instance);
QcoStatus QcoDisp_ShowTitleBar(QcoInstance instance);
QcoStatus QcoDisp_HideTitleBar(QcoInstance instance);
QcoStatus QcoDisp_EnableSizingBorder(QcoInstance instance);
QcoStatus QcoDisp_DisableSizingBorder(QcoInstance instance);
QcoStatus QcoDisp_SetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                                    std::uint32_t flags);
QcoStatus QcoDisp_SetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t width,
                                std::uint32_t height, std::uint32_t flags);
QcoStatus QcoDisp_GetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags,
                                    std::int32_t* x, std::int32_t* y);
QcoStatus QcoDisp_GetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags,
                                std::uint32_t* width, std::uint32_t* height);
QcoStatus QcoDisp_GetScreenMetrics(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                   std::uint32_t* colorDepth);

// The same window operations without the error bookkeeping: the same record updates and repaints, the last errors
// untouched.
QcoStatus QcoDisp_Undock(QcoInstance instance);
QcoStatus QcoDisp_Dock(QcoInstance instance);
QcoStatus QcoDisp_FullScreen(QcoInstance instance);
QcoStatus QcoDisp_Maximize(QcoInstance instance);
QcoStatus QcoDisp_Restore(QcoInstance instance);
QcoStatus QcoDisp_ShowWindow(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoDisp_Hide(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoDisp_PlaceOnTop(QcoInstance instance);
QcoStatus QcoDisp_PlaceOnBottom(QcoInstance instance);
QcoStatus QcoDisp_ShowTitle(QcoInstance instance);
QcoStatus QcoDisp_HideTitle(QcoInstance instance);
QcoStatus QcoDisp_EnableBorder(QcoInstance instance);
QcoStatus QcoDisp_DisableBorder(QcoInstance instance);
QcoStatus QcoDisp_SetPosition(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                              std::uint32_t flags);
// 87 for a width or height of 65536 or more, without the window call.
QcoStatus QcoDisp_SetSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t width, std::uint32_t height,
                          std::uint32_t flags);

// Forwarders to the window core: its class, the repaint of the three windows, the icon and the screen.
QcoStatus QcoDisp_RegisterWindowClass();
QcoStatus QcoDisp_UnregisterWindowClass();
std::uint32_t QcoDisp_Invalidate(QcoInstance instance);
QcoStatus QcoDisp_UpdateIcon(QcoInstance instance);
QcoStatus QcoDisp_GetScreenInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                std::uint32_t* colorDepth);

QcoStatus QcoDisp_CreateControlWindow(QcoInstance instance, HWND host, std::uint32_t width, std::uint32_t height);
QcoStatus QcoConn_ConnectIfReady(QcoInstance instance);
QcoStatus QcoDisp_GetMessage(QcoInstance instance, char** text);
QcoStatus QcoDisp_GetMessageText(QcoInstance instance, char** text);

std::uint32_t QcoDisp_GetUIActive(QcoInstance instance);
std::uint32_t QcoDisp_IsDisplayed(QcoInstance instance);
std::uint32_t QcoDisp_GetScrollbars(QcoInstance instance);
std::uint32_t QcoDisp_IsDocked(QcoInstance instance);
std::uint32_t QcoDisp_GetAutoScale(QcoInstance instance);
std::uint32_t QcoDisp_GetAutoAppResize(QcoInstance instance);
std::uint32_t QcoDisp_IsFullScreen(QcoInstance instance);
std::uint32_t QcoDisp_IsTitleBarShown(QcoInstance instance);
std::uint32_t QcoDisp_IsSizingBorderEnabled(QcoInstance instance);
std::uint32_t QcoDisp_IsObjectWindowShown(QcoInstance instance);
std::uint32_t QcoDisp_IsControlWindowShown(QcoInstance instance);
std::uint32_t QcoDisp_IsClientWindowShown(QcoInstance instance);
std::uint32_t QcoDisp_GetWidth(QcoInstance instance);
std::uint32_t QcoDisp_GetHeight(QcoInstance instance);
std::uint16_t QcoDisp_GetBorderWidth(QcoInstance instance);
std::uint32_t QcoDisp_GetBackgroundColor(QcoInstance instance);
std::uint32_t QcoDisp_GetBorderColor(QcoInstance instance);
std::uint32_t QcoDisp_GetTextColor(QcoInstance instance);
QcoWindowRecord* QcoDisp_GetWindowState(QcoInstance instance);
const char* QcoDisp_GetTitle(QcoInstance instance);
const char* QcoDisp_GetControlWindowText(QcoInstance instance);
const char* QcoDisp_GetEngineErrorText(QcoInstance instance);

std::uint32_t QcoDisp_SetUIActive(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetDisplayed(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetDocked(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetFullScreen(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetClientWindowShown(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetWidth(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetHeight(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetControlWindowText(QcoInstance instance, const char* text);
std::uint32_t QcoDisp_LoadControlWindowText(QcoInstance instance, std::uint32_t stringId);
std::uint32_t QcoDisp_SetEngineErrorText(QcoInstance instance, const char* text);

std::uint32_t QcoDisp_SetTitle(QcoInstance instance, const char* title);
std::uint32_t QcoDisp_SetBackgroundColor(QcoInstance instance, std::uint32_t color);
std::uint32_t QcoDisp_SetBorderColor(QcoInstance instance, std::uint32_t color);
std::uint32_t QcoDisp_SetTextColor(QcoInstance instance, std::uint32_t color);
std::uint32_t QcoDisp_SetBorderWidth(QcoInstance instance, std::uint16_t width);
std::uint32_t QcoDisp_SetScrollbars(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetAutoScale(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoDisp_SetAutoAppResize(QcoInstance instance, std::uint32_t value);

QcoStatus QcoDisp_ShowMessage(QcoInstance instance, const char* text);
QcoStatus QcoDisp_ShowMessageById(QcoInstance instance, std::uint32_t stringId);
QcoStatus QcoDisp_StoreMessage(QcoInstance instance, const char* text);
QcoStatus QcoDisp_SetCustomMessage(QcoInstance instance, const char* text);
QcoStatus QcoDisp_ShowDefaultMessage(QcoInstance instance);

QcoStatus QcoDisp_OnEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);
QcoStatus QcoDisp_FitSessionToWindows(QcoInstance instance);
QcoStatus QcoDisp_FitSessionToDesktop(QcoInstance instance);

std::uint32_t QcoDisp_GetSnapshotSize(QcoInstance instance);
QcoStatus QcoDisp_WriteSnapshot(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written);
// Reads a 1440-byte display image; an image whose texts are not terminated within their fields gives 10 and
// changes nothing.
QcoStatus QcoDisp_RestoreSnapshot(QcoInstance instance, const void* image, std::uint32_t size);
// Brings the windows in line with the display record after a restore: sizing modes, title, docking, full screen.
// Runs on the control window's thread; a restore on another thread has that thread call it.
QcoStatus QcoDisp_ApplyToWindows(QcoInstance instance);
