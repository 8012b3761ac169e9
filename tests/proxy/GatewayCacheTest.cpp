// The gateway address cache: the stored record format, its protection, the switch, and a name that a second
// process resolves from what the first one stored.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"
#include "Lib/Client/Proxy/Proxy_GatewayCache.h"
#include "support/proxy/LoopbackPeers.h"

namespace {

constexpr const char* kStoredName = "gateway-cache-test.invalid";

addrinfo* Resolve(const char* text, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    EXPECT_EQ(getaddrinfo(text, "443", &hints, &result), 0) << text;
    return result;
}

// A chain of the cache's own allocation, as the name cache holds it.
addrinfo* OwnChain(std::initializer_list<std::pair<const char*, int>> addresses) {
    addrinfo* first = nullptr;
    addrinfo** link = &first;
    for (const auto& [text, family] : addresses) {
        addrinfo* resolved = Resolve(text, family);
        *link = AddrChain_Copy(resolved);
        freeaddrinfo(resolved);
        link = &(*link)->ai_next;
    }
    return first;
}

std::string AddressText(const addrinfo* record) {
    char text[INET6_ADDRSTRLEN] = {};
    char port[8] = {};
    getnameinfo(record->ai_addr, static_cast<int>(record->ai_addrlen), text, sizeof(text), port, sizeof(port),
                NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(text) + " " + port;
}

std::vector<std::string> Texts(const addrinfo* chain) {
    std::vector<std::string> out;
    for (; chain != nullptr; chain = chain->ai_next) out.push_back(AddressText(chain));
    return out;
}

class CacheKey : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kGatewayCacheKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegDeleteValueA(key_, "DisableDNSCache");
        RegDeleteValueA(key_, kStoredName);
        RegCloseKey(key_);
    }
    HKEY key_ = nullptr;
};

