// The lease manager driven as the connection-lease engine drives it: key files, signed keys, the nonce exchange,
// the lease keys for the peer, the session secrets and the lease timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/FailingAllocations.h"
#include "KeyLibFixture.h"
#include "Lib/Client/Kpx/Kpx_Api.h"
#include "TestDocuments.h"
#include "TestKeys.h"
#include "lease/CryptOperation.h"
#include "lease/LeaseMgr.h"
#include "lease/LeaseUtil.h"
#include "lease/keylib/Base64Url.h"
#include "lease/keylib/KeyLayer.h"
#include "runtime/SecMem.h"
#include "runtime/Trace.h"
#include "support/ProcessUsage.h"

// Sends of the lease callbacks land here instead of in the KPX session.
namespace {
std::vector<int> g_sent;
int g_sendAnswer = 0;  // 0: the whole chunk
}  // namespace
// The size that the key library's statement call reports for its measuring call, when a test sets one (the C++
// name of lease::KCCreateEndpointStatement, wrapped at link time).
namespace {
std::uint64_t g_statementSizeOverride = 0;
}  // namespace
extern "C" lease::KcStatus __real__ZN5lease25KCCreateEndpointStatementEPNS_5KC_KHEPKhyPcPy(lease::KC_KH*,
                                                                                           const std::uint8_t*,
                                                                                           std::uint64_t, char*,
                                                                                           std::uint64_t*);
extern "C" lease::KcStatus __wrap__ZN5lease25KCCreateEndpointStatementEPNS_5KC_KHEPKhyPcPy(
    lease::KC_KH* key, const std::uint8_t* data, std::uint64_t length, char* buffer, std::uint64_t* size) {
    if (g_statementSizeOverride != 0 && buffer == nullptr) {
        *size = g_statementSizeOverride;
        return lease::KcCode::kBufferTooSmall;
    }
    return __real__ZN5lease25KCCreateEndpointStatementEPNS_5KC_KHEPKhyPcPy(key, data, length, buffer, size);
}

extern "C" int __wrap_Kpx_Send(KpxSock*, const char*, int length, int) {
    g_sent.push_back(length);
    return g_sendAnswer == 0 ? length : g_sendAnswer;
}

namespace lease_test {
namespace {

using namespace lease;

char* Copy(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::string RootKeyDocument() { return R"({"key":)" + std::string(kRootKey) + "}"; }

class LeaseFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ForgetEndpointKey(); }
    static void TearDownTestSuite() { ForgetEndpointKey(); }

    void SetUp() override {
        folder = GetTempFolder() + "lease-flow";
        UtilRemoveDirectory(folder);
        ASSERT_TRUE(UtilCreateDirectory(folder + "\\Keys"));
        Write("RootOfTrust_2024_root.json", RootKeyDocument());
        LeaseMgr_FillOrnvexCallbacks(&table);
        record = static_cast<LeaseConnectionRecord*>(std::calloc(1, sizeof(LeaseConnectionRecord)));
        record->keyFolder = Copy(folder);
        record->keyFolderLength = static_cast<std::uint32_t>(folder.size());
        LeaseMgr_RegisterConnectionRecord(&context, record);
    }

    void TearDown() override {
        LeaseMgr_RemoveConnectionRecord(&context);
        LeaseMgr_RemoveSessionSecrets(&context);
        UtilRemoveDirectory(folder);
    }

    void Write(const std::string& name, const std::string& content) {
        std::ofstream(folder + "\\Keys\\" + name, std::ios::binary) << content;
    }

    KcStatus Accept(const std::string& document) {
        return table.AcceptSignedPublicKey(&context, document.data(), static_cast<std::uint32_t>(document.size()));
    }

    CryptOperation crypt{true};  // holds the key container, as the exchange's caller does
    std::string folder;
    KpxSock kpx{};
    OrnvexConnectionContext context{&kpx};
    OrnvexPlatformCallbacks table{};
    LeaseConnectionRecord* record = nullptr;
};

// A protected key file that cannot be decoded for want of memory is not found: its protected text is no key text.
TEST_F(LeaseFlow, AProtectedKeyFileIsNotTakenAsPlainTextWhenMemoryRunsOut) {
    const std::string secret = R"({"kid":"protected"})";
    DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB sealed{};
    ASSERT_TRUE(::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &sealed));
    DWORD size = 0;
    ASSERT_TRUE(::CryptBinaryToStringA(sealed.pbData, sealed.cbData, CRYPT_STRING_BASE64, nullptr, &size));
    std::string text(size, '\0');
    ASSERT_TRUE(::CryptBinaryToStringA(sealed.pbData, sealed.cbData, CRYPT_STRING_BASE64, text.data(), &size));
    ::LocalFree(sealed.pbData);
    text.resize(size);
    Write("EndpointDevice_VlmEndpointKey", text);

