#include "qco/window/QcoKbd.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "qco/LaunchEnvironment.h"
#include "qco/PropStoreApi.h"
#include "qco/window/WindowInternal.h"
#include "runtime/Trace.h"
#include "runtime/services/HostWindow.h"

using namespace qco::window;

namespace {

constexpr std::uint32_t kHookPostFlag = 0;
constexpr LPARAM kKeyUp = static_cast<LPARAM>(1u << 31);
constexpr LPARAM kAltHeld = 1 << 29;
constexpr LPARAM kExtended = 1 << 24;
constexpr std::uint32_t kRightShiftScan = 0x36;

// Controls on several threads install and remove the hooks: the low-level hook and its users change together under
// this lock. The hook procedures only read the handle.
std::mutex lowLevelLock;
std::atomic<HHOOK> lowLevelHook = nullptr;
// The instances that count themselves users of the low-level hook. An instance that did not count itself at
// installation takes nothing away at removal, so the shared hook stays while any of its users is connected.
std::vector<QcoInstance> lowLevelUsers;
std::atomic<bool> windowsKeyHeld = false;
std::atomic<bool> viewerDecided = false;
std::atomic<bool> insideViewer = false;

// The engine handle of the session that owns the focus window, when that session is connected.
bool FocusSession(QcoInstance* instance, std::uint32_t* handle) {
    *instance = QcoWnd_FindInstance(::GetFocus());
    if (*instance == nullptr || !QcoInst_IsSessionConnected(*instance)) return false;
    *handle = EngineHandle(*instance);
    return *handle != kQcoNoEngineHandle;
}

bool InViewerProperty(QcoInstance instance) {
    CQcoProp* props = QcoInst_GetProps(instance);
    BOOL value = FALSE;
    if (props == nullptr || !QcoProp_Exists(props, "InOstravaleViewer")) return false;
    QcoProp_GetBool(props, "InOstravaleViewer", &value, kPropChecked);
    return value != FALSE;
}

bool IsWindowsKey(WPARAM vk) { return vk == VK_LWIN || vk == VK_RWIN; }

}  // namespace

std::uint32_t QcoKbd_InstallHooks(QcoInstance instance, HHOOK* threadHook) {
    HWND host = QcoWnd_GetHostWindow(instance);
    const DWORD thread = host != nullptr ? ::GetWindowThreadProcessId(host, nullptr) : ::GetCurrentThreadId();
    HMODULE module = nullptr;
    GetControlModuleHandle(&module);
    QcoWnd_Engine().attachThreadInput(instance, 1);

    if (!InViewerProperty(instance)) {
        const std::lock_guard<std::mutex> hold(lowLevelLock);
        if (lowLevelHook == nullptr) {
            lowLevelHook = ::SetWindowsHookExA(WH_KEYBOARD_LL, QcoKbd_LowLevelHookProc, module, 0);
            if (lowLevelHook == nullptr) QCO_TRACE_ERROR("the low-level keyboard hook failed: %lu", ::GetLastError());
        }
        if (lowLevelHook != nullptr &&
            std::find(lowLevelUsers.begin(), lowLevelUsers.end(), instance) == lowLevelUsers.end())
            lowLevelUsers.push_back(instance);
    }
    HHOOK hook = ::SetWindowsHookExA(WH_KEYBOARD, QcoKbd_ThreadHookProc, module, thread);
    if (hook != nullptr && threadHook != nullptr) *threadHook = hook;
    return 1;
}

std::uint32_t QcoKbd_RemoveHooks(QcoInstance instance, HHOOK threadHook) {
    QcoWnd_Engine().attachThreadInput(instance, 0);
    if (threadHook != nullptr) ::UnhookWindowsHookEx(threadHook);
    const std::lock_guard<std::mutex> hold(lowLevelLock);
    std::erase(lowLevelUsers, instance);
    if (lowLevelUsers.empty() && lowLevelHook != nullptr) {
        ::UnhookWindowsHookEx(lowLevelHook);
        lowLevelHook = nullptr;
    }
    return 1;
}

