// The module hold of a window whose procedure is this module's. Such a window holds the module, through the COM
// layer's lock count, from its WM_NCCREATE to its WM_NCDESTROY, so that the DLL is not unloaded under a window that
// its instance left behind on another thread; the window is ended on its own thread (`com::DestroyOnItsThread`).
// A property on the window marks the hold, so that a window that never took one (a subclassed host) lets go of
// nothing. Any thread; no lock.
#pragma once

#include <windows.h>

namespace qco {

// At the window's WM_NCCREATE.
void HoldModuleForWindow(HWND window);
// At the window's WM_NCDESTROY: lets go of the hold that the window took, if it took one.
void ReleaseModuleForWindow(HWND window);

}  // namespace qco