    bool completed = false;
    for (std::size_t allowed = 0; allowed < 500 && !completed; ++allowed) {
        char* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t status = 0;
        const FailedAllocationRun run = RunWithFailingAllocations(allowed, [&](const FailingAllocations&) {
            status = LeaseMgr_LoadKeys(&data, &length, folder.data(), static_cast<std::uint32_t>(folder.size()),
                                       kEndpointKeyName, 29);
        });
        EXPECT_FALSE(run.threw);
        if (status == 0) {
            EXPECT_EQ(std::string(data, length), secret) << allowed << " allowed";
        } else {
            EXPECT_EQ(status, kLeaseNotFound);
        }
        std::free(data);
        completed = !run.refused;
    }
    EXPECT_TRUE(completed);
}

TEST_F(LeaseFlow, KeyFilesAreFoundByNameAndKid) {
    Write("a_EndpointDevice_VlmEndpointKey_b", "{\"plain\":1}");
    char* data = nullptr;
    std::uint32_t length = 0;
    // Support sees where the loader looked and what it read, never what the file holds.
    static std::string traced;
    traced.clear();
    Trace_SetSink([](TraceFlag, std::uint8_t, const char*, unsigned, const char* text, void*) { traced += text; },
                  nullptr);
    ASSERT_EQ(LeaseMgr_LoadKeys(&data, &length, folder.data(), static_cast<std::uint32_t>(folder.size()),
                                kEndpointKeyName, 29),
              0u);
    Trace_SetSink(nullptr, nullptr);
    for (const std::string& event :
         {folder + "\\Keys\\", std::string("*EndpointDevice_VlmEndpointKey*"), std::string("1 key files match"),
          folder + "\\Keys\\a_EndpointDevice_VlmEndpointKey_b", std::string("plain text")})
        EXPECT_NE(traced.find(event), std::string::npos) << event << " in " << traced;
    EXPECT_EQ(traced.find("\"plain\":1"), std::string::npos);
    EXPECT_EQ(std::string(data, length), "{\"plain\":1}");
    EXPECT_EQ(data[length], '\0');
    std::free(data);
    EXPECT_EQ(LeaseMgr_LoadKeys(&data, &length, folder.data(), 3, "x", 1), kLeaseNotFound);
    EXPECT_EQ(LeaseMgr_LoadKeys(&data, &length, nullptr, 0, "x", 1), kLeaseInvalidParameter);
    EXPECT_EQ(data, nullptr);

    struct Case {
        std::string signatureKid;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"https://keys.example/trust/root", 0},
        {"root", 0},
        {"https://keys.example/trust/", kLeaseNotFound},  // a kid ending in "/" is used whole
        {"*", kLeaseNotFound},
        {"..\\..\\RootOfTrust_2024_root.json", kLeaseNotFound},
        {"root?", kLeaseNotFound},
        {"root\"", kLeaseNotFound},
    };
    for (const Case& c : cases) {
        OrderedJson document = {{"signature", {{"kid", c.signatureKid}}}};
        const std::string text = document.dump();
        data = nullptr;
        EXPECT_EQ(LeaseMgr_LoadRootOfTrustKey(&data, &length, folder.data(), static_cast<std::uint32_t>(folder.size()),
                                              text.data(), static_cast<std::uint32_t>(text.size())),
                  c.status)
            << c.signatureKid;
        if (c.status == 0) {
            EXPECT_EQ(std::string(data, length), RootKeyDocument());
        }
        std::free(data);
    }
    const std::string previous = R"({"signature":{"kid":"gone"},"previousSignature":{"kid":"root"}})";
    EXPECT_EQ(LeaseMgr_LoadRootOfTrustKey(&data, &length, folder.data(), static_cast<std::uint32_t>(folder.size()),
                                          previous.data(), static_cast<std::uint32_t>(previous.size())),
              0u);
    std::free(data);
    const std::string noSignature = R"({"previousSignature":{"kid":"root"}})";
    EXPECT_EQ(LeaseMgr_LoadRootOfTrustKey(&data, &length, folder.data(), static_cast<std::uint32_t>(folder.size()),
                                          noSignature.data(), static_cast<std::uint32_t>(noSignature.size())),
              kLeaseNotFound);
}

