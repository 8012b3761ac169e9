// The crypto kit against real openssl servers. The run script makes the certificates, starts the servers on free
// loopback ports and passes their ports and the certificate folder in the environment.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KitPeer.h"
#include "tls/KitFixture.h"

namespace {

using namespace kit_fixture;

// Filled by the kit's trace callback and kept from test to test, so a test that reads it clears it
// first; otherwise it would see lines of earlier sessions.
std::vector<std::string> g_trace;
void RecordTrace(const char* text) { g_trace.emplace_back(text); }

// Process-wide set-up that googletest runs once before the first test. A fatal failure here keeps
// the tests from running, so a missing certificate folder or a kit that does not start shows up as
// one error and not as a refusal in every test.
class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        // An empty setting means that the servers were not started, and the message tells the
        // reader how to start them.
        ASSERT_FALSE(Setting("QDQEL_TLS_DIR").empty()) << "run through run-kit-tests.sh";
        ASSERT_EQ(SealkitInitialize(JckCompliance::kNone), JckCode::kOk);
        ASSERT_EQ(setTracingFunction(RecordTrace), JckCode::kOk);
        ASSERT_EQ(setTracingLevel(3), JckCode::kOk);
        // Tests below read Diagnostics() both in failure messages and in checks, so the feature
        // stays on for the whole run except inside the KitDiagnostics test, which puts it back.
        ASSERT_EQ(JCKFeatureCtrl(JckFeature::kDiagnostics, 1), JckCode::kOk);
        const std::string ca = ReadKitFile("ca.pem");
        ASSERT_FALSE(ca.empty());
        // No context is passed: this trust holds for the later sessions, and the UnknownIssuer
        // rows rely on this being the run script's CA and not the one that signed their servers.
        ASSERT_EQ(JSDKProvideSingleCA(ca.c_str(), 0), JckCode::kOk);
    }
};
// Registration happens during static initialisation, before the tests run. Googletest owns the
// object and deletes it, so nothing here may do so.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// Ties a policy handle to a scope. The tests declare the owner ahead of the peer, so the peer goes
// first and the policy after it.
struct PolicyOwner {
    JckPolicy policy = SSLPCreate();
    ~PolicyOwner() { SSLPDestroy(policy); }
};

// A policy as the layer sets it up: the expected name, all ciphers, any policy, default versions.
PolicyOwner MakePolicy(const char* name, std::uint32_t revocation = JckRevocation::kNoCheck) {
    PolicyOwner owner;
    SSLPSetCommonName(owner.policy, name);
    SSLPSetCipherSuites(owner.policy, "ALL");
    SSLPSetPolicyOID(owner.policy, "2.5.29.32.0");
    SSLPSetSslProtocolVersion(owner.policy, 0);
    SSLPSetRevocationPolicy(owner.policy, revocation);
    return owner;
}

// Copies the kit's diagnostic lines and releases them. The list ends with a null pointer and
// belongs to the caller, both the strings and the array. A null list, which the kit gives while
// the feature is off, comes back as an empty vector.
std::vector<std::string> Diagnostics(JckContext context) {
    std::vector<std::string> lines;
    char** list = JCKDiagnosticInfo(context);
    for (char** line = list; line != nullptr && *line != nullptr; ++line) {
        lines.emplace_back(*line);
        // The text was copied one line above; freeing it before that would leave the vector
        // reading released memory.
        std::free(*line);
    }
    std::free(list);
    return lines;
}

