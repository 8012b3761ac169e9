// The process-wide link to the engine SDK: a thread that initialises the SDK and carries the six event
// subscriptions, started for the first control and stopped after the last, and the launch lock that serialises
// launches and disconnects against the SDK's callbacks.
//
// The process-attach and process-detach calls make and remove the link's lock and events; acquisition and release
// run on the host's apartment thread under the link lock. The ready and failed flags are written by the link thread
// only, and the events order those writes against the waits; each event has one waiter.
//
// The SDK's callbacks may run until the link thread's unsubscriptions have returned, which can be after a release
// has given up waiting. So the link and stop threads hold the module that carries this code until they end, and
// while one of them runs, the detach calls leave the link's lock and events and the launch lock in place.
#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/Status.h"

namespace QcoCode {
inline constexpr QcoStatus kEngineLinkSetupFailed = 1;   // a lock or event of the link could not be made
inline constexpr QcoStatus kEngineLinkThreadFailed = 1;  // the link thread could not be created
}  // namespace QcoCode

// The name this system gives itself towards the SDK.
inline constexpr char kEngineSdkClientName[] = "QCO Client";
// The SDK's answer that counts as an initialisation without subscriptions.
inline constexpr std::uint32_t kEngineSdkInitialisedBare = 0xFFF2;
inline constexpr DWORD kEngineSdkStartTimeoutMs = 300000;
inline constexpr DWORD kEngineSdkStopTimeoutMs = 2000;
// The first control's wait for the link, kEngineSdkStartTimeoutMs; tests shorten it.
extern DWORD g_engineSdkStartWaitMs;

// At process attach: the link lock and its four events (0; 1 when one cannot be made, and then nothing is left;
// 2 when the lock raises low memory). At detach: their removal.
QcoStatus InitEngineSdkLink();
QcoStatus TermEngineSdkLink();

// The launch lock, made at process attach and removed at detach (0; 2 on low memory). Its users enter and leave
// it directly through EngineLaunchLock().
QcoStatus InitLaunchLock();
QcoStatus TermLaunchLock();
CRITICAL_SECTION* EngineLaunchLock();
// True between InitLaunchLock and TermLaunchLock.
bool EngineLaunchLockMade();

// Counts one acquisition and, while the link is not up, starts the link thread and waits for its verdict: 0 up,
// 1 no thread, 138 the start failed or no answer came in time.
QcoStatus AcquireEngineSdk();
// Counts one release and stops the link at zero; 0.
QcoStatus ReleaseEngineSdk();
// 1 while the SDK is initialised and subscribed.
std::uint32_t EngineSdk_IsReady();

DWORD WINAPI EngineSdkThreadProc(void* unused);
DWORD WINAPI EngineSdkStopThreadProc(void* unused);
// The SDK initialisation with its subscriptions (0 or 138), and their undoing (0, or 139 when a call failed).
QcoStatus StartEngineSdk();
QcoStatus StopEngineSdk();

// The client-object library's start and end, passed through.
QcoStatus EngineSdk_GlobalInit(const char* path);
QcoStatus EngineSdk_GlobalTerm();
