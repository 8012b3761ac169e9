// The window side of the client object: the client-object window ("QCOWndClass") that sits in the control's own
// window (the host window) or floats as a frame, the host window's procedure while the client object is attached,
// the engine's session window embedded in it, window geometry and appearance, and the window events.
//
// Everything here runs on the host's apartment thread, which owns the windows; the window-state record and the
// window properties are touched only there. QcoWnd_OnEvent, QcoWnd_SetTitle and QcoWnd_ApplyDisplayLater may be
// called from another thread: they then post their work to the window's thread and return at once, so that a
// caller holding the launch lock or the connect mutex never waits for that thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

// Window codes of the window side.
namespace QcoCode {
inline constexpr QcoStatus kNoWindowForKey = 14;
inline constexpr QcoStatus kPrivateMessageNotPosted = 58;
inline constexpr QcoStatus kEngineRefusedSize = 101;
inline constexpr QcoStatus kPositionNotSet = 102;
inline constexpr QcoStatus kUndockWithoutParent = 103;
inline constexpr QcoStatus kDockWithoutHost = 104;
inline constexpr QcoStatus kShowRefused = 105;
inline constexpr QcoStatus kNotWhileDocked = 106;
inline constexpr QcoStatus kWindowExists = 107;
inline constexpr QcoStatus kWindowNotCreated = 110;
inline constexpr QcoStatus kNoIcon = 111;
}  // namespace QcoCode

// The windows of one instance, zero-filled when made.
struct QcoWindowRecord {
    std::uint32_t header;          // qco::kWindowRecordHeader
    std::uint32_t hooksInstalled;  // 1 from the hooks' installation to their removal, also without a thread hook
    WNDPROC savedProc;             // the host window's own procedure while ours replaces it
    HWND host;                     // the host window the client object is attached to
    HWND subclassed;               // the window whose procedure was replaced at the last attachment
    HWND control;                  // the client-object window
    HHOOK keyboardHook;            // the thread keyboard hook while the session is connected
    HICON largeIcon;               // owned
    HICON smallIcon;               // owned
};
static_assert(sizeof(QcoWindowRecord) == kQcoWindowRecordSize);
static_assert(qco::RecordSize(qco::kWindowRecordHeader) == sizeof(QcoWindowRecord));
static_assert(offsetof(QcoWindowRecord, keyboardHook) == 40);
static_assert(offsetof(QcoWindowRecord, savedProc) == 8);

namespace qco {
inline constexpr char kWindowClassName[] = "QCOWndClass";
inline constexpr char kInstanceProperty[] = "HQCOHWND";
inline constexpr char kClientMaximizedProperty[] = "PROP_QCO_CLIENTMAXIMIZED_MODE";
inline constexpr char kDefaultTitle[] = "Server";
inline constexpr UINT kDockMenuCommand = 1000;
// Window flags of the position and size operations.
inline constexpr std::uint32_t kWholeWindow = 1;
inline constexpr std::uint32_t kScreenCoordinates = 2;
// Window events.
inline constexpr std::uint32_t EventWindowSized = 16;
inline constexpr std::uint32_t EventWindowMoved = 17;
inline constexpr std::uint32_t EventWindowCreated = 18;
inline constexpr std::uint32_t EventWindowDestroyed = 19;
inline constexpr std::uint32_t EventWindowDocked = 20;
inline constexpr std::uint32_t EventWindowUndocked = 21;
inline constexpr std::uint32_t EventWindowMinimized = 22;
inline constexpr std::uint32_t EventWindowMaximized = 23;
inline constexpr std::uint32_t EventWindowRestored = 24;
inline constexpr std::uint32_t EventWindowFullscreened = 25;
inline constexpr std::uint32_t EventWindowHidden = 26;
inline constexpr std::uint32_t EventWindowDisplayed = 27;
inline constexpr std::uint32_t EventWindowCloseRequest = 28;
}  // namespace qco

