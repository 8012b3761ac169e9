// The link to the engine SDK: a thread that initialises the SDK and carries its event subscriptions, started for
// the first control and stopped after the last, and the launch lock that serialises launches. The process-attach
// and process-detach calls make and remove the link's globals; the rest is reference-counted.
#pragma once

// At process attach: the link's critical section and events. At detach: their removal.
void InitEngineSdkLink();
void TermEngineSdkLink();

// Reference-counted start and stop of the SDK link thread; the first start waits for the thread to report.
void AcquireEngineSdk();
void ReleaseEngineSdk();

// The launch lock, made at process attach and removed at detach.
void InitLaunchLock();
void TermLaunchLock();
