// Host attachment, docking and undocking of the client-object window, the window states on the way to full screen,
// the focus, and the hand-over of the engine window to whichever client-object window exists.
#include <algorithm>

#include "qco/LaunchEnvironment.h"
#include "qco/QcoMem.h"
#include "qco/SessionOps.h"
#include "qco/StatusTexts.h"
#include "qco/window/QcoPaint.h"
#include "qco/window/WindowInternal.h"
#include "runtime/Trace.h"

using namespace qco::window;

namespace {

constexpr DWORD kClipSiblings = 0x04000000;
constexpr DWORD kDockedAdd = WS_CHILD | kClipSiblings | WS_CLIPCHILDREN;
constexpr DWORD kDockedRemove =
    WS_MINIMIZE | WS_MAXIMIZE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD kFloatingAdd =
    WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
static_assert(kDockedAdd == 0x46000000 && kDockedRemove == 0x21CF0000 && kFloatingAdd == 0x02CF0000);

std::uint32_t BorderOf(QcoInstance instance) { return QcoDisp_GetBorderWidth(instance); }

std::uint32_t LessBorder(std::uint32_t extent, std::uint32_t border) {
    return extent > 2 * border ? extent - 2 * border : extent;
}

// Shows the window again and, when the session follows the window's size, fits it.
void Redisplay(QcoInstance instance) {
    QcoWnd_DisplayWindow(instance, qco::WindowTypeQELClientObject);
    if (QcoDisp_GetAutoAppResize(instance) == 1) QcoDisp_FitSessionToWindows(instance);
}

void InsertDockEntry(HWND window) {
    char text[101] = {};
    if (LoadResourceString(qco::kDockMenuCommand, text, sizeof text) != QcoCode::kOk) text[0] = 0;
    if (HMENU menu = ::GetSystemMenu(window, FALSE); menu != nullptr) {
        ::RemoveMenu(menu, qco::kDockMenuCommand, MF_BYCOMMAND);
        ::InsertMenuA(menu, SC_CLOSE, MF_BYCOMMAND | MF_STRING, qco::kDockMenuCommand, text);
    }
}

// The same undocking as QcoWnd_UndockWindow, kept for the states that undock on their way.
QcoStatus UndockIfDocked(QcoInstance instance) {
    return QcoDisp_IsDocked(instance) != 0 ? QcoWnd_UndockWindow(instance) : QcoCode::kOk;
}

void ShowTitleBarByFlag(QcoInstance instance) {
    if (QcoDisp_IsTitleBarShown(instance) == 1)
        QcoWnd_ShowTitleBar(instance);
    else
        QcoWnd_HideTitleBar(instance);
}

// The host window while docked, else the client-object window; `activate` when the target is a floating frame.
HWND FocusTarget(QcoInstance instance, bool* activate) {
    HWND host = QcoWnd_GetHostWindow(instance);
    const bool docked = QcoDisp_IsDocked(instance) != 0;
    *activate = !docked;
    return docked && host != nullptr ? host : QcoWnd_GetControlWindow(instance);
}

}  // namespace

QcoStatus QcoWnd_AttachHostWindow(QcoInstance instance, HWND host, std::uint32_t width, std::uint32_t height) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr) return QcoCode::kNoControlWindow;
    const bool newBinding = !(host != nullptr && record->subclassed == host);
    if (newBinding) {
        QcoWnd_SetHostWindow(instance, host);
        record->subclassed = host;
        if (host != nullptr) {
            record->savedProc = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtrA(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(QcoWindowProc)));
        }
    }
    QcoDisp_SetWidth(instance, width);
    QcoDisp_SetHeight(instance, height);
    QcoPaint_SetClipSiblings(instance, 1);
    QcoDisp_SetBorderWidth(instance, QcoDisp_GetBorderWidth(instance));

    if (newBinding) {
        std::int32_t x = 0, y = 0;
        if (host != nullptr) QcoWnd_GetPosition(instance, host, 0, &x, &y);
        QcoWnd_FireCreated(instance, qco::WindowTypeControl, x, y, width, height);
        if (record->control == nullptr) {
            const std::uint32_t border = BorderOf(instance);
            QcoWnd_CreateWindow(instance, static_cast<std::int32_t>(border), static_cast<std::int32_t>(border),
                                width - 2 * border, height - 2 * border, 0);
        } else {
            QcoWnd_DockWindow(instance);
        }
    }
    if (host != nullptr) QcoInst_TryConnect(instance, qco::kConnectReportsFailure);
    return QcoCode::kOk;
}

