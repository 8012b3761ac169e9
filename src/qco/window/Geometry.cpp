// Window geometry and appearance: positions and sizes of the four window types, showing and hiding, title bar,
// sizing border, z-order, title, icon, repaint, the Tab key handed back by the engine, and the window side of the
// session events.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/SessionOps.h"
#include "qco/StatusTexts.h"
#include "qco/window/QcoKbd.h"
#include "qco/window/WindowInternal.h"
// After windows.h, which the line above brings.
#include <shellapi.h>
#include "runtime/Trace.h"

using namespace qco::window;

namespace {

bool IsLocalType(std::uint32_t windowType) {
    return windowType == qco::WindowTypeQELClientObject || windowType == qco::WindowTypeControl;
}

QcoStatus ShowByType(QcoInstance instance, std::uint32_t windowType, bool show) {
    if (windowType > qco::WindowTypeClient) return QcoCode::kBadArgument;
    if (IsLocalType(windowType)) {
        HWND window = QcoWnd_GetWindowByType(instance, windowType);
        if (window == nullptr) return QcoCode::kNoControlWindow;
        ::ShowWindow(window, show ? SW_SHOW : SW_HIDE);
        return QcoCode::kOk;
    }
    // The engine shows its own window: what it needs is the link and the session, not a window handle here.
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    const std::uint32_t handle = EngineHandle(instance);
    if (handle == kQcoNoEngineHandle) return QcoCode::kNoEngineSession;
    return QcoWnd_Engine().showWindow(handle, show ? 1 : 0) == 0 ? QcoCode::kOk : QcoCode::kShowRefused;
}

// Changes the client-object window's frame while its client area keeps its size.
QcoStatus ChangeFrame(QcoInstance instance, DWORD add, DWORD remove, bool (*wanted)(HWND)) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    if (QcoDisp_IsDocked(instance) != 0) return QcoCode::kNotWhileDocked;
    if (!wanted(window)) return QcoCode::kOk;
    std::uint32_t width = 0, height = 0;
    QcoWnd_GetWindowSize(instance, qco::WindowTypeQELClientObject, 0, &width, &height);
    QcoWnd_ChangeStyle(window, add, remove);
    return QcoWnd_SetWindowSize(instance, qco::WindowTypeQELClientObject, width, height, 0);
}

QcoStatus PlaceInZOrder(QcoInstance instance, HWND after, UINT flags) {
    HWND host = QcoWnd_GetHostWindow(instance);
    HWND target = QcoDisp_IsDocked(instance) != 0 && host != nullptr ? host : QcoWnd_GetControlWindow(instance);
    if (target == nullptr) return QcoCode::kNoControlWindow;
    return ::SetWindowPos(target, after, 0, 0, 0, 0, flags) ? QcoCode::kOk : QcoCode::kShowRefused;
}

std::uint32_t InvalidateWindow(HWND window) {
    if (window == nullptr) return 0;
    ::InvalidateRect(window, nullptr, TRUE);
    return 1;
}

template <typename Event>
const Event* EventRecord(const void* data, std::uint32_t size) {
    return data != nullptr && size >= sizeof(Event) ? static_cast<const Event*>(data) : nullptr;
}

void FitOnLogin(QcoInstance instance) {
    if (QcoDisp_GetAutoAppResize(instance) != 1) return;
    std::uint32_t dw = 0, dh = 0, depth = 0;
    if (QcoInst_IsEmbedded(instance) && QcoGetSessionDesktopInfo(instance, &dw, &dh, &depth) == QcoCode::kOk)
        QcoWnd_SetWindowSize(instance, qco::WindowTypeClient, dw, dh, 0);
    QcoWnd_Invalidate(instance);
    QcoDisp_FitSessionToWindows(instance);
}

void FollowSize(QcoInstance instance, const QcoWindowSizeEvent& sized) {
    if (sized.windowType == qco::WindowTypeControl && QcoDisp_IsDocked(instance) != 0) {
        const std::uint32_t b = QcoDisp_GetBorderWidth(instance);
        const std::uint32_t w = sized.width > 2 * b ? sized.width - 2 * b : sized.width;
        const std::uint32_t h = sized.height > 2 * b ? sized.height - 2 * b : sized.height;
        if (w != 0 && h != 0) {
            QcoWnd_SetWindowPosition(instance, qco::WindowTypeQELClientObject, static_cast<std::int32_t>(b),
                                     static_cast<std::int32_t>(b), 0);
            QcoWnd_SetWindowSize(instance, qco::WindowTypeQELClientObject, w, h, 0);
        }
    } else if (sized.windowType == qco::WindowTypeQELClientObject) {
        HWND window = QcoWnd_GetControlWindow(instance);
        if (QcoDisp_GetAutoScale(instance) == 1)
            QcoScaleToFitIfAllowed(instance);
        else if (QcoDisp_GetAutoAppResize(instance) == 1 && window != nullptr && ::IsWindowVisible(window))
            QcoDisp_FitSessionToWindows(instance);
    }
}

