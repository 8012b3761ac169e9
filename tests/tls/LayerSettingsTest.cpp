// The TLS layer's configuration, its error texts and the SOCKS5 exchange that runs inside a relay's tunnel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "Lib/Client/SslAsock/SslASock_Socks5.h"
#include "runtime/net/NetSettingsRecords.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One step of the exchange: the bytes handed out and the result.
struct StepOut {
    std::uint32_t result;
    Bytes sent;
};

// Feeds one reply to the exchange and collects what it wants sent. The length goes in as capacity
// and comes back as the bytes written; an empty reply stands for a call without new input, as at
// the very start.
StepOut Step(Socks5TlsExchange* exchange, const Bytes& reply) {
    std::uint8_t output[4096];
    std::uint32_t length = sizeof(output);
    std::uint32_t result =
        socks5HandshakeProcess(exchange, reply.data(), static_cast<std::uint32_t>(reply.size()), output, &length);
    return {result, Bytes(output, output + length)};
}

class Exchange : public ::testing::Test {
protected:
    void Start(const char* host, std::uint16_t port) { ASSERT_EQ(socks5HandshakeStart(&exchange_, host, port), 0U); }
    // Runs after failed tests too, so the exchange is released in each case. Ending it must also
    // set the caller's pointer to null, which the last check holds it to.
    void TearDown() override {
        if (exchange_ != nullptr) {
            EXPECT_EQ(socks5HandshakeEnd(&exchange_), 0U);
        }
        EXPECT_EQ(exchange_, nullptr);
    }
    Socks5TlsExchange* exchange_ = nullptr;
};

TEST_F(Exchange, GreetsThenConnectsByNameAndCompletesOnAnExactReply) {
    Start("relay.test", 443);
    StepOut greeting = Step(exchange_, {});
    EXPECT_EQ(greeting.result, 0U);
    // SOCKS version 5 with two methods on offer, 0 for no authentication and 0x80. The refusal
    // table below expects a failure when a server picks the latter.
    EXPECT_EQ(greeting.sent, (Bytes{5, 2, 0, 0x80}));

    StepOut request = Step(exchange_, {5, 0});
    EXPECT_EQ(request.result, 0U);
    // Version 5, command 1 to connect, a reserved 0, address type 3 for a name and the name's
    // length, 10. After the name comes the port with its high byte first: 443 is 0x01BB, as 1 *
    // 256 + 187.
    Bytes expected{5, 1, 0, 3, 10};
    for (char c : std::string("relay.test")) expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0x01);
    expected.push_back(0xBB);
    EXPECT_EQ(request.sent, expected);

    // Four header bytes, four for an IPv4 address and two for the port: these 10 bytes are the
    // whole reply, so it completes without waiting for more.
    EXPECT_EQ(Step(exchange_, {5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90}).result, Socks5Result::kComplete);
}

TEST_F(Exchange, WaitsForABoundNameSplitOverSteps) {
    Start("10.1.2.3", 8080);
    Step(exchange_, {});
    Step(exchange_, {5, 0});
    // The name length 5 makes the reply 4 + 1 + 5 + 2 = 12 bytes. Seven are here, so the exchange
    // keeps them and asks for more; the next step brings the other five.
    EXPECT_EQ(Step(exchange_, {5, 0, 0, 3, 5, 'a', 'b'}).result, 0U);
    EXPECT_EQ(Step(exchange_, {'c', 'd', 'e', 0, 80}).result, Socks5Result::kComplete);
}

