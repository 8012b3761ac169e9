// The TLS record layer and the client handshake against real openssl servers, over a plain Winsock socket. The kit's
// run script makes the certificates, starts the servers on free loopback ports and passes their ports and the
// certificate folder in the environment.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"
#include "tls/LayerFixture.h"

namespace {

using namespace layer_fixture;

// The record's ciphertext goes over the Winsock socket in its real-socket field.
int SocketRead(SslSocketRecord* record, char* buffer, int length) {
    return ::recv(static_cast<SOCKET>(record->realSocket), buffer, length, 0);
}
int SocketWrite(SslSocketRecord* record, const char* buffer, int length) {
    return ::send(static_cast<SOCKET>(record->realSocket), buffer, length, 0);
}
const SslIo kSocketIo{SocketRead, SocketWrite};

class RecordEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        ASSERT_FALSE(Setting("QDQEL_TLS_DIR").empty()) << "run through run-kit-tests.sh";
        ConfigureLayerForTests();
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RecordEnvironment);

void DeleteRecord(SslSocketRecord* record) {
    ::closesocket(static_cast<SOCKET>(record->realSocket));
    SslDeleteRecord(record);
}

// A TLS record on a Winsock socket connected to a loopback port, kept in the socket list under `Key()`.
class Session {
public:
    explicit Session(std::uint16_t port, const char* peerName = "127.0.0.1") {
        record_ = _SslASock_NewRecord(IPPROTO_TCP);
        if (record_ == nullptr) return;
        SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        record_->realSocket = socket;
        record_->established = 0;
        SslSockList_Add(SslSocketListOf(), Key(), record_, DeleteRecord);
        sockaddr_in address = Loopback(port);
        connected_ = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        u_long nonBlocking = 1;
        ::ioctlsocket(socket, FIONBIO, &nonBlocking);
        policy_ = SslApplyPolicy(record_, peerName);
    }
    ~Session() { SslSockList_Remove(SslSocketListOf(), Key()); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SOCKET Key() const { return reinterpret_cast<SOCKET>(record_); }
    SslSocketRecord* Record() const { return record_; }

    JckStatus Handshake() {
        if (!connected_ || policy_ != 0) return policy_ != 0 ? policy_ : SslStatus::kCallbackFailed;
        JckStatus status = SslClientHandshake(kSocketIo, record_);
        record_->handshakeDone = 1;
        record_->waitPolls = 0;
        if (status == 0) record_->established = 1;
        return status;
    }

    // One receive that waits on the socket while the kit has nothing; -1 on a failure other than would-block.
    int Receive(char* buffer, std::uint32_t length) {
        for (;;) {
            int got = SslReceive(kSocketIo, record_, buffer, length);
            if (got >= 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return got;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(static_cast<SOCKET>(record_->realSocket), &readable);
            timeval wait{5, 0};
            if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return -1;
        }
    }

private:
    SslSocketRecord* record_ = nullptr;
    bool connected_ = false;
    JckStatus policy_ = 0;
};

TEST(TlsRecords, ABodyOfManyFullRecordsArrivesIntactInSmallPieces) {
    Session session(Port("QDQEL_TLS_PORT_BODY"));
    ASSERT_NE(session.Record(), nullptr);
    ASSERT_EQ(session.Handshake(), 0U);
    EXPECT_EQ(session.Record()->stage, SslStage::kHandshakeRead);
    ASSERT_NO_FATAL_FAILURE(
        ExpectWholeBodyInPieces([&](char* buffer, std::uint32_t size) { return session.Receive(buffer, size); }));
    char buffer[16384];
    // The server closes after the body: end of stream, also on every later call.
    EXPECT_EQ(session.Receive(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(SslReceive(kSocketIo, session.Record(), buffer, sizeof(buffer)), 0);
}

TEST(TlsRecords, KeepsTheSessionFactsAndTheServersCertificate) {
    Session session(Port("QDQEL_TLS_PORT_GOOD"));
    ASSERT_NE(session.Record(), nullptr);
    ASSERT_EQ(session.Handshake(), 0U);
    SslASock_StoreConnectionInfoProperties(session.Key());
    EXPECT_GE(SslASock_GetLastBitStrength(), 128);
    EXPECT_GT(SslASock_GetLastPacketOverhead(), 0);
    EXPECT_EQ(session.Record()->bitStrength, SslASock_GetLastBitStrength());
    EXPECT_STREQ(SslASock_GetNegotiatedProtocolVersion(), session.Record()->protocolVersionName);
    EXPECT_NE(std::string(SslASock_GetNegotiatedProtocolVersion()).find("1.2"), std::string::npos)
        << SslASock_GetNegotiatedProtocolVersion();
    EXPECT_STRNE(SslASock_GetNegotiatedCipherSuite(), "Unknown");
    EXPECT_STRNE(SslASock_GetNegotiatedCipherSuite(), "");
    EXPECT_STRNE(SslASock_GetLastComplianceMode(), "");
    EXPECT_EQ(SslASock_GetPeerCertificateCount(session.Key()), 1U);

    ExpectServerCertificateFiles();

    // A handle without a record has no facts.
    EXPECT_EQ(SslASock_GetBitStrength(12345), 0);
    EXPECT_STREQ(SslASock_GetCipherSuite(12345), "");
}

TEST(TlsRecords, SendsAndReceivesAndSaysWhenNothingHasArrived) {
    Session session(Port("QDQEL_TLS_PORT_ECHO"));
    ASSERT_NE(session.Record(), nullptr);
    ASSERT_EQ(session.Handshake(), 0U);
    char buffer[64];
    EXPECT_EQ(SslReceive(kSocketIo, session.Record(), buffer, sizeof(buffer)), SOCKET_ERROR);
    EXPECT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(SslSendRecord(kSocketIo, session.Record(), "", 0, "test"), 0);
    const char line[] = "record layer\n";
    ASSERT_EQ(SslSendRecord(kSocketIo, session.Record(), line, sizeof(line) - 1, "test"),
              static_cast<int>(sizeof(line) - 1));
    EXPECT_EQ(session.Record()->stage, SslStage::kDataSent);
    std::string echoed;
    while (echoed.find('\n') == std::string::npos) {
        int got = session.Receive(buffer, sizeof(buffer));
        ASSERT_GT(got, 0);
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(echoed, "reyal drocer\n");
    EXPECT_EQ(session.Record()->stage, SslStage::kDataRead);
}

TEST(TlsRecords, RefusesEachBadServerWithItsStatusAndTextAndSendsNoApplicationByte) {
    struct Case {
        const char* what;
        const char* port;
        const char* peerName;
        std::uint32_t revocation;
        JckStatus status;
    };
    const Case cases[] = {
        {"wrong name", "QDQEL_TLS_PORT_GOOD", "gateway.velmora.test", SslRevocation::kNoCheck, JckCode::kNameMismatch},
        {"unknown issuer", "QDQEL_TLS_PORT_OTHER_CA", "127.0.0.1", SslRevocation::kNoCheck, JckCode::kUnknownIssuer},
        {"unknown issuer with its chain", "QDQEL_TLS_PORT_OTHER_CA_CHAIN", "localhost", SslRevocation::kNoCheck,
         JckCode::kUnknownIssuer},
        {"expired", "QDQEL_TLS_PORT_EXPIRED", "127.0.0.1", SslRevocation::kNoCheck, JckCode::kCertificateExpired},
        {"revoked", "QDQEL_TLS_PORT_REVOKED", "127.0.0.1", SslRevocation::kFullAccess, JckCode::kCertificateRevoked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SslASock_SetRevocationPolicy(c.revocation), 0U);
        Session session(Port(c.port), c.peerName);
        ASSERT_NE(session.Record(), nullptr);
        JckStatus status = session.Handshake();
        EXPECT_EQ(status, c.status);
        _SslASock_handleError(session.Record(), status);
        std::string prefix = "SSL Error " + std::to_string(c.status) + ": ";
        std::string text = session.Record()->lastErrorText;
        EXPECT_EQ(text.rfind(prefix, 0), 0U) << text;
        EXPECT_GT(text.size(), prefix.size()) << text;
        EXPECT_STREQ(SslASock_GetLastErrorText(session.Key()), session.Record()->lastErrorText);
        EXPECT_EQ(SslSendRecord(kSocketIo, session.Record(), "secret", 6, "test"), SOCKET_ERROR);
        EXPECT_EQ(static_cast<std::uint32_t>(::WSAGetLastError()), SslError::kKitBase + JckCode::kWrongState);
        EXPECT_LT(session.Record()->stage, SslStage::kDataSent);
    }
    SslASock_SetRevocationPolicy(SslRevocation::kNoCheck);
}

}  // namespace

namespace {

// The run script's client certificate in the current user's store, and the relay's zone set to skip the prompt, for
// the test's life.
class ClientCertificate : public ::testing::Test {
protected:
    static constexpr const char* kDomains =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\velmora.test\\gw";
    static constexpr const char* kIntranet =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\1";

    void SetUp() override {
        certificate_.Install();
        ASSERT_FALSE(HasFatalFailure());
        BYTE hash[20] = {};
        DWORD size = sizeof(hash);
        ASSERT_TRUE(::CertGetCertificateContextProperty(certificate_.Added(), CERT_HASH_PROP_ID, hash, &size));
        static constexpr char kHex[] = "0123456789abcdef";
        for (DWORD i = 0; i < size; ++i) {
            thumbprint_ += kHex[hash[i] >> 4];
            thumbprint_ += kHex[hash[i] & 15];
        }
        DWORD intranet = 1;
        DWORD allow = 0;
        DWORD savedSize = sizeof(savedPrompt_);
        hadPrompt_ = ::RegGetValueA(HKEY_CURRENT_USER, kIntranet, "1A04", RRF_RT_REG_DWORD, nullptr, &savedPrompt_,
                                    &savedSize) == ERROR_SUCCESS;
        ASSERT_EQ(::RegSetKeyValueA(HKEY_CURRENT_USER, kDomains, "https", REG_DWORD, &intranet, sizeof(intranet)),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetKeyValueA(HKEY_CURRENT_USER, kIntranet, "1A04", REG_DWORD, &allow, sizeof(allow)),
                  ERROR_SUCCESS);
        SslASock_SetRelayHost("gw.velmora.test", 0, 1);
    }
    void TearDown() override {
        SslASock_SetRelayHost("*", 0, 1);
        if (hadPrompt_) {
            ::RegSetKeyValueA(HKEY_CURRENT_USER, kIntranet, "1A04", REG_DWORD, &savedPrompt_, sizeof(savedPrompt_));
        } else {
            ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kIntranet, "1A04");
        }
        ::RegDeleteTreeA(HKEY_CURRENT_USER, kDomains);
    }

    static void Choose(const char* mode, const std::string& thumbprint) {
        SslClientAuthSettings& settings = SslState().clientAuth;
        std::strcpy(settings.clientAuthentication, mode);
        std::strcpy(settings.clientCertificate, thumbprint.c_str());
    }

    KitClientCertificate certificate_;
    std::string thumbprint_;
    bool hadPrompt_ = false;  // the user's own prompt setting of the intranet zone, put back at the end
    DWORD savedPrompt_ = 0;
};

TEST_F(ClientCertificate, TheZoneLetsTheSelectionSkipThePrompt) {
    std::uint32_t noPrompt = 0;
    ASSERT_EQ(_SslASock_GetZoneCertPromptPolicy("gw.velmora.test", &noPrompt), 1U);
    EXPECT_EQ(noPrompt, 1U);
}

// Another session points the relay elsewhere after this connect bound its policy: the prompt's zone is still that of
// this connect's own relay, whose policy lets the single certificate go without a dialog.
TEST_F(ClientCertificate, TheZoneIsThatOfTheConnectsOwnRelay) {
    // The other relay is in the internet zone, made to prompt here; the user's own setting is put back.
    static constexpr const char* kInternet =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3";
    DWORD saved = 0;
    DWORD savedSize = sizeof(saved);
    const bool hadSetting = ::RegGetValueA(HKEY_CURRENT_USER, kInternet, "1A04", RRF_RT_REG_DWORD, nullptr, &saved,
                                           &savedSize) == ERROR_SUCCESS;
    DWORD prompt = 3;
    ASSERT_EQ(::RegSetKeyValueA(HKEY_CURRENT_USER, kInternet, "1A04", REG_DWORD, &prompt, sizeof(prompt)),
              ERROR_SUCCESS);
    std::uint32_t noPrompt = 1;
    EXPECT_EQ(_SslASock_GetZoneCertPromptPolicy("elsewhere.velmora.example", &noPrompt), 1U);
    EXPECT_EQ(noPrompt, 0U);

    Choose("On", thumbprint_);
    {
        Session session(Port("QDQEL_TLS_PORT_CLIENT_AUTH"));
        ASSERT_NE(session.Record(), nullptr);
        SslASock_SetRelayHost("elsewhere.velmora.example", 0, 1);
        EXPECT_EQ(session.Handshake(), 0U);
        const char line[] = "ping\n";
        EXPECT_EQ(SslSendRecord(kSocketIo, session.Record(), line, sizeof(line) - 1, "test"), 5);
    }
    Choose("Off", "");
    if (hadSetting) {
        ::RegSetKeyValueA(HKEY_CURRENT_USER, kInternet, "1A04", REG_DWORD, &saved, sizeof(saved));
    } else {
        ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kInternet, "1A04");
    }
}

TEST_F(ClientCertificate, OnlyTheCertificateOfTheThumbprintIsOffered) {
    struct Case {
        const char* what;
        const char* mode;
        std::string thumbprint;
        bool accepted;
    };
    const Case cases[] = {
        {"by thumbprint", "On", thumbprint_, true},
        {"thumbprint in capitals", "ON",
         [this] {
             std::string upper = thumbprint_;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }(),
         true},
        {"off", "Off", thumbprint_, false},
        {"odd thumbprint", "On", thumbprint_.substr(1), false},
        {"not hexadecimal", "On", std::string(40, 'g'), false},
        {"another certificate", "On", std::string(40, '0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Choose(c.mode, c.thumbprint);
        Session session(Port("QDQEL_TLS_PORT_CLIENT_AUTH"));
        ASSERT_NE(session.Record(), nullptr);
        JckStatus status = session.Handshake();
        if (c.accepted) {
            EXPECT_EQ(status, 0U);
            // The server asks for the certificate during the handshake; the session must carry data after it.
            const char line[] = "ping\n";
            EXPECT_EQ(SslSendRecord(kSocketIo, session.Record(), line, sizeof(line) - 1, "test"), 5);
        } else if (status == 0) {
            // A server that refuses may do so only after the client's last handshake flight.
            char buffer[16];
            EXPECT_LE(session.Receive(buffer, sizeof(buffer)), 0);
        }
    }
    Choose("Off", "");
}

}  // namespace
