#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"

#include <cstdlib>
#include <cstring>

#include "Lib/Client/Proxy/CallsUp.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_GatewayCache.h"
#include "runtime/Owners.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/SocketWrappers.h"

namespace {

struct FakeNode {
    char* hostName;
    std::uint32_t index;
    addrinfo record;
    FakeNode* next;
    // Connects under way that hold this address: while any does, the node outlives Proxy_FreeAddressMaps, its index
    // goes to no other name, and it maps back to its own name.
    std::uint32_t holds;
    // Dropped by Proxy_FreeAddressMaps while held: no longer found by its name, freed at the last release.
    bool retired;
};

struct CacheNode {
    char* hostName;
    addrinfo* chain;
    CacheNode* next;
};

struct ZntDirect {
    std::uint32_t enabled;
    char address[kZntDirectAddressSize];
    std::uint32_t port;
    std::uint8_t family;
};

FakeNode* g_fakeHead = nullptr;
CacheNode* g_cacheHead = nullptr;
ZntDirect g_znt{};
// The chains handed out for the ZNT Direct address. They are not looked up again, but callers read them as they
// read the name cache's, without freeing; so they are kept until Proxy_FreeAddressMaps.
CacheNode* g_zntChains = nullptr;

// Guards both lists and the ZNT Direct address; never held across a name-service call.
CriticalSection& MapsLock() {
    static CriticalSection lock;
    return lock;
}

// The node of an index, a retired one too: each index belongs to one node at a time.
FakeNode* FindFakeByIndexLocked(std::uint32_t index) {
    for (FakeNode* node = g_fakeHead; node != nullptr; node = node->next) {
        if (node->index == index) return node;
    }
    return nullptr;
}

FakeNode* FindFakeByNameLocked(const char* name) {
    for (FakeNode* node = g_fakeHead; node != nullptr; node = node->next) {
        if (!node->retired && std::strcmp(node->hostName, name) == 0) return node;
    }
    return nullptr;
}

// The index for a new name: the last live node's index + 1, past the indexes that held nodes of before the last
// drop of the maps still carry; 0 when none is left.
std::uint32_t NextFakeIndexLocked() {
    std::uint32_t candidate = 1;
    for (const FakeNode* node = g_fakeHead; node != nullptr; node = node->next) {
        if (!node->retired) candidate = node->index + 1;
    }
    while (candidate <= kProxyFakeAddressMax && FindFakeByIndexLocked(candidate) != nullptr) ++candidate;
    return candidate <= kProxyFakeAddressMax ? candidate : 0;
}

void FreeFakeNode(FakeNode* node) {
    std::free(node->hostName);
    std::free(node->record.ai_canonname);
    std::free(node->record.ai_addr);
    std::free(node);
}

// Takes the node out of the list; under the lock.
void UnlinkFakeLocked(const FakeNode* node) {
    for (FakeNode** link = &g_fakeHead; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            return;
        }
    }
}

addrinfo* FindCachedLocked(const char* name) {
    for (const CacheNode* node = g_cacheHead; node != nullptr; node = node->next) {
        if (std::strcmp(node->hostName, name) == 0) return node->chain;
    }
    return nullptr;
}

// A fake address carries its index at offset 4, whichever family its record took from the resolution that made it.
std::uint32_t FakeIndexOf(const sockaddr* address) {
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(address) + 4, sizeof(value));
    value = ntohl(value);
    return value >= 1 && value <= kProxyFakeAddressMax ? value : 0;
}

bool SameAddress(const addrinfo* info, const sockaddr* address) {
    if (info->ai_addr == nullptr || info->ai_family != address->sa_family) return false;
    if (address->sa_family == AF_INET) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4) == 0;
    }
    if (address->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(info->ai_addr)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16) == 0;
    }
    return false;
}

// One real resolution that decides the family of a fake address: the TLS relay when TLS is in use, else the
// configured proxy, else the name itself.
addrinfo* ResolveForFamily(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (SslASock_IsTlsInUse() != 0) {
        char relay[kSslRelayHostText] = {};
        if (SslASock_CopyRelayAddress(relay, sizeof(relay), nullptr) != 0 &&
            Sock_GetAddrInfo(relay, nullptr, &hints, &result) == 0) {
            return result;
        }
        ProxyCfgData copy{};
        _Proxy_CopyGlobalCfgData(&copy);
        ProxyCfg* cfg = _Proxy_GetCfgFromData(&copy);
        result = nullptr;
        if (cfg != nullptr && cfg->host != nullptr && *cfg->host != '\0' &&
            Sock_GetAddrInfo(cfg->host, nullptr, &hints, &result) != 0) {
            result = nullptr;
        }
        _Proxy_CfgFree(cfg);
        ProxyCfgData_Free(&copy);
        return result;
    }
    if (Sock_GetAddrInfo(name, nullptr, &hints, &result) != 0) return nullptr;
    return result;
}

