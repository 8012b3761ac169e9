// The control's news window, through the registered qdqel.ocx, when a host lets go of the control on another thread
// than the page's, as a host that hands a raw pointer to another thread does: the window is destroyed on its own
// thread, and the module stays loaded until it has gone. The program loads and unloads the control's module, so it
// runs alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <thread>

#include "activex/ControlCalls.h"
#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

constexpr DWORD kBoundMs = 20000;  // only bounds a broken run

// Every heap of the process passes its own check.
bool HeapsAreWhole() {
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i)
        if (!::HeapValidate(heaps[i], 0, nullptr)) return false;
    return true;
}

// The message-only windows of the control's news class that this thread made.
HWND NewsWindowOfThisThread() {
    for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"QdqelLaunchFileNews", nullptr); window != nullptr;
         window = ::FindWindowExW(HWND_MESSAGE, window, L"QdqelLaunchFileNews", nullptr))
        if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) return window;
    return nullptr;
}

TEST(NewsWindow, ALastReleaseOnAnotherThreadLeavesTheModuleUntilTheWindowHasGone) {
    ASSERT_EQ(S_OK, ::CoInitialize(nullptr));
    ASSERT_TRUE(RegisterControl());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        IQELClient* control = NewControl();
        ASSERT_NE(nullptr, control);
        const HWND news = NewsWindowOfThisThread();
        ASSERT_NE(nullptr, news);
        // A message waits for the window on the page's thread while the host lets go elsewhere.
        ASSERT_TRUE(::PostMessageW(news, WM_NULL, 0, 0));
        std::thread releaser([control] { control->Release(); });
        releaser.join();

        ::CoFreeUnusedLibrariesEx(0, 0);
        EXPECT_NE(nullptr, ::GetModuleHandleW(L"qdqel.ocx")) << "unloaded under its own window";
        EXPECT_TRUE(PumpUntil([news] { return !::IsWindow(news); }, kBoundMs));
        ::CoFreeUnusedLibrariesEx(0, 0);
        EXPECT_EQ(nullptr, ::GetModuleHandleW(L"qdqel.ocx")) << "still loaded once its window has gone";
    }
    EXPECT_TRUE(HeapsAreWhole());
    ::CoUninitialize();
}

}  // namespace
