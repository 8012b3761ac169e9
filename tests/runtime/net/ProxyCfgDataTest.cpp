#include "runtime/net/ProxyCfgData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/SecMem.h"
#include "runtime/net/NetSettingsRecords.h"

namespace {

// A protected password of the store, the way the settings readers make one.
ProtectedBlob* ProtectedPassword(const char* text) {
    auto* clear = static_cast<char*>(SecMem_Alloc(kSecretPasswordSize, kSecMemModeProtectMemory));
    if (clear == nullptr) return nullptr;
    std::strncpy(clear, text, kSecretPasswordSize - 1);
    return SecMem_Lock(clear);
}

std::string ClearText(ProtectedBlob* blob) {
    const auto* clear = static_cast<const char*>(SecMem_Unlock(blob));
    if (clear == nullptr) return "<locked>";
    std::string text(clear);
    SecMem_Lock(blob);
    return text;
}

class ProxyRecord : public ::testing::Test {
protected:
    void TearDown() override {
        ProxyCfgData_Free(&record_);
        ProxyCfgData_Free(&copy_);
    }

    ProxyCfgData record_{};
    ProxyCfgData copy_{};
};

TEST_F(ProxyRecord, ResetKeepsOnlyTheTypeAndEveryAuthenticationScheme) {
    record_.port = 8080;
    record_.timeoutMs = 99;
    ProxyCfgData_SetAutoConfigUrl(&record_, "http://wpad/wpad.dat");
    ProxyCfgData_Reset(&record_, ProxyType::kDirect);
    EXPECT_EQ(record_.type, ProxyType::kDirect);
    EXPECT_EQ(record_.port, 0u);
    EXPECT_EQ(record_.timeoutMs, 0u);
    EXPECT_EQ(record_.autoConfigUrl, nullptr);
    EXPECT_EQ(record_.authSchemes, 7u);
    EXPECT_EQ(record_.alternativeType1, 0u);
}

TEST_F(ProxyRecord, CopyOwnsItsTextsAndItsPassword) {
    ProxyEntry_Set(&record_, ProxyType::kSecure, "proxy.example", 3128, "*.local");
    record_.password = ProtectedPassword("s3cret");
    ASSERT_NE(record_.password, nullptr);
    record_.timeoutMs = 4000;
    record_.fallbackToDirect = 1;

    ProxyCfgData_Copy(&copy_, &record_);
    ASSERT_NE(copy_.host, nullptr);
    EXPECT_NE(copy_.host, record_.host);
    EXPECT_STREQ(copy_.host, "proxy.example");
    EXPECT_STREQ(copy_.bypass, "*.local");
    EXPECT_EQ(copy_.scriptUrl, nullptr);  // null stays null
    EXPECT_EQ(copy_.port, 3128u);
    EXPECT_EQ(copy_.timeoutMs, 4000u);
    EXPECT_EQ(copy_.fallbackToDirect, 1);
    ASSERT_NE(copy_.password, nullptr);
    EXPECT_NE(copy_.password, record_.password);

    ProxyCfgData_Free(&record_);  // the copy lives on alone
    EXPECT_EQ(record_.host, nullptr);
    EXPECT_EQ(record_.password, nullptr);
    EXPECT_EQ(ClearText(copy_.password), "s3cret");
}

TEST_F(ProxyRecord, SocksSettingsNeedAHostAndAVersion) {
    SocksSettings socks{};
    socks.protocolVersion = 5;
    socks.port = 1080;
    socks.timeoutMs = 5000;
    ProxyCfgData_Reset(&record_, ProxyType::kDirect);
    ProxyCfgData_FromSocksSettings(&record_, &socks);  // no host
    EXPECT_EQ(record_.type, ProxyType::kDirect);
    EXPECT_EQ(record_.host, nullptr);

    std::strcpy(socks.proxyHost, "socks.example");
    socks.protocolVersion = kSocksVersionNotSet;
    ProxyCfgData_FromSocksSettings(&record_, &socks);  // no version
    EXPECT_EQ(record_.type, ProxyType::kDirect);

    struct Case {
        std::uint32_t version;
        std::uint32_t type;
    };
    for (const Case c :
         {Case{4, ProxyType::kSocksV4}, Case{5, ProxyType::kSocksV5}, Case{6, ProxyType::kSocksUnknown}}) {
        socks.protocolVersion = c.version;
        ProxyCfgData_FromSocksSettings(&record_, &socks);
        EXPECT_EQ(record_.type, c.type) << c.version;
    }
    std::strcpy(socks.userName, "alice");
    socks.password = ProtectedPassword("pw");
    ProxyCfgData_FromSocksSettings(&record_, &socks);
    EXPECT_STREQ(record_.host, "socks.example");
    EXPECT_STREQ(record_.bypass, "");
    EXPECT_STREQ(record_.userName, "alice");
    EXPECT_EQ(record_.port, 1080u);
    EXPECT_EQ(record_.timeoutMs, 5000u);
    ASSERT_NE(record_.password, nullptr);
    EXPECT_NE(record_.password, socks.password);
    EXPECT_EQ(ClearText(record_.password), "pw");

    // Taking the record's own blob again keeps it.
    ProtectedBlob* held = record_.password;
    socks.password = held;
    ProxyCfgData_FromSocksSettings(&record_, &socks);
    EXPECT_EQ(record_.password, held);
}

TEST_F(ProxyRecord, AutoConfigUrlIsCutAndNullBecomesEmpty) {
    const std::string longUrl = "http://wpad/" + std::string(9000, 'x');
    ProxyCfgData_SetAutoConfigUrl(&record_, longUrl.c_str());
    ASSERT_NE(record_.autoConfigUrl, nullptr);
    EXPECT_EQ(std::strlen(record_.autoConfigUrl), kProxyAutoConfigUrlMax);
    ProxyCfgData_SetAutoConfigUrl(&record_, nullptr);
    EXPECT_STREQ(record_.autoConfigUrl, "");
}

TEST_F(ProxyRecord, CredentialsReplaceTheUserAndAdoptANewBlobOnly) {
    ProxyCfgData_SetCredentials(&record_, nullptr, nullptr);
    EXPECT_STREQ(record_.userName, "");
    EXPECT_EQ(record_.password, nullptr);
    ProtectedBlob* blob = ProtectedPassword("first");
    ProxyCfgData_SetCredentials(&record_, "bob", blob);
    EXPECT_STREQ(record_.userName, "bob");
    ASSERT_NE(record_.password, nullptr);
    EXPECT_EQ(ClearText(record_.password), "first");
    SecMem_Free(blob);
    ProxyCfgData_ClearPassword(&record_);
    EXPECT_EQ(record_.password, nullptr);
    ProxyCfgData_ClearPassword(&record_);  // nothing held: the store is left alone
}

TEST_F(ProxyRecord, EntryOperations) {
    ProxyEntry_Set(&record_, ProxyType::kSocksV5, nullptr, 1080, nullptr);
    EXPECT_STREQ(record_.host, "");
    EXPECT_STREQ(record_.bypass, "");
    ProxyEntry_SetScript(&record_, "http://pac/proxy.pac");
    EXPECT_EQ(record_.type, ProxyType::kScript);
    EXPECT_STREQ(record_.scriptUrl, "http://pac/proxy.pac");
    ProxyEntry_SetDirect(&record_);
    EXPECT_EQ(record_.type, ProxyType::kDirect);
    EXPECT_STREQ(record_.scriptUrl, "http://pac/proxy.pac");
    EXPECT_EQ(ProxyCfgData_GetFlags(&record_), 0);
}

TEST_F(ProxyRecord, EntryWithAHostBecomesTheTlsRelay) {
    SslSettings tls{};
    std::strcpy(tls.relayHost, "*");
    tls.relayPort = 443;
    ProxyEntry_Set(&record_, ProxyType::kSslSocksV5, "", 1080, nullptr);
    ProxyEntry_ToTlsRelay(&record_, &tls);
    EXPECT_EQ(tls.enabled, 0u);
    EXPECT_STREQ(tls.relayHost, "*");

    const std::string longHost(300, 'h');
    ProxyEntry_Set(&record_, ProxyType::kSslSocksV5, longHost.c_str(), 1443, nullptr);
    ProxyEntry_ToTlsRelay(&record_, &tls);
    EXPECT_EQ(tls.enabled, 1u);
    EXPECT_EQ(std::string(tls.relayHost), std::string(260, 'h'));
    EXPECT_EQ(tls.relayPort, 1443u);
}

TEST(ProxyTypeNames, DisplayAndKeyNames) {
    EXPECT_STREQ(Proxy_TypeDisplayName(0), "*** NOT SET ***");
    EXPECT_STREQ(Proxy_TypeDisplayName(5), "SOCKS Version 5 with TLS");
    EXPECT_STREQ(Proxy_TypeDisplayName(9), "WPAD");
    EXPECT_STREQ(Proxy_TypeDisplayName(10), "*** UNKNOWN ***");
    EXPECT_STREQ(Proxy_TypeKeyName(0), "");
    EXPECT_STREQ(Proxy_TypeKeyName(1), "None");
    EXPECT_STREQ(Proxy_TypeKeyName(7), "Script");
    EXPECT_STREQ(Proxy_TypeKeyName(8), "Socks");
    EXPECT_STREQ(Proxy_TypeKeyName(99), "");
}

}  // namespace