TEST(KitSession, ManyFullRecordsReadInSmallPiecesArriveIntact) {
    const PolicyOwner owner = MakePolicy("localhost");
    KitPeer peer;
    const KitOutcome outcome = peer.Connect(Port("QDQEL_TLS_PORT_BODY"), owner.policy);
    ASSERT_EQ(outcome.status, JckCode::kHandshakeComplete) << ::testing::PrintToString(Diagnostics(peer.Context()));

    JckStatus last = JckCode::kOk;
    const std::vector<std::uint8_t> body = peer.ReadAll(100, &last);
    // The size comes from the run script, the same place the server's body comes from, so changing
    // it there needs no change here.
    const std::vector<std::uint8_t> expected = ExpectedBody(std::stoul(Setting("QDQEL_TLS_BODY_SIZE")));
    // The sizes are compared on their own first, because a plain comparison of two long bodies
    // would only say false and not whether bytes were lost or altered.
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body == expected);
    // The body may end with the server's close or with the kit merely waiting for more input; both
    // are good ends, while a record error in this place would mean damaged data.
    EXPECT_TRUE(last == JckCode::kPeerClosed || last == JckCode::kWantMore) << last;
}

TEST(KitSession, ReportsTheSessionFactsAndTheServerCertificate) {
    const PolicyOwner owner = MakePolicy("localhost");
    KitPeer peer;
    g_trace.clear();
    ASSERT_EQ(peer.Connect(Port("QDQEL_TLS_PORT_GOOD"), owner.policy).status, JckCode::kHandshakeComplete);
    ASSERT_FALSE(g_trace.empty());
    // A search with rfind from position 0 can match only at the start, so this is a prefix test.
    // The text after the version and its space, which differs with the negotiated session, is left
    // open.
    EXPECT_EQ(g_trace.back().rfind("session with localhost established: TLSv1.2 ", 0), 0u) << g_trace.back();

    EXPECT_STREQ(getConnectionInfoProtocolVersion(peer.Context()), "TLSv1.2");
    ASSERT_NE(getConnectionInfoCipherSuite(peer.Context()), nullptr);
    EXPECT_NE(std::string(getConnectionInfoCipherSuite(peer.Context())), "");
    EXPECT_GE(getSessionBitStrength(peer.Context()), 128);
    // A TLS record header alone takes 5 bytes, so the overhead has to count something besides the
    // header.
    EXPECT_GT(getSessionByteOverhead(peer.Context()), 5);
    EXPECT_STREQ(getJCKComplianceModeString(), "None");

    const std::string leaf = ReadKitFile("server.der");
    ASSERT_GE(getPeerCertificateCount(peer.Context()), 1u);
    std::uint64_t length = 0;
    const std::uint8_t* bytes = getPeerCertificateByIndex(peer.Context(), 0, &length);
    ASSERT_NE(bytes, nullptr);
    // Both length and content must match the DER file, so a certificate with extra bytes at its
    // end would fail too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)), leaf);
    // Indexes run from 0 to count - 1. The count itself is the first one out of range and has to
    // give null, not the last certificate again.
    EXPECT_EQ(getPeerCertificateByIndex(peer.Context(), getPeerCertificateCount(peer.Context()), &length), nullptr);

    std::uint8_t close[JckSize::kCloseOutput];
    // The length goes in as the room in the buffer and comes back as the bytes written, so it must
    // be set before each call that takes one.
    std::uint64_t closeLength = sizeof(close);
    ASSERT_EQ(doGenerateClose(peer.Context(), close, &closeLength), JckCode::kOk);
    ASSERT_GT(closeLength, 5u);
    EXPECT_EQ(close[0], 21);  // an alert record
}

