// The client-object window: its class, the window-state record, the window types, the instance lookup, creation
// and destruction, and the window procedure's message table.
#include <cstring>

#include "com/WindowClass.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoMem.h"
#include "qco/WindowHold.h"
#include "qco/platform/HostEnv.h"
#include "qco/window/QcoPaint.h"
#include "qco/window/WindowInternal.h"
#include "runtime/Trace.h"

using namespace qco::window;

namespace {

UINT wheelMessage = 0;

HMODULE ControlModule() {
    HMODULE module = nullptr;
    GetControlModuleHandle(&module);
    return module != nullptr ? module : ::GetModuleHandleA(nullptr);
}

template <typename Field>
Field GetField(QcoInstance instance, Field QcoWindowRecord::*field) {
    const QcoWindowRecord* record = Record(instance);
    return record != nullptr ? record->*field : Field{};
}

template <typename Field>
BOOL SetField(QcoInstance instance, Field QcoWindowRecord::*field, Field value) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr) return FALSE;
    record->*field = value;
    return TRUE;
}

// Stores a new client-object window, dropping the tag of the one it replaces.
void StoreControlWindow(QcoWindowRecord* record, HWND window) {
    if (record->control != nullptr && record->control != window) QcoWnd_RemoveInstanceProp(record->control);
    record->control = window;
}

// The client-object window's place inside a host: the host's client area less the border on every side.
RECT ChildPlacement(HWND host, std::uint32_t border) {
    RECT client{};
    ::GetClientRect(host, &client);
    const LONG twice = 2 * static_cast<LONG>(border);
    LONG width = client.right - client.left;
    LONG height = client.bottom - client.top;
    if (width > twice) width -= twice;
    if (height > twice) height -= twice;
    return RECT{static_cast<LONG>(border), static_cast<LONG>(border), width, height};  // x, y, width, height
}

LRESULT PostPrivate(QcoInstance instance, UINT engineMessage, WPARAM wParam, LPARAM lParam) {
    return QcoWnd_PostToEngine(instance, engineMessage, wParam, lParam) == 1 ? QcoCode::kOk
                                                                             : QcoCode::kPrivateMessageNotPosted;
}

}  // namespace

namespace qco::window {

void ForgetControlWindow(QcoInstance instance, HWND window) {
    QcoWindowRecord* record = Record(instance);
    if (record != nullptr && record->control == window) {
        QcoWnd_RemoveInstanceProp(window);
        record->control = nullptr;
    }
    QcoSetConnectBlocker(instance, qco::kBlockNotDisplayed);
    QcoWnd_SetEngineParent(instance, nullptr);
}

}  // namespace qco::window

QcoStatus QcoWnd_RegisterClass() {
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = QcoWindowProc;
    windowClass.hInstance = ControlModule();
    windowClass.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = qco::kWindowClassName;
    ::RegisterClassA(&windowClass);
    QcoWnd_RegisterWheelMessage();
    return QcoCode::kOk;
}

QcoStatus QcoWnd_UnregisterClass() {
    ::UnregisterClassA(qco::kWindowClassName, ControlModule());
    return QcoCode::kOk;
}

QcoStatus QcoWnd_RegisterWheelMessage() {
    std::uint32_t major = 0, minor = 0, level = 0;
    GetOsVersionLevel(&major, &minor, &level);
    // The ladder answers 0 or 8-12, so the old wheel message is never registered on a system we know.
    if (level == 2 || level == 3 || level == 5) wheelMessage = ::RegisterWindowMessageA("MSWHEEL_ROLLMSG");
    return QcoCode::kOk;
}

QcoWindowRecord* QcoWnd_CreateRecord(QcoInstance) {
    auto* record = static_cast<QcoWindowRecord*>(QcoMem_Calloc(sizeof(QcoWindowRecord)));
    if (record != nullptr) record->header = qco::kWindowRecordHeader;
    return record;
}