TEST_F(LeaseFlow, SignedKeysFromRootToPeer) {
    EXPECT_EQ(Accept(kKeySignedByRoot), 0u);
    EXPECT_EQ(std::string(record->publicKeyText, record->publicKeyLength), kKeySignedByRoot);
    EXPECT_EQ(Accept(kKeySignedByPreviousRoot), 0u);

    // Forgeries are refused and leave the accepted key as it was.
    const std::string accepted = record->publicKeyText;
    OrderedJson otherCa = OrderedJson::parse(std::string(kKeySignedByOther));
    otherCa["signature"]["kid"] = "https://keys.example/trust/root";
    OrderedJson escaping = OrderedJson::parse(std::string(kKeySignedByOther));
    escaping["signature"]["kid"] = "..\\..\\lease-flow\\Keys\\RootOfTrust_2024_root.json";
    for (const std::string& forged : {std::string(kKeyChangedAfterSigning), otherCa.dump(), escaping.dump(),
                                      std::string("{\"key\":{}}"), std::string("not json")}) {
        EXPECT_NE(Accept(forged), 0u) << forged.substr(0, 60);
        EXPECT_EQ(record->publicKeyText, accepted);
    }

    int unknown = 0;
    EXPECT_EQ(LeaseMgr_AcceptSignedPublicKey(&unknown, kKeySignedByRoot, 10), kLeaseUnsupported);
    // Without a key folder the record's root key text is used.
    std::free(record->keyFolder);
    record->keyFolder = nullptr;
    record->keyFolderLength = 0;
    EXPECT_NE(Accept(kKeySignedByRoot), 0u);
    record->rootKeyText = Copy(RootKeyDocument());
    record->rootKeyLength = static_cast<std::uint32_t>(RootKeyDocument().size());
    EXPECT_EQ(Accept(kKeySignedByRoot), 0u);
}