TEST(KitSession, EncryptsLongSendsIntoRecordsThatFitTheLayerBuffer) {
    const PolicyOwner owner = MakePolicy("localhost");
    KitPeer peer;
    ASSERT_EQ(peer.Connect(Port("QDQEL_TLS_PORT_ECHO"), owner.policy).status, JckCode::kHandshakeComplete);

    // The echo server turns every line round.
    std::string lines;
    std::string expected;
    for (char c : std::string("abc")) {
        std::string line;
        // The letters run through a cycle of 20, from a to t in the first line and from c to v in
        // the third, so no line feed can fall inside a line and split it.
        for (int i = 0; i < 3000; ++i) line += static_cast<char>(c + i % 20);
        lines += line + "\n";
        // Reversed, the first line starts with t instead of a, so input handed back unchanged
        // would not pass. Each line has 3001 bytes with its line feed, 9003 for the three.
        expected += std::string(line.rbegin(), line.rend()) + "\n";
    }
    ASSERT_EQ(peer.Send(lines), JckCode::kWantMore);
    EXPECT_EQ(peer.Read(expected.size()), expected);

    std::uint8_t output[JckSize::kRecordOutput];
    std::uint64_t length = sizeof(output);
    // A start value other than 0 shows that the call itself writes the 0 checked below.
    std::uint64_t consumed = 99;
    // Encrypting nothing is no error: it gives the same status as a successful send, but no
    // record.
    EXPECT_EQ(doEncryptData(peer.Context(), nullptr, 0, &consumed, output, &length), JckCode::kWantMore);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(consumed, 0u);

    // The last answer and the server's close come together: the data first, then the close, then nothing more.
    ASSERT_EQ(peer.Send("last\nCLOSE\n"), JckCode::kWantMore);
    // Exactly the five bytes of the answer are taken, so the empty result of ReadAll below proves
    // that the close brings no stray plaintext with it.
    EXPECT_EQ(peer.Read(5), "tsal\n");
    JckStatus last = JckCode::kOk;
    EXPECT_TRUE(peer.ReadAll(64, &last).empty());
    EXPECT_EQ(last, JckCode::kPeerClosed);
    length = sizeof(output);
    // The close is remembered by the context: asking again without new input gives the same answer
    // and not a request for more data.
    EXPECT_EQ(doDecryptData(peer.Context(), nullptr, 0, &consumed, output, &length), JckCode::kPeerClosed);
}

// Two records in one call, the second spoilt on the way: the first one's plaintext is handed out, and the failure
// is the answer of the next call.
TEST(KitSession, PlaintextBeforeASpoiltRecordIsKept) {
    const PolicyOwner owner = MakePolicy("localhost");
    KitPeer peer;
    ASSERT_EQ(peer.Connect(Port("QDQEL_TLS_PORT_ECHO"), owner.policy).status, JckCode::kHandshakeComplete);
    ASSERT_EQ(peer.Send("first\n"), JckCode::kWantMore);
    std::vector<std::uint8_t> cipher = peer.ReceiveRecord();
    ASSERT_FALSE(cipher.empty());
    ASSERT_EQ(peer.Send("second\n"), JckCode::kWantMore);
    std::vector<std::uint8_t> spoilt = peer.ReceiveRecord();
    ASSERT_GT(spoilt.size(), 8u);
    spoilt.back() ^= 0x55;  // the record's integrity tag
    // Both records now sit in one buffer, as they would after a single receive that caught them
    // together.
    cipher.insert(cipher.end(), spoilt.begin(), spoilt.end());

    std::uint8_t output[64] = {};
    std::uint64_t length = sizeof(output);
    std::uint64_t consumed = 0;
    // The two plaintexts need 6 and 7 bytes and the buffer has 64, so it is the bad record and not
    // a lack of room that ends the output after the first line.
    EXPECT_EQ(doDecryptData(peer.Context(), cipher.data(), cipher.size(), &consumed, output, &length), JckCode::kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length)), "tsrif\n");
    // The call before left 6 in here, the size of the first line, so the capacity has to be set
    // again.
    length = sizeof(output);
    // No input is passed this time. The error must come from what the context kept of the call
    // before, or a caller would wait for more data on a broken stream.
    EXPECT_EQ(doDecryptData(peer.Context(), nullptr, 0, &consumed, output, &length), JckCode::kRecordCorrupt);
    EXPECT_EQ(length, 0u);
}