// An empty reply in a row means that the server's hello alone must end the exchange. In the other
// rows the hello is good and the reply is at fault.
TEST(ExchangeRefusals, EachBadAnswerFailsTheExchange) {
    struct Case {
        const char* what;
        Bytes hello;
        Bytes reply;
    };
    const Case cases[] = {
        {"no acceptable method", {5, 0xFF}, {}},
        {"method 80 picked", {5, 0x80}, {}},
        {"wrong version", {4, 0}, {}},
        {"general failure", {5, 0}, {5, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"connection refused", {5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"address type not supported", {5, 0}, {5, 8, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"IPv6 bound address", {5, 0}, {5, 0, 0, 4, 0, 0, 0, 0}},
        {"empty bound name", {5, 0}, {5, 0, 0, 3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socks5TlsExchange* exchange = nullptr;
        ASSERT_EQ(socks5HandshakeStart(&exchange, "relay.test", 443), 0U);
        Step(exchange, {});
        std::uint32_t result = Step(exchange, c.hello).result;
        if (!c.reply.empty()) {
            ASSERT_EQ(result, 0U);
            result = Step(exchange, c.reply).result;
            // A result of 0 only says that the exchange is not finished. One more step without
            // input lets a refusal that is reported a call later count as well.
            if (result == 0) result = Step(exchange, {}).result;
        }
        // Which of the two codes comes depends on the step that failed, so the table accepts
        // either.
        EXPECT_TRUE(result == Socks5Result::kFailed || result == Socks5Result::kFirstFailed) << result;
        socks5HandshakeEnd(&exchange);
    }
}

TEST(ExchangeRefusals, AHostTooLongForTheRequestFailsInTheServerHello) {
    Socks5TlsExchange* exchange = nullptr;
    // The SOCKS5 length byte could hold 250, so this limit is the exchange's own. Starting still
    // succeeds, and the failure comes when the request has to be built, in answer to the hello.
    std::string host(250, 'h');
    ASSERT_EQ(socks5HandshakeStart(&exchange, host.c_str(), 443), 0U);
    Step(exchange, {});
    EXPECT_EQ(Step(exchange, {5, 0}).result, Socks5Result::kFirstFailed);
    socks5HandshakeEnd(&exchange);

    std::uint8_t out[4];
    std::uint32_t length = 0;
    // A missing place for the state and a missing host are told apart by their codes.
    EXPECT_EQ(socks5HandshakeStart(nullptr, "x", 1), Socks5Result::kNoState);
    EXPECT_EQ(socks5HandshakeStart(&exchange, nullptr, 1), Socks5Result::kBadArgument);
    EXPECT_EQ(socks5HandshakeProcess(nullptr, nullptr, 0, out, &length), Socks5Result::kNoState);
    EXPECT_EQ(socks5HandshakeEnd(nullptr), Socks5Result::kNoState);
}

// A complete set of valid settings, from which a test spoils one field. The texts are copied into
// fixed arrays without a length check, so arguments must be short; fields not named here stay
// zero.
SslSettings Settings(const char* relay, const char* commonName) {
    SslSettings settings{};
    settings.enabled = 1;
    std::strcpy(settings.relayHost, relay);
    std::strcpy(settings.commonName, commonName);
    settings.cipherPolicy = SslCipherPolicy::kAll;
    settings.protocolVersions = TlsVersion::kTls12;
    std::strcpy(settings.policyOid, "2.5.29.32.0");
    std::strcpy(settings.clientAuthentication, "Off");
    settings.revocationPolicy = SslRevocation::kNoCheck;
    return settings;
}

TEST(Configuration, TlsOffStoresPlaintextWithoutTheKit) {
    SslSettings settings{};
    EXPECT_EQ(SslASock_SetConfig(&settings, nullptr, 0), 0U);
    const char* host = nullptr;
    std::uint16_t port = 0;
    SslASock_GetRelayAddress(&host, &port);
    // With TLS off the relay's name is replaced by this marker, while the port still reads 443.
    EXPECT_STREQ(host, "PLAINTEXT");
    EXPECT_EQ(port, 443);
    EXPECT_EQ(SslState().started, 0U);
}

TEST(Configuration, TakesTheCommonNameOfTheRelaysDomainOnly) {
    // The domain after the first label is compared without regard to case, so velmora.test and
    // VELMORA.test agree, and the name is kept as it was written.
    SslSettings same = Settings("gw.velmora.test", "cn.VELMORA.test");
    EXPECT_EQ(SslASock_SetConfig(&same, nullptr, 5000), 0U);
    EXPECT_STREQ(SslASock_GetCommonName(), "cn.VELMORA.test");
    // The 5000 passed in is raised to 30000, while the 60000 further down is taken as it is.
    EXPECT_EQ(SslState().timeoutMs, 30000U);
    EXPECT_EQ(SslASock_IsTlsInUse(), 1U);

    SslSettings other = Settings("gw.velmora.test", "cn.elsewhere.test");
    EXPECT_EQ(SslASock_SetConfig(&other, nullptr, 60000), 0U);
    // A common name from another domain is no error: the call succeeds and the relay's own name is
    // expected from the server instead.
    EXPECT_STREQ(SslASock_GetCommonName(), "gw.velmora.test");
    EXPECT_EQ(SslState().timeoutMs, 60000U);
}

TEST(Configuration, RefusesWhatItCannotUse) {
    SslSettings badRelay = Settings("gw velmora", "");
    EXPECT_EQ(SslASock_SetConfig(&badRelay, nullptr, 0), SslConfigCode::kBadRelayHost);
    SslSettings badCipher = Settings("gw.velmora.test", "");
    badCipher.cipherPolicy = 3;
    EXPECT_EQ(SslASock_SetConfig(&badCipher, nullptr, 0), SslConfigCode::kBadCipherPolicy);
    // The separate setter checks the value too, but answers with a code of its own, 8.
    EXPECT_EQ(SslASock_SetCipherPolicy(3), 8U);
}

TEST(Configuration, CommonNamesRelaysAndTheCache) {
    EXPECT_EQ(SslASock_SetCommonName("192.0.2.7"), 8U);
    // The address was answered with 8 and is the common name all the same, so a caller cannot read
    // 8 as a sign that the former name still stands.
    EXPECT_STREQ(SslASock_GetCommonName(), "192.0.2.7");
    EXPECT_EQ(SslASock_SetCommonName("gateway"), 8U);
    EXPECT_EQ(SslASock_SetCommonName("a.b.c.d.e"), 0U);

    SslASock_SetRelayHost("forced.velmora.test", 0, 1);
    // The relay before was set with the last argument 1, so this one, with 0, changes neither host
    // nor port.
    SslASock_SetRelayHost("later.velmora.test", 8443, 0);
    const char* host = nullptr;
    std::uint16_t port = 0;
    SslASock_GetRelayAddress(&host, &port);
    EXPECT_STREQ(host, "forced.velmora.test");
    EXPECT_EQ(port, 443);
    // The mark sets the direct handshake flag only; the relay name set earlier remains.
    SslASock_SetRelayHost("#", 0, 1);
    EXPECT_EQ(SslASock_GetDirectHandshakeFlag(), 1U);
    SslASock_GetRelayAddress(&host, &port);
    EXPECT_STREQ(host, "forced.velmora.test");

    SslASock_CacheOriginalSSLGatewayInfo();
    char small[256];
    std::uint16_t cachedPort = 0;
    std::uint32_t forced = 0;
    // The name has just 19 characters and would fit, yet 256 bytes are refused and 512 accepted:
    // the call judges the size of the buffer and not that of the text.
    EXPECT_EQ(SslASock_GetCachedSSLGatewayInfo(small, sizeof(small), &cachedPort, &forced), 0U);
    char whole[512];
    EXPECT_EQ(SslASock_GetCachedSSLGatewayInfo(whole, sizeof(whole), &cachedPort, &forced), 1U);
    EXPECT_STREQ(whole, "forced.velmora.test");
    EXPECT_EQ(forced, 1U);
}

TEST(ErrorTexts, CodesHaveTheirSentences) {
    // Only the opening words are compared, and the number is their exact length, so a change of
    // wording here needs a new count.
    EXPECT_EQ(std::strncmp(SslASock_ErrorCodeToText(1100000), "The SSL connection was refused", 30), 0);
    EXPECT_EQ(std::strncmp(SslASock_ErrorCodeToText(1100002), "The SSL connection attempt timed out", 36), 0);
    EXPECT_EQ(std::strncmp(SslASock_ErrorCodeToText(1100003), "The SSL connection encountered a certificate", 44), 0);
    EXPECT_EQ(std::strncmp(SslASock_ErrorCodeToText(1000041), "An unknown SSL connection error", 31), 0);
}

TEST(ErrorTexts, AKitStatusGivesTheDefaultFormatAndTheKitsExplanation) {
    SslSocketRecord* record = _SslASock_NewRecord(IPPROTO_TCP);
    ASSERT_NE(record, nullptr);
    ::WSASetLastError(10035);
    _SslASock_handleError(record, JckCode::kUnknownIssuer);
    // Recording an error must leave the thread's last Winsock error alone, since callers read it
    // after a failed socket call. 10035 is WSAEWOULDBLOCK.
    EXPECT_EQ(::WSAGetLastError(), 10035);
    std::string expected = std::string("SSL Error 41: ") + jckExplainMore(JckCode::kUnknownIssuer);
    // The stored text is cut after 510 characters, so a long explanation from the kit is compared
    // only that far.
    EXPECT_EQ(record->lastErrorText, expected.substr(0, 510));
    // Without a valid socket the call gives the latest error text, here that of the record above,
    // so it is checked before the record is deleted.
    EXPECT_STREQ(SslASock_GetLastErrorText(INVALID_SOCKET), record->lastErrorText);
    SslDeleteRecord(record);
}

}  // namespace
