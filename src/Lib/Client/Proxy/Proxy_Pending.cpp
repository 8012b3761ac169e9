#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_Socks5.h"
#include "Lib/Client/Proxy/httpauth.h"

// PENDING: the UDP associate driver is not built yet; datagram sockets through SOCKS5 have no driver,
// so the walk reports 1200001 for them and moves on to the next proxy.
ProxySocketImpl* Socks5UdpTableCopy() { return nullptr; }

// PENDING: the credential dialog is not built yet; no new credentials are ever given.
std::uint32_t ProxyCredentialPrompt(ProxyListEntry*, const char*) { return kProxyPromptNone; }