FakeNode* MakeFakeNode(const char* name, std::uint32_t index, const addrinfo* family) {
    auto* node = static_cast<FakeNode*>(std::calloc(1, sizeof(FakeNode)));
    if (node == nullptr) return nullptr;
    node->hostName = _strdup(name);
    node->index = index;
    addrinfo& record = node->record;
    record.ai_family = family != nullptr ? family->ai_family : AF_INET;
    record.ai_socktype = family != nullptr ? family->ai_socktype : SOCK_STREAM;
    record.ai_protocol = family != nullptr ? family->ai_protocol : IPPROTO_TCP;
    record.ai_addrlen = family != nullptr ? family->ai_addrlen : sizeof(sockaddr_in);
    if (record.ai_addrlen < sizeof(sockaddr_in)) record.ai_addrlen = sizeof(sockaddr_in);
    record.ai_canonname = _strdup(name);
    record.ai_addr = static_cast<sockaddr*>(std::calloc(1, record.ai_addrlen));
    if (node->hostName == nullptr || record.ai_canonname == nullptr || record.ai_addr == nullptr) {
        std::free(node->hostName);
        std::free(record.ai_canonname);
        std::free(record.ai_addr);
        std::free(node);
        return nullptr;
    }
    const auto familyWord = static_cast<std::uint16_t>(record.ai_family);
    std::memcpy(record.ai_addr, &familyWord, sizeof(familyWord));
    const std::uint32_t network = htonl(index);
    std::memcpy(reinterpret_cast<std::uint8_t*>(record.ai_addr) + 4, &network, sizeof(network));
    return node;
}

int ResolveZntDirect(addrinfo** result) {
    char address[kZntDirectAddressSize];
    std::uint8_t family = 0;
    {
        const CriticalSectionLock hold(MapsLock());
        std::memcpy(address, g_znt.address, sizeof(address));
        family = g_znt.family;
    }
    if (family != AF_INET && family != AF_INET6) return -1;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* resolved = nullptr;
    const int code = Sock_GetAddrInfo(address, nullptr, &hints, &resolved);
    if (code != 0) return code;
    addrinfo* chain = AddrChain_Copy(resolved);
    Sock_FreeAddrInfo(resolved);
    auto* node = static_cast<CacheNode*>(std::calloc(1, sizeof(CacheNode)));
    if (chain == nullptr || node == nullptr) {
        AddrChain_Free(chain);
        std::free(node);
        return -1;
    }
    node->chain = chain;
    const CriticalSectionLock hold(MapsLock());
    node->next = g_zntChains;
    g_zntChains = node;
    *result = chain;
    return 0;
}

bool IsAddressLiteral(const char* name) {
    in6_addr parsed{};
    return Sock_InetPton(AF_INET, name, &parsed) == 1 || Sock_InetPton(AF_INET6, name, &parsed) == 1;
}

// Resolves by the name service, backed by the gateway address cache: a success is stored there, a failure answered
// from there. The chain is the name cache's own copy, whatever its source.
int ResolveIntoCache(const char* name, const char* service, const addrinfo* hints, addrinfo** chain) {
    addrinfo* resolved = nullptr;
    const int code = Sock_GetAddrInfo(name, service, hints, &resolved);
    const bool persistent = Proxy_IsDnsCacheDisabled() == 0;
    if (code == 0) {
        *chain = AddrChain_Copy(resolved);
        Sock_FreeAddrInfo(resolved);
        if (*chain == nullptr) return -1;
        if (persistent && !IsAddressLiteral(name)) CacheResolvedDnsEntryToRegistry(name, *chain);
        return 0;
    }
    if (!persistent) return code;
    *chain = LoadDnsInfoFromRegistry(name);
    if (*chain == nullptr) {
        Sock_WSASetLastError(code);
        return code;
    }
    return 0;
}

}  // namespace