std::uint32_t QcoWnd_DetachHostWindow(QcoInstance instance) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr) return 0;
    std::uint32_t released = 0;
    // Hooks and the posting thread must not outlive the control and its code.
    RemoveKeyboardHooks(instance);
    if (record->host != nullptr) {
        QcoWnd_RestoreHostProc(instance, record->host);
        QcoWnd_RemoveInstanceProp(record->host);
        record->host = nullptr;
        released = 1;
    }
    if (record->control != nullptr) {
        QcoWnd_RemoveInstanceProp(record->control);
        QcoWnd_DestroyWindow(instance);
    }
    StopPostThread();
    DropDeferredEvents(instance);
    if (QcoDisplayRecord* display = QcoInst_GetDisplay(instance); display != nullptr) display->windowState = nullptr;
    QcoMem_Free(record);
    return released;
}

std::uint32_t QcoWnd_RestoreHostProc(QcoInstance instance, HWND window) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr || window == nullptr || window != record->host) return 1;
    if (record->savedProc != nullptr) {
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->savedProc));
        record->savedProc = nullptr;
    }
    record->subclassed = window;
    return 1;
}

QcoStatus QcoWnd_DockWindow(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    HWND host = QcoWnd_GetHostWindow(instance);
    if (host == nullptr) return QcoCode::kDockWithoutHost;

    const std::uint32_t border = BorderOf(instance);
    std::uint32_t w = 0, h = 0;
    QcoWnd_GetWindowSize(instance, qco::WindowTypeControl, 0, &w, &h);
    w = LessBorder(w, border);
    h = LessBorder(h, border);
    if (HasStyle(window, WS_CHILD)) return QcoCode::kOk;

    const bool minimised = ::IsIconic(window) != FALSE;
    const bool shown = minimised || QcoDisp_IsObjectWindowShown(instance) != 0;
    QcoWnd_HideWindow(instance, qco::WindowTypeQELClientObject);
    if (minimised) QcoWnd_RestoreWindow(instance);

    ::SetParent(window, host);
    QcoWnd_ChangeStyle(window, kDockedAdd, kDockedRemove);
    QcoWnd_ChangeStyle(host, WS_CLIPCHILDREN, 0);
    QcoWnd_SetWindowSize(instance, qco::WindowTypeQELClientObject, w, h, 0);
    QcoWnd_SetWindowPosition(instance, qco::WindowTypeQELClientObject, static_cast<std::int32_t>(border),
                             static_cast<std::int32_t>(border), 0);
    // Only our own entry goes; the standard entries of the system menu stay.
    if (HMENU menu = ::GetSystemMenu(window, FALSE); menu != nullptr)
        ::RemoveMenu(menu, qco::kDockMenuCommand, MF_BYCOMMAND);
    if (shown) Redisplay(instance);

    QcoDisp_SetDocked(instance, 1);
    QcoDisp_SetControlWindowText(instance, nullptr);
    QcoInst_FireEventData(instance, qco::EventWindowDocked, nullptr, 0);
    return QcoCode::kOk;
}

