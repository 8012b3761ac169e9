#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>

#include "support/FailingAllocations.h"
#include "KeyLibFixture.h"
#include "TestDocuments.h"
#include "TestKeys.h"
#include "lease/keylib/Base64Url.h"
#include "runtime/Trace.h"

// The key provider's import, export, encryption and free, which tests watch (the program links with -Wl,--wrap for
// them): an armed export or encryption starts failing this thread's allocations, an armed import fails them until
// the next export, and frees of the exported key are counted.
namespace {
NCRYPT_KEY_HANDLE g_exportedKey = 0;
bool g_failAfterExport = false;
bool g_failAfterEncrypt = false;
bool g_failFromImportToExport = false;
std::size_t g_refusedBeforeExport = 0;
std::optional<FailingAllocations> g_failing;
int g_freesOfExportedKey = 0;
}  // namespace
extern "C" {
SECURITY_STATUS WINAPI __real_NCryptExportKey(NCRYPT_KEY_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCryptBufferDesc*, PBYTE,
                                              DWORD, DWORD*, DWORD);
SECURITY_STATUS WINAPI __real_NCryptFreeObject(NCRYPT_HANDLE);
SECURITY_STATUS WINAPI __real_NCryptImportKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCryptBufferDesc*,
                                              NCRYPT_KEY_HANDLE*, PBYTE, DWORD, DWORD);
SECURITY_STATUS WINAPI __wrap_NCryptImportKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE importKey, LPCWSTR type,
                                              NCryptBufferDesc* parameters, NCRYPT_KEY_HANDLE* key, PBYTE data,
                                              DWORD size, DWORD flags) {
    const SECURITY_STATUS status =
        __real_NCryptImportKey(provider, importKey, type, parameters, key, data, size, flags);
    if (g_failFromImportToExport) {
        g_refusedBeforeExport = 0;
        g_failing.emplace();
    }
    return status;
}
SECURITY_STATUS WINAPI __real_NCryptEncrypt(NCRYPT_KEY_HANDLE, PBYTE, DWORD, VOID*, PBYTE, DWORD, DWORD*, DWORD);
SECURITY_STATUS WINAPI __wrap_NCryptEncrypt(NCRYPT_KEY_HANDLE key, PBYTE input, DWORD inputSize, VOID* padding,
                                            PBYTE output, DWORD outputSize, DWORD* result, DWORD flags) {
    if (g_failAfterEncrypt) {
        g_failAfterEncrypt = false;
        g_failing.emplace();
    }
    return __real_NCryptEncrypt(key, input, inputSize, padding, output, outputSize, result, flags);
}
SECURITY_STATUS WINAPI __wrap_NCryptExportKey(NCRYPT_KEY_HANDLE key, NCRYPT_KEY_HANDLE exportKey, LPCWSTR type,
                                              NCryptBufferDesc* parameters, PBYTE output, DWORD outputSize,
                                              DWORD* result, DWORD flags) {
    if (g_failFromImportToExport && g_failing.has_value()) {
        g_refusedBeforeExport = g_failing->Refused();
        g_failing.reset();
        g_failFromImportToExport = false;
    }
    if (g_failAfterExport) {
        g_failAfterExport = false;
        g_exportedKey = key;
        g_failing.emplace();
    }
    return __real_NCryptExportKey(key, exportKey, type, parameters, output, outputSize, result, flags);
}
SECURITY_STATUS WINAPI __wrap_NCryptFreeObject(NCRYPT_HANDLE object) {
    if (object != 0 && object == g_exportedKey) ++g_freesOfExportedKey;
    return __real_NCryptFreeObject(object);
}
}

