// Telemetry's calls up into the connection lease, gathered here so that they stay few and visible: the lease launch
// events name the lease's age bucket (`LeaseMgr_AgeBucketText`) and carry the customer id as a SHA-256 digest made
// by the key library (`KCInitialize`, `KCSha256HexString`, `KCFreeBuffer`, `KCRelease`). Nothing else in this folder
// includes a header from above it.
#pragma once

#include "lease/LeaseMgr.h"
#include "lease/keylib/KeyLib.h"