UINT QcoKbd_ThreadKeyMessage(WPARAM vk, LPARAM lParam, LPARAM* data) {
    const bool up = (lParam & kKeyUp) != 0;
    if (IsWindowsKey(vk) && !up) {
        windowsKeyHeld = true;
        return 0;
    }
    if (windowsKeyHeld) {
        // Windows-key combinations belong to the local desktop.
        if (IsWindowsKey(vk) && up) windowsKeyHeld = false;
        return 0;
    }
    const bool system = vk == VK_MENU || (lParam & kAltHeld) != 0;
    *data = lParam;
    if (vk == VK_SHIFT && ((lParam >> 16) & 0xFF) == kRightShiftScan && (lParam & kExtended) != 0) *data &= ~kExtended;
    return up ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
}

BOOL QcoKbd_LowLevelForwards(WPARAM message, UINT vk) {
    const bool apps = (message == WM_KEYDOWN || message == WM_KEYUP) && vk == VK_APPS;
    const bool altOem3 = (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) && vk == VK_OEM_3;
    return apps || altOem3 ? TRUE : FALSE;
}

LPARAM QcoKbd_LowLevelKeyData(DWORD scanCode, DWORD flags) {
    // The record's extended, Alt-down and key-up flags land on bits 24, 29 and 31 of a key message.
    return static_cast<LPARAM>(1u | (scanCode << 16) | ((flags & 0xFFu) << 24));
}

LRESULT CALLBACK QcoKbd_ThreadHookProc(int code, WPARAM vk, LPARAM lParam) {
    QcoInstance instance = nullptr;
    std::uint32_t handle = kQcoNoEngineHandle;
    if (code < 0 || !FocusSession(&instance, &handle)) return ::CallNextHookEx(nullptr, code, vk, lParam);
    LPARAM data = 0;
    const UINT message = QcoKbd_ThreadKeyMessage(vk, lParam, &data);
    if (message == 0) return ::CallNextHookEx(nullptr, code, vk, lParam);
    const std::uint32_t answer = QcoWnd_Engine().postMessage(handle, message, vk, data, kHookPostFlag);
    if (answer == 0) return 1;
    QCO_TRACE_INFO("the engine refused key 0x%llX: %u", static_cast<unsigned long long>(vk), answer);
    return ::CallNextHookEx(nullptr, code, vk, lParam);
}

LRESULT CALLBACK QcoKbd_LowLevelHookProc(int code, WPARAM message, LPARAM recordParam) {
    QcoInstance instance = nullptr;
    std::uint32_t handle = kQcoNoEngineHandle;
    const auto* record = reinterpret_cast<const KBDLLHOOKSTRUCT*>(recordParam);
    if (code < 0 || record == nullptr || !FocusSession(&instance, &handle))
        return ::CallNextHookEx(lowLevelHook, code, message, recordParam);
    if (!viewerDecided) {
        insideViewer = IsHostedByPanovexFlag(::GetAncestor(::GetFocus(), GA_ROOT)) != 0;
        viewerDecided = true;
    }
    UINT vk = ::MapVirtualKeyA(record->scanCode, MAPVK_VSC_TO_VK);
    if (vk == 0) vk = record->vkCode;
    if (insideViewer || !QcoKbd_LowLevelForwards(message, vk))
        return ::CallNextHookEx(lowLevelHook, code, message, recordParam);
    const std::uint32_t answer =
        QcoWnd_Engine().postMessage(handle, static_cast<std::uint32_t>(message), vk,
                                    QcoKbd_LowLevelKeyData(record->scanCode, record->flags), kHookPostFlag);
    if (answer == 0) return 1;
    QCO_TRACE_INFO("the engine refused key 0x%X: %u", vk, answer);
    return ::CallNextHookEx(lowLevelHook, code, message, recordParam);
}

std::uint32_t QcoKbd_GetLowLevelUsers() {
    const std::lock_guard<std::mutex> hold(lowLevelLock);
    return static_cast<std::uint32_t>(lowLevelUsers.size());
}
BOOL QcoKbd_HasLowLevelHook() { return lowLevelHook != nullptr; }