QcoStatus QcoWnd_GetRecordSize(QcoInstance instance, std::uint32_t* size) {
    if (instance == nullptr || size == nullptr) return QcoCode::kBadArgument;
    *size = kQcoWindowRecordSize;
    return QcoCode::kOk;
}

QcoStatus QcoWnd_CopyRecord(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written) {
    if (instance == nullptr || buffer == nullptr || size == 0 || written == nullptr) return QcoCode::kBadArgument;
    const QcoWindowRecord* record = Record(instance);
    if (record == nullptr) {
        *written = 0;
        return QcoCode::kOk;
    }
    if (size < kQcoWindowRecordSize) return QcoCode::kBufferTooSmall;
    std::memcpy(buffer, record, kQcoWindowRecordSize);
    *written = kQcoWindowRecordSize;
    return QcoCode::kOk;
}

// Window handles mean nothing in another process, so an image is accepted and not applied.
QcoStatus QcoWnd_RestoreRecordStub(QcoInstance instance, const void* image) {
    return instance == nullptr || image == nullptr ? QcoCode::kBadArgument : QcoCode::kOk;
}

HWND QcoWnd_GetHostWindow(QcoInstance instance) { return GetField(instance, &QcoWindowRecord::host); }
HWND QcoWnd_GetControlWindow(QcoInstance instance) { return GetField(instance, &QcoWindowRecord::control); }
HICON QcoWnd_GetLargeIcon(QcoInstance instance) { return GetField(instance, &QcoWindowRecord::largeIcon); }
HICON QcoWnd_GetSmallIcon(QcoInstance instance) { return GetField(instance, &QcoWindowRecord::smallIcon); }
HHOOK QcoWnd_GetKeyboardHook(QcoInstance instance) { return GetField(instance, &QcoWindowRecord::keyboardHook); }
WNDPROC QcoWnd_GetSavedWindowProc(QcoInstance instance) { return GetField(instance, &QcoWindowRecord::savedProc); }
HWND QcoWnd_GetSubclassedWindow(QcoInstance instance) { return GetField(instance, &QcoWindowRecord::subclassed); }
BOOL QcoWnd_SetLargeIcon(QcoInstance instance, HICON icon) {
    return SetField(instance, &QcoWindowRecord::largeIcon, icon);
}
BOOL QcoWnd_SetSmallIcon(QcoInstance instance, HICON icon) {
    return SetField(instance, &QcoWindowRecord::smallIcon, icon);
}
BOOL QcoWnd_SetKeyboardHook(QcoInstance instance, HHOOK hook) {
    return SetField(instance, &QcoWindowRecord::keyboardHook, hook);
}
BOOL QcoWnd_SetSavedWindowProc(QcoInstance instance, WNDPROC proc) {
    return SetField(instance, &QcoWindowRecord::savedProc, proc);
}
BOOL QcoWnd_SetSubclassedWindow(QcoInstance instance, HWND window) {
    return SetField(instance, &QcoWindowRecord::subclassed, window);
}

BOOL QcoWnd_SetHostWindow(QcoInstance instance, HWND window) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr) return FALSE;
    if (record->host != nullptr && record->host != window) QcoWnd_RemoveInstanceProp(record->host);
    record->host = window;
    return window != nullptr ? QcoWnd_SetInstanceProp(window, instance) : TRUE;
}

BOOL QcoWnd_SetControlWindow(QcoInstance instance, HWND window) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr) return FALSE;
    StoreControlWindow(record, window);
    if (window == nullptr) {
        QcoSetConnectBlocker(instance, qco::kBlockNotDisplayed);
        QcoWnd_SetEngineParent(instance, nullptr);
        return TRUE;
    }
    QcoInst_ClearStateFlags(instance, qco::kBlockNotDisplayed);
    QcoWnd_SetEngineParent(instance, window);
    return QcoWnd_SetInstanceProp(window, instance);
}

HWND QcoWnd_GetEngineWindow(QcoInstance instance) {
    return instance != nullptr ? QcoWnd_Engine().engineWindow(instance) : nullptr;
}

