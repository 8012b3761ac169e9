// Proxy detection's calls up into the proxy layer that calls it, gathered here so that they stay few and visible:
// its answers become the layer's proxy list entries (`_Proxy_EntryNew`, `_Proxy_ListFree`), and a settings file's
// proxy becomes a list through the layer's own evaluation (`_Proxy_SimpleProxyEvaluate`, with its bypass list and
// default ports). Nothing else in this folder includes a header of the proxy layer.
#pragma once

#include "Lib/Client/Proxy/Proxy_Core.h"
