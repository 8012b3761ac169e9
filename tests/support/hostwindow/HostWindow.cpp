// A program with one top-level window and a child, for tests that ask which program hosts a window. It prints the
// child's handle and lives until its standard input closes.
#include <windows.h>

#include <cstdio>

int main() {
    const HINSTANCE instance = ::GetModuleHandleA(nullptr);
    HWND top =
        ::CreateWindowA("STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, instance, nullptr);
    HWND child = ::CreateWindowA("STATIC", "child", WS_CHILD, 0, 0, 10, 10, top, nullptr, instance, nullptr);
    if (top == nullptr || child == nullptr) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(child)));
    std::fflush(stdout);
    char buffer[16];
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    }
    return 0;
}