HWND QcoWnd_GetEngineChildWindow(QcoInstance instance) {
    HWND engine = QcoWnd_GetEngineWindow(instance);
    return engine != nullptr ? ::GetWindow(engine, GW_CHILD) : nullptr;
}

HWND QcoWnd_GetWindowByType(QcoInstance instance, std::uint32_t windowType) {
    switch (windowType) {
        case qco::WindowTypeQELClientObject: return QcoWnd_GetControlWindow(instance);
        case qco::WindowTypeControl: return QcoWnd_GetHostWindow(instance);
        case qco::WindowTypeClient: return QcoWnd_GetEngineWindow(instance);
        case qco::WindowTypeContainer: {
            HWND host = QcoWnd_GetHostWindow(instance);
            return host != nullptr ? ::GetParent(host) : nullptr;
        }
        default: return nullptr;
    }
}

QcoStatus QcoWnd_GetWindowType(QcoInstance instance, HWND window, std::uint32_t* windowType) {
    if (window != nullptr && windowType != nullptr) {
        for (std::uint32_t type = qco::WindowTypeQELClientObject; type <= qco::WindowTypeContainer; ++type) {
            if (QcoWnd_GetWindowByType(instance, type) == window) {
                *windowType = type;
                return QcoCode::kOk;
            }
        }
    }
    return QcoCode::kBadArgument;
}

QcoInstance QcoWnd_FindInstance(HWND window) {
    if (window == nullptr || !::IsWindow(window)) return nullptr;
    if (auto* tagged = static_cast<QcoInstance>(::GetPropA(window, qco::kInstanceProperty)); tagged != nullptr)
        return tagged;
    return QcoWnd_Engine().findControlByWindow(window);
}

BOOL QcoWnd_SetInstanceProp(HWND window, QcoInstance instance) {
    if (window == nullptr || instance == nullptr || !::IsWindow(window)) return FALSE;
    std::uint32_t type = 0;
    if (QcoWnd_GetWindowType(instance, window, &type) != QcoCode::kOk) return FALSE;
    if (type == qco::WindowTypeClient) {
        // Engine windows belong to another process; the engine link keeps the tie instead of a property.
        const std::uint32_t handle = EngineHandle(instance);
        return handle != kQcoNoEngineHandle && QcoWnd_Engine().setSessionWindow(handle, window) == 0;
    }
    return ::SetPropA(window, qco::kInstanceProperty, instance);
}

void QcoWnd_RemoveInstanceProp(HWND window) {
    if (window != nullptr && ::IsWindow(window)) ::RemovePropA(window, qco::kInstanceProperty);
}

QcoStatus QcoWnd_CreateWindow(QcoInstance instance, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height, std::uint32_t flags) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr) return QcoCode::kNoControlWindow;
    if (record->control != nullptr) return QcoCode::kWindowExists;

    HWND parent = nullptr;
    DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    if (record->host != nullptr && (flags & 1) == 0) {
        parent = record->host;
        style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
        const RECT placement = ChildPlacement(parent, QcoDisp_GetBorderWidth(instance));
        x = placement.left;
        y = placement.top;
        width = static_cast<std::uint32_t>(placement.right);
        height = static_cast<std::uint32_t>(placement.bottom);
    }
    HWND window = ::CreateWindowExA(0, qco::kWindowClassName, TitleOf(instance), style, x, y, static_cast<int>(width),
                                    static_cast<int>(height), parent, nullptr, ControlModule(), instance);
    if (window == nullptr) {
        QCO_TRACE_ERROR("CreateWindowExA failed: %lu", ::GetLastError());
        return QcoCode::kWindowNotCreated;
    }
    QcoWnd_SetInstanceProp(window, instance);
    StoreControlWindow(record, window);
    QcoInst_ClearStateFlags(instance, qco::kBlockNotDisplayed);
    QcoWnd_SetEngineParent(instance, window);
    QcoWnd_SetInstanceProp(window, instance);
    QcoWnd_FireCreated(instance, qco::WindowTypeQELClientObject, x, y, width, height);
    QcoWnd_StartPostThread();
    return QcoCode::kOk;
}