TEST_F(LeaseFlow, NonceExchangeAndLeaseKeysForThePeer) {
    // The endpoint's key document, loaded once from the key folder.
    Write("EndpointDevice_VlmEndpointKey.json", "{\"endpoint\":true}");
    EXPECT_EQ(table.GetPublicKeySize(&context), 17u);
    Write("EndpointDevice_VlmEndpointKey.json", "{\"changed\":true,\"more\":1}");
    EXPECT_EQ(table.GetPublicKeySize(&context), 17u);
    std::uint8_t buffer[4096];
    EXPECT_FALSE(table.GetPublicKey(&context, buffer, 16));  // a cut copy is refused
    EXPECT_TRUE(table.GetPublicKey(&context, buffer, 17));

    EXPECT_EQ(table.GetNonceSize(&context), 32u);
    EXPECT_TRUE(table.GetNonce(&context, buffer, 32));

    const std::uint8_t nonce[] = "peer nonce";
    const std::uint32_t statementLength = table.GetSignedNonceSize(&context, nonce, 10);
    ASSERT_GT(statementLength, 0u);
    EXPECT_FALSE(table.GetSignedNonce(&context, 0, 0, buffer, statementLength - 1));
    ASSERT_TRUE(table.GetSignedNonce(&context, 0, 0, buffer, statementLength));
    const OrderedJson statement = OrderedJson::parse(buffer, buffer + statementLength);
    EXPECT_EQ(statement.at("signingEntity"), "EndpointDevice");

    // A connection without a record gets no statement, and support sees why.
    static std::string traced;
    traced.clear();
    KpxSock otherKpx{};
    OrnvexConnectionContext unrecorded{&otherKpx};
    Trace_SetSink([](TraceFlag, std::uint8_t, const char*, unsigned, const char* text, void*) { traced += text; },
                  nullptr);
    EXPECT_EQ(table.GetSignedNonceSize(&unrecorded, nonce, 10), 0u);
    Trace_SetSink(nullptr, nullptr);
    EXPECT_NE(traced.find("GetSignedNonceSize: no record"), std::string::npos) << traced;

    // The peer signs our nonce with the key that the root signed for it.
    KC_KH* peerPrivate = nullptr;
    ASSERT_EQ(KCImportRsaPrivateKey(kOtherKey, std::strlen(kOtherKey), &peerPrivate), 0u);
    const std::string data = "data the peer signed";
    std::vector<std::uint8_t> digest, signature;
    ASSERT_EQ(KCHashSha256(data.data(), data.size(), digest), 0u);
    ASSERT_EQ(KCSignSha256Pkcs1(peerPrivate->KC_KH_handle, digest.data(), 32, signature), 0u);
    std::string value;
    Base64UrlEncode(signature, value);
    const std::string signatureObject = R"({"alg":"RS256","value":")" + value + "\"}";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::string keyDocument = kKeySignedByRoot;
    EXPECT_EQ(table.VerifyPeerSignedNonce(&context, bytes, static_cast<std::uint32_t>(data.size()),
                                          signatureObject.data(), static_cast<std::uint32_t>(signatureObject.size()),
                                          keyDocument.data(), static_cast<std::uint32_t>(keyDocument.size())),
              0u);
    EXPECT_NE(table.VerifyPeerSignedNonce(&context, bytes, 5, signatureObject.data(),
                                          static_cast<std::uint32_t>(signatureObject.size()), keyDocument.data(),
                                          static_cast<std::uint32_t>(keyDocument.size())),
              0u);

    // A lease whose key is wrapped for this endpoint is re-wrapped for the accepted peer key.
    KC_KH* endpointPublic = nullptr;
    ASSERT_EQ(KCGetEndpointPublicKeyHandle(&endpointPublic), 0u);
    char* entry = nullptr;
    std::uint64_t entryLength = 0;
    const std::string keyText = kLeaseKeyText;
    ASSERT_EQ(KCPublicKeyEncryptSymKey(endpointPublic, reinterpret_cast<const std::uint8_t*>(keyText.data()),
                                       keyText.size(), &entry, &entryLength, "EndpointDevice", "me"),
              0u);
    const std::string lease = R"({"connectionLeaseKeys":[)" + std::string(entry, entryLength) + "]}";
    KCFreeBuffer(entry);
    record->leaseDocument = Copy(lease);
    record->leaseDocumentLength = static_cast<std::uint32_t>(lease.size());
    const std::uint32_t size = table.GetConnectionLeaseKeySize(&context);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(size, TlvElementSize(record->wrappedLeaseKey256Length));
    std::vector<std::uint8_t> message(size);
    EXPECT_FALSE(table.GetConnectionLeaseKey(&context, message.data(), size - 1));
    ASSERT_TRUE(table.GetConnectionLeaseKey(&context, message.data(), size));
    ASSERT_EQ(message[0], 0x01);
    ASSERT_EQ(message[1], 0x00);
    const std::size_t header = message[2] == 0xFE ? 5 : 3;
    const std::string rewrapped(message.begin() + static_cast<std::ptrdiff_t>(header), message.end());
    EXPECT_EQ(OrderedJson::parse(rewrapped).at("encryptedForEntity"), "Gateway");
    std::uint8_t* opened = nullptr;
    std::uint64_t openedLength = 0;
    ASSERT_EQ(KCPrivateKeyDecryptSymKey(peerPrivate, rewrapped.data(), rewrapped.size(), &opened, &openedLength), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), openedLength), keyText);
    KCFreeBuffer(opened);

    // A further document re-wraps beside the lease; once its re-wrap fails, its old key is neither counted nor sent.
    record->document258 = Copy(lease);
    record->document258Length = static_cast<std::uint32_t>(lease.size());
    const std::uint32_t withIt = table.GetConnectionLeaseKeySize(&context);
    EXPECT_EQ(withIt,
              TlvElementSize(record->wrappedLeaseKey256Length) + TlvElementSize(record->wrappedLeaseKey258Length));
    ASSERT_NE(record->wrappedLeaseKey258Length, 0u);
    const std::string foreign =
        R"({"connectionLeaseKeys":[{"encryptedForEntity":"Other","alg":"RSA-OAEP","kid":"k","key":"AAAA"}]})";
    std::free(record->document258);
    record->document258 = Copy(foreign);
    record->document258Length = static_cast<std::uint32_t>(foreign.size());
    const std::uint32_t withoutIt = table.GetConnectionLeaseKeySize(&context);
    EXPECT_EQ(record->wrappedLeaseKey258, nullptr);
    EXPECT_EQ(record->wrappedLeaseKey258Length, 0u);
    EXPECT_EQ(withoutIt, TlvElementSize(record->wrappedLeaseKey256Length));
    KCCloseKeyHandle(peerPrivate);
    KCCloseKeyHandle(endpointPublic);
}

