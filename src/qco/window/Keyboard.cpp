#include "qco/window/QcoKbd.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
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

// A low-level hook runs on the thread that installed it and answers for that thread's focus, so each control's
// thread has one of its own, shared by the controls of that thread: when the first user's control leaves, the hook
// of another thread's control stays its own. Controls on several threads install and remove at once: the hooks and
// their users change together under this lock. An instance that did not count itself at installation takes nothing
// away at removal, so a shared hook stays while any of its users is connected.
struct LowLevelHook {
    DWORD thread;
    HHOOK hook;
    std::vector<QcoInstance> users;
};
std::mutex lowLevelLock;
std::vector<LowLevelHook> lowLevelHooks;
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
        try {
            const std::lock_guard<std::mutex> hold(lowLevelLock);
            const DWORD own = ::GetCurrentThreadId();
            auto found = std::find_if(lowLevelHooks.begin(), lowLevelHooks.end(),
                                      [&](const LowLevelHook& hook) { return hook.thread == own; });
            if (found == lowLevelHooks.end()) {
                HHOOK hook = ::SetWindowsHookExA(WH_KEYBOARD_LL, QcoKbd_LowLevelHookProc, module, 0);
                if (hook == nullptr) {
                    QCO_TRACE_ERROR("the low-level keyboard hook failed: %lu", ::GetLastError());
                } else {
                    lowLevelHooks.push_back({own, hook, {}});
                    found = lowLevelHooks.end() - 1;
                }
            }
            if (found != lowLevelHooks.end() &&
                std::find(found->users.begin(), found->users.end(), instance) == found->users.end())
                found->users.push_back(instance);
        } catch (const std::bad_alloc&) {
            // Without room to note the user the Apps key and Alt with VK_OEM_3 stay local.
            QCO_TRACE_ERROR("the low-level keyboard hook was not shared: out of memory");
        }
    }
    HHOOK hook = ::SetWindowsHookExA(WH_KEYBOARD, QcoKbd_ThreadHookProc, module, thread);
    if (hook != nullptr && threadHook != nullptr) *threadHook = hook;
    return 1;
}

std::uint32_t QcoKbd_RemoveHooks(QcoInstance instance, HHOOK threadHook) {
    QcoWnd_Engine().attachThreadInput(instance, 0);
    if (threadHook != nullptr) ::UnhookWindowsHookEx(threadHook);
    const std::lock_guard<std::mutex> hold(lowLevelLock);
    for (LowLevelHook& hook : lowLevelHooks) {
        std::erase(hook.users, instance);
        if (hook.users.empty()) ::UnhookWindowsHookEx(hook.hook);
    }
    std::erase_if(lowLevelHooks, [](const LowLevelHook& hook) { return hook.users.empty(); });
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
        return ::CallNextHookEx(nullptr, code, message, recordParam);
    if (!viewerDecided) {
        insideViewer = IsHostedByPanovexFlag(::GetAncestor(::GetFocus(), GA_ROOT)) != 0;
        viewerDecided = true;
    }
    UINT vk = ::MapVirtualKeyA(record->scanCode, MAPVK_VSC_TO_VK);
    if (vk == 0) vk = record->vkCode;
    if (insideViewer || !QcoKbd_LowLevelForwards(message, vk))
        return ::CallNextHookEx(nullptr, code, message, recordParam);
    const std::uint32_t answer =
        QcoWnd_Engine().postMessage(handle, static_cast<std::uint32_t>(message), vk,
                                    QcoKbd_LowLevelKeyData(record->scanCode, record->flags), kHookPostFlag);
    if (answer == 0) return 1;
    QCO_TRACE_INFO("the engine refused key 0x%X: %u", vk, answer);
    return ::CallNextHookEx(nullptr, code, message, recordParam);
}

std::uint32_t QcoKbd_GetLowLevelUsers() {
    const std::lock_guard<std::mutex> hold(lowLevelLock);
    std::size_t users = 0;
    for (const LowLevelHook& hook : lowLevelHooks) users += hook.users.size();
    return static_cast<std::uint32_t>(users);
}
BOOL QcoKbd_HasLowLevelHook() {
    const std::lock_guard<std::mutex> hold(lowLevelLock);
    return lowLevelHooks.empty() ? FALSE : TRUE;
}
