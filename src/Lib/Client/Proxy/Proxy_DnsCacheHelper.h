// Fake addresses for names that only the proxy resolves, and the name cache of real resolutions.
//
// A name the client cannot resolve is answered with 0.0.0.N (N 1 to 255), one per distinct name; the drivers map it
// back and ask the proxy for the name. Both lists and the ZNT Direct address are process-wide and guarded by one
// lock, which is never held across a name-service call.
//
// Another session's reconnect may drop both lists (Proxy_FreeAddressMaps) while a connect is under way. A connect
// therefore walks a chain of its own (Proxy_GetAddrInfoCopy) and holds the fake address it goes to
// (Proxy_HoldFakeAddress): a held address keeps its name, and its index is given to no other name, until released.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

inline constexpr std::uint32_t kProxyFakeAddressMax = 255;
inline constexpr std::size_t kZntDirectAddressSize = 68;

int _Proxy_CachingGetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result);
int _Proxy_CachingGetTcpAddrInfo(const char* name, addrinfo** result);
addrinfo* _Proxy_GetFakeAddressInfoForHostname(const char* hostName);
// The name behind a fake address, or null. The text lives until Proxy_FreeAddressMaps.
const char* Proxy_LookupHostnameFromFakeIP(const sockaddr* address);
const char* _Proxy_LookupHostnameFromRealIP(const sockaddr* address);
// A new copy (free with free): fake name, else cached name, else the address as text; null on failure.
char* _Proxy_IP2HostName(const sockaddr* address);
const char* _Proxy_GetHostnameForDest(const sockaddr* address);

// Resolves as Proxy_GetAddrInfo does, into a chain of the caller's own (release with Proxy_FreeAddrInfoCopy). When
// the answer is a fake address and `heldFake` is given, the address is held and its index stored there (0: none).
int Proxy_GetAddrInfoCopy(const char* name, const char* service, const addrinfo* hints, addrinfo** result,
                          std::uint32_t* heldFake = nullptr);
void Proxy_FreeAddrInfoCopy(addrinfo* chain);
// Holds a fake address and copies the name behind it (cut to `size`); its index, or 0 (and an empty name) for an
// address that is no fake one. Each hold is let go by one Proxy_ReleaseFakeAddress of that index.
std::uint32_t Proxy_HoldFakeAddress(const sockaddr* address, char* name, std::size_t size);
void Proxy_ReleaseFakeAddress(std::uint32_t index);
