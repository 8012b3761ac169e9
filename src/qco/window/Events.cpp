// The window events and the handlers of the messages that change a window's existence, place, size, activation or
// focus.
#include <cstring>

#include "qco/SessionOps.h"
#include "qco/window/HostCallbacks.h"
#include "qco/window/WindowInternal.h"
#include "runtime/Trace.h"

using namespace qco::window;

namespace {

constexpr char kEngineDisplayClass[] = "VlmQELDisp";
constexpr char kPseudoContainerClass[] = "CPseudoContainerWindowClass";

bool TypeOf(QcoInstance instance, HWND window, std::uint32_t* type) {
    return QcoWnd_GetWindowType(instance, window, type) == QcoCode::kOk;
}

QcoStatus FireTyped(QcoInstance instance, std::uint32_t code, std::uint32_t windowType) {
    QcoWindowTypeEvent event{sizeof event, 1, windowType};
    return QcoInst_FireEventData(instance, code, &event, sizeof event);
}

// The search of the activation handler: a window of the engine display class below the activated window.
struct DisplaySearch {
    HWND found;
};

// The search for a focused window below a pseudo-container child of `parent`.
struct FocusSearch {
    HWND parent;
    HWND focus;
    HWND found;
};

// The window's class name, compared with `name` over the length of the class name.
bool ClassMatches(HWND window, const char* name) {
    char text[64] = {};
    const int length = ::GetClassNameA(window, text, sizeof text);
    return length > 0 && std::strncmp(text, name, static_cast<std::size_t>(length)) == 0;
}

// The focused window below the target's pseudo-container child, or null.
HWND PseudoContainerFocus(HWND target) {
    FocusSearch search{target, ::GetFocus(), nullptr};
    ::EnumChildWindows(target, QcoWnd_FindPseudoContainerFocusProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

QcoStatus QcoWnd_FireCreated(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                             std::uint32_t width, std::uint32_t height) {
    QcoWindowCreateEvent event{sizeof event, 1, windowType, 0, x, y, width, height};
    return QcoInst_FireEventData(instance, qco::EventWindowCreated, &event, sizeof event);
}
QcoStatus QcoWnd_FireDestroyed(QcoInstance instance, std::uint32_t windowType) {
    return FireTyped(instance, qco::EventWindowDestroyed, windowType);
}
QcoStatus QcoWnd_FireDisplayed(QcoInstance instance, std::uint32_t windowType) {
    return FireTyped(instance, qco::EventWindowDisplayed, windowType);
}
QcoStatus QcoWnd_FireHidden(QcoInstance instance, std::uint32_t windowType) {
    return FireTyped(instance, qco::EventWindowHidden, windowType);
}

LRESULT QcoWnd_OnDestroy(QcoInstance instance, HWND window) {
    QcoWindowRecord* record = Record(instance);
    if (record != nullptr && window == record->host) QcoWnd_RestoreHostProc(instance, window);
    const LRESULT result = QcoWnd_DefaultProc(instance, window, WM_DESTROY, 0, 0);
    if (record != nullptr && window == record->control) {
        QcoWnd_FireDestroyed(instance, qco::WindowTypeQELClientObject);
        // Keys must not reach a session whose window has gone.
        RemoveKeyboardHooks(instance);
        ForgetControlWindow(instance, window);
    } else if (record != nullptr && window == record->host) {
        QcoWnd_FireDestroyed(instance, qco::WindowTypeControl);
        QcoWnd_RemoveInstanceProp(window);
        record->host = nullptr;
    }
    StopPostThread();
    return result;
}

LRESULT QcoWnd_OnMove(QcoInstance instance, HWND window, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = QcoWnd_DefaultProc(instance, window, WM_MOVE, wParam, lParam);
    std::uint32_t type = 0;
    if (::IsIconic(window) || !TypeOf(instance, window, &type)) return result;
    QcoWindowMoveEvent event{sizeof event, 1, type, static_cast<std::int16_t>(LOWORD(lParam)),
                             static_cast<std::int16_t>(HIWORD(lParam))};
    QcoInst_FireEventData(instance, qco::EventWindowMoved, &event, sizeof event);
    return result;
}

LRESULT QcoWnd_OnSize(QcoInstance instance, HWND window, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = QcoWnd_DefaultProc(instance, window, WM_SIZE, wParam, lParam);
    std::uint32_t type = 0;
    if (!TypeOf(instance, window, &type)) return result;
    const std::uint32_t width = LOWORD(lParam), height = HIWORD(lParam);
    if (type == qco::WindowTypeControl) {
        QcoDisp_SetWidth(instance, width);
        QcoDisp_SetHeight(instance, height);
    } else if (type == qco::WindowTypeQELClientObject) {
        switch (wParam) {
            case SIZE_RESTORED: QcoInst_FireEventData(instance, qco::EventWindowRestored, nullptr, 0); break;
            case SIZE_MINIMIZED: QcoInst_FireEventData(instance, qco::EventWindowMinimized, nullptr, 0); break;
            case SIZE_MAXIMIZED: QcoInst_FireEventData(instance, qco::EventWindowMaximized, nullptr, 0); break;
            default: break;
        }
    }
    QcoWindowSizeEvent event{sizeof event, 1, type, width, height};
    QcoInst_FireEventData(instance, qco::EventWindowSized, &event, sizeof event);
    return result;
}

LRESULT QcoWnd_OnSizing(QcoInstance instance, HWND window, WPARAM edge, RECT* rectangle) {
    const LRESULT result = QcoWnd_DefaultProc(instance, window, WM_SIZING, edge, reinterpret_cast<LPARAM>(rectangle));
    std::uint32_t type = 0;
    if (rectangle == nullptr || !TypeOf(instance, window, &type) || type != qco::WindowTypeQELClientObject)
        return result;
    std::uint32_t dw = 0, dh = 0, depth = 0;
    if (QcoGetSessionDesktopInfo(instance, &dw, &dh, &depth) != QcoCode::kOk) return 1;
    const SIZE largest = FramedSize(window, static_cast<LONG>(dw), static_cast<LONG>(dh));
    if (largest.cx < rectangle->right - rectangle->left) {
        if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT)
            rectangle->right = rectangle->left + largest.cx;
        if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT)
            rectangle->left = rectangle->right - largest.cx;
    }
    if (largest.cy < rectangle->bottom - rectangle->top) {
        if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT)
            rectangle->top = rectangle->bottom - largest.cy;
        if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT)
            rectangle->bottom = rectangle->top + largest.cy;
    }
    return 1;
}