// Whatever step fails, the keys wrapped by an earlier call are gone: none of them is counted or sent.
TEST_F(LeaseFlow, AFailedLeaseKeySizeLeavesNoEarlierWrappedKey) {
    const std::string foreign =
        R"({"connectionLeaseKeys":[{"encryptedForEntity":"Other","alg":"RSA-OAEP","kid":"k","key":"AAAA"}]})";
    const struct {
        const char* failingStep;
        std::string peerKeyDocument;
    } cases[] = {
        {"no peer owner or kid", ""},
        {"peer key not importable", R"({"key":{"owningEntity":"Gateway","kid":"k","e":"AQAB"}})"},
        {"lease key not unwrapped", kKeySignedByRoot},
    };
    for (const auto& [failingStep, peerKeyDocument] : cases) {
        SCOPED_TRACE(failingStep);
        std::free(record->leaseDocument);
        record->leaseDocument = Copy(foreign);
        record->leaseDocumentLength = static_cast<std::uint32_t>(foreign.size());
        std::free(record->publicKeyText);
        record->publicKeyText = peerKeyDocument.empty() ? nullptr : Copy(peerKeyDocument);
        record->publicKeyLength = static_cast<std::uint32_t>(peerKeyDocument.size());
        for (auto [field, length] : {std::pair{&record->wrappedLeaseKey256, &record->wrappedLeaseKey256Length},
                                     std::pair{&record->wrappedLeaseKey258, &record->wrappedLeaseKey258Length},
                                     std::pair{&record->wrappedLeaseKey259, &record->wrappedLeaseKey259Length}}) {
            std::free(*field);
            *field = Copy("stale");
            *length = 5;
        }
        EXPECT_EQ(table.GetConnectionLeaseKeySize(&context), 0u);
        EXPECT_EQ(record->wrappedLeaseKey256, nullptr);
        EXPECT_EQ(record->wrappedLeaseKey258, nullptr);
        EXPECT_EQ(record->wrappedLeaseKey259, nullptr);
        EXPECT_EQ(
            record->wrappedLeaseKey256Length + record->wrappedLeaseKey258Length + record->wrappedLeaseKey259Length, 0u);
    }
}

// A statement too long for memory leaves through its caller's handler, and the endpoint key view is closed.
TEST_F(LeaseFlow, AStatementThatRunsOutOfMemoryClosesTheEndpointKey) {
    std::string statement;
    CreateEndpointStatementText("nonce", 5, statement);  // makes the endpoint key when there is none
    ASSERT_FALSE(statement.empty());
    const std::size_t views = g_kcLayer->keyHandles.size();
    statement.clear();
    g_statementSizeOverride = 0x1000000000000000ULL;
    EXPECT_ANY_THROW(CreateEndpointStatementText("nonce", 5, statement));
    g_statementSizeOverride = 0;
    EXPECT_TRUE(statement.empty());
    EXPECT_EQ(g_kcLayer->keyHandles.size(), views);
}

// The texts that the callbacks add to a record go with it.
TEST_F(LeaseFlow, RemovingARecordFreesWhatTheExchangeAddedToIt) {
    constexpr std::uint32_t kTextBytes = 256 * 1024;
    int other = 0;
    auto* added = static_cast<LeaseConnectionRecord*>(std::calloc(1, sizeof(LeaseConnectionRecord)));
    LeaseMgr_RegisterConnectionRecord(&other, added);
    LeaseMgr_RemoveConnectionRecord(&other);  // the map's entry for the context stays, empty
    const std::size_t before = process_usage::HeapBytesInUse();
    added = static_cast<LeaseConnectionRecord*>(std::calloc(1, sizeof(LeaseConnectionRecord)));
    const std::pair<char**, std::uint32_t*> texts[] = {{&added->signedNonce, &added->signedNonceLength},
                                                       {&added->publicKeyText, &added->publicKeyLength},
                                                       {&added->wrappedLeaseKey256, &added->wrappedLeaseKey256Length},
                                                       {&added->wrappedLeaseKey258, &added->wrappedLeaseKey258Length},
                                                       {&added->wrappedLeaseKey259, &added->wrappedLeaseKey259Length}};
    for (const auto& [text, length] : texts) {
        *text = static_cast<char*>(std::calloc(kTextBytes, 1));
        *length = kTextBytes;
    }
    LeaseMgr_RegisterConnectionRecord(&other, added);
    LeaseMgr_RemoveConnectionRecord(&other);
    EXPECT_LT(process_usage::HeapBytesInUse(), before + kTextBytes);
}