// Data records of the window events.
struct QcoWindowSizeEvent {
    std::uint32_t size;  // 20
    std::uint32_t version;
    std::uint32_t windowType;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(QcoWindowSizeEvent) == 20);
struct QcoWindowMoveEvent {
    std::uint32_t size;  // 20
    std::uint32_t version;
    std::uint32_t windowType;
    std::int32_t x;
    std::int32_t y;
};
static_assert(sizeof(QcoWindowMoveEvent) == 20);
struct QcoWindowCreateEvent {
    std::uint32_t size;  // 32
    std::uint32_t version;
    std::uint32_t windowType;
    std::uint32_t reserved;
    std::int32_t x;
    std::int32_t y;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(QcoWindowCreateEvent) == 32);
struct QcoWindowTypeEvent {
    std::uint32_t size;  // 12
    std::uint32_t version;
    std::uint32_t windowType;
};
static_assert(sizeof(QcoWindowTypeEvent) == 12);

// Class and record.
QcoStatus QcoWnd_RegisterClass();
QcoStatus QcoWnd_UnregisterClass();
QcoStatus QcoWnd_RegisterWheelMessage();
// The instance is not used; the display record passes it.
QcoWindowRecord* QcoWnd_CreateRecord(QcoInstance instance = nullptr);
QcoStatus QcoWnd_GetRecordSize(QcoInstance instance, std::uint32_t* size);
QcoStatus QcoWnd_CopyRecord(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written);
QcoStatus QcoWnd_RestoreRecordStub(QcoInstance instance, const void* image);

HWND QcoWnd_GetHostWindow(QcoInstance instance);
HWND QcoWnd_GetControlWindow(QcoInstance instance);
HICON QcoWnd_GetLargeIcon(QcoInstance instance);
HICON QcoWnd_GetSmallIcon(QcoInstance instance);
HHOOK QcoWnd_GetKeyboardHook(QcoInstance instance);
WNDPROC QcoWnd_GetSavedWindowProc(QcoInstance instance);
HWND QcoWnd_GetSubclassedWindow(QcoInstance instance);
BOOL QcoWnd_SetLargeIcon(QcoInstance instance, HICON icon);
BOOL QcoWnd_SetSmallIcon(QcoInstance instance, HICON icon);
BOOL QcoWnd_SetKeyboardHook(QcoInstance instance, HHOOK hook);
BOOL QcoWnd_SetSavedWindowProc(QcoInstance instance, WNDPROC proc);
BOOL QcoWnd_SetSubclassedWindow(QcoInstance instance, HWND window);
BOOL QcoWnd_SetHostWindow(QcoInstance instance, HWND window);
BOOL QcoWnd_SetControlWindow(QcoInstance instance, HWND window);