bool OnWindowThread(QcoInstance instance, HWND* window) {
    *window = QcoWnd_GetControlWindow(instance);
    if (*window == nullptr) *window = QcoWnd_GetHostWindow(instance);
    return *window == nullptr || ::GetWindowThreadProcessId(*window, nullptr) == ::GetCurrentThreadId();
}

// An event carried to the window's thread, with its own copy of the data.
struct DeferredEvent {
    QcoInstance instance;
    std::uint32_t code;
    std::uint32_t size;
    unsigned char data[1];
};

// The events on their way. Any process may post our message number to the window, so only a pointer found here
// is ever read or freed.
std::mutex deferredLock;
std::vector<DeferredEvent*> deferred;

// False when there is no memory to note it: the event then stays the caller's.
bool Remember(DeferredEvent* event) {
    const std::lock_guard<std::mutex> hold(deferredLock);
    try {
        deferred.push_back(event);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool Forget(DeferredEvent* event) {
    const std::lock_guard<std::mutex> hold(deferredLock);
    return std::erase(deferred, event) != 0;
}

QcoStatus HandleEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size) {
    switch (code) {
        case qco::EventConnect:
            if (QcoWnd_GetControlWindow(instance) != nullptr && QcoInst_IsEmbedded(instance))
                QcoWnd_InstallHooks(instance);
            break;
        case qco::EventLogin: FitOnLogin(instance); break;
        case qco::EventDisconnect:
        case qco::EventDisconnectByBroker:
            if (QcoWnd_GetControlWindow(instance) != nullptr && QcoInst_IsEmbedded(instance))
                RemoveKeyboardHooks(instance);
            QcoWnd_Invalidate(instance);
            break;
        case qco::EventWindowSized:
            if (const auto* sized = EventRecord<QcoWindowSizeEvent>(data, size)) FollowSize(instance, *sized);
            break;
        case qco::EventWindowDestroyed:
            if (const auto* typed = EventRecord<QcoWindowTypeEvent>(data, size);
                typed != nullptr && typed->windowType == qco::WindowTypeQELClientObject)
                QcoDisp_LoadControlWindowText(instance, qco::kStrWindowDestroyed);
            break;
        case qco::EventWindowDisplayed:
            if (const auto* typed = EventRecord<QcoWindowTypeEvent>(data, size);
                typed != nullptr && typed->windowType == qco::WindowTypeQELClientObject &&
                QcoDisp_GetAutoAppResize(instance) == 1)
                QcoDisp_FitSessionToWindows(instance);
            break;
        default: break;
    }
    return QcoCode::kOk;
}

}  // namespace

namespace qco::window {

LRESULT RunDeferredEvent(QcoInstance instance, LPARAM lParam) {
    auto* event = reinterpret_cast<DeferredEvent*>(lParam);
    if (event == nullptr || !Forget(event)) return 0;
    HandleEvent(instance, event->code, event->size != 0 ? event->data : nullptr, event->size);
    QcoMem_Free(event);
    return 0;
}

LRESULT RunDeferredDisplay(QcoInstance instance, HWND window, WPARAM what) {
    if (what == kDeferDisplay) {
        QcoDisp_ApplyToWindows(instance);
    } else {
        ::SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(TitleOf(instance)));
    }
    return 0;
}

void DropDeferredEvents(QcoInstance instance) {
    // Freed in place, with no memory of its own; the messages of these events find nothing when they arrive.
    const std::lock_guard<std::mutex> hold(deferredLock);
    std::erase_if(deferred, [&](DeferredEvent* event) {
        if (event->instance != instance) return false;
        QcoMem_Free(event);
        return true;
    });
}

void RemoveKeyboardHooks(QcoInstance instance) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr || record->hooksInstalled == 0) return;
    QcoKbd_RemoveHooks(instance, record->keyboardHook);
    record->keyboardHook = nullptr;
    record->hooksInstalled = 0;
}

}  // namespace qco::window