int _Proxy_CachingGetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) {
    bool zntEnabled = false;
    {
        const CriticalSectionLock hold(MapsLock());
        zntEnabled = g_znt.enabled != 0;
        if (!zntEnabled && name != nullptr) {
            if (addrinfo* cached = FindCachedLocked(name)) {
                *result = cached;
                return 0;
            }
        }
    }
    if (zntEnabled) return ResolveZntDirect(result);
    if (name == nullptr) return WSAHOST_NOT_FOUND;

    addrinfo* chain = nullptr;
    const int code = ResolveIntoCache(name, service, hints, &chain);
    if (code != 0) return code;

    auto* node = static_cast<CacheNode*>(std::calloc(1, sizeof(CacheNode)));
    char* nameCopy = _strdup(name);
    if (node == nullptr || nameCopy == nullptr) {
        std::free(node);
        std::free(nameCopy);
        AddrChain_Free(chain);
        return -1;
    }
    node->hostName = nameCopy;
    node->chain = chain;
    const CriticalSectionLock hold(MapsLock());
    // Another thread may have cached the name meanwhile; the first chain stays the answer.
    if (addrinfo* cached = FindCachedLocked(name)) {
        std::free(node->hostName);
        std::free(node);
        AddrChain_Free(chain);
        *result = cached;
        return 0;
    }
    CacheNode** link = &g_cacheHead;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    *result = chain;
    return 0;
}

int _Proxy_CachingGetTcpAddrInfo(const char* name, addrinfo** result) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return _Proxy_CachingGetAddrInfo(name, nullptr, &hints, result);
}

int Proxy_GetAddrInfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) {
    addrinfo defaults{};
    defaults.ai_family = AF_UNSPEC;
    defaults.ai_socktype = SOCK_STREAM;
    defaults.ai_protocol = IPPROTO_TCP;
    const int code = _Proxy_CachingGetAddrInfo(name, service, hints != nullptr ? hints : &defaults, result);
    if (code == 0) return 0;
    if (_Proxy_GlobalProxyType() == ProxyType::kDirect) {
        Sock_WSASetLastError(WSAHOST_NOT_FOUND);
        return code;
    }
    addrinfo* fake = name != nullptr ? _Proxy_GetFakeAddressInfoForHostname(name) : nullptr;
    if (fake == nullptr) {
        Sock_WSASetLastError(WSAHOST_NOT_FOUND);
        return -1;
    }
    *result = fake;
    return 0;
}

addrinfo* _Proxy_GetFakeAddressInfoForHostname(const char* hostName) {
    if (hostName == nullptr) return nullptr;
    {
        const CriticalSectionLock hold(MapsLock());
        if (FakeNode* node = FindFakeByNameLocked(hostName)) return &node->record;
    }
    addrinfo* resolved = ResolveForFamily(hostName);
    const CriticalSectionLock hold(MapsLock());
    FakeNode* node = FindFakeByNameLocked(hostName);
    if (node == nullptr) {
        if (const std::uint32_t index = NextFakeIndexLocked(); index != 0) {
            node = MakeFakeNode(hostName, index, resolved);
            FakeNode** link = &g_fakeHead;
            while (*link != nullptr) link = &(*link)->next;
            if (node != nullptr) *link = node;
        }
    }
    if (resolved != nullptr) Sock_FreeAddrInfo(resolved);
    return node != nullptr ? &node->record : nullptr;
}

const char* Proxy_LookupHostnameFromFakeIP(const sockaddr* address) {
    const std::uint32_t index = FakeIndexOf(address);
    if (index == 0) return nullptr;
    const CriticalSectionLock hold(MapsLock());
    const FakeNode* node = FindFakeByIndexLocked(index);
    return node != nullptr ? node->hostName : nullptr;
}

const char* _Proxy_LookupHostnameFromRealIP(const sockaddr* address) {
    if (address == nullptr) return nullptr;
    const CriticalSectionLock hold(MapsLock());
    for (const CacheNode* node = g_cacheHead; node != nullptr; node = node->next) {
        for (const addrinfo* info = node->chain; info != nullptr; info = info->ai_next) {
            if (SameAddress(info, address)) return node->hostName;
        }
    }
    return nullptr;
}

char* _Proxy_IP2HostName(const sockaddr* address) {
    if (const char* fake = Proxy_LookupHostnameFromFakeIP(address)) return _strdup(fake);
    if (const char* cached = _Proxy_LookupHostnameFromRealIP(address)) return _strdup(cached);
    char text[INET6_ADDRSTRLEN] = "";
    const void* bytes = TransportInterface_GetSockaddrAddress(address);
    if (bytes == nullptr || Sock_InetNtop(address->sa_family, bytes, text, sizeof(text)) == nullptr) {
        return _strdup("");
    }
    return _strdup(text);
}

const char* _Proxy_GetHostnameForDest(const sockaddr* address) {
    if (const char* relay = Proxy_GetRelayHost()) return relay;
    if (const char* fake = Proxy_LookupHostnameFromFakeIP(address)) return fake;
    return _Proxy_LookupHostnameFromRealIP(address);
}