BOOL CALLBACK QcoWnd_FindDisplayChildProc(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<DisplaySearch*>(context);
    if (HWND display = ::FindWindowExA(window, nullptr, kEngineDisplayClass, nullptr); display != nullptr) {
        search->found = display;
        return FALSE;
    }
    return TRUE;  // EnumChildWindows descends by itself
}

BOOL CALLBACK QcoWnd_FindPseudoContainerFocusProc(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<FocusSearch*>(context);
    // The enumeration reaches every descendant; only the target's own children are containers.
    if (::GetAncestor(window, GA_PARENT) != search->parent || !ClassMatches(window, kPseudoContainerClass)) return TRUE;
    ::EnumChildWindows(window, QcoWnd_IsFocusWindowProc, context);
    return search->found == nullptr;
}

BOOL CALLBACK QcoWnd_IsFocusWindowProc(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<FocusSearch*>(context);
    if (search->focus == nullptr || window != search->focus) return TRUE;
    search->found = window;
    return FALSE;
}

HWND QcoWnd_GetPseudoContainerFocus(HWND window) { return window != nullptr ? PseudoContainerFocus(window) : nullptr; }

std::uint32_t QcoWnd_OnActivate(QcoInstance instance, HWND window, std::uint32_t state, std::uint32_t, LPARAM) {
    if (state != WA_ACTIVE && state != WA_CLICKACTIVE) {
        QcoWnd_Invalidate(instance);
        return 1;
    }
    HWND target = QcoWnd_GetEngineChildWindow(instance);
    if (target == nullptr) {
        DisplaySearch search{nullptr};
        if (HWND direct = ::FindWindowExA(window, nullptr, kEngineDisplayClass, nullptr); direct != nullptr)
            search.found = direct;
        else
            ::EnumChildWindows(window, QcoWnd_FindDisplayChildProc, reinterpret_cast<LPARAM>(&search));
        target = search.found != nullptr ? search.found : window;
    }
    if (PseudoContainerFocus(target) != nullptr) return 1;
    ::SetActiveWindow(target);
    ::SetFocus(target);
    return 1;
}

std::uint32_t QcoWnd_IsFocusInSession(QcoInstance instance) {
    if (!QcoInst_IsSessionConnected(instance) || QcoInst_GetLaunchMode(instance) == 1) return 1;
    HWND focus = ::GetFocus();
    if (focus == nullptr) return 0;
    return focus == QcoWnd_GetHostWindow(instance) || focus == QcoWnd_GetControlWindow(instance) ||
                   focus == QcoWnd_GetEngineWindow(instance) || focus == QcoWnd_GetEngineChildWindow(instance)
               ? 1
               : 0;
}

std::uint32_t QcoWnd_FocusHookStub(QcoInstance) { return 1; }