QcoStatus QcoWnd_GetPosition(QcoInstance, HWND window, std::uint32_t flags, std::int32_t* x, std::int32_t* y) {
    POINT point{0, 0};
    if (window != nullptr && !::IsIconic(window)) {
        if ((flags & qco::kWholeWindow) != 0) {
            RECT rectangle{};
            ::GetWindowRect(window, &rectangle);
            point = POINT{rectangle.left, rectangle.top};
        } else {
            ::ClientToScreen(window, &point);
        }
        if (HWND parent = ::GetParent(window); parent != nullptr && (flags & qco::kScreenCoordinates) == 0)
            ::ScreenToClient(parent, &point);
    }
    if (x != nullptr) *x = point.x;
    if (y != nullptr) *y = point.y;
    return QcoCode::kOk;
}

QcoStatus QcoWnd_GetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags, std::int32_t* x,
                                   std::int32_t* y) {
    HWND window = QcoWnd_GetWindowByType(instance, windowType);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    return QcoWnd_GetPosition(instance, window, flags, x, y);
}

QcoStatus QcoWnd_GetSize(QcoInstance, HWND window, std::uint32_t flags, std::uint32_t* width, std::uint32_t* height) {
    RECT rectangle{};
    if ((flags & qco::kWholeWindow) != 0)
        ::GetWindowRect(window, &rectangle);
    else
        ::GetClientRect(window, &rectangle);
    if (width != nullptr) *width = static_cast<std::uint32_t>(rectangle.right - rectangle.left);
    if (height != nullptr) *height = static_cast<std::uint32_t>(rectangle.bottom - rectangle.top);
    return QcoCode::kOk;
}

QcoStatus QcoWnd_GetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags,
                               std::uint32_t* width, std::uint32_t* height) {
    HWND window = QcoWnd_GetWindowByType(instance, windowType);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    return QcoWnd_GetSize(instance, window, flags, width, height);
}

QcoStatus QcoWnd_SetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                                   std::uint32_t flags) {
    if (windowType >= qco::WindowTypeContainer) return QcoCode::kBadArgument;
    HWND window = QcoWnd_GetWindowByType(instance, windowType);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    if (HWND parent = ::GetParent(window); parent != nullptr && (flags & qco::kScreenCoordinates) != 0) {
        POINT point{x, y};
        ::ScreenToClient(parent, &point);
        x = point.x;
        y = point.y;
    }
    if ((flags & qco::kWholeWindow) == 0) {
        RECT frame{};
        ::GetClientRect(window, &frame);
        ::AdjustWindowRect(&frame, static_cast<DWORD>(::GetWindowLongA(window, GWL_STYLE)), FALSE);
        x += frame.left;
        y += frame.top;
    }
    if (IsLocalType(windowType))
        return ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER) ? QcoCode::kOk
                                                                                      : QcoCode::kPositionNotSet;
    std::uint32_t handle = kQcoNoEngineHandle;
    if (!EngineReachable(instance, &handle)) return QcoCode::kPositionNotSet;
    return QcoWnd_Engine().setWindowPosition(handle, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER) == 0
               ? QcoCode::kOk
               : QcoCode::kPositionNotSet;
}

QcoStatus QcoWnd_SetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t width,
                               std::uint32_t height, std::uint32_t flags) {
    if (windowType >= qco::WindowTypeContainer) return QcoCode::kBadArgument;
    HWND window = QcoWnd_GetWindowByType(instance, windowType);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    SIZE outer{static_cast<LONG>(width), static_cast<LONG>(height)};
    if ((flags & qco::kWholeWindow) == 0) outer = FramedSize(window, outer.cx, outer.cy);
    if (IsLocalType(windowType)) {
        ::SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER);
        return QcoCode::kOk;
    }
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    const std::uint32_t handle = EngineHandle(instance);
    if (handle == kQcoNoEngineHandle) return QcoCode::kNoEngineSession;
    return QcoWnd_Engine().setWindowPosition(handle, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER) == 0
               ? QcoCode::kOk
               : QcoCode::kEngineRefusedSize;
}

QcoStatus QcoWnd_GetScreenInfo(QcoInstance, std::uint32_t* width, std::uint32_t* height, std::uint32_t* colorDepth) {
    if (width != nullptr) *width = static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN));
    if (height != nullptr) *height = static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN));
    if (colorDepth != nullptr) {
        *colorDepth = 0;
        if (HDC screen = ::GetDC(nullptr); screen != nullptr) {
            *colorDepth =
                static_cast<std::uint32_t>(::GetDeviceCaps(screen, BITSPIXEL) * ::GetDeviceCaps(screen, PLANES));
            ::ReleaseDC(nullptr, screen);
        }
    }
    return QcoCode::kOk;
}

