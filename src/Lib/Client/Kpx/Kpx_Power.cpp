#include "Lib/Client/Kpx/Kpx_Power.h"

#include <atomic>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Clock.h"
#include "runtime/net/NetStub.h"

std::atomic<std::uint32_t> g_kpxSuspendTick{0};

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr DWORD kDeliverToWindow = 0;  // DEVICE_NOTIFY_WINDOW_HANDLE
constexpr std::uint32_t kSuspendedBeyondTimeoutStatus = 63;
constexpr std::uint32_t kMsPerSecond = 1000;

using RegisterSuspendResumeFn = HANDLE(WINAPI*)(HANDLE recipient, DWORD flags);
using UnregisterSuspendResumeFn = BOOL(WINAPI*)(HANDLE registration);
using QxpmAutoReconnectFn = void(WINAPI*)();

struct PowerWindowState {
    HWND window = nullptr;
    DWORD windowThread = 0;
    std::uint32_t classRegistered = 0;
    HANDLE registration = nullptr;
    HMODULE monitoringModule = nullptr;
    QxpmAutoReconnectFn monitoringReconnect = nullptr;
};
PowerWindowState g_power;
SRWLOCK g_monitoringLock = SRWLOCK_INIT;  // the monitoring driver's module and entry

// The window procedure lives in this module: a window left behind when the module unloads would call into
// nothing, so the window goes first.
struct PowerWindowUnloadGuard {
    PowerWindowUnloadGuard() = default;
    PowerWindowUnloadGuard(const PowerWindowUnloadGuard&) = delete;
    PowerWindowUnloadGuard& operator=(const PowerWindowUnloadGuard&) = delete;
    ~PowerWindowUnloadGuard() { DestroyPBWindow(); }
};
PowerWindowUnloadGuard g_unloadGuard;

template <class Function>
Function LookUp(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

std::uint32_t TimeoutSeconds() {
    const std::int32_t timeout = Kpx_GetConfig()->reliabilityTimeout;
    return timeout < 1 ? kKpxDefaultReliabilityTimeout : static_cast<std::uint32_t>(timeout);
}

void RegisterSuspendResume(HWND window) {
    const HMODULE user32 = ::LoadLibraryA("user32.dll");
    if (user32 == nullptr) return;
    if (auto registerFn = LookUp<RegisterSuspendResumeFn>(user32, "RegisterSuspendResumeNotification")) {
        g_power.registration = registerFn(window, kDeliverToWindow);
        if (g_power.registration == nullptr) {
            NET_TRACE(kTraceModule,
                      "Kpx_Win32_Core:CreatePBWindow: WARNING: RegisterSuspendResumeNotification failed "
                      "(LastError=%d). S0 Modern Standby notifications unavailable; S3/S4 WM_POWERBROADCAST "
                      "handling unaffected.",
                      static_cast<int>(::GetLastError()));
            NET_TRACE(kTraceModule, "RegisterSuspendResumeNotification failed - continuing without S0 power notify");
        }
    }
    ::FreeLibrary(user32);
}

void OnSuspend() {
    NET_TRACE(kTraceModule, "Kpx_Win32_Core:PBWndProc: The system is entering the suspended state.");
    NET_TRACE(kTraceModule, "The system is entering the suspended state.");
    g_kpxSuspendTick = Kpx_GetTickCount();
}

void OnResume() {
    NET_TRACE(kTraceModule, "Kpx_Win32_Core:PBWndProc: The system is resumed from suspended state.");
    NET_TRACE(kTraceModule, "The system is resumed from suspended state.");
    const std::uint32_t now = Kpx_GetTickCount();
    const std::uint32_t suspended = g_kpxSuspendTick;
    // Unsigned difference: right across the 49.7-day wrap of the tick count.
    if (suspended != 0 && now - suspended >= TimeoutSeconds() * kMsPerSecond) {
        ::InterlockedExchange(&g_fKpxSuspendedBeyondTimeout, 1);
        NetStub_ReportActivity(2, 0, kSuspendedBeyondTimeoutStatus, 0);
    }
}

}  // namespace

