#include "qco/window/QcoWnd.h"

// PENDING: the control window comes with the window code. Until then an instance has no control window: every
// window operation answers 63, reads give nothing, and the window record is never made.
QcoStatus QcoWnd_DeleteWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_NewWindow(QcoInstance, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return QcoCode::kNoControlWindow;
}
QcoStatus QcoWnd_DisplayWindow(QcoInstance, std::uint32_t) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_HideWindow(QcoInstance, std::uint32_t) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_DockWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_UndockWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_FocusWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_FullScreenWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_MaximizeWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_MinimizeWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_RestoreWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_PlaceWindowOnTop(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_PlaceWindowOnBottom(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_ShowTitleBar(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_HideTitleBar(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_EnableSizingBorder(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_DisableSizingBorder(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_SetWindowPosition(QcoInstance, std::uint32_t, std::int32_t, std::int32_t, std::uint32_t) {
    return QcoCode::kNoControlWindow;
}
QcoStatus QcoWnd_SetWindowSize(QcoInstance, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return QcoCode::kNoControlWindow;
}
QcoStatus QcoWnd_GetWindowPosition(QcoInstance, std::uint32_t, std::uint32_t, std::int32_t*, std::int32_t*) {
    return QcoCode::kNoControlWindow;
}
QcoStatus QcoWnd_GetWindowSize(QcoInstance, std::uint32_t, std::uint32_t, std::uint32_t*, std::uint32_t*) {
    return QcoCode::kNoControlWindow;
}
QcoStatus QcoWnd_GetScreenInfo(QcoInstance, std::uint32_t*, std::uint32_t*, std::uint32_t*) {
    return QcoCode::kNoControlWindow;
}
QcoStatus QcoWnd_AttachHostWindow(QcoInstance, HWND, std::uint32_t, std::uint32_t) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_DetachHostWindow(QcoInstance) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_SetTitle(QcoInstance, const char*) { return QcoCode::kNoControlWindow; }
QcoWindowRecord* QcoWnd_CreateRecord(QcoInstance) { return nullptr; }
QcoStatus QcoWnd_GetRecordSize(QcoInstance, std::uint32_t* size) {
    if (size != nullptr) *size = kQcoWindowRecordSize;
    return QcoCode::kOk;
}
QcoStatus QcoWnd_CopyRecord(QcoInstance, void*, std::uint32_t, std::uint32_t*) { return QcoCode::kNoControlWindow; }
QcoStatus QcoWnd_RestoreRecordStub(QcoInstance instance, const void* image) {
    return instance == nullptr || image == nullptr ? QcoCode::kBadArgument : QcoCode::kOk;
}
void QcoWnd_ApplyAutoSize(QcoInstance, std::uint32_t) {}
void QcoWnd_UpdateIcon(QcoInstance) {}
QcoStatus QcoWnd_OnEvent(QcoInstance, std::uint32_t, const void*, std::uint32_t) { return QcoCode::kOk; }
void QcoWnd_Invalidate(QcoInstance) {}
BOOL QcoWnd_RegisterClass() { return FALSE; }
BOOL QcoWnd_UnregisterClass() { return FALSE; }
HWND QcoWnd_GetControlWindow(QcoInstance) { return nullptr; }