// Windows and types.
HWND QcoWnd_GetEngineWindow(QcoInstance instance);
HWND QcoWnd_GetEngineChildWindow(QcoInstance instance);
HWND QcoWnd_GetWindowByType(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoWnd_GetWindowType(QcoInstance instance, HWND window, std::uint32_t* windowType);
QcoInstance QcoWnd_FindInstance(HWND window);
BOOL QcoWnd_SetInstanceProp(HWND window, QcoInstance instance);
void QcoWnd_RemoveInstanceProp(HWND window);

// Creation and destruction of the client-object window.
QcoStatus QcoWnd_CreateWindow(QcoInstance instance, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height, std::uint32_t flags);
QcoStatus QcoWnd_NewWindow(QcoInstance instance, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height, std::uint32_t flags);
QcoStatus QcoWnd_DestroyWindow(QcoInstance instance);
QcoStatus QcoWnd_DeleteWindow(QcoInstance instance);

// The procedure of the client-object window, also installed on the host window.
LRESULT CALLBACK QcoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT QcoWnd_DefaultProc(QcoInstance instance, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
std::uint32_t QcoWnd_OnOtherMessage(QcoInstance instance, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT* result);

// Host attachment, docking and embedding.
QcoStatus QcoWnd_AttachHostWindow(QcoInstance instance, HWND host, std::uint32_t width, std::uint32_t height);
std::uint32_t QcoWnd_DetachHostWindow(QcoInstance instance);
std::uint32_t QcoWnd_RestoreHostProc(QcoInstance instance, HWND window);
QcoStatus QcoWnd_DockWindow(QcoInstance instance);
QcoStatus QcoWnd_UndockWindow(QcoInstance instance);
QcoStatus QcoWnd_FullScreenWindow(QcoInstance instance);
QcoStatus QcoWnd_MaximizeWindow(QcoInstance instance);
QcoStatus QcoWnd_MinimizeWindow(QcoInstance instance);
QcoStatus QcoWnd_RestoreWindow(QcoInstance instance);
QcoStatus QcoWnd_FocusWindow(QcoInstance instance);
std::uint32_t QcoWnd_SetEngineParent(QcoInstance instance, HWND parent);
std::uint32_t QcoWnd_CenterWindow(QcoInstance instance, HWND window, HWND reference);

// Geometry and appearance.
QcoStatus QcoWnd_GetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags, std::int32_t* x,
                                   std::int32_t* y);
QcoStatus QcoWnd_GetPosition(QcoInstance instance, HWND window, std::uint32_t flags, std::int32_t* x, std::int32_t* y);
QcoStatus QcoWnd_GetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t flags,
                               std::uint32_t* width, std::uint32_t* height);
QcoStatus QcoWnd_GetSize(QcoInstance instance, HWND window, std::uint32_t flags, std::uint32_t* width,
                         std::uint32_t* height);
QcoStatus QcoWnd_SetWindowPosition(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                                   std::uint32_t flags);
QcoStatus QcoWnd_SetWindowSize(QcoInstance instance, std::uint32_t windowType, std::uint32_t width,
                               std::uint32_t height, std::uint32_t flags);