TEST(GatewayCacheFormat, RecordsAreAHeadAndTheAddressAndABadTailIsDropped) {
    addrinfo* chain = OwnChain({{"192.0.2.9", AF_INET}, {"2001:db8::7", AF_INET6}});
    AddrBlob one{};
    SerializeAddrInfo(chain->ai_next == nullptr ? chain : nullptr, &one);  // untouched for a null chain
    EXPECT_EQ(one.size, 0u);
    addrinfo* second = chain->ai_next;
    chain->ai_next = nullptr;
    SerializeAddrInfo(chain, &one);
    chain->ai_next = second;
    EXPECT_EQ(one.size, 64u);

    AddrBlob both{};
    SerializeAddrInfo(chain, &both);
    ASSERT_EQ(both.size, 140u);
    StoredAddrHead head{};
    std::memcpy(&head, both.bytes + 64, sizeof(head));
    EXPECT_EQ(head.family, AF_INET6);
    EXPECT_EQ(head.socketType, SOCK_STREAM);
    EXPECT_EQ(head.protocol, IPPROTO_TCP);
    EXPECT_EQ(head.addressLength, 28u);

    addrinfo* read = DeserializeAddrInfo(&both);
    EXPECT_EQ(Texts(read), (std::vector<std::string>{"192.0.2.9 443", "2001:db8::7 443"}));
    AddrChain_Free(read);

    // The second record cut short: the first alone. The first record's head alone: nothing.
    for (const auto& [size, count] : {std::pair<std::uint32_t, std::size_t>{139, 1}, {120, 1}, {48, 0}, {63, 0}}) {
        const AddrBlob cut{size, both.bytes};
        addrinfo* partial = DeserializeAddrInfo(&cut);
        EXPECT_EQ(Texts(partial).size(), count) << size;
        AddrChain_Free(partial);
    }
    // An address length of 0 is a bad record.
    std::vector<std::uint8_t> zero(both.bytes, both.bytes + both.size);
    std::memset(zero.data() + 16, 0, 8);
    const AddrBlob zeroLength{both.size, zero.data()};
    EXPECT_EQ(DeserializeAddrInfo(&zeroLength), nullptr);

    // An address shorter than its family's is a bad record too: a reader of the address would run past it.
    for (const auto& [family, length] : {std::pair<int, std::uint32_t>{AF_INET, 8}, {AF_INET6, 16}, {AF_INET6, 27}}) {
        StoredAddrHead shortHead{};
        shortHead.family = family;
        shortHead.socketType = SOCK_STREAM;
        shortHead.protocol = IPPROTO_TCP;
        shortHead.addressLength = length;
        std::vector<std::uint8_t> bytes(both.bytes, both.bytes + one.size);  // a good IPv4 record first
        const auto* headBytes = reinterpret_cast<const std::uint8_t*>(&shortHead);
        bytes.insert(bytes.end(), headBytes, headBytes + sizeof(shortHead));
        bytes.resize(bytes.size() + length, 0);
        const AddrBlob stored{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
        addrinfo* loaded = DeserializeAddrInfo(&stored);
        EXPECT_EQ(Texts(loaded), (std::vector<std::string>{"192.0.2.9 443"})) << family << " " << length;
        AddrChain_Free(loaded);
        const AddrBlob alone{static_cast<std::uint32_t>(bytes.size() - one.size), bytes.data() + one.size};
        EXPECT_EQ(DeserializeAddrInfo(&alone), nullptr) << family << " " << length;
    }

    std::free(one.bytes);
    std::free(both.bytes);
    AddrChain_Free(chain);
}

TEST_F(CacheKey, TheSwitchIsADwordOfOne) {
    // With the switch unset the feature flag decides; it is on without its library.
    EXPECT_EQ(Proxy_IsDnsCacheDisabled(), 0);
    const DWORD one = 1;
    const DWORD zero = 0;
    RegSetValueExA(key_, "DisableDNSCache", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    EXPECT_EQ(Proxy_IsDnsCacheDisabled(), 1);
    RegSetValueExA(key_, "DisableDNSCache", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
    EXPECT_EQ(Proxy_IsDnsCacheDisabled(), 0);
    RegSetValueExA(key_, "DisableDNSCache", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
    EXPECT_EQ(Proxy_IsDnsCacheDisabled(), 0);
}

TEST_F(CacheKey, StoredValuesAreProtectedAndATamperedOneIsNotLoaded) {
    addrinfo* chain = OwnChain({{"127.0.0.1", AF_INET}});
    CacheResolvedDnsEntryToRegistry(kStoredName, chain);
    std::vector<std::uint8_t> stored(4096);
    DWORD size = static_cast<DWORD>(stored.size());
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key_, kStoredName, nullptr, &type, stored.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    stored.resize(size);
    AddrBlob clear{};
    SerializeAddrInfo(chain, &clear);
    // The clear record is nowhere in the stored value.
    EXPECT_EQ(std::search(stored.begin(), stored.end(), clear.bytes, clear.bytes + clear.size), stored.end());
    std::free(clear.bytes);

    addrinfo* loaded = LoadDnsInfoFromRegistry(kStoredName);
    EXPECT_EQ(Texts(loaded), Texts(chain));
    AddrChain_Free(loaded);

    stored[stored.size() / 2] ^= 0x5A;
    RegSetValueExA(key_, kStoredName, 0, REG_BINARY, stored.data(), static_cast<DWORD>(stored.size()));
    EXPECT_EQ(LoadDnsInfoFromRegistry(kStoredName), nullptr);
    EXPECT_EQ(LoadDnsInfoFromRegistry("never-stored.invalid"), nullptr);
    EXPECT_EQ(LoadDnsInfoFromRegistry(nullptr), nullptr);
    AddrChain_Free(chain);
}

TEST_F(CacheKey, StoredInOneProcessResolvesInTheNext) {
    addrinfo* unresolved = nullptr;
    EXPECT_NE(_Proxy_CachingGetTcpAddrInfo(kStoredName, &unresolved), 0);  // nothing stored yet

    // What a process stores after resolving the gateway; the name service never knew this name.
    addrinfo* chain = OwnChain({{"127.0.0.1", AF_INET}});
    CacheResolvedDnsEntryToRegistry(kStoredName, chain);
    AddrChain_Free(chain);

    proxytest::EchoServer server;
    // The reader program sits beside this one: it resolves the name in a process of its own and connects.
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string folder(self);
    folder.resize(folder.rfind('\\') + 1);
    std::string command =
        "\"" + folder + "gateway_cache_reader.exe\" " + kStoredName + " " + std::to_string(server.Port());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exitCode, 0u);

    // A resolution through the name cache stores what it found; a literal is never stored.
    addrinfo* local = nullptr;
    ASSERT_EQ(_Proxy_CachingGetTcpAddrInfo("localhost", &local), 0);
    addrinfo* stored = LoadDnsInfoFromRegistry("localhost");
    EXPECT_EQ(Texts(stored), Texts(local));
    AddrChain_Free(stored);
    ASSERT_EQ(_Proxy_CachingGetTcpAddrInfo("127.0.0.1", &local), 0);
    EXPECT_EQ(LoadDnsInfoFromRegistry("127.0.0.1"), nullptr);
    Proxy_FreeAddressMaps();
    RegDeleteValueA(key_, "localhost");
}

}  // namespace
