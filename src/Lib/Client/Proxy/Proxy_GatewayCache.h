// The persistent cache of resolved gateway addresses: each chain that the name cache resolves is stored, protected
// for the current Windows user, under HKEY_CURRENT_USER "Software\Velmora\QEL Client\LastConnectedGateway", and
// loaded again when a later resolution of that name fails. Also the name cache's own address chains: every chain
// that it holds, whether from the name service or from this store, is made and released by AddrChain_Copy and
// AddrChain_Free, so one release fits them all.
//
// Any thread; the registry and the data protection API serialise their own work. No lock of its own.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>

inline constexpr const char* kGatewayCacheKey = "Software\\Velmora\\QEL Client\\LastConnectedGateway";

struct AddrBlob {
    std::uint32_t size;
    std::uint8_t* bytes;  // free with free
};

// The fixed head of one stored address record; the socket address follows it.
struct StoredAddrHead {
    std::int32_t flags;
    std::int32_t family;
    std::int32_t socketType;
    std::int32_t protocol;
    std::uint64_t addressLength;
    std::uint64_t reservedName;
    std::uint64_t reservedAddress;
    std::uint64_t reservedNext;
};
static_assert(sizeof(StoredAddrHead) == 48);

// Nonzero when "DisableDNSCache" is 1, or else when the gateway DNS caching feature is off.
int Proxy_IsDnsCacheDisabled();
// Stores the chain under the name; does nothing on any failure.
void CacheResolvedDnsEntryToRegistry(const char* hostName, const addrinfo* chain);
// The chain stored for the name (release with AddrChain_Free), or null.
addrinfo* LoadDnsInfoFromRegistry(const char* hostName);
// Fills the blob with the chain's records; size 0 and no bytes on failure. A null chain or blob changes nothing.
void SerializeAddrInfo(const addrinfo* chain, AddrBlob* blob);
// The records up to the first bad one, as a chain (release with AddrChain_Free), or null.
addrinfo* DeserializeAddrInfo(const AddrBlob* blob);
// Protect and unprotect a blob with the cache's entropy, for the current user; the result's bytes are freed with
// free. False on failure.
bool ProtectAddrBlob(const AddrBlob& clear, AddrBlob* protectedBlob);
bool UnprotectAddrBlob(const AddrBlob& protectedBlob, AddrBlob* clear);

// The name cache's chains.
addrinfo* AddrChain_Copy(const addrinfo* chain);
void AddrChain_Free(addrinfo* chain);
