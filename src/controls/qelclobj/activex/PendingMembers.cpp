// Members of IQELClient whose work is not in the control yet.
#include "controls/qelclobj/activex/QELClient.h"

// PENDING: the connection, launch and session methods, the session cache and group methods, the window, display
// and scaling methods, the virtual channels, input, feature security, enumerations, the about box, the client's
// addresses and interface version and the Session property answer E_NOTIMPL until they
// are built.
// clang-format off
STDMETHODIMP CQELClient::AboutBox() { return E_NOTIMPL; }
STDMETHODIMP CQELClient::Connect() { return E_NOTIMPL; }
STDMETHODIMP CQELClient::Disconnect() { return E_NOTIMPL; }
STDMETHODIMP CQELClient::Logoff() { return E_NOTIMPL; }
STDMETHODIMP CQELClient::RunPublishedApplication(BSTR, BSTR) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetSessionEndAction(QELSessionEndAction) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsConnected(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetInterfaceVersion(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionString(QELSessionString, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionCounter(QELSessionCounter, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::Startup() { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ScaleEnable(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ScaleDisable(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ScaleUp(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ScaleDown(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ScaleSize(LONG, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ScalePercent(LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ScaleToFit(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ScaleDialog(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::CreateChannels(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SendChannelData(BSTR, BSTR, LONG, QELVCDataType, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetChannelCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetChannelName(LONG, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetChannelNumber(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetGlobalChannelCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetGlobalChannelName(LONG, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetGlobalChannelNumber(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetMaxChannelCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetMaxChannelWrite(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetMaxChannelRead(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetChannelFlags(BSTR, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetChannelFlags(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetChannelDataSize(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetChannelDataType(BSTR, QELVCDataType*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetChannelData(BSTR, QELVCDataType, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::EnumerateServers(LONG_PTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::EnumerateApplications(LONG_PTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::EnumerateFarms(LONG_PTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetEnumNameCount(LONG_PTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetEnumNameByIndex(LONG_PTR, LONG, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::CloseEnumHandle(LONG_PTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetWindowWidth(QELWindowType, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetWindowHeight(QELWindowType, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetWindowSize(QELWindowType, LONG, LONG, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetWindowXPosition(QELWindowType, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetWindowYPosition(QELWindowType, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetWindowPosition(QELWindowType, LONG, LONG, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DisplayWindow(QELWindowType, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::HideWindow(QELWindowType, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::UndockWindow(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DockWindow(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::PlaceWindowOnTop(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::PlaceWindowOnBottom(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::MinimizeWindow(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::MaximizeWindow(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::RestoreWindow(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::ShowTitleBar(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::HideTitleBar(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::EnableSizingBorder(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DisableSizingBorder(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::FullScreenWindow(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::FocusWindow(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsWindowDocked(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionWidth(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionHeight(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionColorDepth(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetScreenWidth(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetScreenHeight(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetScreenColorDepth(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::NewWindow(LONG, LONG, LONG, LONG, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DeleteWindow(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::EnableKeyboardInput(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DisableKeyboardInput(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsKeyboardInputEnabled(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::EnableMouseInput(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DisableMouseInput(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsMouseInputEnabled(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetClientNetworkName(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetClientAddressCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetClientAddress(LONG, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::AttachSession(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DetachSession(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetCachedSessionCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsSessionAttached(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsSessionDetached(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsSessionRunning(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetSessionId(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DisconnectSessions(BSTR, LONG_PTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::LogoffSessions(BSTR, LONG_PTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetSessionGroupId(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionHandle(LONG_PTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SwitchSession(LONG_PTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionHandleByIndex(LONG, LONG_PTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionGroupCount(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsPassThrough(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetSessionSize(LONG, LONG, LONG, LONG, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetEngineWndHandle(INT64*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::CreateChannelComms(BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::EnumerateJCMSessions(LONG_PTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::StartMonitoringJCMSession(BSTR, VARIANT_BOOL) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::StopMonitoringJCMSession(BSTR) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetCDMSecuritySettings(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetCDMSecuritySettings(LONG) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetAudioInSecuritySettings(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetAudioInSecuritySettings(LONG) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetFlashSecuritySettings(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetFlashSecuritySettings(LONG) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetTWAINSecuritySettings(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetTWAINSecuritySettings(LONG) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetReconnectSettings(RECONNECT_SETTING_DATA*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::LaunchLease(BSTR) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::LaunchLeaseFile(BSTR) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionGUID(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::get_Session(ISession**) { return E_NOTIMPL; }
// clang-format on
