/*
 * Builds the engine's windows and answers their messages. CreateSessionWindow registers both
 * visible classes, makes the outer window first because the display needs it as parent, then fills
 * its client area with the display child. From then on SessionProc keeps that child at the client
 * size, and DisplayProc paints the fixed notice. CreateDispatchWindow only gives the caller's
 * procedure a message-only window to run in.
 */
#include "engine/Windows.h"

#include "runtime/Format.h"

namespace engine {
namespace {

constexpr char kSessionClass[] = "JcmStandInSession";
constexpr char kDisplayClass[] = "VlmQELDisp";
constexpr char kDispatchClass[] = "JcmStandInEngine";
// The size that a session window is made with.
constexpr int kSessionWidth = 640;
constexpr int kSessionHeight = 480;
constexpr char kNotice[] =
    "This is a stand-in session engine. It speaks no display protocol: no remote desktop is shown here.";

LRESULT CALLBACK SessionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE) {
        // WM_SIZE can arrive while the session window is being created, before it has a child, so
        // null is expected here.
        const HWND display = ::GetWindow(window, GW_CHILD);
        if (display != nullptr) ::MoveWindow(display, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    }
    // The session goes away only when it ends, not when a user closes its window.
    if (message == WM_CLOSE) return 0;
    return ::DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK DisplayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        // BeginPaint also validates the dirty area; without it the system would keep sending
        // WM_PAINT.
        PAINTSTRUCT paint{};
        const HDC dc = ::BeginPaint(window, &paint);
        RECT client{};
        ::GetClientRect(window, &client);
        ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        ::DrawTextA(dc, kNotice, -1, &client, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
        ::EndPaint(window, &paint);
        return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

// The result of RegisterClassA is ignored, so calling this before each window is fine: a name that
// is already registered in the process makes the call fail, and the first registration, with its
// procedure, stays in force.
void Register(const char* name, WNDPROC procedure) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.lpszClassName = name;
    ::RegisterClassA(&windowClass);
}

}  // namespace

HWND CreateSessionWindow(std::uint32_t session, HWND parent, HWND* display) {
    Register(kSessionClass, SessionProc);
    Register(kDisplayClass, DisplayProc);
    const std::string title = FormatString("Session %u (stand-in engine, no display protocol)", session);
    const DWORD notice = parent != nullptr ? 0 : WS_EX_NOPARENTNOTIFY;
    const DWORD style = parent != nullptr ? WS_CHILD | WS_CLIPCHILDREN : WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // CW_USEDEFAULT is meant for overlapped windows; a child sits at its parent's origin.
    const int x = parent != nullptr ? 0 : CW_USEDEFAULT;
    const HWND window = ::CreateWindowExA(notice, kSessionClass, title.c_str(), style, x, x, kSessionWidth,
                                          kSessionHeight, parent, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return nullptr;
    // A top-level window's 640 by 480 includes its frame, so the display takes the smaller client
    // size.
    RECT client{};
    ::GetClientRect(window, &client);
    *display = ::CreateWindowExA(notice, kDisplayClass, kNotice, WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                                 client.bottom, window, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    // The caller gets both windows or neither: a session window without its display is destroyed
    // here.
    if (*display == nullptr) {
        ::DestroyWindow(window);
        return nullptr;
    }
    return window;
}

HWND CreateDispatchWindow(WNDPROC procedure) {
    Register(kDispatchClass, procedure);
    return ::CreateWindowExA(0, kDispatchClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleA(nullptr),
                             nullptr);
}

}  // namespace engine