QcoStatus QcoWnd_DisplayWindow(QcoInstance instance, std::uint32_t windowType) {
    return ShowByType(instance, windowType, true);
}
QcoStatus QcoWnd_HideWindow(QcoInstance instance, std::uint32_t windowType) {
    return ShowByType(instance, windowType, false);
}

QcoStatus QcoWnd_ShowTitleBar(QcoInstance instance) {
    return ChangeFrame(instance, WS_CAPTION, 0, [](HWND w) { return !HasStyle(w, WS_CAPTION); });
}
QcoStatus QcoWnd_HideTitleBar(QcoInstance instance) {
    return ChangeFrame(instance, 0, WS_CAPTION, [](HWND w) {
        return (static_cast<DWORD>(::GetWindowLongA(w, GWL_STYLE)) & WS_CAPTION) == WS_CAPTION;
    });
}
QcoStatus QcoWnd_EnableSizingBorder(QcoInstance instance) {
    return ChangeFrame(instance, WS_THICKFRAME, 0, [](HWND w) { return !HasStyle(w, WS_THICKFRAME); });
}
QcoStatus QcoWnd_DisableSizingBorder(QcoInstance instance) {
    return ChangeFrame(instance, 0, WS_THICKFRAME, [](HWND w) { return HasStyle(w, WS_THICKFRAME); });
}

QcoStatus QcoWnd_PlaceWindowOnTop(QcoInstance instance) {
    return PlaceInZOrder(instance, HWND_TOP, SWP_NOSIZE | SWP_NOMOVE);
}
QcoStatus QcoWnd_PlaceWindowOnBottom(QcoInstance instance) {
    return PlaceInZOrder(instance, HWND_BOTTOM, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

QcoStatus QcoWnd_SetTitle(QcoInstance instance, const char* title) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    // Sent from another thread, WM_SETTEXT would wait for the window's thread, which may itself wait for a lock that
    // this caller holds: that thread sets the title the display record holds when it gets there.
    if (::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId()) {
        ::PostMessageA(window, kDeferredDisplayMessage, kDeferTitle, 0);
        return QcoCode::kOk;
    }
    // The system refuses a posted WM_SETTEXT; it has to be sent.
    ::SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title != nullptr ? title : qco::kDefaultTitle));
    return QcoCode::kOk;
}

bool QcoWnd_ApplyDisplayLater(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr || ::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) return false;
    if (!::PostMessageA(window, kDeferredDisplayMessage, kDeferDisplay, 0))
        QCO_TRACE_ERROR("restored display not handed to its window: %lu", ::GetLastError());
    return true;
}

QcoStatus QcoWnd_UpdateIcon(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    const char* path = QcoInst_GetIconPath(instance);
    if (path == nullptr || path[0] == 0) return QcoCode::kBadArgument;
    HICON large = nullptr, small = nullptr;
    const UINT count = ::ExtractIconExA(path, QcoInst_GetIconIndex(instance), &large, &small, 1);
    // A missing file answers UINT_MAX: that is a failure, not a large count.
    if (count == UINT_MAX || count <= 1 || (large == nullptr && small == nullptr)) {
        if (large != nullptr) ::DestroyIcon(large);
        if (small != nullptr) ::DestroyIcon(small);
        return QcoCode::kNoIcon;
    }
    QcoWnd_SetClassIcons(instance, window, large, small);
    if (HICON old = QcoWnd_GetLargeIcon(instance); old != nullptr) ::DestroyIcon(old);
    if (HICON old = QcoWnd_GetSmallIcon(instance); old != nullptr) ::DestroyIcon(old);
    QcoWnd_SetLargeIcon(instance, large);
    QcoWnd_SetSmallIcon(instance, small);
    return QcoCode::kOk;
}

QcoStatus QcoWnd_SetClassIcons(QcoInstance, HWND window, HICON large, HICON small) {
    ::SetClassLongPtrA(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(large));
    ::SetClassLongPtrA(window, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(small));
    return QcoCode::kOk;
}

