// What the window side needs of the session engine: the current session's engine handle and window, the engine
// link's records of engine windows, and the connection-manager SDK's window calls. They sit in one table so that a
// test can put a window of its own process or of a fixture process in the engine's place.
//
// The table is read on the apartment thread and by the posting thread; it is replaced only while neither uses it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

inline constexpr std::uint32_t kQcoNoEngineHandle = 0xFFFFFFFF;

struct QcoWndEngine {
    // The engine handle of the instance's current session; kQcoNoEngineHandle when none.
    std::uint32_t (*engineHandle)(QcoInstance instance);
    // The current session's engine window, or null.
    HWND (*engineWindow)(QcoInstance instance);
    // The instance whose pending launch holds the window, or null.
    QcoInstance (*findControlByWindow)(HWND window);
    // Records the window in the engine session's pending launch: 0, or nonzero without such a launch.
    std::uint32_t (*setSessionWindow)(std::uint32_t handle, HWND window);
    // Attaches (1) or detaches (0) the input of the host window's thread and the engine window's thread.
    std::uint32_t (*attachThreadInput)(QcoInstance instance, std::uint32_t attach);
    // Connects the instance when a click on the idle control asks for it.
    QcoStatus (*requestConnect)(QcoInstance instance);
    std::uint32_t (*postMessage)(std::uint32_t handle, std::uint32_t message, WPARAM wParam, LPARAM lParam,
                                 std::uint32_t flag);
    std::uint32_t (*setPlugInWindow)(std::uint32_t handle, std::uint32_t window);
    std::uint32_t (*setWindowPosition)(std::uint32_t handle, std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height, std::uint32_t flags);
    std::uint32_t (*showWindow)(std::uint32_t handle, std::uint32_t show);
};

const QcoWndEngine& QcoWnd_Engine();
// Puts another table in place (null restores the built-in one); answers the one it replaced.
const QcoWndEngine* QcoWnd_SetEngine(const QcoWndEngine* engine);