QcoStatus QcoWnd_NewWindow(QcoInstance instance, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height, std::uint32_t flags) {
    return QcoWnd_CreateWindow(instance, x, y, width, height, flags);
}

QcoStatus QcoWnd_DestroyWindow(QcoInstance instance) {
    QcoWindowRecord* record = Record(instance);
    if (record == nullptr || record->control == nullptr) return QcoCode::kNoControlWindow;
    if (record->largeIcon != nullptr) ::DestroyIcon(record->largeIcon);
    if (record->smallIcon != nullptr) ::DestroyIcon(record->smallIcon);
    record->largeIcon = record->smallIcon = nullptr;
    HWND window = record->control;
    // Only the window's own thread can destroy it: on another one it loses its instance and ends itself there.
    com::DestroyOnItsThread(window, &QcoWnd_RemoveInstanceProp);
    ForgetControlWindow(instance, window);
    return QcoCode::kOk;
}

QcoStatus QcoWnd_DeleteWindow(QcoInstance instance) { return QcoWnd_DestroyWindow(instance); }

LRESULT QcoWnd_DefaultProc(QcoInstance instance, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const QcoWindowRecord* record = Record(instance);
    if (record != nullptr && record->host == window && record->savedProc != nullptr)
        return ::CallWindowProcA(record->savedProc, window, message, wParam, lParam);
    return ::DefWindowProcA(window, message, wParam, lParam);
}

std::uint32_t QcoWnd_OnOtherMessage(QcoInstance instance, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT* result) {
    if (wheelMessage != 0 && message == wheelMessage) message = WM_MOUSEWHEEL;
    switch (message) {
        case WM_MOUSEWHEEL:
            QcoWnd_PostToEngine(instance, WM_MOUSEWHEEL, wParam, lParam);
            *result = 0;
            return 0;
        case WM_SIZING: *result = QcoWnd_OnSizing(instance, window, wParam, reinterpret_cast<RECT*>(lParam)); return 0;
        case WM_STYLECHANGING:
        case WM_STYLECHANGED:
        case WM_SYNCPAINT:
        case WM_ENTERMENULOOP:
        case WM_EXITMENULOOP:
        case WM_CAPTURECHANGED:
        case WM_MOVING:
        case WM_ENTERSIZEMOVE:
        case WM_EXITSIZEMOVE: *result = QcoWnd_DefaultProc(instance, window, message, wParam, lParam); return 0;
        case kDeferredEventMessage: *result = RunDeferredEvent(instance, lParam); return 0;
        case kDeferredDisplayMessage: *result = RunDeferredDisplay(instance, window, wParam); return 0;
        default: return 1;
    }
}

namespace {

QcoInstance InstanceFromCreation(HWND window, LPARAM lParam) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    if (creation == nullptr) return nullptr;
    auto instance = static_cast<QcoInstance>(creation->lpCreateParams);
    // Tagging fails until the window is stored, which WM_CREATE does.
    if (instance != nullptr) QcoWnd_SetInstanceProp(window, instance);
    return instance;
}