// Out of memory inside a callback is that callback's failure value at the engine, and the pump is woken all the same.
TEST_F(LeaseFlow, OutOfMemoryStaysInsideTheTableAndStillWakesThePump) {
    kpx.hOrnVexPumpEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(kpx.hOrnVexPumpEvent, nullptr);
    record->wrappedLeaseKey256 = Copy("wrapped");
    record->wrappedLeaseKey256Length = 7;
    const SessionResult result{{"{}", 2}, {"gct", 3}, {}, {}, {}};
    std::uint8_t buffer[64] = {};
    OrnvexConnectionInfo* info = nullptr;
    bool keyWritten = true;
    std::uint32_t woken = 0;
    // The secret store sets itself up on first use; that happens before memory runs out.
    LockedBlob warm{};
    ASSERT_EQ(LockCopy(&warm.handle, &warm.length, "x", 1, "warm"), 0u);
    SecMem_Free(reinterpret_cast<ProtectedBlob*>(warm.handle));
    {
        const FailingAllocations outOfMemory;
        woken = table.DeliverSessionSecrets(&context, 9, &result);
        info = table.GetConnectionInfo(&context);
        keyWritten = table.GetConnectionLeaseKey(&context, buffer, sizeof(buffer));
    }
    EXPECT_EQ(info, nullptr);
    EXPECT_FALSE(keyWritten);
    EXPECT_EQ(woken, 1u);  // the wake's answer
    EXPECT_EQ(kpx.nOrnVexPumpState, 6u);
    EXPECT_EQ(::WaitForSingleObject(kpx.hOrnVexPumpEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(LeaseMgr_GetSessionSecrets(&context), nullptr);

    // With memory again the same calls succeed.
    info = table.GetConnectionInfo(&context);
    EXPECT_NE(info, nullptr);
    table.FreeConnectionInfo(&context, info);
    EXPECT_TRUE(table.GetConnectionLeaseKey(&context, buffer, sizeof(buffer)));
    EXPECT_EQ(table.DeliverSessionSecrets(&context, 9, &result), 1u);
    EXPECT_NE(LeaseMgr_GetSessionSecrets(&context), nullptr);
    ::CloseHandle(kpx.hOrnVexPumpEvent);
    kpx.hOrnVexPumpEvent = nullptr;
}

TEST_F(LeaseFlow, BuffersInfoTokensAndSecrets) {
    OrnvexBuffer* buffer = table.AllocBuffer(&context, 3001);
    ASSERT_NE(buffer, nullptr);
    g_sent.clear();
    Kpx_GetConfig()->mtu = 0;
    EXPECT_EQ(table.SendBuffer(&context, buffer), 0u);
    EXPECT_TRUE(g_sent.empty());
    Kpx_GetConfig()->mtu = 1500;
    EXPECT_EQ(table.SendBuffer(&context, buffer), 3001u);
    EXPECT_EQ(g_sent, (std::vector<int>{1500, 1500, 1}));
    buffer->length = 3000;
    g_sent.clear();
    EXPECT_EQ(table.SendBuffer(&context, buffer), 3000u);
    EXPECT_EQ(g_sent.size(), 2u);
    g_sendAnswer = -1;  // an error is no byte count
    EXPECT_EQ(table.SendBuffer(&context, buffer), 0u);
    g_sendAnswer = 700;  // nor is a part of the chunk
    EXPECT_EQ(table.SendBuffer(&context, buffer), 0u);
    g_sendAnswer = 0;
    table.FreeBuffer(&context, buffer);

    int unknown = 0;
    EXPECT_EQ(table.GetConnectionInfo(&unknown), nullptr);
    record->extraText1 = Copy("one");
    record->extraText1Length = 3;
    ASSERT_EQ(LockCopy(&record->extraSecret.handle, &record->extraSecret.length, "hidden", 6, "extra"), 0u);
    OrnvexConnectionInfo* info = table.GetConnectionInfo(&context);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->slots[0].length, 3u);
    EXPECT_EQ(info->slots[1].length, 72u);
    EXPECT_EQ(info->slots[2].length, 40u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info->slots[4].data), info->slots[4].length), "one");
    EXPECT_EQ(info->slots[6].data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info->slots[7].data), info->slots[7].length), "hidden");
    table.FreeConnectionInfo(&context, info);
    std::free(record->extraText1);
    SecMem_Free(reinterpret_cast<ProtectedBlob*>(record->extraSecret.handle));

    std::uint8_t token[100] = {};
    EXPECT_EQ(table.GetAuthenticationTokenKeySize(&context), 73u);
    EXPECT_TRUE(table.GetAuthenticationTokenKey(&context, token, 100));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(token)).size(), 73u);
    EXPECT_EQ(table.NotSupported(&context), 0xC0000001u);
    EXPECT_EQ(table.PlaceholderA(&context), 0u);

    const SessionResult result{{"{}", 2}, {"gct", 3}, {}, {}, {}};
    EXPECT_EQ(table.DeliverSessionSecrets(&context, 9, &result), 0u);  // the wake's answer
    ASSERT_NE(LeaseMgr_GetSessionSecrets(&context), nullptr);
    EXPECT_EQ(LeaseMgr_GetSessionSecrets(&context)->engineValue, 9u);
}

