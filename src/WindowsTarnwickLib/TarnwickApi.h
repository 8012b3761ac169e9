// The procedural face of the auth-manager helper client: one function per helper operation that procedural code
// may call, each forwarding to the process-wide client (LibImp) and answering its result. An operation whose
// helper interface is not available answers kTarnwickNotAvailable; the helper library is optional.
//
// Any thread may call these. The client loads the helper on first use and retries the load on every call while
// the helper is absent.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr std::uint32_t kTarnwickNotAvailable = 19;
inline constexpr std::uint32_t kTarnwickNoInstance = 16;

// A handler that the helper calls with a control code; it writes its answer to `result` and returns nonzero
// for success.
using TarnwickControlHandler = std::int32_t (*)(std::uint32_t code, std::uint32_t* result, void* context);
// A handler that the helper calls with a new configuration text.
using TarnwickConfigurationHandler = void (*)(const wchar_t* configuration, void* context);

extern "C" {
std::uint32_t WQRegister(const wchar_t* guid, const wchar_t* name, void* init, void* initContext, void* uninit,
                         void* uninitContext, std::uintptr_t options);
std::uint32_t WQUnregister();
std::uint32_t WQUpdateStatus(std::uint32_t status, std::uint32_t subStatus, const wchar_t* message,
                             const wchar_t* parameter);
std::uint32_t WQMenuRegisterStatic(HMENU menu, HWND window, void* menuCallback, void* menuItemCallback,
                                   std::uint32_t menuItemCount);
std::uint32_t WQMenuRegisterDynamic(HWND window, void* menuCallback, void* menuItemCallback,
                                    std::uint32_t menuItemCount);
std::uint32_t WQAddMenu(HMENU menu, void* menuCallback, std::uint32_t menuItemCount);
std::uint32_t WQRegisterIcon(HICON icon);
std::uint32_t WQSetIcon(HICON icon);
std::uint32_t WQSimpleNotification(const wchar_t* text, const wchar_t* title, void* callback, void* context);
std::uint32_t WQMessageBox(HWND window, const wchar_t* text, const wchar_t* title, std::uint32_t flags,
                           std::uint32_t buttons);
std::uint32_t WQCreateProgressNotification(HWND window, const wchar_t* text, const wchar_t* title, std::uint32_t flags,
                                           std::uint32_t buttons, std::uint32_t minimum, std::uint32_t maximum,
                                           std::uint32_t current, void* callback, void* context,
                                           const wchar_t* transactionId, std::uintptr_t options,
                                           const wchar_t* appOrDesktopTitle, std::uint32_t style);
std::uint32_t WQUpdateProgressNotification(std::uint32_t id, const wchar_t* text, const wchar_t* title,
                                           std::uint32_t flags, std::uint32_t buttons, std::uint32_t current);
std::uint32_t WQCloseProgressNotification(std::uint32_t id, const wchar_t* transactionId);
std::uint32_t WQIsRegistered();
std::uint32_t WQCreateLaunchBox(void* info);
std::uint32_t WQUpdateLaunchBox(void* info);
std::uint32_t WQCloseLaunchBox(void* info);
std::uint32_t WQNotifyLaunchError(const wchar_t* transactionId, const wchar_t* errorMessage,
                                  const wchar_t* resourceTitle, const wchar_t* errorTitle, const wchar_t* errorCode,
                                  const wchar_t* storeUrl);
std::uint32_t WQTrackErrorCodeFortheStore(const wchar_t* transactionId, const wchar_t* errorCode,
                                          const wchar_t* storeUrl);
std::uint32_t WQAddBreadCrumb(const wchar_t* transactionId, const wchar_t* breadCrumb);
std::uint32_t WQShouldEnableFixButton(const wchar_t* transactionId, const wchar_t* enable);
std::uint32_t WQSetRemedyAndRecommendationForTheError(const wchar_t* transactionId, const wchar_t* recommendation,
                                                      const wchar_t* remedy);
std::uint32_t WQSetErrorComponentNameAndErrorCodeForTheError(const wchar_t* transactionId,
                                                             const wchar_t* errorComponent, const wchar_t* errorCode);
std::uint32_t WQSetVXQErrorMsg(const wchar_t* transactionId, const wchar_t* errorText, std::uint32_t kind);
std::uint32_t WQNotifyLaunchComplete(const wchar_t* transactionId);
bool WQIsInstalled();
bool WQRunning();
// `rules` ends with a null entry.
std::uint32_t WQSetVersionDetectionRules(const wchar_t* const* rules);
std::uint32_t WQRegisterConfigurationHandler(TarnwickConfigurationHandler handler, void* context);
std::uint32_t WQRegisterControlHandler(TarnwickControlHandler handler, void* context);
std::uint32_t WQLogEvent(const wchar_t* message);
std::uint32_t WQGetNetworkLocation(std::uint32_t* location);
std::uint32_t WQShowToaster(const wchar_t* text, const wchar_t* title, std::uint32_t time, std::uint32_t progressBar,
                            void* buttons, std::uint32_t buttonCount, void* callback, void* context, std::uint32_t* id,
                            HICON icon);
std::uint32_t WQHideToaster(std::uint32_t id);
std::uint32_t WQIsRootSession();
std::uint32_t WQIsPellucorInside();
std::uint32_t WQNewWorkloadConfigReceived();

// Narrow texts from the thread's ANSI code page; a null text stays null.
std::uint32_t WQAddBreadCrumbA(const char* transactionId, const char* breadCrumb);
}
