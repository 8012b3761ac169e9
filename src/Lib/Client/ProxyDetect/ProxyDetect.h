// Proxy detection: the browser's and the system's proxy settings, WPAD and PAC scripts. Called on the configuring
// thread from the proxy layer's configuration step.
#pragma once

#include <cstdint>

struct ProxyCfgData;
struct ProxyListEntry;
struct ProtectedBlob;

// Fills the record from the default browser's or the system's settings; 0 on success.
std::uint32_t ProxyAutoDetect(ProxyCfgData* data);
// Stores the discovered script location in the record; 0 on success.
std::uint32_t ProxyDetectWpadUrl(ProxyCfgData* data);
// Runs the script at `url` for the destination and turns its answer into a proxy list; 0 on success.
std::uint32_t ProxyScriptEvaluate(ProxyListEntry** list, const char* destination, const char* url, const char* userName,
                                  const ProtectedBlob* password);
