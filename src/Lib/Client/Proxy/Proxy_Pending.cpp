#include "Lib/Client/Proxy/Proxy_Core.h"

// PENDING: the SOCKS5 drivers (plain, over TLS, UDP) and the HTTP CONNECT tunnel are not built yet; their proxy
// kinds have no driver, so the walk reports 1200001 for them and moves on to the next proxy.
ProxySocketImpl* ProxyTunnelSocketImpl(std::uint32_t) { return nullptr; }
ProxySocketImpl* ProxySocks5SocketImpl(std::uint32_t) { return nullptr; }
ProxySocketImpl* ProxySSLSocks5SocketImpl(std::uint32_t) { return nullptr; }