TEST(KitSession, HandshakeOutputBeyondTheBufferComesOutOnLaterCalls) {
    const PolicyOwner owner = MakePolicy("localhost");
    std::size_t wholeCalls = 0;
    {
        KitPeer whole;
        ASSERT_EQ(whole.Connect(Port("QDQEL_TLS_PORT_GOOD"), owner.policy).status, JckCode::kHandshakeComplete);
        wholeCalls = whole.HandshakeCalls();
    }
    KitPeer pieces;
    // Room for only 64 bytes per call: a 200 byte message, for instance, would leave as 64, 64, 64
    // and 8. The kit has to hold the rest and the peer has to keep calling until it is out.
    pieces.SetHandshakeOutput(64);
    EXPECT_EQ(pieces.Connect(Port("QDQEL_TLS_PORT_GOOD"), owner.policy).status, JckCode::kHandshakeComplete);
    // The unrestricted run is the measure, so the test does not depend on a fixed number of calls.
    // Without this check, a kit that ignored the small size would pass unnoticed.
    EXPECT_GT(pieces.HandshakeCalls(), wholeCalls + 2);
}

TEST(KitSession, AContextKeepsThePolicyAsItWasWhenBound) {
    // The servers take one connection at a time, so each peer ends before the next one starts.
    PolicyOwner owner = MakePolicy("localhost");
    {
        KitPeer peer;
        ASSERT_EQ(setSslPolicyForContext(peer.Context(), owner.policy), JckCode::kOk);
        // Changed after binding and before the handshake. If the context only pointed to the
        // policy, the connection below would end in a name mismatch.
        SSLPSetCommonName(owner.policy, "other.example");
        EXPECT_EQ(peer.Connect(Port("QDQEL_TLS_PORT_GOOD"), nullptr).status, JckCode::kHandshakeComplete);
    }
    KitPeer rebound;
    // The temporary owner destroys its policy at the end of this statement, so the context must
    // not need the handle any longer.
    ASSERT_EQ(setSslPolicyForContext(rebound.Context(), MakePolicy("localhost").policy), JckCode::kOk);
    // Until the handshake starts, another policy may still be bound and replaces the first: owner
    // now asks for other.example, which is why the name fails here.
    EXPECT_EQ(rebound.Connect(Port("QDQEL_TLS_PORT_GOOD"), owner.policy).status, JckCode::kNameMismatch);
    // Once the handshake has run, the policy is fixed, and a late change is refused instead of
    // being ignored silently.
    EXPECT_EQ(setSslPolicyForContext(rebound.Context(), owner.policy), JckCode::kWrongState);
}

TEST(KitSession, TheCipherPolicyJudgesTheNegotiatedSuite) {
    struct Row {
        const char* portSetting;
        const char* suites;
        JckStatus expected;
    };
    // The GOV rows differ only in the server. One completes and the other is refused, so the
    // refusal comes from the suite that was negotiated and not from the policy name.
    const Row rows[] = {
        {"QDQEL_TLS_PORT_GOOD", "GOV", JckCode::kHandshakeComplete},
        {"QDQEL_TLS_PORT_CHACHA", "ALL", JckCode::kHandshakeComplete},
        {"QDQEL_TLS_PORT_CHACHA", "COM", JckCode::kHandshakeComplete},
        {"QDQEL_TLS_PORT_CHACHA", "GOV", JckCode::kCipherRefused},
    };
    for (const Row& row : rows) {
        const PolicyOwner owner = MakePolicy("localhost");
        ASSERT_EQ(SSLPSetCipherSuites(owner.policy, row.suites), JckCode::kOk);
        KitPeer peer;
        EXPECT_EQ(peer.Connect(Port(row.portSetting), owner.policy).status, row.expected)
            << row.portSetting << " " << row.suites << " " << ::testing::PrintToString(Diagnostics(peer.Context()));
    }
    const PolicyOwner owner = MakePolicy("localhost");
    // An unknown policy name is reported by the setter itself, before there is any connection.
    EXPECT_EQ(SSLPSetCipherSuites(owner.policy, "WEAK"), JckCode::kUnknownCipherPolicy);
}

// One row of the table below. Rows that expect a completed handshake serve as controls: they show
// that a neighbouring refusal comes from the one value that differs.
struct Refusal {
    const char* name;
    const char* portSetting;
    const char* commonName;
    std::uint32_t revocation;
    const char* policyOid;
    std::uint32_t protocols;
    JckStatus expected;
};

class KitRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(KitRefusal, RefusesBeforeAnyApplicationByte) {
    const Refusal& row = GetParam();
    g_trace.clear();
    PolicyOwner owner = MakePolicy(row.commonName, row.revocation);
    SSLPSetPolicyOID(owner.policy, row.policyOid);
    SSLPSetSslProtocolVersion(owner.policy, row.protocols);
    KitPeer peer;
    const KitOutcome outcome = peer.Connect(Port(row.portSetting), owner.policy);
    EXPECT_EQ(outcome.status, row.expected)
        << ::testing::PrintToString(Diagnostics(peer.Context())) << ::testing::PrintToString(g_trace);
    // The refusal has to come from the TLS checks. A socket error would mean that the server was
    // not reached and the row tested nothing.
    EXPECT_EQ(outcome.winsockError, 0);

    // What follows holds for refused sessions only; in a control row the encryption would succeed.
    if (row.expected == JckCode::kHandshakeComplete) return;
    const std::vector<std::string> lines = Diagnostics(peer.Context());
    ASSERT_FALSE(lines.empty());
    // The first line carries the status in decimal, so a refusal with status 41 must begin with
    // "status 41: ". Later lines are free.
    EXPECT_EQ(lines.front().rfind("status " + std::to_string(row.expected) + ": ", 0), 0u) << lines.front();
    EXPECT_NE(jckExplainMore(row.expected), nullptr);
    // A refused session seals nothing.
    std::uint8_t output[JckSize::kRecordOutput];
    // Set to the full capacity, so the 0 expected at the end has to be written by the refusing
    // call.
    std::uint64_t length = sizeof(output);
    std::uint64_t consumed = 0;
    EXPECT_EQ(
        doEncryptData(peer.Context(), reinterpret_cast<const std::uint8_t*>("GET"), 3, &consumed, output, &length),
        JckCode::kWrongState);
    EXPECT_EQ(length, 0u);
}

constexpr const char* kAny = "2.5.29.32.0";
constexpr std::uint32_t kNone = JckRevocation::kNoCheck;
constexpr std::uint32_t kFull = JckRevocation::kFull;

