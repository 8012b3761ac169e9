// The keyboard hooks that hand a connected session the keys pressed in the control's windows: a thread hook on the
// host window's thread for each connected instance, and one low-level hook for the whole process, shared through a
// user count, for the Apps key and Alt with VK_OEM_3. Both run on the host's apartment thread, which installed them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"

std::uint32_t QcoKbd_InstallHooks(QcoInstance instance, HHOOK* threadHook);
std::uint32_t QcoKbd_RemoveHooks(QcoInstance instance, HHOOK threadHook);
LRESULT CALLBACK QcoKbd_ThreadHookProc(int code, WPARAM virtualKey, LPARAM lParam);
LRESULT CALLBACK QcoKbd_LowLevelHookProc(int code, WPARAM message, LPARAM record);
// The number of instances that count themselves users of the low-level hook, and whether it is installed.
std::uint32_t QcoKbd_GetLowLevelUsers();
BOOL QcoKbd_HasLowLevelHook();
