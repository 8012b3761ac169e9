// The helper client's operations, written once: the abstract interface, LibImp's forwarding bodies and the
// tests all expand this list.
//
// X(slot, name, result, version, helperSlot, notAvailable, style, cFunction, (parameters), (arguments))
//   slot          the operation's place in Win32TarnwickLib
//   version       the helper interface it forwards to
//   helperSlot    the slot in that interface
//   notAvailable  the answer while that interface is not held
//   style         how the operation traces (TraceStyle)
//   cFunction     Direct: a C function of the same name and arguments calls it; Adapted: a C function of its
//                 own does (TarnwickApi.cpp); None: procedural code cannot reach it
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Velmora::Pellucor {

enum class TraceStyle {
    Plain,
    Silent,         // no trace lines
    NullTextEmpty,  // a null text shows as "<empty>"
    SecondFirst,    // the entry line shows the second argument first
    OutLocation,    // the returning line adds the location written
    OutId,          // the returning line adds the id written
    StoreLocation,  // a line after the call shows the location written
    GatewayUrl,     // a line after the call shows the gateway URL written
    Installed,      // answered here: whether the helper's folder is known
    Running,        // passes 0 and is true only for the helper's answer 1
};

using Text = const wchar_t*;
using Value = std::uintptr_t;
using String = const std::wstring&;

}  // namespace Velmora::Pellucor

