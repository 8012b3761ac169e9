#include "Lib/Client/Proxy/Proxy_GatewayCache.h"

#include <windows.h>
#include <dpapi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "env/flags/FeatureFlag.h"
#include "runtime/ByteReader.h"
#include "runtime/Ids.h"
#include "runtime/Owners.h"

namespace {

constexpr DWORD kDisabled = 1;

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
using HeapBytes = std::unique_ptr<std::uint8_t, FreeDeleter>;

DATA_BLOB Entropy() {
    DATA_BLOB entropy{};
    entropy.cbData = sizeof(kGatewayCacheEntropy);
    entropy.pbData = const_cast<BYTE*>(kGatewayCacheEntropy);
    return entropy;
}

// Takes over a LocalAlloc result as a heap block of our own.
bool TakeLocal(const DATA_BLOB& local, AddrBlob* out) {
    const UniqueLocal owner(local.pbData);
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(local.cbData != 0 ? local.cbData : 1));
    if (bytes == nullptr) return false;
    std::memcpy(bytes, local.pbData, local.cbData);
    if (local.cbData != 0) SecureZeroMemory(local.pbData, local.cbData);
    *out = {local.cbData, bytes};
    return true;
}

addrinfo* NewRecord(int flags, int family, int socketType, int protocol, const void* address, std::size_t length) {
    auto* record = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo)));
    if (record == nullptr) return nullptr;
    record->ai_addr = static_cast<sockaddr*>(std::calloc(1, length));
    if (record->ai_addr == nullptr) {
        std::free(record);
        return nullptr;
    }
    std::memcpy(record->ai_addr, address, length);
    record->ai_flags = flags;
    record->ai_family = family;
    record->ai_socktype = socketType;
    record->ai_protocol = protocol;
    record->ai_addrlen = length;
    return record;
}

}  // namespace

int Proxy_IsDnsCacheDisabled() {
    UniqueKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kGatewayCacheKey, 0, KEY_READ, key.Put()) == ERROR_SUCCESS) {
        DWORD value = 0;
        DWORD type = 0;
        DWORD size = sizeof(value);
        if (RegQueryValueExA(key.Get(), "DisableDNSCache", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size != 0 && value == kDisabled) {
            return 1;
        }
    }
    FeatureFlag_Load();
    return FeatureFlag_IsGatewayDNSCachingEnabled() == 0 ? 1 : 0;
}

bool ProtectAddrBlob(const AddrBlob& clear, AddrBlob* protectedBlob) {
    DATA_BLOB in{clear.size, clear.bytes};
    DATA_BLOB entropy = Entropy();
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    return TakeLocal(out, protectedBlob);
}

bool UnprotectAddrBlob(const AddrBlob& protectedBlob, AddrBlob* clear) {
    DATA_BLOB in{protectedBlob.size, protectedBlob.bytes};
    DATA_BLOB entropy = Entropy();
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    return TakeLocal(out, clear);
}

void SerializeAddrInfo(const addrinfo* chain, AddrBlob* blob) {
    if (chain == nullptr || blob == nullptr) return;
    std::size_t size = 0;
    for (const addrinfo* record = chain; record != nullptr; record = record->ai_next) {
        size += sizeof(StoredAddrHead) + record->ai_addrlen;
    }
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (bytes == nullptr || size > UINT32_MAX) {
        std::free(bytes);
        *blob = {0, nullptr};
        return;
    }
    std::uint8_t* out = bytes;
    for (const addrinfo* record = chain; record != nullptr; record = record->ai_next) {
        StoredAddrHead head{};
        head.flags = record->ai_flags;
        head.family = record->ai_family;
        head.socketType = record->ai_socktype;
        head.protocol = record->ai_protocol;
        head.addressLength = record->ai_addrlen;
        std::memcpy(out, &head, sizeof(head));
        out += sizeof(head);
        if (record->ai_addrlen != 0) std::memcpy(out, record->ai_addr, record->ai_addrlen);
        out += record->ai_addrlen;
    }
    *blob = {static_cast<std::uint32_t>(size), bytes};
}