std::uint32_t QcoWnd_OnSetFocus(QcoInstance instance, HWND window, HWND previous) {
    if (QcoWnd_IsFocusInSession(instance) == 1) {
        if (window == QcoWnd_GetHostWindow(instance) && QcoInst_IsEmbedded(instance) &&
            QcoInst_IsSessionConnected(instance))
            ::SetFocus(QcoWnd_GetControlWindow(instance));
        QcoWnd_PostToEngine(instance, WM_ACTIVATE, 1, reinterpret_cast<LPARAM>(previous));
        QcoWnd_PostToEngine(instance, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
        QcoWnd_Invalidate(instance);
    }
    QcoWnd_FocusHookStub(instance);
    return 1;
}

LRESULT QcoWnd_OnGetMinMaxInfo(QcoInstance instance, HWND window, MINMAXINFO* info) {
    const LRESULT result = QcoWnd_DefaultProc(instance, window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(info));
    if (info == nullptr || window != QcoWnd_GetControlWindow(instance)) return result;
    SIZE largest{};
    if (QcoDisp_IsFullScreen(instance) != 0) {
        std::uint32_t w = 0, h = 0;
        QcoWnd_GetScreenInfo(instance, &w, &h, nullptr);
        largest = SIZE{static_cast<LONG>(w), static_cast<LONG>(h)};
    } else {
        std::uint32_t dw = 0, dh = 0, depth = 0;
        if (QcoGetSessionDesktopInfo(instance, &dw, &dh, &depth) != QcoCode::kOk) return result;
        largest = FramedSize(window, static_cast<LONG>(dw), static_cast<LONG>(dh));
    }
    info->ptMaxSize = POINT{largest.cx, largest.cy};
    info->ptMaxTrackSize = POINT{largest.cx, largest.cy};
    return 0;
}

LRESULT QcoWnd_OnWindowPosChanged(QcoInstance instance, HWND window, WPARAM wParam, const WINDOWPOS* pos) {
    const LRESULT result =
        QcoWnd_DefaultProc(instance, window, WM_WINDOWPOSCHANGED, wParam, reinterpret_cast<LPARAM>(pos));
    if (pos == nullptr) {
        QCO_TRACE_ERROR("WM_WINDOWPOSCHANGED without a position: %u", QcoCode::kBadArgument);
        return result;
    }
    std::uint32_t type = 0;
    if (!TypeOf(instance, window, &type) || (pos->flags & (SWP_NOSIZE | SWP_NOMOVE)) == (SWP_NOSIZE | SWP_NOMOVE))
        return result;
    if (type == qco::WindowTypeControl) QcoWnd_InvalidateControl(instance);
    if (type != qco::WindowTypeQELClientObject && type != qco::WindowTypeControl) return result;
    QcoWnd_InvalidateEngine(instance);
    std::uint32_t handle = kQcoNoEngineHandle;
    if (!EngineReachable(instance, &handle)) {
        QCO_TRACE_INFO("window position not passed on: no engine");
        return result;
    }
    if (QcoWnd_Engine().setWindowPosition(handle, pos->x, pos->y, pos->cx, pos->cy, pos->flags) != 0)
        QCO_TRACE_INFO("the engine refused the window position: %u", QcoCode::kShowRefused);
    return result;
}

LRESULT QcoWnd_OnParentNotify(QcoInstance instance, HWND window, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = QcoWnd_DefaultProc(instance, window, WM_PARENTNOTIFY, wParam, lParam);
    if (window != QcoWnd_GetControlWindow(instance)) return result;
    // The whole of wParam: only a child created without an identifier in its high word is reported.
    if (wParam == WM_CREATE) {
        HWND child = reinterpret_cast<HWND>(lParam);
        RECT outer{}, inner{};
        ::GetWindowRect(child, &outer);
        POINT origin{outer.left, outer.top};
        ::ScreenToClient(window, &origin);
        ::GetClientRect(child, &inner);
        QcoWnd_FireCreated(instance, qco::WindowTypeClient, origin.x, origin.y,
                           static_cast<std::uint32_t>(inner.right - inner.left),
                           static_cast<std::uint32_t>(inner.bottom - inner.top));
    } else if (wParam == WM_DESTROY) {
        QcoWnd_FireDestroyed(instance, qco::WindowTypeClient);
    }
    return result;
}

LRESULT QcoWnd_OnShowWindow(QcoInstance instance, HWND window, WPARAM wParam, LPARAM lParam) {
    if (std::uint32_t type = 0; TypeOf(instance, window, &type))
        FireTyped(instance, wParam != 0 ? qco::EventWindowDisplayed : qco::EventWindowHidden, type);
    return QcoWnd_DefaultProc(instance, window, WM_SHOWWINDOW, wParam, lParam);
}

LRESULT QcoWnd_OnButtonUp(QcoInstance instance, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != QcoWnd_GetControlWindow(instance)) return 0;
    const std::uint16_t x = LOWORD(lParam), y = HIWORD(lParam);
    const auto keys = static_cast<std::uint32_t>(wParam);
    const bool uiActive = QcoDisp_GetUIActive(instance) != 0;
    if (message == WM_LBUTTONUP) {
        std::uint32_t width = 0, height = 0;
        if (QcoWnd_GetWindowSize(instance, qco::WindowTypeQELClientObject, 0, &width, &height) != QcoCode::kOk ||
            x > width || y > height)
            return 0;
        if (uiActive)
            QcoHost_Click(instance, MK_LBUTTON, x, y, keys);
        else if (QcoInst_CheckNoSession(instance) != QcoCode::kSessionConnected)
            QcoWnd_Engine().requestConnect(instance);
        return 0;
    }
    if (uiActive) QcoHost_Click(instance, message == WM_RBUTTONUP ? MK_RBUTTON : MK_MBUTTON, x, y, keys);
    return 0;
}