// A timer service that fires when the test says.
struct ManualTimers {
    static inline std::vector<std::pair<void*, PalTimerCallback>> created;
    static inline int destroyed = 0;
    static int Create(std::uint32_t, std::uint32_t, void* context, PalTimerCallback callback, void** timer) {
        created.emplace_back(context, callback);
        *timer = reinterpret_cast<void*>(created.size());
        return 1;
    }
    static void Destroy(void** timer) {
        ++destroyed;
        *timer = nullptr;
    }
    static void Enable(void*, std::uint32_t) {}
    static void Fire(std::size_t index) {
        created[index].second(created[index].first, reinterpret_cast<void*>(index + 1));
    }
};

TEST_F(LeaseFlow, TimersFireOnceAndSurviveACancelOrRestartFromInside) {
    PalTimerService service{ManualTimers::Create, ManualTimers::Destroy, ManualTimers::Enable};
    EXPECT_FALSE(table.StartTimer(
        &context, [](void*) {}, nullptr, 10));  // no service yet
    g_palTimerService = &service;
    ManualTimers::created.clear();
    ManualTimers::destroyed = 0;
    EXPECT_TRUE(table.CancelTimer(&context));

    static int fired = 0;
    static OrnvexPlatformCallbacks* callbacks = nullptr;
    static void* connection = nullptr;
    callbacks = &table;
    connection = &context;
    ASSERT_TRUE(table.StartTimer(
        &context, [](void*) { ++fired; }, nullptr, 10));
    ManualTimers::Fire(0);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(kpx.pLeaseTimer, nullptr);
    ManualTimers::Fire(0);  // a late second expiry finds nothing to do
    EXPECT_EQ(fired, 1);

    ASSERT_TRUE(table.StartTimer(
        &context, [](void*) { callbacks->CancelTimer(connection); }, nullptr, 10));
    ManualTimers::Fire(1);
    EXPECT_EQ(kpx.pLeaseTimer, nullptr);

    ASSERT_TRUE(table.StartTimer(
        &context,
        [](void*) {
            callbacks->StartTimer(
                connection, [](void*) { ++fired; }, nullptr, 10);
        },
        nullptr, 10));
    ManualTimers::Fire(2);
    ASSERT_NE(kpx.pLeaseTimer, nullptr);  // the restarted timer is pending
    ManualTimers::Fire(3);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(ManualTimers::destroyed, 4);

    // The late expiry of a cancelled timer leaves the timer started after it alone.
    ASSERT_TRUE(table.StartTimer(
        &context, [](void*) { ++fired; }, nullptr, 10));
    EXPECT_TRUE(table.CancelTimer(&context));
    ASSERT_TRUE(table.StartTimer(
        &context, [](void*) { ++fired; }, nullptr, 10));
    ManualTimers::Fire(4);
    EXPECT_EQ(fired, 2);
    EXPECT_NE(kpx.pLeaseTimer, nullptr);
    ManualTimers::Fire(5);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(kpx.pLeaseTimer, nullptr);
    g_palTimerService = nullptr;
}

TEST(CryptOperationTest, WrapsTheLibraryForTheChecks) {
    ForgetEndpointKey();
    {
        CryptOperation withoutKey(false);
        KC_KH* view = nullptr;
        EXPECT_EQ(KCGetEndpointPublicKeyHandle(&view), KcCode::kNameNotFound);
    }
    CryptOperation crypt(true);
    KC_KH* view = nullptr;
    EXPECT_EQ(KCGetEndpointPublicKeyHandle(&view), 0u);
    EXPECT_EQ(crypt.Reserved2(), "");
    EXPECT_EQ(crypt.Reserved6(), "");
    std::string hex;
    EXPECT_EQ(crypt.Sha256HexString("a", hex), 0u);
    EXPECT_EQ(hex, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    std::string id = "unchanged";
    crypt.GetEndpointKeyId(id);
    EXPECT_EQ(id.size(), 43u);
    EXPECT_NE(crypt.VerifySignedJson(kKeySignedByRoot, "{\"no\":\"key\"}", 0), 0u);
    EXPECT_EQ(crypt.VerifySignedJson(kKeySignedByRoot, RootKeyDocument(), 0), 0u);
    EXPECT_EQ(crypt.VerifySessionResult(kSessionResult, R"({"key":)" + std::string(kOtherKey) + "}"), 0u);
    EXPECT_EQ(crypt.DecryptPayload(kLeaseKeyText, "AAAA"), "");
    ForgetEndpointKey();
}

}  // namespace
}  // namespace lease_test

