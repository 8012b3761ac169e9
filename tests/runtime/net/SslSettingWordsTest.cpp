#include "runtime/net/SslSettingWords.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct WordCase {
    const char* text;
    std::uint32_t expected;
};

TEST(TlsVersionList, CombinesTokensAndFallsBackToBothVersions) {
    const WordCase cases[] = {
        {"TLS12", 4}, {"tls13__TLS12", 12}, {"TLS11", 0},           {"   ", 12},
        {"", 12},     {"Detect", 12},       {"TLS13", 8},           {"_TLS12_", 4},
        {"TLS1", 0},  {"TLS12_SSL3", 4},    {"TLS12__x_TLS13", 12},
    };
    for (const WordCase& c : cases) EXPECT_EQ(Ssl_ParseTlsVersionList(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(Ssl_ParseTlsVersionList(nullptr), 12u);
}

TEST(TlsVersionToken, ReadsTheDigitAfterTls1) {
    EXPECT_EQ(Ssl_ParseTlsVersionToken("tls12"), 4u);
    EXPECT_EQ(Ssl_ParseTlsVersionToken("TLS13anything"), 8u);
    EXPECT_EQ(Ssl_ParseTlsVersionToken("TLS10"), 0u);
    EXPECT_EQ(Ssl_ParseTlsVersionToken(nullptr), 0u);
}

TEST(RevocationPolicy, NamesIgnoreCaseAndUnknownMeansNoNetworkAccess) {
    const WordCase cases[] = {
        {"NoCheck", 0},
        {"CheckWithNoNetworkAccess", 1},
        {"fullaccesscheck", 2},
        {"FullAccessCheckAndCRLRequired", 3},
        {"FULLACCESSCHECKANDCRLREQUIREDALL", 4},
        {"REVOCATION_POLICY_NO_NETWORK_ACCESS", 1},  // the settings record's default text
        {"FullAccess", 1},
    };
    for (const WordCase& c : cases) EXPECT_EQ(Ssl_ParseRevocationPolicy(c.text), c.expected) << c.text;
}

TEST(ComplianceAndStandardModes, MapBothWays) {
    EXPECT_EQ(Ssl_ParseComplianceMode("com"), 0u);
    EXPECT_EQ(Ssl_ParseComplianceMode("GOV"), 1u);
    EXPECT_EQ(Ssl_ParseComplianceMode("ALL"), 2u);
    EXPECT_STREQ(Ssl_ComplianceModeName(0), "COM");
    EXPECT_STREQ(Ssl_ComplianceModeName(1), "GOV");
    EXPECT_STREQ(Ssl_ComplianceModeName(2), "ALL");
    EXPECT_STREQ(Ssl_ComplianceModeName(7), "ALL");
    EXPECT_EQ(Ssl_ParseStandardMode("sp800-52"), 3u);
    EXPECT_EQ(Ssl_ParseStandardMode("FIPS"), 1u);
    EXPECT_EQ(Ssl_ParseStandardMode("none"), 0u);
}

}  // namespace
