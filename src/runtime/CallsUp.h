// The runtime's calls up into the launch layer, gathered here so that they stay few and visible: the file
// utilities map wide-text tokens back through the token table, and the mutex guard waits through the client
// object's mutex wrappers. Nothing else in the runtime includes a header from above it.
#pragma once

#include "qco/platform/QcoMutex.h"
#include "qco/platform/TokenTable.h"