// clang-format off
#define TARNWICK_OPERATIONS(X) \
    X(0, WQRegister, std::uint32_t, 1, 0, 19, Plain, Direct, (Text guid, Text name, void* init, void* icontext, void* uninit, void* ucontext, Value options), (guid, name, init, icontext, uninit, ucontext, options)) \
    X(1, WQUnregister, std::uint32_t, 1, 1, 19, Plain, Direct, (), ()) \
    X(2, WQUpdateStatus, std::uint32_t, 1, 2, 19, NullTextEmpty, Direct, (std::uint32_t sc, std::uint32_t ssc, Text msg, Text param), (sc, ssc, msg, param)) \
    X(3, WQMenuRegisterStatic, std::uint32_t, 1, 3, 19, Plain, Direct, (HMENU hMenu, HWND hWnd, void* mc, void* mic, std::uint32_t nmic), (hMenu, hWnd, mc, mic, nmic)) \
    X(4, WQMenuRegisterDynamic, std::uint32_t, 1, 4, 19, Plain, Direct, (HWND hWnd, void* mc, void* mic, std::uint32_t nmic), (hWnd, mc, mic, nmic)) \
    X(5, WQAddMenu, std::uint32_t, 1, 5, 19, Plain, Direct, (HMENU hMenu, void* mc, std::uint32_t nmic), (hMenu, mc, nmic)) \
    X(6, WQRegisterIcon, std::uint32_t, 1, 6, 19, Plain, Direct, (HICON hIcon), (hIcon)) \
    X(7, WQSetIcon, std::uint32_t, 1, 7, 19, Plain, Direct, (HICON hIcon), (hIcon)) \
    X(8, WQSimpleNotification, std::uint32_t, 1, 8, 19, Plain, Direct, (Text text, Text title, void* cb, void* context), (text, title, cb, context)) \
    X(9, WQMessageBox, std::uint32_t, 1, 9, 19, Plain, Direct, (HWND hWnd, Text text, Text title, std::uint32_t flags, std::uint32_t buttons), (hWnd, text, title, flags, buttons)) \
    X(10, WQCreateProgressNotification, std::uint32_t, 1, 11, 19, Plain, Direct, (HWND hWnd, Text text, Text title, std::uint32_t flags, std::uint32_t buttons, std::uint32_t min, std::uint32_t max, std::uint32_t cur, void* cv, void* context, Text transactionId, Value options, Text apporDesktopTitle, std::uint32_t style), (hWnd, text, title, flags, buttons, min, max, cur, cv, context, transactionId, options, apporDesktopTitle, style)) \
    X(11, WQIsValidProgressNotification, std::uint32_t, 1, 10, 19, Plain, None, (std::uint32_t id), (id)) \
    X(12, WQUpdateProgressNotification, std::uint32_t, 1, 12, 19, Plain, Direct, (std::uint32_t id, Text text, Text title, std::uint32_t flags, std::uint32_t buttons, std::uint32_t cur), (id, text, title, flags, buttons, cur)) \
    X(13, WQCloseProgressNotification, std::uint32_t, 1, 13, 19, Plain, Direct, (std::uint32_t id, Text transactionId), (id, transactionId)) \
    X(14, WQForwardSlot14, std::uint32_t, 1, 14, 19, Silent, None, (std::uint32_t value), (value)) \
    X(15, WQForwardSlot15, std::uint32_t, 1, 15, 19, Silent, None, (Value first, Value second, Value third), (first, second, third)) \
    X(16, WQIsRegistered, std::uint32_t, 1, 17, 0, Plain, Direct, (), ()) \
    X(17, WQCreateLaunchBox, std::uint32_t, 1, 18, 19, Plain, Direct, (void* pInfo), (pInfo)) \
    X(18, WQUpdateLaunchBox, std::uint32_t, 1, 19, 19, Plain, Direct, (void* pInfo), (pInfo)) \
    X(19, WQCloseLaunchBox, std::uint32_t, 1, 20, 19, Plain, Direct, (void* pInfo), (pInfo)) \
    X(20, WQNotifyLaunchError, std::uint32_t, 1, 21, 19, Plain, Direct, (Text transactionId, Text errorMessage, Text resourceTitle, Text errorTitle, Text errorCode, Text storeUrl), (transactionId, errorMessage, resourceTitle, errorTitle, errorCode, storeUrl)) \
    X(21, WQTrackErrorCodeFortheStore, std::uint32_t, 1, 22, 19, Plain, Direct, (Text transactionId, Text errorCode, Text storeUrl), (transactionId, errorCode, storeUrl)) \
    X(22, WQAddBreadCrumb, std::uint32_t, 1, 23, 19, Plain, Direct, (Text transactionId, Text breadCrumb), (transactionId, breadCrumb)) \
    X(23, WQShouldEnableFixButton, std::uint32_t, 1, 24, 19, SecondFirst, Direct, (Text transactionId, Text bEnable), (transactionId, bEnable)) \
    X(24, WQSetRemedyAndRecommendationForTheError, std::uint32_t, 1, 25, 19, Plain, Direct, (Text transactionId, Text recommendation, Text remedy), (transactionId, recommendation, remedy)) \
    X(25, WQSetErrorComponentNameAndErrorCodeForTheError, std::uint32_t, 1, 26, 19, Plain, Direct, (Text transactionId, Text errorComponent, Text errorCode), (transactionId, errorComponent, errorCode)) \
    X(26, WQSetVXQErrorMsg, std::uint32_t, 1, 27, 19, Plain, Direct, (Text transactionId, Text errorText, std::uint32_t kind), (transactionId, errorText, kind)) \
    X(27, WQNotifyLaunchComplete, std::uint32_t, 1, 28, 19, Plain, Direct, (Text transactionId), (transactionId)) \
    X(28, WQIsInstalled, bool, 0, 0, 0, Installed, Direct, (), ()) \
    X(29, WQRunning, bool, 1, 16, 0, Running, Direct, (), ()) \
    X(30, WQConnectivityCheck, std::uint32_t, 2, 0, 19, Plain, None, (std::uint32_t establishTunnel, std::uint32_t block, void* cb, void* context), (establishTunnel, block, cb, context)) \
    X(31, WQSetVersionDetectionRules, std::uint32_t, 3, 0, 19, Plain, Adapted, (const std::vector<std::wstring>& rules), (rules)) \
    X(32, WQRegisterConfigurationHandler, std::uint32_t, 3, 1, 19, Plain, Adapted, (void* handler, void* context), (handler, context)) \
    X(33, WQRegisterControlHandler, std::uint32_t, 3, 2, 19, Plain, Adapted, (void* handler, void* context), (handler, context)) \
    X(34, WQLogEvent, std::uint32_t, 4, 0, 19, Plain, Adapted, (String msg), (msg)) \
    X(35, WQGetNetworkLocation, std::uint32_t, 4, 1, 19, OutLocation, Direct, (std::uint32_t* uLocation), (uLocation)) \
    X(36, WQShowToaster, std::uint32_t, 5, 0, 19, OutId, Adapted, (String text, String title, std::uint32_t time, bool progbar, void* buttons, std::uint32_t nb, void* cb, void* context, std::uint32_t* id, HICON hIcon), (text, title, time, progbar, buttons, nb, cb, context, id, hIcon)) \
    X(37, WQHideToaster, std::uint32_t, 5, 1, 19, Plain, Adapted, (std::uint32_t* id), (id)) \
    X(38, WQRegisterCallback, std::uint32_t, 5, 2, 19, Plain, None, (String name, void* cb, void* context), (name, cb, context)) \
    X(39, WQStartAnimateIcon, std::uint32_t, 5, 3, 19, Plain, None, (String text), (text)) \
    X(40, WQStopAnimateIcon, std::uint32_t, 5, 4, 19, Plain, None, (), ()) \
    X(41, WQRequestPluginUpgrade, std::uint32_t, 5, 5, 19, Plain, None, (String guid), (guid)) \
    X(42, WQRequestPluginUninstall, std::uint32_t, 5, 6, 19, Plain, None, (String guid), (guid)) \
    X(43, WQRequestPluginConfiguration, std::uint32_t, 5, 7, 19, Plain, None, (String guid, String config), (guid, config)) \
    X(44, WQRequestRestartPeriodicUpdates, std::uint32_t, 5, 8, 19, Plain, None, (), ()) \
    X(45, WQRequestCheckForUpdates, std::uint32_t, 5, 9, 19, Plain, None, (), ()) \
    X(46, WQSetIconVisibility, std::uint32_t, 5, 10, 19, Plain, None, (bool show), (show)) \
    X(47, WQStartPlugin, std::uint32_t, 5, 11, 19, Plain, None, (String guid), (guid)) \
    X(48, WQIconItemSelected, std::uint32_t, 5, 12, 19, Plain, None, (String message), (message)) \
    X(49, WQClientMenusRequested, std::uint32_t, 5, 13, 19, Plain, None, (String guid), (guid)) \
    X(50, WQIsRootSession, std::uint32_t, 5, 14, 1, Plain, Direct, (), ()) \
    X(51, WQIsPellucorInside, std::uint32_t, 5, 15, 19, Plain, Direct, (), ()) \
    X(52, WQNewWorkloadConfigReceived, std::uint32_t, 5, 16, 19, Plain, Direct, (), ()) \
    X(53, WQSendSRPath, std::uint32_t, 6, 0, 19, Plain, None, (String path), (path)) \
    X(54, SRUpdate, std::uint32_t, 6, 1, 19, Plain, None, (Value record), (record)) \
    X(55, GetCurrentGatewayForStore, std::uint32_t, 6, 2, 19, Plain, None, (Value store, Value gateway), (store, gateway)) \
    X(56, WQGetNetworkLocationForStore, std::uint32_t, 6, 3, 19, StoreLocation, None, (String storeAddress, std::uint32_t* location), (storeAddress, location)) \
    X(57, SRRemove, std::uint32_t, 6, 4, 19, Plain, None, (Value record), (record)) \
    X(58, WQGetPluginsForAccount, std::uint32_t, 7, 6, 19, Plain, None, (String storeAddress, void* plugins), (storeAddress, plugins)) \
    X(59, WQGetUpdaterServiceTypeForAccount, std::uint32_t, 7, 7, 19, Plain, None, (Value account, Value type), (account, type)) \
    X(60, WQConfigurePL, std::uint32_t, 7, 8, 19, Plain, None, (String user, std::uint32_t first, std::uint32_t second, Value options, bool flag), (user, first, second, options, flag)) \
    X(61, WQConfigureCloudStoreFromAccountConfig, std::uint32_t, 7, 9, 19, Plain, None, (String url, String roamingAccounts, String digest), (url, roamingAccounts, digest)) \
    X(62, WQConfigureCustomPortalFromAccountConfig, std::uint32_t, 7, 10, 19, Plain, None, (String url), (url)) \
    X(63, WQConfigureOnPremStoreFromAccountConfig, std::uint32_t, 7, 11, 19, Plain, None, (String url, String roamingAccounts), (url, roamingAccounts)) \
    X(64, TrustAccount, std::uint32_t, 7, 4, 19, Plain, None, (Value account, bool trust), (account, trust)) \
    X(65, EnableAccount, std::uint32_t, 7, 5, 19, Plain, None, (Value account, bool enable), (account, enable)) \
    X(66, CancelConfigurePL, std::uint32_t, 7, 0, 19, Plain, None, (), ()) \
    X(67, SetUpdaterProgress, std::uint32_t, 7, 1, 19, Plain, None, (std::uint32_t progress, std::uint32_t total), (progress, total)) \
    X(68, SetSetRebootRequired, std::uint32_t, 7, 2, 19, Plain, None, (bool required), (required)) \
    X(69, StartConfigurationWizard, std::uint32_t, 7, 3, 19, Plain, None, (), ()) \
    X(70, WQSendNotificationToClients, std::uint32_t, 7, 12, 19, Plain, None, (), ()) \
    X(71, WQGetPrimaryStoreID, std::uint32_t, 7, 13, 19, Plain, None, (void* storeId), (storeId)) \
    X(72, WQGetPrimaryDomain, std::uint32_t, 7, 14, 19, Plain, None, (void* domain), (domain)) \
    X(73, WQGetActiveAccountStr, std::uint32_t, 7, 15, 19, Plain, None, (Value name, Value out), (name, out)) \
    X(74, WQGetActiveAccountInt, std::uint32_t, 7, 16, 19, Plain, None, (Value name, Value out), (name, out)) \
    X(75, WQGetActiveAccountStrArr, std::uint32_t, 7, 17, 19, Plain, None, (Value name, Value out), (name, out)) \
    X(76, WQIsUpdaterAvailable, std::uint32_t, 7, 18, 19, Plain, None, (), ()) \
    X(77, WQLogoff, std::uint32_t, 8, 0, 19, Plain, None, (), ()) \
    X(78, WQLogoffVPN, std::uint32_t, 8, 1, 19, Plain, None, (), ()) \
    X(79, WQRefreshGateway, std::uint32_t, 8, 2, 19, Plain, None, (), ()) \
    X(80, WQLogonMenu, std::uint32_t, 8, 3, 19, Plain, None, (bool show), (show)) \
    X(81, WQSyncWebSaasAppEntitlementStatus, std::uint32_t, 8, 4, 19, Plain, None, (bool entitled), (entitled)) \
    X(82, WQLogonToGateway, std::uint32_t, 8, 5, 19, Plain, None, (Value gateway, Value user, Value options), (gateway, user, options)) \
    X(83, WQGetConnectedVpnGateway, std::uint32_t, 8, 6, 19, GatewayUrl, None, (std::wstring& gatewayUrl), (gatewayUrl)) \
    X(84, WQGetVpnCapability, std::uint32_t, 8, 7, 19, Plain, None, (Value capability), (capability)) \
    X(85, WQIsConfiguredVpnGateway, std::uint32_t, 8, 8, 19, Plain, None, (Value gateway, Value out), (gateway, out)) \
    X(86, WQSetTokenServiceURL, std::uint32_t, 8, 9, 19, Plain, None, (Value store, Value url), (store, url)) \
    X(87, WQForceLogoff, std::uint32_t, 9, 0, 19, Plain, None, (), ()) \
    X(88, WQDispatch, std::uint32_t, 9, 1, 19, Plain, None, (Value request), (request)) \
    X(89, WQRestartPqxAndLaunchResource, std::uint32_t, 9, 2, 19, Plain, None, (String resourceName, String transactionID), (resourceName, transactionID))
// clang-format on
