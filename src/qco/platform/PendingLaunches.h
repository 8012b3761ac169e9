// The pending-launch list: which client-object instance owns each engine session that this process launched or
// attached.
//
// The list is process-wide and shared with the SDK's callback threads: every access takes its mutex with no time
// limit and releases it before returning (lock order: launch lock, then this mutex). A record that a find returns
// stays in the list and may be removed by another thread once the mutex is released; callers use its fields
// under the launch lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

inline constexpr std::uint32_t kNoEngineSession = 0xFFFFFFFF;

struct PendingLaunch {
    PendingLaunch* next;
    QcoInstance instance;
    std::uint32_t engineSessionId;  // kNoEngineSession while not known
    std::uint32_t leaseLaunchId;    // kNoEngineSession for ordinary launches
    std::uint64_t window;           // the engine session's window, 0 when none
};
static_assert(sizeof(PendingLaunch) == 32);

// Made by the IPC start and emptied and closed by its end.
QcoStatus WinIpc_InitPendingLaunches();
void WinIpc_TermPendingLaunches();

PendingLaunch* WinIpc_NewPendingRecord(QcoInstance instance, std::uint32_t engineSessionId);
QcoStatus WinIpc_AppendPendingRecord(PendingLaunch* record);  // 10 no record, 11 record without instance
QcoStatus WinIpc_AddPendingLaunch(QcoInstance instance, std::uint32_t engineSessionId);
// Adds a record for an engine session that no control owns yet, in one step with the test: 65 when a record or
// the reconnect registry already names it. Takes the launch lock, then the list's mutex.
QcoStatus WinIpc_ClaimEngineSession(QcoInstance instance, std::uint32_t engineSessionId);
QcoStatus WinIpc_AddPendingLeaseLaunch(QcoInstance instance, std::uint32_t leaseLaunchId);
QcoStatus WinIpc_RemovePendingLaunch(std::uint32_t engineSessionId);  // 1 when no record has it
// Removes every record of an instance that goes away, so that no callback can reach it through the list.
QcoStatus WinIpc_RemovePendingForInstance(QcoInstance instance);
QcoStatus WinIpc_ClearPendingLaunches();
std::uint32_t WinIpc_GetPendingCount();

PendingLaunch* WinIpc_FindPendingByEngineId(std::uint32_t engineSessionId);
PendingLaunch* WinIpc_FindPendingByLeaseId(std::uint32_t leaseLaunchId);
PendingLaunch* WinIpc_FindPendingByWindow(HWND window);
QcoInstance WinIpc_FindInstanceByEngineId(std::uint32_t engineSessionId);
QcoInstance WinIpc_FindInstanceByLeaseId(std::uint32_t leaseLaunchId);
QcoInstance WinIpc_FindControlByWindow(HWND window);
// 0; 10 for kNoEngineSession, 1 when no record has the id.
QcoStatus WinIpc_SetSessionWindow(std::uint32_t engineSessionId, HWND window);
// Stores the engine session id in the lease launch's record and returns its instance; null without a record.
QcoInstance WinIpc_SetEngineIdByLeaseId(std::uint32_t engineSessionId, std::uint32_t leaseLaunchId);
