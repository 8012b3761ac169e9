#include "qco/platform/EngineSdkLink.h"

// PENDING: the engine SDK link thread and the launch lock come with the launch; until then there is no link to
// start or stop, and each call does nothing.
void InitEngineSdkLink() {}
void TermEngineSdkLink() {}
void AcquireEngineSdk() {}
void ReleaseEngineSdk() {}
void InitLaunchLock() {}
void TermLaunchLock() {}