namespace {

std::uint64_t MinimumAddressLength(int family) {
    if (family == AF_INET) return sizeof(sockaddr_in);
    if (family == AF_INET6) return sizeof(sockaddr_in6);
    return sizeof(sockaddr::sa_family);
}

}  // namespace

addrinfo* DeserializeAddrInfo(const AddrBlob* blob) {
    if (blob == nullptr || blob->size == 0 || blob->bytes == nullptr) return nullptr;
    ByteReader reader(blob->bytes, blob->size);
    addrinfo* first = nullptr;
    addrinfo** link = &first;
    while (reader.Remaining() > 0) {
        StoredAddrHead head{};
        if (!reader.Read(head) || head.addressLength == 0 || head.addressLength > reader.Remaining()) break;
        // An address shorter than its family's would be read past by every lookup that compares addresses.
        if (head.addressLength < MinimumAddressLength(head.family)) break;
        const auto address = reader.Take(static_cast<std::size_t>(head.addressLength));
        addrinfo* record =
            NewRecord(head.flags, head.family, head.socketType, head.protocol, address->data(), address->size());
        if (record == nullptr) break;
        *link = record;
        link = &record->ai_next;
    }
    return first;
}

void CacheResolvedDnsEntryToRegistry(const char* hostName, const addrinfo* chain) {
    if (hostName == nullptr || chain == nullptr) return;
    UniqueKey key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kGatewayCacheKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.Put(), nullptr) !=
        ERROR_SUCCESS) {
        return;
    }
    AddrBlob clear{};
    SerializeAddrInfo(chain, &clear);
    const HeapBytes clearOwner(clear.bytes);
    if (clear.size == 0) return;
    AddrBlob stored{};
    if (!ProtectAddrBlob(clear, &stored)) return;
    const HeapBytes storedOwner(stored.bytes);
    RegSetValueExA(key.Get(), hostName, 0, REG_BINARY, stored.bytes, stored.size);
}

addrinfo* LoadDnsInfoFromRegistry(const char* hostName) {
    if (hostName == nullptr) return nullptr;
    AddrBlob stored{};
    HeapBytes storedOwner;
    {
        UniqueKey key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kGatewayCacheKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return nullptr;
        DWORD size = 0;
        DWORD type = 0;
        if (RegQueryValueExA(key.Get(), hostName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) {
            return nullptr;
        }
        storedOwner.reset(static_cast<std::uint8_t*>(std::malloc(size)));
        if (!storedOwner) return nullptr;
        if (RegQueryValueExA(key.Get(), hostName, nullptr, &type, storedOwner.get(), &size) != ERROR_SUCCESS) {
            return nullptr;
        }
        stored = {size, storedOwner.get()};
    }
    AddrBlob clear{};
    if (!UnprotectAddrBlob(stored, &clear)) return nullptr;
    const HeapBytes clearOwner(clear.bytes);
    return DeserializeAddrInfo(&clear);
}

addrinfo* AddrChain_Copy(const addrinfo* chain) {
    addrinfo* first = nullptr;
    addrinfo** link = &first;
    for (const addrinfo* at = chain; at != nullptr;) {
        // A chain from the name service may hold its records at any alignment (Wine packs one after an IPv6
        // address on a 4-byte boundary), so each is read as bytes.
        addrinfo source;
        std::memcpy(&source, at, sizeof source);
        at = source.ai_next;
        addrinfo* record = NewRecord(source.ai_flags, source.ai_family, source.ai_socktype, source.ai_protocol,
                                     source.ai_addr, source.ai_addrlen);
        if (record != nullptr && source.ai_canonname != nullptr) {
            record->ai_canonname = _strdup(source.ai_canonname);
            if (record->ai_canonname == nullptr) {
                AddrChain_Free(record);
                record = nullptr;
            }
        }
        if (record == nullptr) {
            AddrChain_Free(first);
            return nullptr;
        }
        *link = record;
        link = &record->ai_next;
    }
    return first;
}

void AddrChain_Free(addrinfo* chain) {
    while (chain != nullptr) {
        addrinfo* next = chain->ai_next;
        std::free(chain->ai_canonname);
        std::free(chain->ai_addr);
        std::free(chain);
        chain = next;
    }
}
