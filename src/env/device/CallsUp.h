// The device identity's call up into the installed client's helper, gathered here so that it stays visible: the
// client identity file keeps a client id only when `PQXHelper::IsValidGuid` accepts it. Nothing else in this folder
// includes a header from above it.
#pragma once

#include "env/client/PQXHelper.h"
