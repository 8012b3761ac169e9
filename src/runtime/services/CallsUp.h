// The runtime services' calls up, gathered here so that they stay few and visible: the client-object log front
// hands its lines to the launch layer's hook and writes multistrings into the engine folder through the connection
// file; the module loader reads the client library's context; the library's start registers the socket facade;
// the desktop-lock test asks the installed client. Nothing else in these services includes a header from above.
#pragma once

#include "env/client/InstalledClient.h"
#include "facade/Asock.h"
#include "qco/ClientContext.h"
#include "qco/ConnectionFile.h"
#include "qco/LaunchEnvironment.h"
#include "qco/platform/EngineIpc.h"