// The rows work in groups: Revoked and RevokedUnchecked use one server and differ in the
// revocation setting, as do the two RevocationUnknown rows, and the two PolicyOid rows differ in
// the last number. The name field becomes the end of the test's name, so a new row needs a unique
// one made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Server, KitRefusal,
    ::testing::Values(
        Refusal{"WrongName", "QDQEL_TLS_PORT_GOOD", "other.example", kNone, kAny, 0, JckCode::kNameMismatch},
        Refusal{"WildcardIsOneLabel", "QDQEL_TLS_PORT_GOOD", "a.b.localhost", kNone, kAny, 0, JckCode::kNameMismatch},
        Refusal{"AddressName", "QDQEL_TLS_PORT_GOOD", "127.0.0.1", kNone, kAny, 0, JckCode::kHandshakeComplete},
        Refusal{"WrongAddress", "QDQEL_TLS_PORT_GOOD", "127.0.0.2", kNone, kAny, 0, JckCode::kNameMismatch},
        Refusal{"NoName", "QDQEL_TLS_PORT_GOOD", "", kNone, kAny, 0, JckCode::kNoNameToCheck},
        Refusal{"UnknownIssuer", "QDQEL_TLS_PORT_OTHER_CA", "localhost", kNone, kAny, 0, JckCode::kUnknownIssuer},
        Refusal{"UnknownIssuerWithItsChain", "QDQEL_TLS_PORT_OTHER_CA_CHAIN", "localhost", kNone, kAny, 0,
                JckCode::kUnknownIssuer},
        // Same name and serial number as the trusted CA, another key: it anchors nothing.
        Refusal{"LookAlikeCa", "QDQEL_TLS_PORT_FORGED", "localhost", kNone, kAny, 0, JckCode::kUnknownIssuer},
        Refusal{"Expired", "QDQEL_TLS_PORT_EXPIRED", "localhost", kNone, kAny, 0, JckCode::kCertificateExpired},
        Refusal{"Revoked", "QDQEL_TLS_PORT_REVOKED", "localhost", kFull, kAny, 0, JckCode::kCertificateRevoked},
        Refusal{"RevokedUnchecked", "QDQEL_TLS_PORT_REVOKED", "localhost", kNone, kAny, 0, JckCode::kHandshakeComplete},
        Refusal{"RevocationUnknownPasses", "QDQEL_TLS_PORT_UNLISTED", "localhost", kFull, kAny, 0,
                JckCode::kHandshakeComplete},
        Refusal{"RevocationUnknownRequired", "QDQEL_TLS_PORT_UNLISTED", "localhost", JckRevocation::kFullLeafRequired,
                kAny, 0, JckCode::kRevocationUnknown},
        Refusal{"GoodLeafRevocationKnown", "QDQEL_TLS_PORT_GOOD", "localhost", JckRevocation::kFullLeafRequired, kAny,
                0, JckCode::kHandshakeComplete},
        Refusal{"PolicyOidCarried", "QDQEL_TLS_PORT_GOOD", "localhost", kNone, "1.2.3.4.5", 0,
                JckCode::kHandshakeComplete},
        Refusal{"PolicyOidMissing", "QDQEL_TLS_PORT_GOOD", "localhost", kNone, "1.2.3.4.6", 0,
                JckCode::kPolicyOidMissing},
        Refusal{"DatagramOnly", "QDQEL_TLS_PORT_GOOD", "localhost", kNone, kAny, 48, JckCode::kProtocolUnavailable}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(KitDiagnostics, LinesAreGivenOnlyWhileTheFeatureIsOn) {
    const PolicyOwner owner = MakePolicy("other.example");
    // The switch takes no context and so acts on the whole process, which is why it is turned back
    // on below.
    ASSERT_EQ(JCKFeatureCtrl(JckFeature::kDiagnostics, 0), JckCode::kOk);
    {
        KitPeer peer;
        EXPECT_EQ(peer.Connect(Port("QDQEL_TLS_PORT_GOOD"), owner.policy).status, JckCode::kNameMismatch);
        // The refusal itself does not depend on the switch; only the lines explaining it are gone.
        EXPECT_EQ(JCKDiagnosticInfo(peer.Context()), nullptr);
    }
    // The checks in the block above are EXPECTs, so a failure there still reaches this line. Left
    // off, the refusal tests would find no diagnostic lines.
    ASSERT_EQ(JCKFeatureCtrl(JckFeature::kDiagnostics, 1), JckCode::kOk);
    EXPECT_EQ(JCKFeatureCtrl(2, 1), JckCode::kUnknownFeature);
    // A number without an explanation gives null, so callers must test the result before using it
    // as text.
    EXPECT_EQ(jckExplainMore(12345), nullptr);
}

TEST(KitTransport, ClosedPortIsAConnectFailure) {
    // A port that was just free and has no listener.
    UniqueSocket probe(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // The port stays 0, which lets the system pick a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    int size = sizeof(address);
    ASSERT_EQ(::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    // Closing the socket gives the port up before the connection attempt. It never listened, so
    // the attempt is refused.
    probe.Reset();

    const PolicyOwner owner = MakePolicy("localhost");
    KitPeer peer;
    const KitOutcome outcome = peer.Connect(::ntohs(address.sin_port), owner.policy);
    EXPECT_EQ(outcome.winsockError, WSAECONNREFUSED);
}

TEST(KitTransport, CloseDuringTheHandshakeLeavesItIncomplete) {
    UniqueSocket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Listening starts before the thread does, so the client's connection is queued even when it
    // arrives ahead of accept.
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    int size = sizeof(address);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size), 0);

    // The server reads the client's hello and hangs up.
    std::atomic<int> helloBytes{0};
    std::thread server([&] {
        UniqueSocket connection(::accept(listener.Get(), nullptr, nullptr));
        char hello[512];
        helloBytes = ::recv(connection.Get(), hello, sizeof(hello), 0);
        ::shutdown(connection.Get(), SD_BOTH);
    });
    const PolicyOwner owner = MakePolicy("localhost");
    KitPeer peer;
    const KitOutcome outcome = peer.Connect(::ntohs(address.sin_port), owner.policy);
    // Between the start of the thread and this join there must be no ASSERT: returning early would
    // destroy a joinable thread, which ends the program. The join also makes the byte count final.
    server.join();
    EXPECT_GT(helloBytes.load(), 0);
    EXPECT_TRUE(outcome.peerClosed);
    EXPECT_EQ(outcome.status, JckCode::kOk);  // still waiting for the server when it went away
    // The server left before sending anything, so there can be no certificate to report.
    EXPECT_EQ(getPeerCertificateCount(peer.Context()), 0u);
}

}  // namespace