LRESULT Dispatch(QcoInstance instance, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            if (window != QcoWnd_GetHostWindow(instance)) QcoWnd_SetControlWindow(instance, window);
            return 0;
        case WM_DESTROY: return QcoWnd_OnDestroy(instance, window);
        case WM_MOVE: return QcoWnd_OnMove(instance, window, wParam, lParam);
        case WM_SIZE: return QcoWnd_OnSize(instance, window, wParam, lParam);
        case WM_ACTIVATE: QcoWnd_OnActivate(instance, window, LOWORD(wParam), HIWORD(wParam), lParam); return 0;
        case WM_SETFOCUS: QcoWnd_OnSetFocus(instance, window, reinterpret_cast<HWND>(wParam)); return 0;
        case WM_KILLFOCUS:
            if (QcoWnd_IsFocusInSession(instance) != 1) {
                QcoWnd_PostToEngine(instance, WM_KILLFOCUS, 0, 0);
                QcoWnd_Invalidate(instance);
            }
            return 0;
        case WM_PAINT:
            if (QcoInst_IsDesignMode(instance)) return QcoWnd_DefaultProc(instance, window, message, wParam, lParam);
            QcoPaint_Paint(instance, window, reinterpret_cast<HDC>(wParam), nullptr);
            return 0;
        case WM_CLOSE:
            if (window == QcoWnd_GetControlWindow(instance) && QcoDisp_IsDocked(instance) == 0) {
                QcoInst_FireEventData(instance, qco::EventWindowCloseRequest, nullptr, 0);
                return 0;
            }
            return QcoWnd_DefaultProc(instance, window, message, 0, 0);
        case WM_ERASEBKGND: QcoPaint_EraseBackground(instance, reinterpret_cast<HDC>(wParam), window); return 1;
        case WM_SHOWWINDOW: return QcoWnd_OnShowWindow(instance, window, wParam, lParam);
        case WM_MOUSEACTIVATE: QcoWnd_OnActivate(instance, window, WA_CLICKACTIVE, 0, 0); return MA_NOACTIVATE;
        case WM_GETMINMAXINFO: return QcoWnd_OnGetMinMaxInfo(instance, window, reinterpret_cast<MINMAXINFO*>(lParam));
        case WM_WINDOWPOSCHANGED:
            return QcoWnd_OnWindowPosChanged(instance, window, wParam, reinterpret_cast<const WINDOWPOS*>(lParam));
        case WM_HELP: return 1;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR: QcoWnd_PostToEngine(instance, message, wParam, lParam); return 0;
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            QcoWnd_PostToEngine(instance, message, wParam, lParam);
            if (wParam == VK_TAB || wParam == VK_ESCAPE) ::DefWindowProcA(window, message, wParam, lParam);
            return 0;
        case WM_SYSCOMMAND:
            if (static_cast<std::uint32_t>(wParam) == qco::kDockMenuCommand) {
                QcoWnd_DockWindow(instance);
                return 0;
            }
            return QcoWnd_DefaultProc(instance, window, message, wParam, lParam);
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP: return QcoWnd_OnButtonUp(instance, window, message, wParam, lParam);
        case WM_PARENTNOTIFY: return QcoWnd_OnParentNotify(instance, window, wParam, lParam);
        case WM_USER + 1: return PostPrivate(instance, 0x0501, wParam, lParam);
        case WM_USER + 2: return PostPrivate(instance, 0x0502, wParam, lParam);
        case WM_USER + 3: return PostPrivate(instance, 0x0503, wParam, lParam);
        case WM_USER + 14: return PostPrivate(instance, 0x0505, wParam, lParam);
        default: {
            LRESULT result = 0;
            if (QcoWnd_OnOtherMessage(instance, window, message, wParam, lParam, &result) == 0) return result;
            return QcoWnd_DefaultProc(instance, window, message, wParam, lParam);
        }
    }
}

}  // namespace

LRESULT CALLBACK QcoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) qco::HoldModuleForWindow(window);
    QcoInstance instance = QcoWnd_FindInstance(window);
    if (message == WM_NCDESTROY) {
        const LRESULT result = instance != nullptr ? Dispatch(instance, window, message, wParam, lParam)
                                                   : ::DefWindowProcA(window, message, wParam, lParam);
        qco::ReleaseModuleForWindow(window);
        return result;
    }
    // A window of this class whose instance let go of it on another thread ends here, on its own; a host window
    // that this procedure subclasses is never ended by it.
    if (instance == nullptr && message == com::DetachedWindowMessage() &&
        ::GetClassLongPtrA(window, GCLP_WNDPROC) == reinterpret_cast<ULONG_PTR>(&QcoWindowProc)) {
        ::DestroyWindow(window);
        return 0;
    }
    if (instance == nullptr && (message == WM_CREATE || message == WM_NCCREATE))
        instance = InstanceFromCreation(window, lParam);
    if (instance == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
    return Dispatch(instance, window, message, wParam, lParam);
}