QcoStatus QcoWnd_ApplyAutoSize(QcoInstance instance, std::uint32_t mode) {
    if (!QcoInst_IsEmbedded(instance)) return QcoCode::kOk;
    std::uint32_t dw = 0, dh = 0, depth = 0;
    QcoStatus code = QcoCode::kOk;
    if (mode != 0) {
        std::uint32_t cw = 0, ch = 0;
        code = QcoWnd_GetWindowSize(instance, qco::WindowTypeQELClientObject, 0, &cw, &ch);
        if (code == QcoCode::kOk) code = QcoGetSessionDesktopInfo(instance, &dw, &dh, &depth);
        if (code == QcoCode::kOk)
            code = QcoWnd_SetWindowSize(instance, qco::WindowTypeClient, std::min(cw, dw), std::min(ch, dh), 0);
    } else {
        code = QcoGetSessionDesktopInfo(instance, &dw, &dh, &depth);
        if (code == QcoCode::kOk) code = QcoWnd_SetWindowSize(instance, qco::WindowTypeClient, dw, dh, 0);
    }
    if (code != QcoCode::kOk) QCO_TRACE_INFO("automatic sizing stopped at %u", code);
    return code;
}

std::uint32_t QcoWnd_Invalidate(QcoInstance instance) {
    const std::uint32_t host = InvalidateWindow(QcoWnd_GetHostWindow(instance));
    const std::uint32_t control = QcoWnd_InvalidateControl(instance);
    const std::uint32_t engine = QcoWnd_InvalidateEngine(instance);
    return host | control | engine;
}
std::uint32_t QcoWnd_InvalidateControl(QcoInstance instance) {
    return InvalidateWindow(QcoWnd_GetControlWindow(instance));
}
std::uint32_t QcoWnd_InvalidateEngine(QcoInstance instance) {
    return InvalidateWindow(QcoWnd_GetEngineWindow(instance));
}

QcoStatus QcoWnd_PostTabKey(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoWindowForKey;
    ::PostMessageA(window, WM_KEYDOWN, VK_TAB, 0x000F0001);
    ::PostMessageA(window, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC00F0001u));
    return QcoCode::kOk;
}

QcoStatus QcoWnd_ChangeStyle(HWND window, DWORD add, DWORD remove) {
    if (window == nullptr) return QcoCode::kNoControlWindow;
    const auto before = static_cast<DWORD>(::GetWindowLongA(window, GWL_STYLE));
    DWORD style = before;
    if (add != 0 && (style & add) != add) style |= add;
    if (remove != 0 && (style & remove) != 0) style &= ~remove;
    if (style == before) return QcoCode::kOk;
    ::SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style));
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return QcoCode::kOk;
}

QcoStatus QcoWnd_OnEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size) {
    if (instance == nullptr || code < qco::EventConnect || code > qco::EventDisconnectByBroker) return QcoCode::kOk;
    HWND window = nullptr;
    if (OnWindowThread(instance, &window)) return HandleEvent(instance, code, data, size);
    // Called from the engine's thread: the window's own thread does the work, and this caller does not wait.
    const std::uint32_t kept = data != nullptr ? size : 0;
    auto* event = static_cast<DeferredEvent*>(QcoMem_Calloc(offsetof(DeferredEvent, data) + kept + 1));
    if (event == nullptr) return QcoCode::kOk;
    event->instance = instance;
    event->code = code;
    event->size = kept;
    if (kept != 0) std::memcpy(event->data, data, kept);
    if (!Remember(event)) {
        QCO_TRACE_ERROR("window event %u dropped: out of memory", code);
        QcoMem_Free(event);
        return QcoCode::kOk;
    }
    if (!::PostMessageA(window, kDeferredEventMessage, 0, reinterpret_cast<LPARAM>(event)) && Forget(event))
        QcoMem_Free(event);
    return QcoCode::kOk;
}

std::uint32_t QcoWnd_InstallHooks(QcoInstance instance) {
    QcoWindowRecord* record = Record(instance);
    // A second connection keeps the hooks it has: installing again would lose the first thread hook.
    if (record == nullptr || record->hooksInstalled != 0) return 1;
    HHOOK hook = nullptr;
    QcoKbd_InstallHooks(instance, &hook);
    record->keyboardHook = hook;
    record->hooksInstalled = 1;
    return 1;
}

QcoStatus QcoWnd_ShowAtomMessage(QcoInstance instance, ATOM atom) {
    char name[256] = {};
    if (::GlobalGetAtomNameA(atom, name, 255) == 0) return QcoCode::kBadArgument;
    return QcoDisp_ShowMessage(instance, name);
}