QcoStatus QcoWnd_UndockWindow(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    HWND parent = ::GetParent(window);
    if (parent == nullptr) return QcoCode::kUndockWithoutParent;
    if (!HasStyle(window, WS_CHILD)) return QcoCode::kOk;

    const bool shown = QcoDisp_IsObjectWindowShown(instance) != 0;
    std::uint32_t w = 0, h = 0;
    QcoWnd_GetWindowSize(instance, qco::WindowTypeQELClientObject, 0, &w, &h);
    QcoWnd_HideWindow(instance, qco::WindowTypeQELClientObject);
    ::SetParent(window, nullptr);
    QcoWnd_ChangeStyle(window, kFloatingAdd, WS_CHILD);
    QcoWnd_ChangeStyle(parent, 0, WS_CLIPCHILDREN);
    QcoWnd_SetWindowSize(instance, qco::WindowTypeQELClientObject, w, h, 0);
    const QcoStatus code = QcoInst_IsEngineLinkReady(instance) ? QcoCode::kOk : QcoCode::kEngineNotReady;
    InsertDockEntry(window);
    if (shown) Redisplay(instance);

    QcoWnd_Invalidate(instance);
    // The system refuses a posted WM_SETTEXT; it has to be sent.
    ::SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(TitleOf(instance)));
    QcoWnd_UpdateIcon(instance);
    QcoDisp_SetDocked(instance, 0);
    QcoDisp_LoadControlWindowText(instance, qco::kStrUndocked);
    QcoInst_FireEventData(instance, qco::EventWindowUndocked, nullptr, 0);
    return code;
}

QcoStatus QcoWnd_FullScreenWindow(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    const bool shown = ::IsIconic(window) != FALSE || QcoDisp_IsObjectWindowShown(instance) != 0;
    ::ShowWindow(window, SW_HIDE);
    QcoStatus result = UndockIfDocked(instance);
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);

    if (result == QcoCode::kOk) {
        const auto cx = static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN));
        const auto cy = static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN));
        QcoWnd_HideTitleBar(instance);
        QcoWnd_DisableSizingBorder(instance);
        result = QcoWnd_SetWindowPosition(instance, qco::WindowTypeQELClientObject, 0, 0, 0);
        if (result == QcoCode::kOk) {
            QcoDisp_SetFullScreen(instance, 1);
            std::uint32_t dw = 0, dh = 0, depth = 0;
            if (QcoGetSessionDesktopInfo(instance, &dw, &dh, &depth) == QcoCode::kOk) {
                const std::uint32_t fitW = std::min(dw, cx), fitH = std::min(dh, cy);
                std::uint32_t ew = 0, eh = 0;
                QcoWnd_GetWindowSize(instance, qco::WindowTypeClient, 0, &ew, &eh);
                if (ew < fitW || eh < fitH) QcoWnd_SetWindowSize(instance, qco::WindowTypeClient, fitW, fitH, 0);
            }
            result = QcoWnd_SetWindowSize(instance, qco::WindowTypeQELClientObject, cx, cy, 0);
            if (result == QcoCode::kOk) result = QcoWnd_FocusWindow(instance);
        }
    }
    if (shown) Redisplay(instance);
    QcoInst_FireEventData(instance, qco::EventWindowFullscreened, nullptr, 0);
    return result;
}

QcoStatus QcoWnd_MaximizeWindow(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    if (const QcoStatus undocked = UndockIfDocked(instance); undocked != QcoCode::kOk) return undocked;
    QcoDisp_SetFullScreen(instance, 0);
    ::ShowWindow(window, SW_MAXIMIZE);
    ShowTitleBarByFlag(instance);
    return QcoCode::kOk;
}

QcoStatus QcoWnd_MinimizeWindow(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    if (::IsIconic(window)) return QcoCode::kOk;
    const bool shown = QcoDisp_IsObjectWindowShown(instance) != 0;
    QcoWnd_HideWindow(instance, qco::WindowTypeQELClientObject);
    const QcoStatus undocked = UndockIfDocked(instance);
    if (undocked == QcoCode::kOk) ::ShowWindow(window, SW_MINIMIZE);
    if (shown) QcoWnd_DisplayWindow(instance, qco::WindowTypeQELClientObject);
    return undocked;
}