namespace {

// The client certificate of the run script, in the current user's store for the test's life.
class ClientCertificate : public ::testing::Test {
protected:
    void SetUp() override {
        certificate_.Install();
        // The statics outlive a single test, so they are reset here; a handle or count left by the
        // other test would spoil the checks.
        g_chosen = nullptr;
        g_calls = 0;
        g_trace.clear();
    }

    // Chooses the candidate named "Kit Test Client" when `choose` is set, and notes what it was offered.
    static JckKeystoreHandle Select(void*, JckKeystoreHandle* candidates, std::uint64_t count, void* choose) {
        ++g_calls;
        for (std::uint64_t i = 0; i < count; ++i) {
            PCCERT_CONTEXT certificate = keystoreGetUnderlyingCertificate(candidates[i]);
            char name[256] = {};
            ::CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof(name));
            // Each certificate taken from a candidate is released in the same pass, whether it
            // matches or not. The name was already copied into the local buffer.
            keystoreFreeUnderlyingCertificate(certificate);
            if (std::string(name) == "Kit Test Client") g_chosen = candidates[i];
        }
        // Only whether the pointer is null matters; the int behind it is never read. Null as the
        // answer means that no certificate is chosen.
        return choose != nullptr ? g_chosen : nullptr;
    }

    static inline JckKeystoreHandle g_chosen = nullptr;
    static inline int g_calls = 0;
    KitClientCertificate certificate_;
};

TEST_F(ClientCertificate, TheChosenCertificateSatisfiesAServerThatDemandsOne) {
    const PolicyOwner owner = MakePolicy("localhost");
    int choose = 1;
    SSLPSetClientCertificateSelector(owner.policy, Select, &choose);
    KitPeer peer;
    const KitOutcome outcome = peer.Connect(Port("QDQEL_TLS_PORT_CLIENT_AUTH"), owner.policy);
    EXPECT_EQ(outcome.status, JckCode::kHandshakeComplete)
        << ::testing::PrintToString(Diagnostics(peer.Context())) << ::testing::PrintToString(g_trace);
    // One handshake asks once, even though the kit may call the handshake function several times.
    EXPECT_EQ(g_calls, 1);
    EXPECT_NE(g_chosen, nullptr);
}

TEST_F(ClientCertificate, NoChoiceSendsNoneAndTheServerRefuses) {
    const PolicyOwner owner = MakePolicy("localhost");
    SSLPSetClientCertificateSelector(owner.policy, Select, nullptr);
    KitPeer peer;
    const KitOutcome outcome = peer.Connect(Port("QDQEL_TLS_PORT_CLIENT_AUTH"), owner.policy);
    EXPECT_EQ(g_calls, 1);
    // The server may simply hang up or the kit may report a failed handshake. Both are accepted,
    // and the next check rules out a completed session.
    EXPECT_TRUE(outcome.peerClosed || outcome.status == JckCode::kHandshakeFailed) << outcome.status;
    EXPECT_NE(outcome.status, JckCode::kHandshakeComplete);
}

}  // namespace
