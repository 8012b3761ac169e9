#include "Lib/Client/ProxyDetect/ProxyDetect.h"

// PENDING: browser settings, WPAD and PAC evaluation are not built yet. Detection fails, which turns an
// auto-detected configuration direct, and a script gives no list (the type cannot be evaluated).
std::uint32_t ProxyAutoDetect(ProxyCfgData* /*data*/) { return 9; }
std::uint32_t ProxyDetectWpadUrl(ProxyCfgData* /*data*/) { return 9; }
std::uint32_t ProxyScriptEvaluate(ProxyListEntry** /*list*/, const char* /*destination*/, const char* /*url*/,
                                  const char* /*userName*/, const ProtectedBlob* /*password*/) {
    return 9;
}