QcoStatus QcoWnd_RestoreWindow(QcoInstance instance) {
    HWND window = QcoWnd_GetControlWindow(instance);
    if (window == nullptr) return QcoCode::kNoControlWindow;
    if (const QcoStatus undocked = UndockIfDocked(instance); undocked != QcoCode::kOk) return undocked;
    QcoDisp_SetFullScreen(instance, 0);
    ::ShowWindow(window, SW_RESTORE);
    ShowTitleBarByFlag(instance);
    if (QcoDisp_IsSizingBorderEnabled(instance) == 1)
        QcoWnd_EnableSizingBorder(instance);
    else
        QcoWnd_DisableSizingBorder(instance);
    return QcoCode::kOk;
}

QcoStatus QcoWnd_FocusWindow(QcoInstance instance) {
    bool activate = false;
    HWND target = FocusTarget(instance, &activate);
    if (target == nullptr) return QcoCode::kNoControlWindow;
    ::SetFocus(target);
    if (activate) ::SetActiveWindow(target);
    return QcoCode::kOk;
}

std::uint32_t QcoWnd_SetEngineParent(QcoInstance instance, HWND parent) {
    HWND engine = QcoWnd_GetEngineWindow(instance);
    std::uint32_t handle = kQcoNoEngineHandle;
    const bool ok = instance != nullptr && EngineReachable(instance, &handle);
    if (instance == nullptr || engine == nullptr || !::IsWindow(engine) || !ok) return ok ? 1 : 0;

    if (parent == nullptr) ::ShowWindow(engine, SW_HIDE);
    if (::SetParent(engine, parent) == nullptr && ::GetLastError() != 0)
        QCO_TRACE_WARNING("SetParent of the engine window failed: %lu", ::GetLastError());
    const std::uint32_t answer = QcoWnd_Engine().setPlugInWindow(handle, EngineWindowValue(parent));
    if (answer != 0) QCO_TRACE_WARNING("the engine refused the plug-in window: %u", answer);
    if (parent != nullptr) ::ShowWindow(engine, SW_SHOW);
    return answer == 0 ? 1 : 0;
}

std::uint32_t QcoWnd_CenterWindow(QcoInstance instance, HWND window, HWND reference) {
    const LONG cx = ::GetSystemMetrics(SM_CXSCREEN), cy = ::GetSystemMetrics(SM_CYSCREEN);
    std::uint32_t uw = 0, uh = 0;
    QcoWnd_GetSize(instance, window, qco::kWholeWindow, &uw, &uh);
    const auto ww = static_cast<LONG>(uw), wh = static_cast<LONG>(uh);
    LONG x = 0, y = 0;
    if (reference != nullptr) {
        std::int32_t x0 = 0, y0 = 0;
        std::uint32_t rw = 0, rh = 0;
        QcoWnd_GetPosition(instance, reference, qco::kWholeWindow, &x0, &y0);
        QcoWnd_GetSize(instance, reference, qco::kWholeWindow, &rw, &rh);
        // Signed halves: a window larger than its reference moves up and left of it.
        x = x0 + (static_cast<LONG>(rw) - ww) / 2;
        y = y0 + (static_cast<LONG>(rh) - wh) / 2;
        if (x + ww > cx) x = cx - ww;
        if (y + wh > cy) y = cy - wh;
    } else {
        x = (((cx - ww) / 2 + 4) / 8) * 8;
        y = (cy - wh) / 2;
    }
    if (x < 1) x = 0;
    if (y < 0) y = 0;

    std::uint32_t type = 0;
    if (QcoWnd_GetWindowType(instance, window, &type) != QcoCode::kOk) return 1;
    if (type == qco::WindowTypeQELClientObject || type == qco::WindowTypeControl) {
        ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    } else if (type == qco::WindowTypeClient) {
        std::uint32_t handle = kQcoNoEngineHandle;
        if (EngineReachable(instance, &handle))
            QcoWnd_Engine().setWindowPosition(handle, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    return 1;
}
