// Whether the control is hosted by the desktop viewer: the top-level window of a window is looked up and its
// process's program name compared with the viewer's. Any thread; the process-name lookup is found on first use and
// kept, written once without a lock (two racing first calls find the same). No lock.
#pragma once

#include <windows.h>

#include <cstdint>

// The top-level window of `window` when its process runs the desktop viewer, else null.
HWND IsHostedByPanovex(HWND window);
std::uint32_t IsHostedByPanovexFlag(HWND window);
