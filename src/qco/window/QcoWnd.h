// The control window and its operations, as the client object calls them: the window core places, shows and paints
// the control window and the docked engine window from the display record.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

QcoStatus QcoWnd_DeleteWindow(QcoInstance instance);
QcoStatus QcoWnd_NewWindow(QcoInstance instance, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height, std::uint32_t flags);
QcoStatus QcoWnd_DisplayWindow(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoWnd_HideWindow(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoWnd_DockWindow(QcoInstance instance);
QcoStatus QcoWnd_UndockWindow(QcoInstance instance);
QcoStatus QcoWnd_FocusWindow(QcoInstance instance);
QcoStatus QcoWnd_FullScreenWindow(QcoInstance instance);
QcoStatus QcoWnd_MaximizeWindow(QcoInstance instance);
QcoStatus QcoWnd_MinimizeWindow(QcoInstance instance);
QcoStatus QcoWnd_RestoreWindow(QcoInstance instance);
QcoStatus QcoWnd_PlaceWindowOnTop(QcoInstance instance);
QcoStatus QcoWnd_PlaceWindowOnBottom(QcoInstance instance);
QcoStatus QcoWnd_ShowTitleBar(QcoInstance instance);
QcoStatus QcoWnd_HideTitleBar(QcoInstance instance);
QcoStatus QcoWnd_EnableSizingBorder(QcoInstance instance);
QcoStatus QcoWnd_DisableSizingBorder(QcoInstance instance);
QcoStatus QcoWnd_SetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                                   std::uint32_t flags);
QcoStatus QcoWnd_SetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t width,
                               std::uint32_t height, std::uint32_t flags);
QcoStatus QcoWnd_GetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags, std::int32_t* x,
                                   std::int32_t* y);
QcoStatus QcoWnd_GetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags,
                               std::uint32_t* width, std::uint32_t* height);
QcoStatus QcoWnd_GetScreenInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                               std::uint32_t* colorDepth);
QcoStatus QcoWnd_AttachHostWindow(QcoInstance instance, HWND host, std::uint32_t width, std::uint32_t height);
QcoStatus QcoWnd_DetachHostWindow(QcoInstance instance);
QcoStatus QcoWnd_SetTitle(QcoInstance instance, const char* title);
QcoWindowRecord* QcoWnd_CreateRecord(QcoInstance instance);
QcoStatus QcoWnd_GetRecordSize(QcoInstance instance, std::uint32_t* size);
QcoStatus QcoWnd_CopyRecord(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written);
QcoStatus QcoWnd_RestoreRecordStub(QcoInstance instance, const void* image);
void QcoWnd_ApplyAutoSize(QcoInstance instance, std::uint32_t on);
void QcoWnd_UpdateIcon(QcoInstance instance);
QcoStatus QcoWnd_OnEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);
void QcoWnd_Invalidate(QcoInstance instance);
BOOL QcoWnd_RegisterClass();
BOOL QcoWnd_UnregisterClass();
HWND QcoWnd_GetControlWindow(QcoInstance instance);
