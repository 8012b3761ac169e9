// The system wrappers' calls up into the installed client's helper, gathered here so that they stay few and visible:
// the file utilities' age test converts file times with `PQXHelper::FileTimeToUnixSeconds`, and the registry
// utilities open the client's keys in the view that `PQXHelper::AdjustRegistryViewForPackage` chooses for the
// installed package. Nothing else in this folder includes a header from above it.
#pragma once

#include "env/client/PQXHelper.h"
