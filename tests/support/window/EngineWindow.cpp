// Stands in for the session engine's display window: a top-level window of its own process with one child. It
// prints the window's handle, pumps its messages and lives until its standard input closes.
#include <windows.h>

#include <cstdio>

namespace {

DWORD mainThread = 0;

DWORD WINAPI WatchInput(LPVOID) {
    char buffer[16];
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    ::PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
    return 0;
}

}  // namespace

int main() {
    mainThread = ::GetCurrentThreadId();
    const HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "EngineDisplayStandIn";
    windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    ::RegisterClassA(&windowClass);
    HWND top = ::CreateWindowExA(0, "EngineDisplayStandIn", "session", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                 nullptr, instance, nullptr);
    HWND child = ::CreateWindowExA(0, "STATIC", "display", WS_CHILD | WS_VISIBLE, 0, 0, 800, 600, top, nullptr,
                                   instance, nullptr);
    if (top == nullptr || child == nullptr) return 1;
    MSG message;
    ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue before anyone posts to it
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(top)));
    std::fflush(stdout);
    ::CloseHandle(::CreateThread(nullptr, 0, WatchInput, nullptr, 0, nullptr));
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);
    return 0;
}