QcoStatus QcoWnd_GetScreenInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                               std::uint32_t* colorDepth);
QcoStatus QcoWnd_DisplayWindow(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoWnd_HideWindow(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoWnd_ShowTitleBar(QcoInstance instance);
QcoStatus QcoWnd_HideTitleBar(QcoInstance instance);
QcoStatus QcoWnd_EnableSizingBorder(QcoInstance instance);
QcoStatus QcoWnd_DisableSizingBorder(QcoInstance instance);
QcoStatus QcoWnd_PlaceWindowOnTop(QcoInstance instance);
QcoStatus QcoWnd_PlaceWindowOnBottom(QcoInstance instance);
QcoStatus QcoWnd_SetTitle(QcoInstance instance, const char* title);
// Called off the control window's thread: has that thread apply the display record to the windows
// (QcoDisp_ApplyToWindows) and answers true. Answers false, posting nothing, on that thread or without a window.
bool QcoWnd_ApplyDisplayLater(QcoInstance instance);
QcoStatus QcoWnd_UpdateIcon(QcoInstance instance);
QcoStatus QcoWnd_SetClassIcons(QcoInstance instance, HWND window, HICON large, HICON small);
QcoStatus QcoWnd_ApplyAutoSize(QcoInstance instance, std::uint32_t mode);
std::uint32_t QcoWnd_Invalidate(QcoInstance instance);
std::uint32_t QcoWnd_InvalidateControl(QcoInstance instance);
std::uint32_t QcoWnd_InvalidateEngine(QcoInstance instance);
QcoStatus QcoWnd_PostTabKey(QcoInstance instance);
QcoStatus QcoWnd_ChangeStyle(HWND window, DWORD add, DWORD remove);
QcoStatus QcoWnd_OnEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);
std::uint32_t QcoWnd_InstallHooks(QcoInstance instance);
QcoStatus QcoWnd_ShowAtomMessage(QcoInstance instance, ATOM atom);

// Window events and the message handlers behind the window procedure.
QcoStatus QcoWnd_FireCreated(QcoInstance instance, std::uint32_t windowType, std::int32_t x, std::int32_t y,
                             std::uint32_t width, std::uint32_t height);
QcoStatus QcoWnd_FireDestroyed(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoWnd_FireDisplayed(QcoInstance instance, std::uint32_t windowType);
QcoStatus QcoWnd_FireHidden(QcoInstance instance, std::uint32_t windowType);
LRESULT QcoWnd_OnDestroy(QcoInstance instance, HWND window);
LRESULT QcoWnd_OnMove(QcoInstance instance, HWND window, WPARAM wParam, LPARAM lParam);
LRESULT QcoWnd_OnSize(QcoInstance instance, HWND window, WPARAM wParam, LPARAM lParam);
LRESULT QcoWnd_OnSizing(QcoInstance instance, HWND window, WPARAM edge, RECT* rectangle);
std::uint32_t QcoWnd_OnActivate(QcoInstance instance, HWND window, std::uint32_t state, std::uint32_t minimised,
                                LPARAM lParam);
std::uint32_t QcoWnd_OnSetFocus(QcoInstance instance, HWND window, HWND previous);
std::uint32_t QcoWnd_FocusHookStub(QcoInstance instance);
std::uint32_t QcoWnd_IsFocusInSession(QcoInstance instance);
LRESULT QcoWnd_OnGetMinMaxInfo(QcoInstance instance, HWND window, MINMAXINFO* info);
LRESULT QcoWnd_OnWindowPosChanged(QcoInstance instance, HWND window, WPARAM wParam, const WINDOWPOS* pos);
LRESULT QcoWnd_OnParentNotify(QcoInstance instance, HWND window, WPARAM wParam, LPARAM lParam);
LRESULT QcoWnd_OnShowWindow(QcoInstance instance, HWND window, WPARAM wParam, LPARAM lParam);
LRESULT QcoWnd_OnButtonUp(QcoInstance instance, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CALLBACK QcoWnd_FindDisplayChildProc(HWND window, LPARAM context);
BOOL CALLBACK QcoWnd_FindPseudoContainerFocusProc(HWND window, LPARAM context);
BOOL CALLBACK QcoWnd_IsFocusWindowProc(HWND window, LPARAM context);
HWND QcoWnd_GetPseudoContainerFocus(HWND window);

// Waits for a handle while the calling thread takes the messages sent to its windows. For waits on the thread that
// owns the engine's parent window: the engine, making or moving its window inside ours or changing the focus
// between the two, sends to this thread and waits for the answer.
void QcoWnd_WaitServingSentMessages(HANDLE handle);
// Waits until one of `handles` is signalled or `limitMs` passes with no message sent to this thread, taking the
// messages sent meanwhile; returns the result of the wait that ended it.
DWORD QcoWnd_WaitAnyServingSentMessages(DWORD count, const HANDLE* handles, DWORD limitMs);
// Runs call(context) on a helper thread and waits for it as QcoWnd_WaitServingSentMessages does: for a call into
// the engine SDK that waits for the engine. Without a helper thread the call runs on the calling thread.
void QcoWnd_CallServingSentMessages(void (*call)(void* context), void* context);
template <typename Call>
void QcoWnd_CallServingSentMessages(Call& call) {
    QcoWnd_CallServingSentMessages([](void* context) { (*static_cast<Call*>(context))(); }, &call);
}

// The engine message-posting thread.
std::uint32_t QcoWnd_PostToEngine(QcoInstance instance, UINT message, WPARAM wParam, LPARAM lParam);
void QcoWnd_StartPostThread();
void QcoWnd_StopPostThread();
DWORD WINAPI EnginePostThreadProc(LPVOID parameter);