namespace lease_test {
namespace {

using namespace lease;

TEST(KeyContainer, CountsItsUsersAndIsRebuiltAfterTheLast) {
    kcLayer* first = nullptr;
    kcLayer* second = nullptr;
    EXPECT_EQ(KCInitialize(nullptr), KcCode::kInvalidParameter1);
    EXPECT_EQ(g_kcLayer, nullptr);
    ASSERT_EQ(KCInitialize(&first), 0u);
    ASSERT_EQ(KCInitialize(&second), 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->userCount.load(), 2u);
    EXPECT_EQ(KCRelease(first), 0u);
    EXPECT_EQ(g_kcLayer, first);

    // The last release with a pointer that is not the container keeps it.
    int other = 0;
    EXPECT_EQ(KCRelease(reinterpret_cast<kcLayer*>(&other)), KcCode::kUnsuccessful);
    EXPECT_EQ(g_kcLayer, first);
    EXPECT_EQ(KCInitialize(&second), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->userCount.load(), 1u);
    EXPECT_EQ(KCRelease(first), 0u);
    EXPECT_EQ(g_kcLayer, nullptr);

    std::uint8_t byte = 0;
    EXPECT_EQ(KCGenerateRandomData(&byte, 1), KcCode::kNotInitialised);
}

TEST_F(KeyLib, RecordsStillOpenAreClosedWithTheContainer) {
    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    ASSERT_EQ(KCGenerateEcdhKeyPair(&priv, &pub), 0u);
    ASSERT_NE(ImportPublic(kOtherKey), nullptr);
    EXPECT_EQ(layer->keyHandles.size(), 3u);
    // Closing one record of a generated pair leaves the key for the other.
    EXPECT_EQ(KCCloseKeyHandle(priv), 0u);
    std::uint8_t x[48], y[48];
    std::uint32_t size = 48;
    EXPECT_EQ(KCExportEcdhPublicKey(pub, x, y, &size), 0u);
    EXPECT_EQ(layer->keyHandles.size(), 2u);
}

TEST_F(KeyLib, RandomDataAndTheHexDigest) {
    std::uint8_t bytes[32] = {};
    EXPECT_EQ(KCGenerateRandomData(bytes, 0), KcCode::kInvalidParameter2);
    EXPECT_EQ(KCGenerateRandomData(nullptr, 4), KcCode::kInvalidParameter1);
    EXPECT_EQ(KCGenerateRandomData(bytes, sizeof(bytes)), 0u);
    EXPECT_NE(std::string(32, '\0'), std::string(reinterpret_cast<char*>(bytes), 32));

    char* text = nullptr;
    std::uint64_t length = 0;
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(KCSha256HexString(abc, 3, &text, &length), 0u);
    // SHA-256("abc") from FIPS 180-2.
    EXPECT_STREQ(text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(KCFreeBuffer(text), 0u);
    EXPECT_EQ(KCFreeBuffer(nullptr), 0u);
}

TEST_F(KeyLib, ConnectionLeaseKeysGivesTheFirstEntryInItsOrder) {
    struct Case {
        const char* lease;
        KcStatus status;
        const char* first;
    };
    const Case cases[] = {
        {R"({"connectionLeaseKeys":[{"z":1,"alg":"RSA-OAEP","k":"\u00e9"},{"x":2}]})", 0,
         "{\"z\":1,\"alg\":\"RSA-OAEP\",\"k\":\"\xC3\xA9\"}"},
        {R"({"document":{}})", 0, "null"},
        {R"({"connectionLeaseKeys":[]})", 0, "null"},
        {R"({"connectionLeaseKeys":{"a":1}})", KcCode::kUnsuccessful, nullptr},
        {R"({"connectionLeaseKeys":"text"})", KcCode::kUnsuccessful, nullptr},
        {R"(not json)", KcCode::kUnsuccessful, nullptr},
        {R"([1,2])", KcCode::kUnsuccessful, nullptr},
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        std::uint64_t length = 0;
        EXPECT_EQ(KCGetConnectionLeaseKeys(c.lease, std::strlen(c.lease), &text, &length), c.status) << c.lease;
        if (c.first != nullptr && text != nullptr) {
            EXPECT_STREQ(text, c.first);
            EXPECT_EQ(length, std::strlen(c.first));
        }
        KCFreeBuffer(text);
    }
}

class EndpointKey : public KeyLib {
protected:
    static void SetUpTestSuite() { ForgetEndpointKey(); }
    static void TearDownTestSuite() { ForgetEndpointKey(); }
};

TEST_F(EndpointKey, IsCreatedOnceAndReopenedByANewContainer) {
    KC_KH* view = nullptr;
    EXPECT_EQ(KCGetEndpointPublicKeyHandle(&view), KcCode::kNameNotFound);
    EXPECT_EQ(view, nullptr);

    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    ASSERT_EQ(KCCreateEndpointKeyPair(&priv, &pub), 0u);
    const std::wstring id = KCReadEndpointKeyId();
    EXPECT_TRUE(
        std::regex_match(std::string(id.begin(), id.end() - (id.back() == 0 ? 1 : 0)),
                         std::regex("VlmEndpointKey-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    KC_KH* secondPriv = nullptr;
    KC_KH* secondPub = nullptr;
    EXPECT_EQ(KCCreateEndpointKeyPair(&secondPriv, &secondPub), KcCode::kAlreadyExists);
    EXPECT_EQ(secondPub, nullptr);

    std::uint32_t size = 0;
    EXPECT_EQ(KCGetEndpointPublicKeyJwk(pub, nullptr, &size), 0u);
    std::string jwk(size, '\0');
    ASSERT_EQ(KCGetEndpointPublicKeyJwk(pub, jwk.data(), &size), 0u);
    jwk.resize(size - 1);
    EXPECT_EQ(KCGetEndpointPublicKeyJwk(priv, jwk.data(), &size), KcCode::kInvalidParameter);
    const OrderedJson parsed = OrderedJson::parse(jwk);
    std::vector<std::string> names;
    for (const auto& item : parsed.items()) names.push_back(item.key());
    EXPECT_EQ(names, (std::vector<std::string>{"owningEntity", "kty", "n", "e", "alg", "kid"}));
    EXPECT_EQ(parsed.at("e"), "AQAB");

    char id1[43] = {};
    std::uint32_t idSize = 0;
    EXPECT_EQ(KCGetEndpointKeyId(layer, nullptr, &idSize), 0u);
    EXPECT_EQ(idSize, 43u);
    ASSERT_EQ(KCGetEndpointKeyId(layer, id1, &idSize), 0u);
    EXPECT_TRUE(std::regex_match(std::string(id1, 43), std::regex("[A-Za-z0-9_-]{43}")));

    // Closing the views leaves the key; a new container opens the same key by the stored id.
    EXPECT_EQ(KCCloseKeyHandle(pub), 0u);
    EXPECT_EQ(KCCloseKeyHandle(priv), 0u);
    EXPECT_NE(layer->hEndpointKey, 0u);
    ASSERT_EQ(KCRelease(layer), 0u);
    ASSERT_EQ(KCInitialize(&layer), 0u);
    ASSERT_NE(layer->hEndpointKey, 0u);
    char id2[43] = {};
    ASSERT_EQ(KCGetEndpointKeyId(layer, id2, &idSize), 0u);
    EXPECT_EQ(std::string(id1, 43), std::string(id2, 43));

    // Deleting through a view marks every view, so that none uses the freed key.
    KC_KH* again = nullptr;
    ASSERT_EQ(KCGetEndpointPublicKeyHandle(&again), 0u);
    ASSERT_EQ(KCGetEndpointPrivateKeyHandle(&priv), 0u);
    EXPECT_EQ(KCDeleteEndpointKeyPairByHandle(again), KcCode::kInvalidParameter);
    EXPECT_EQ(KCDeleteEndpointKeyPairByHandle(priv), 0u);
    EXPECT_EQ(again->KC_KH_valid, 0u);
    EXPECT_EQ(KCGetEndpointPublicKeyJwk(again, nullptr, &size), KcCode::kInvalidParameter);
    EXPECT_EQ(KCCloseKeyHandle(again), 0u);
    EXPECT_EQ(KCGetEndpointPublicKeyHandle(&again), KcCode::kNameNotFound);
}

TEST_F(EndpointKey, DeletingWithoutAHandleAlsoInvalidatesTheViews) {
    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    ASSERT_EQ(KCCreateEndpointKeyPair(&priv, &pub), 0u);
    EXPECT_EQ(KCDeleteEndpointKeyPair(), 0u);
    EXPECT_EQ(pub->KC_KH_valid, 0u);
    EXPECT_EQ(priv->KC_KH_valid, 0u);
    const std::uint8_t data[] = {1};
    std::uint64_t size = 0;
    EXPECT_NE(KCCreateEndpointStatement(priv, data, 1, nullptr, &size), 0u);
    EXPECT_EQ(KCDeleteEndpointKeyPair(), KcCode::kInvalidParameter);
}

// A view of a deleted key carries a freed handle: every operation refuses it before the platform sees the handle.
TEST_F(EndpointKey, EveryOperationRefusesAViewOfTheDeletedKey) {
    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    ASSERT_EQ(KCCreateEndpointKeyPair(&priv, &pub), 0u);
    // Inputs that the operations would take while the key lives: a lease whose key is wrapped for this endpoint.
    const std::string keyText = kLeaseKeyText;
    char* entry = nullptr;
    std::uint64_t entryLength = 0;
    ASSERT_EQ(KCPublicKeyEncryptSymKey(pub, reinterpret_cast<const std::uint8_t*>(keyText.data()), keyText.size(),
                                       &entry, &entryLength, "EndpointDevice", "me"),
              0u);
    const std::string wrapped(entry, entryLength);
    KCFreeBuffer(entry);
    const std::string lease = R"({"document":{"manifest":{},"payload":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},)"
                              R"("connectionLeaseKeys":[)" +
                              wrapped + "]}";
    const std::string signedKey = kKeySignedByRoot;
    const std::string detached = R"({"value":"AQAB"})";
    const std::uint8_t data[] = {1, 2, 3};

    ASSERT_EQ(KCDeleteEndpointKeyPairByHandle(priv), 0u);
    // A key created again may get the freed handle's value: the old views reach it no more than the freed one.
    KC_KH* newPriv = nullptr;
    KC_KH* newPub = nullptr;
    ASSERT_EQ(KCCreateEndpointKeyPair(&newPriv, &newPub), 0u);
    char* text = nullptr;
    std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
    std::uint32_t size = 0;
    const struct {
        const char* operation;
        std::function<KcStatus()> call;
        KcStatus refusal;
    } cases[] = {
        {"open a lease", [&] { return KCPrivateKeyDecryptCL(priv, lease.data(), lease.size(), &text, &length); },
         KcCode::kInvalidParameter1},
        {"unwrap a key entry",
         [&] { return KCPrivateKeyDecryptSymKey(priv, wrapped.data(), wrapped.size(), &bytes, &length); },
         KcCode::kInvalidParameter1},
        {"sign a statement", [&] { return KCCreateEndpointStatement(priv, data, 3, nullptr, &length); },
         KcCode::kInvalidParameter1},
        {"delete again", [&] { return KCDeleteEndpointKeyPairByHandle(priv); }, KcCode::kInvalidParameter},
        {"wrap a key entry",
         [&] { return KCPublicKeyEncryptSymKey(pub, data, 3, &text, &length, "EndpointDevice", "me"); },
         KcCode::kInvalidParameter1},
        {"verify a signed document", [&] { return KCVerifySignedJson(pub, signedKey.data(), signedKey.size(), 0); },
         KcCode::kInvalidParameter1},
        {"verify a session result", [&] { return KCVerifySessionResult(pub, signedKey.data(), signedKey.size()); },
         KcCode::kInvalidParameter1},
        {"verify a detached signature",
         [&] { return KCVerifyDetachedSignature(pub, data, 3, detached.data(), detached.size()); },
         KcCode::kInvalidParameter1},
        {"publish the public key", [&] { return KCGetEndpointPublicKeyJwk(pub, nullptr, &size); },
         KcCode::kInvalidParameter},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.refusal) << c.operation;
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(KCCloseKeyHandle(priv), 0u);
    EXPECT_EQ(KCCloseKeyHandle(pub), 0u);

    // The new key outlived the refused delete and works through its own views.
    length = 0;
    EXPECT_EQ(KCCreateEndpointStatement(newPriv, data, 3, nullptr, &length), KcCode::kBufferTooSmall);
    EXPECT_NE(length, 0u);
    EXPECT_EQ(KCGetEndpointPublicKeyJwk(newPub, nullptr, &size), 0u);
    EXPECT_EQ(KCDeleteEndpointKeyPairByHandle(newPriv), 0u);
    EXPECT_EQ(KCCloseKeyHandle(newPriv), 0u);
    EXPECT_EQ(KCCloseKeyHandle(newPub), 0u);
}

TEST_F(EndpointKey, AFailedIdWriteIsReportedAndLeavesNoKey) {
    g_kcStoreEndpointKeyId = [](const std::wstring&) -> LSTATUS { return ERROR_ACCESS_DENIED; };
    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    EXPECT_EQ(KCCreateEndpointKeyPair(&priv, &pub), static_cast<KcStatus>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
    g_kcStoreEndpointKeyId = KCStoreEndpointKeyId;
    EXPECT_EQ(layer->hEndpointKey, 0u);
    EXPECT_EQ(priv, nullptr);
    ASSERT_EQ(KCCreateEndpointKeyPair(&priv, &pub), 0u);
    EXPECT_EQ(KCDeleteEndpointKeyPair(), 0u);
}

TEST_F(EndpointKey, StatementIsSortedAndSignsTheData) {
    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    ASSERT_EQ(KCCreateEndpointKeyPair(&priv, &pub), 0u);
    const std::string data = "nonce-bytes";
    std::uint64_t size = 0;
    EXPECT_EQ(KCCreateEndpointStatement(priv, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), nullptr,
                                        &size),
              KcCode::kBufferTooSmall);
    std::string text(size, '\0');
    ASSERT_EQ(KCCreateEndpointStatement(priv, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                        text.data(), &size),
              0u);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"alg":"RS256","date":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",)"
                                                  R"("kid":"VlmEndpointKey-[0-9A-F-]{36}","signingEntity":)"
                                                  R"("EndpointDevice","value":"[A-Za-z0-9_-]{342}"\})")))
        << text;
    EXPECT_EQ(KCCreateEndpointStatement(pub, reinterpret_cast<const std::uint8_t*>(data.data()), 1, nullptr, &size),
              KcCode::kInvalidParameter1);

    // The statement's signature checks out with the endpoint's public key text.
    std::uint32_t jwkSize = 0;
    KCGetEndpointPublicKeyJwk(pub, nullptr, &jwkSize);
    std::string jwk(jwkSize, '\0');
    ASSERT_EQ(KCGetEndpointPublicKeyJwk(pub, jwk.data(), &jwkSize), 0u);
    jwk.pop_back();
    KC_KH* verifier = ImportPublic(jwk);
    const std::string detached = R"({"value":")" + OrderedJson::parse(text).at("value").get<std::string>() + "\"}";
    EXPECT_EQ(KCVerifyDetachedSignature(verifier, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                        detached.data(), detached.size()),
              0u);
    EXPECT_EQ(KCDeleteEndpointKeyPair(), 0u);
}

// The key storage provider refuses what the platform would: null handles, cut blobs, a private export that the
// key's policy forbids.
TEST_F(EndpointKey, StorageProviderKeepsItsRules) {
    EXPECT_NE(::NCryptFreeObject(0), ERROR_SUCCESS);
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    std::uint8_t digest[32] = {};
    DWORD size = 0;
    EXPECT_NE(::NCryptSignHash(0, &padding, digest, 32, nullptr, 0, &size, NCRYPT_PAD_PKCS1_FLAG), ERROR_SUCCESS);

    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    ASSERT_EQ(KCCreateEndpointKeyPair(&priv, &pub), 0u);
    EXPECT_NE(::NCryptExportKey(priv->KC_KH_handle, 0, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, nullptr, 0, &size, 0),
              ERROR_SUCCESS);
    ASSERT_EQ(::NCryptExportKey(pub->KC_KH_handle, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
              ERROR_SUCCESS);
    std::vector<std::uint8_t> blob(size);
    ASSERT_EQ(::NCryptExportKey(pub->KC_KH_handle, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &size, 0),
              ERROR_SUCCESS);
    NCRYPT_KEY_HANDLE imported = 0;
    EXPECT_NE(::NCryptImportKey(layer->hStorageProvider, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, &imported, blob.data(),
                                size - 1, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(imported, 0u);
    EXPECT_EQ(
        ::NCryptImportKey(layer->hStorageProvider, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, &imported, blob.data(), size, 0),
        ERROR_SUCCESS);
    ::NCryptFreeObject(imported);
    EXPECT_EQ(KCDeleteEndpointKeyPair(), 0u);
}

TEST_F(KeyLib, JsonWebKeyImports) {
    NCRYPT_KEY_HANDLE raw = 0;
    const std::string root = kRootKey;
    EXPECT_EQ(_KCImportRsaPrivateKeyRaw(root.data(), root.size(), nullptr), KcCode::kInvalidParameter3);
    EXPECT_EQ(_KCImportRsaPrivateKeyRaw(root.data(), root.size(), &raw), 0u);
    EXPECT_NE(raw, 0u);
    ::NCryptFreeObject(raw);

    OrderedJson withoutKid = OrderedJson::parse(root);
    withoutKid.erase("kid");
    withoutKid.erase("kty");
    const std::string noKid = withoutKid.dump();
    EXPECT_EQ(_KCImportRsaPrivateKeyRaw(noKid.data(), noKid.size(), &raw), 0u);
    EXPECT_EQ(raw, 0u);
    KC_KH* record = nullptr;
    EXPECT_EQ(_KCImportRsaPrivateKeyUnguarded(noKid.data(), noKid.size(), &record), 0u);
    EXPECT_NE(record, nullptr);

    OrderedJson numberQi = OrderedJson::parse(root);
    numberQi["qi"] = 5;
    const std::string badQi = numberQi.dump();
    KC_KH* untouched = reinterpret_cast<KC_KH*>(0x1234);
    EXPECT_EQ(KCImportRsaPrivateKey(badQi.data(), badQi.size(), &untouched), KcCode::kNonContinuable);
    EXPECT_EQ(untouched, reinterpret_cast<KC_KH*>(0x1234));

    struct Case {
        std::string document;
        KcStatus status;
    };
    const Case publicCases[] = {
        {R"({"nokey":1})", KcCode::kInvalidParameter1},
        {R"({"key":"text"})", KcCode::kInvalidParameter1},
        {R"({"key":{"n":"","e":"AQAB"}})", KcCode::kInvalidParameter3},
        {R"({"key":{"n":"AQAB","e":"AQABA"}})", KcCode::kInvalidParameter2},
    };
    const std::size_t before = layer->keyHandles.size();
    for (const Case& c : publicCases) {
        KC_KH* key = nullptr;
        EXPECT_EQ(KCImportRsaPublicKey(c.document.data(), c.document.size(), &key), c.status) << c.document;
    }
    EXPECT_EQ(layer->keyHandles.size(), before);
}

// The key id of a key document works on a key imported for that one call: the key goes also when memory runs out
// between the import and the digest.
TEST_F(KeyLib, TheKeyIdLetsGoOfItsImportedKeyWhenMemoryRunsOut) {
    ASSERT_EQ(KCSetEndpointKeyDocument(layer, kRootKey, std::strlen(kRootKey), 0), 0u);
    g_freesOfExportedKey = 0;
    g_failAfterExport = true;
    std::uint32_t size = 0;
    const KcStatus status = KCGetEndpointKeyId(layer, nullptr, &size);
    const bool refused = g_failing.has_value() && g_failing->Refused() != 0;
    g_failing.reset();
    g_failAfterExport = false;
    EXPECT_TRUE(refused);
    EXPECT_NE(status, 0u);
    EXPECT_NE(g_exportedKey, 0u);
    EXPECT_EQ(g_freesOfExportedKey, 1);
    g_exportedKey = 0;
}

// The key id reads the document's kid after importing its key: running out of memory there is a failure, never
// the id of a text without the kid.
TEST_F(KeyLib, TheKeyIdFailsWhenMemoryRunsOutReadingTheKid) {
    ASSERT_EQ(KCSetEndpointKeyDocument(layer, kRootKey, std::strlen(kRootKey), 0), 0u);
    g_failFromImportToExport = true;
    char id[43] = {};
    std::uint32_t size = sizeof(id);
    const KcStatus status = KCGetEndpointKeyId(layer, id, &size);
    const bool refused = g_refusedBeforeExport != 0 || (g_failing.has_value() && g_failing->Refused() != 0);
    g_failFromImportToExport = false;
    g_failing.reset();
    EXPECT_TRUE(refused);
    EXPECT_EQ(status, KcCode::kUnsuccessful);
}

// A key document is one flat object; what such a document never holds is refused, the rest of JSON is read.
TEST_F(KeyLib, KeyDocumentsAreReadAsOneFlatObject) {
    const std::string root = kRootKey;
    const auto withMembers = [&root](const std::string& members) { return "{" + members + "," + root.substr(1); };
    const auto replaced = [&root](const std::string& from, const std::string& to) {
        std::string text = root;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string document;
        bool imports;
    };
    const Case cases[] = {
        {" \r\n\t" + OrderedJson::parse(root).dump(2) + "\n ", true},
        // As the JSON library reads a text: a byte-order mark may open it, and a zero byte ends it.
        {"\xEF\xBB\xBF" + root, true},
        {root + std::string(1, '\0'), true},
        {root + " " + std::string(1, '\0') + "{}", true},
        {" \xEF\xBB\xBF" + root, false},
        {root.substr(0, 10) + std::string(1, '\0') + root.substr(10), false},
        {withMembers(R"("a":12,"b":-0.5e+3,"c":true,"d2":false,"e2":null,"owner":"Gate\/way \u00e9\"")"), true},
        {replaced(R"("d":"K)", R"("d":"\u004B)"), false},  // an escape inside a key value
        {replaced(R"("qi":"g)", R"("qi":"\/g)"), false},
        {withMembers(R"("extra":{"a":1})"), false},
        {withMembers(R"("extra":["x"])"), false},
        {withMembers(R"("kid":"again")"), false},
        {withMembers(R"("\u006eame":"x")"), false},  // an escape in a name
        {withMembers("\"tab\":\"a\tb\""), false},
        {withMembers(R"("x":01)"), false},
        {withMembers(R"("x":-)"), false},
        {withMembers(R"("x":tru)"), false},
        {withMembers(R"("x" "y")"), false},
        {root + "{}", false},
        {root + ",", false},
        {"[" + root + "]", false},
        {root.substr(0, root.size() - 1), false},
        {"", false},
    };
    for (const Case& c : cases) {
        NCRYPT_KEY_HANDLE raw = 0;
        EXPECT_EQ(_KCImportRsaPrivateKeyRaw(c.document.data(), c.document.size(), &raw), 0u);
        EXPECT_EQ(raw != 0, c.imports) << c.document.substr(0, 120);
        if (raw != 0) ::NCryptFreeObject(raw);
    }
}

// Members are checked for a repeated name in one sort, not member by member: a long document is read in time.
TEST_F(KeyLib, AKeyDocumentWithManyMembersIsReadInTime) {
    std::string text = "{";
    for (int i = 0; i < 200000; ++i) text += "\"m" + std::to_string(1000000 + i) + "\":0,";
    text += std::string(kRootKey).substr(1);
    const auto start = std::chrono::steady_clock::now();
    NCRYPT_KEY_HANDLE raw = 0;
    EXPECT_EQ(_KCImportRsaPrivateKeyRaw(text.data(), text.size(), &raw), 0u);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(raw, 0u);
    if (raw != 0) ::NCryptFreeObject(raw);
    EXPECT_LT(took, std::chrono::seconds(20));
}

// Numbers that are no key pair are refused at the import, as the platform's provider refuses them: such a key would
// sign and unwrap wrongly.
TEST_F(KeyLib, AnInconsistentKeyPairIsRefused) {
    const OrderedJson good = OrderedJson::parse(std::string(kRootKey));
    const OrderedJson other = OrderedJson::parse(std::string(kOtherKey));
    const std::size_t before = layer->keyHandles.size();
    using Edit = std::vector<std::pair<std::string, OrderedJson>>;
    const Edit edits[] = {
        {{"d", other.at("d")}},   {{"p", other.at("p")}, {"q", other.at("q")}},
        {{"dp", other.at("dp")}}, {{"dq", other.at("dq")}},
        {{"qi", other.at("qi")}}, {{"e", "Aw"}},  // 3, for which d is not the private exponent
    };
    for (const Edit& edit : edits) {
        OrderedJson mixed = good;
        for (const auto& [name, value] : edit) mixed[name] = value;
        const std::string text = mixed.dump();
        KC_KH* key = nullptr;
        EXPECT_EQ(KCImportRsaPrivateKey(text.data(), text.size(), &key), static_cast<KcStatus>(NTE_BAD_DATA))
            << edit.front().first;
        EXPECT_EQ(key, nullptr);
        NCRYPT_KEY_HANDLE raw = 0;
        EXPECT_EQ(_KCImportRsaPrivateKeyRaw(text.data(), text.size(), &raw), 0u);
        EXPECT_EQ(raw, 0u) << edit.front().first;
    }
    EXPECT_EQ(layer->keyHandles.size(), before);
    KC_KH* key = ImportPrivate(good.dump());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(KCCloseKeyHandle(key), 0u);
}

// Traces of failed imports say where the text broke, never what it held.
TEST_F(KeyLib, FailedImportsTraceNoKeyMaterial) {
    static std::string traced;
    Trace_SetSink([](TraceFlag, std::uint8_t, const char*, unsigned, const char* text, void*) { traced += text; },
                  nullptr);
    const std::string broken = R"({"kid":"x","n":"SECRETSECRET" "d":"SECRETSECRET"})";
    NCRYPT_KEY_HANDLE raw = 0;
    EXPECT_EQ(_KCImportRsaPrivateKeyRaw(broken.data(), broken.size(), &raw), 0u);
    const std::string aes = R"({"alg":"A256CBC","k":"SECRETSECRET)";
    KC_KH* key = nullptr;
    EXPECT_EQ(KCImportAesKey(aes.data(), aes.size(), &key), KcCode::kUnsuccessful);
    Trace_SetSink(nullptr, nullptr);
    EXPECT_FALSE(traced.empty());
    EXPECT_EQ(traced.find("SECRET"), std::string::npos) << traced;
}

// A CRT number that is a byte short must be laid out on the left of its part, or the key is garbled.
TEST_F(KeyLib, ShortCrtNumbersArePaddedSoTheKeyWorks) {
    KC_KH* priv = ImportPrivate(kShortCrtKey);
    ASSERT_NE(priv, nullptr);
    KC_KH* pub = ImportPublic(kShortCrtKey);
    const std::uint8_t keyText[] = "{\"k\":\"secret\"}";
    char* entry = nullptr;
    std::uint64_t entryLength = 0;
    ASSERT_EQ(KCPublicKeyEncryptSymKey(pub, keyText, sizeof(keyText) - 1, &entry, &entryLength, "E", "K"), 0u);
    std::uint8_t* plain = nullptr;
    std::uint64_t plainLength = 0;
    ASSERT_EQ(KCPrivateKeyDecryptSymKey(priv, entry, entryLength, &plain, &plainLength), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), reinterpret_cast<const char*>(keyText));
    KCFreeBuffer(plain);
    KCFreeBuffer(entry);

    OrderedJson longer = OrderedJson::parse(std::string(kShortCrtKey));
    std::vector<std::uint8_t> dp;
    Base64UrlDecode(longer.at("p").get<std::string>(), dp);
    dp.insert(dp.begin(), 1);
    std::string dpText;
    Base64UrlEncode(dp, dpText);
    longer["dp"] = dpText;
    const std::string tooLong = longer.dump();
    KC_KH* refused = nullptr;
    {
        // The refusal drops no copy of the prime p that it read before it found dp too long.
        const FreedBlockWatch watch(std::string_view(reinterpret_cast<const char*>(dp.data() + 1), 16));
        EXPECT_EQ(KCImportRsaPrivateKey(tooLong.data(), tooLong.size(), &refused), KcCode::kNonContinuable);
        EXPECT_EQ(watch.Hits(), 0u);
    }
}

// Every 24-character piece of the named members' texts: a freed block that holds any of them kept key material.
std::vector<std::string> PiecesOf(const std::string& document, std::initializer_list<const char*> names) {
    constexpr std::size_t kPiece = 24;
    const OrderedJson parsed = OrderedJson::parse(document);
    std::vector<std::string> pieces;
    for (const char* name : names) {
        const std::string value = parsed.at(name).get<std::string>();
        for (std::size_t at = 0; at + kPiece <= value.size(); ++at) pieces.push_back(value.substr(at, kPiece));
    }
    return pieces;
}

std::vector<std::string_view> Views(const std::vector<std::string>& texts) {
    return std::vector<std::string_view>(texts.begin(), texts.end());
}

// A key document with its members as written, sorted by name and reversed: the JSON library's buffers kept a
// different member in freed memory for each order.
std::vector<std::string> InThreeOrders(const std::string& document) {
    const OrderedJson written = OrderedJson::parse(document);
    OrderedJson reversed = OrderedJson::object();
    std::vector<std::pair<std::string, OrderedJson>> members;
    for (const auto& item : written.items()) members.emplace_back(item.key(), item.value());
    for (auto member = members.rbegin(); member != members.rend(); ++member) reversed[member->first] = member->second;
    return {written.dump(), nlohmann::json(written).dump(), reversed.dump()};
}

const std::initializer_list<const char*> kPrivateMembers = {"d", "p", "q", "dp", "dq", "qi"};

TEST_F(KeyLib, ImportedKeysLeaveNoPieceOfTheirTextInFreedMemory) {
    const std::vector<std::string> pieces = PiecesOf(kRootKey, kPrivateMembers);
    for (const std::string& text : InThreeOrders(kRootKey)) {
        KC_KH* key = nullptr;
        NCRYPT_KEY_HANDLE raw = 0;
        {
            const FreedBlockWatch watch(Views(pieces));
            EXPECT_EQ(KCImportRsaPrivateKey(text.data(), text.size(), &key), 0u);
            EXPECT_EQ(_KCImportRsaPrivateKeyRaw(text.data(), text.size(), &raw), 0u);
            EXPECT_EQ(watch.Hits(), 0u) << text.substr(0, 40);
        }
        EXPECT_NE(raw, 0u);
        if (raw != 0) ::NCryptFreeObject(raw);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(KCCloseKeyHandle(key), 0u);
    }

    // A document cut inside its last member drops nothing it had read so far.
    const std::string whole = kRootKey;
    const std::string cut = whole.substr(0, whole.find(R"("qi":")") + 60);
    KC_KH* refused = nullptr;
    {
        const FreedBlockWatch watch(Views(pieces));
        EXPECT_EQ(KCImportRsaPrivateKey(cut.data(), cut.size(), &refused), KcCode::kNonContinuable);
        EXPECT_EQ(watch.Hits(), 0u);
    }
    EXPECT_EQ(refused, nullptr);

    const std::string aes = R"({"alg":"A256CBC","k":"n09nRlzuI0psTk1z0pNuq6XLqibSDm5wPvNT0MYTBog","kid":"x"})";
    const std::vector<std::string> keyPieces = PiecesOf(aes, {"k"});
    for (const std::string& text : InThreeOrders(aes)) {
        KC_KH* key = nullptr;
        {
            const FreedBlockWatch watch(Views(keyPieces));
            EXPECT_EQ(KCImportAesKey(text.data(), text.size(), &key), 0u);
            EXPECT_EQ(watch.Hits(), 0u) << text;
        }
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(KCDeleteAesKey(key), 0u);
    }
}

// A lease key text that is being wrapped for a peer leaves no copy behind when the wrap runs out of memory.
TEST_F(KeyLib, AKeyTextBeingWrappedIsWipedWhenMemoryRunsOut) {
    KC_KH* pub = ImportPublic(kOtherKey);
    ASSERT_NE(pub, nullptr);
    const std::string keyText = R"({"alg":"A256CBC","k":"n09nRlzuI0psTk1z0pNuq6XLqibSDm5wPvNT0MYTBog","kid":"x"})";
    const std::vector<std::string> pieces = PiecesOf(keyText, {"k"});
    char* entry = nullptr;
    std::uint64_t entryLength = 0;
    KcStatus status = 0;
    bool refused = false;
    std::size_t hits = 0;
    {
        const FreedBlockWatch watch(Views(pieces));
        g_failAfterEncrypt = true;
        status = KCPublicKeyEncryptSymKey(pub, reinterpret_cast<const std::uint8_t*>(keyText.data()), keyText.size(),
                                          &entry, &entryLength, "EndpointDevice", "me");
        refused = g_failing.has_value() && g_failing->Refused() != 0;
        g_failing.reset();
        g_failAfterEncrypt = false;
        hits = watch.Hits();
    }
    EXPECT_TRUE(refused);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(KCCloseKeyHandle(pub), 0u);
}

// The key id is the digest of the public half of the endpoint key document, which is a private key: reading its
// kid leaves none of the private numbers behind in freed memory, whatever the members' order.
TEST_F(KeyLib, TheKeyIdOfAKeyDocumentDropsNoPrivateNumber) {
    const std::vector<std::string> pieces = PiecesOf(kRootKey, kPrivateMembers);
    for (const std::string& text : InThreeOrders(kRootKey)) {
        ASSERT_EQ(KCSetEndpointKeyDocument(layer, text.data(), text.size(), 0), 0u);
        std::uint32_t size = 0;
        {
            const FreedBlockWatch watch(Views(pieces));
            EXPECT_EQ(KCGetEndpointKeyId(layer, nullptr, &size), 0u);
            EXPECT_EQ(watch.Hits(), 0u) << text.substr(0, 40);
        }
        EXPECT_EQ(size, 43u);
    }
}

}  // namespace
}  // namespace lease_test