void Proxy_SetZntDirectAddress(std::uint32_t enabled, const char* addressText, std::uint32_t port,
                               std::uint8_t family) {
    const CriticalSectionLock hold(MapsLock());
    if (addressText != nullptr) {
        const std::size_t length = std::strlen(addressText);
        if (length >= kZntDirectAddressSize) {
            // No literal is that long; an override that does not fit stays off.
            g_znt.enabled = 0;
            return;
        }
        std::memcpy(g_znt.address, addressText, length + 1);
        g_znt.port = port;
        g_znt.family = family;
    }
    g_znt.enabled = enabled;
}

void Proxy_FreeAddressMaps() {
    FakeNode* fakes = nullptr;
    CacheNode* cached = nullptr;
    {
        const CriticalSectionLock hold(MapsLock());
        // A fake address that a connect holds stays, retired, until that connect lets it go.
        FakeNode** link = &g_fakeHead;
        FakeNode** freeTail = &fakes;
        while (*link != nullptr) {
            FakeNode* node = *link;
            if (node->holds != 0) {
                node->retired = true;
                link = &node->next;
                continue;
            }
            *link = node->next;
            node->next = nullptr;
            *freeTail = node;
            freeTail = &node->next;
        }
        cached = g_cacheHead;
        g_cacheHead = nullptr;
        // The ZNT Direct chains go the same way; their nodes have no name.
        CacheNode** tail = &cached;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = g_zntChains;
        g_zntChains = nullptr;
    }
    while (fakes != nullptr) {
        FakeNode* next = fakes->next;
        FreeFakeNode(fakes);
        fakes = next;
    }
    while (cached != nullptr) {
        CacheNode* next = cached->next;
        std::free(cached->hostName);
        AddrChain_Free(cached->chain);
        std::free(cached);
        cached = next;
    }
}

std::uint32_t Proxy_HoldFakeAddress(const sockaddr* address, char* name, std::size_t size) {
    if (name != nullptr && size != 0) name[0] = '\0';
    const std::uint32_t index = FakeIndexOf(address);
    if (index == 0) return 0;
    const CriticalSectionLock hold(MapsLock());
    FakeNode* node = FindFakeByIndexLocked(index);
    if (node == nullptr) return 0;
    ++node->holds;
    if (name != nullptr && size != 0) {
        const std::size_t length = ::strnlen(node->hostName, size - 1);
        std::memcpy(name, node->hostName, length);
        name[length] = '\0';
    }
    return index;
}

void Proxy_ReleaseFakeAddress(std::uint32_t index) {
    if (index == 0) return;
    FakeNode* spent = nullptr;
    {
        const CriticalSectionLock hold(MapsLock());
        FakeNode* node = FindFakeByIndexLocked(index);
        if (node == nullptr || node->holds == 0) return;
        if (--node->holds == 0 && node->retired) {
            UnlinkFakeLocked(node);
            spent = node;
        }
    }
    if (spent != nullptr) FreeFakeNode(spent);
}

int Proxy_GetAddrInfoCopy(const char* name, const char* service, const addrinfo* hints, addrinfo** result,
                          std::uint32_t* heldFake) {
    if (result == nullptr) return WSAEFAULT;
    *result = nullptr;
    if (heldFake != nullptr) *heldFake = 0;
    // The shared answer may be dropped between the resolution and the copy: it is copied only while the lock shows it
    // still is this name's, else resolved again.
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        addrinfo* shared = nullptr;
        const int code = Proxy_GetAddrInfo(name, service, hints, &shared);
        if (code != 0) return code;
        const CriticalSectionLock hold(MapsLock());
        bool live = false;
        FakeNode* fake = nullptr;
        for (CacheNode* node = g_cacheHead; node != nullptr && !live; node = node->next) {
            live = node->chain == shared && std::strcmp(node->hostName, name) == 0;
        }
        for (CacheNode* node = g_zntChains; node != nullptr && !live; node = node->next) live = node->chain == shared;
        for (FakeNode* node = g_fakeHead; node != nullptr && !live; node = node->next) {
            if (&node->record == shared && std::strcmp(node->hostName, name) == 0) {
                live = true;
                fake = node;
            }
        }
        if (!live) continue;
        addrinfo* copy = AddrChain_Copy(shared);
        if (copy == nullptr) {
            Sock_WSASetLastError(WSAENOBUFS);
            return -1;
        }
        if (fake != nullptr && heldFake != nullptr) {
            ++fake->holds;
            *heldFake = fake->index;
        }
        *result = copy;
        return 0;
    }
    Sock_WSASetLastError(WSAHOST_NOT_FOUND);
    return -1;
}

void Proxy_FreeAddrInfoCopy(addrinfo* chain) { AddrChain_Free(chain); }
