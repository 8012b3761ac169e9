// The keyboard hooks that hand a connected session the keys pressed in the control's windows: a thread hook on the
// host window's thread for each connected instance, and a low-level hook for the Apps key and Alt with VK_OEM_3,
// shared through a user count by the instances of one thread. Each procedure runs on the thread that installed it,
// and a low-level hook answers for that thread's focus: a control's thread has its own, which stays while any of
// that thread's instances uses it. Controls on several threads may install and remove at once: the low-level hooks
// and their users are kept under one lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"

std::uint32_t QcoKbd_InstallHooks(QcoInstance instance, HHOOK* threadHook);
std::uint32_t QcoKbd_RemoveHooks(QcoInstance instance, HHOOK threadHook);
LRESULT CALLBACK QcoKbd_ThreadHookProc(int code, WPARAM virtualKey, LPARAM lParam);
LRESULT CALLBACK QcoKbd_LowLevelHookProc(int code, WPARAM message, LPARAM record);
// What the thread hook does with one key of a connected session: 0 passes it on, else the message to post with
// `data` as its lParam. Keeps the Windows-key state, so that Windows-key combinations stay on the local desktop.
UINT QcoKbd_ThreadKeyMessage(WPARAM virtualKey, LPARAM lParam, LPARAM* data);
// Whether the low-level hook hands the key to the session, and the key message lParam it builds from the record.
BOOL QcoKbd_LowLevelForwards(WPARAM message, UINT virtualKey);
LPARAM QcoKbd_LowLevelKeyData(DWORD scanCode, DWORD flags);
// The number of instances that count themselves users of a low-level hook, and whether one is installed.
std::uint32_t QcoKbd_GetLowLevelUsers();
BOOL QcoKbd_HasLowLevelHook();