namespace lease_test {
namespace {

class SessionResultCheck : public LeaseFlow {
protected:
    static LockedBlob Lock(const std::string& text) {
        LockedBlob blob{};
        EXPECT_EQ(LockCopy(&blob.handle, &blob.length, text.data(), static_cast<std::uint32_t>(text.size()), "t"), 0u);
        return blob;
    }

    std::uint32_t Check(const std::string& vsr, const std::string& caKey = {}, const std::string& authInfo = {}) {
        SessionSecrets secrets{};
        secrets.validateSessionResult = Lock(vsr);
        if (!caKey.empty()) secrets.qvdCaPublicKey = Lock(caKey);
        if (!authInfo.empty()) secrets.qvdAuthInfo = Lock(authInfo);
        const std::uint32_t status = LeaseMgr_VerifySessionResult(&context, &secrets);
        for (const LockedBlob& blob : {secrets.validateSessionResult, secrets.qvdCaPublicKey, secrets.qvdAuthInfo}) {
            if (blob.handle != 0) {
                EXPECT_TRUE(SecMem_IsLocked(reinterpret_cast<ProtectedBlob*>(blob.handle)));
                SecMem_Free(reinterpret_cast<ProtectedBlob*>(blob.handle));
            }
        }
        return status;
    }
};

TEST_F(SessionResultCheck, TheChainFromRootToResultAndItsForgeries) {
    EXPECT_EQ(Check(kSessionResult), 0u);
    EXPECT_EQ(std::string(record->publicKeyText), kKeySignedByRoot);

    OrderedJson changed = OrderedJson::parse(std::string(kSessionResult));
    changed["validateSessionResult"]["status"] = "valid forever";
    EXPECT_NE(Check(changed.dump()), 0u);
    OrderedJson noSigningKey = OrderedJson::parse(std::string(kSessionResult));
    noSigningKey.erase("signingEntityPublicKey");
    EXPECT_NE(Check(noSigningKey.dump()), 0u);
    OrderedJson otherCa = OrderedJson::parse(std::string(kSessionResult));
    otherCa["signingEntityPublicKey"] = OrderedJson::parse(std::string(kKeySignedByOther));
    EXPECT_NE(Check(otherCa.dump()), 0u);
    EXPECT_NE(Check("not json"), 0u);

    // With the session host's CA: its key document must pass and be the key of the CA certificate.
    EXPECT_EQ(Check(kSessionResult, kKeySignedByRoot, kAuthInfoMatching), 0u);
    EXPECT_EQ(Check(kSessionResult, kKeySignedByRoot, kAuthInfoOtherKey), kLeaseUnsupported);
    EXPECT_EQ(Check(kSessionResult, kKeySignedByRoot, R"({"NoCert":1})"), kLeaseUnsupported);
    EXPECT_NE(Check(kSessionResult, kKeyChangedAfterSigning, kAuthInfoMatching), 0u);

    SessionSecrets none{};
    EXPECT_THROW(LeaseMgr_VerifySessionResult(&context, &none), SecretKeeper::no_secret);
}

// The result is held locked; its check writes the document out again to verify it, and no block that the writing
// outgrows may keep the result's members (the needle spans two of them, as no single member's buffer does).
TEST_F(SessionResultCheck, TheCheckLeavesNoCopyOfTheResultInFreedMemory) {
    SessionSecrets secrets{};
    secrets.validateSessionResult = Lock(kSessionResult);
    for (int round = 0; round < 3; ++round) {
        const FreedBlockWatch watch(R"("status":"valid","reason":"ok")");
        EXPECT_EQ(LeaseMgr_VerifySessionResult(&context, &secrets), 0u);
        EXPECT_EQ(watch.Hits(), 0u);
    }
    SecMem_Free(reinterpret_cast<ProtectedBlob*>(secrets.validateSessionResult.handle));
}

}  // namespace
}  // namespace lease_test