std::uint32_t CreatePBWindow() {
    NET_TRACE(kTraceModule, "Kpx_Win32_Core:CreatePBWindow: Entry.");
    if (g_power.window != nullptr) return 0;
    if (g_power.classRegistered == 0) {
        NET_TRACE(kTraceModule, "Kpx_Win32_Core:CreatePBWindow: Register the power broadcast window class.");
        // The class's own procedure is the default one, and only the window made here gets this module's: a class
        // that stays registered after an unload (its window lives on another thread) then calls nothing that is
        // gone, and the next load of the module finds it and uses it again.
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = ::DefWindowProcA;
        windowClass.lpszClassName = kKpxPowerWindowClass;
        if (::RegisterClassA(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            NET_TRACE(kTraceModule, "Kpx_Win32_Core:CreatePBWindow: ERROR: Register class failed.");
            NET_TRACE(kTraceModule, "RegisterClass failed");
            return kKpxPowerClassFailed;
        }
        g_power.classRegistered = 1;
    }
    g_power.window = ::CreateWindowExA(WS_EX_TRANSPARENT, kKpxPowerWindowClass, kKpxPowerWindowClass, 0, 0, 0, 0, 0,
                                       nullptr, nullptr, nullptr, nullptr);
    if (g_power.window == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Win32_Core:CreatePBWindow: ERROR: CreatePBWindow failed.");
        NET_TRACE(kTraceModule, "CreatePBWindow failed");
        DestroyPBWindow();
        return kKpxPowerWindowFailed;
    }
    ::SetWindowLongPtrA(g_power.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PBWndProc));
    g_power.windowThread = ::GetCurrentThreadId();
    RegisterSuspendResume(g_power.window);
    return 0;
}

void DestroyPBWindow() {
    NET_TRACE(kTraceModule, "Kpx_Win32_Core:DestroyPBWindow: Entry.");
    if (g_power.registration != nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Win32_Core:DestroyPBWindow: Unregister Power Suspend Notification");
        if (const HMODULE user32 = ::LoadLibraryA("user32.dll"); user32 != nullptr) {
            if (auto unregisterFn = LookUp<UnregisterSuspendResumeFn>(user32, "UnregisterSuspendResumeNotification")) {
                unregisterFn(g_power.registration);
            }
            g_power.registration = nullptr;
            ::FreeLibrary(user32);
        }
    }
    if (g_power.window != nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Win32_Core:DestroyPBWindow: Call DestroyWindow.");
        // Only the window's own thread can destroy it. From any other thread (the unload, for one) the window is
        // handed to the default procedure, so that nothing of this module runs for it any more.
        if (::GetCurrentThreadId() == g_power.windowThread) ::DestroyWindow(g_power.window);
        if (::IsWindow(g_power.window) != FALSE) {
            ::SetWindowLongPtrA(g_power.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&::DefWindowProcA));
        }
        g_power.window = nullptr;
        g_power.windowThread = 0;
    }
    if (g_power.classRegistered != 0) {
        NET_TRACE(kTraceModule, "Kpx_Win32_Core:DestroyPBWindow: Unregister the class.");
        // A class whose window another thread still holds stays registered; a later window uses it again.
        if (::UnregisterClassA(kKpxPowerWindowClass, nullptr) != FALSE) g_power.classRegistered = 0;
    }
}

LRESULT CALLBACK PBWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_POWERBROADCAST) return ::DefWindowProcA(window, message, wParam, lParam);
    if (wParam == PBT_APMSUSPEND) {
        OnSuspend();
    } else if (wParam == PBT_APMRESUMEAUTOMATIC) {
        OnResume();
    }
    return 0;
}

void QxpmNotifyReconnect() {
    NET_TRACE(kTraceModule, "Kpx_Win32_Core:QxpmNotifyReconnect: Entry.");
    // Reconnects of several sessions may notify at once: the driver and its entry are looked up under one lock,
    // and a driver that is not there is looked for again at the next notice.
    QxpmAutoReconnectFn reconnect = nullptr;
    ::AcquireSRWLockExclusive(&g_monitoringLock);
    if (g_power.monitoringReconnect == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Win32_Core:QxpmNotifyReconnect: Load QXPM VC driver DLL.");
        if (g_power.monitoringModule == nullptr) g_power.monitoringModule = ::LoadLibraryA("vdqxpmn.dll");
        if (g_power.monitoringModule != nullptr) {
            NET_TRACE(kTraceModule, "Kpx_Win32_Core:QxpmNotifyReconnect: Get the reconnect function address.");
            g_power.monitoringReconnect = LookUp<QxpmAutoReconnectFn>(g_power.monitoringModule, "QxpmAutoReconnect");
        }
    }
    reconnect = g_power.monitoringReconnect;
    ::ReleaseSRWLockExclusive(&g_monitoringLock);
    if (reconnect != nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Win32_Core:QxpmNotifyReconnect: Call the reconnect function.");
        reconnect();
    }
}
