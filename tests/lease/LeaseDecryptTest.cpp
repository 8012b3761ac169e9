#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "support/FailingAllocations.h"
#include "KeyLibFixture.h"
#include "TestDocuments.h"
#include "TestKeys.h"

namespace lease_test {
namespace {

using namespace lease;

class LeaseDecrypt : public KeyLib {
protected:
    void SetUp() override {
        KeyLib::SetUp();
        rootPrivate = ImportPrivate(kRootKey);
        ASSERT_NE(rootPrivate, nullptr);
    }

    KcStatus Decrypt(const std::string& lease, std::string& result) {
        char* text = nullptr;
        std::uint64_t length = 0;
        const KcStatus status = KCPrivateKeyDecryptCL(rootPrivate, lease.data(), lease.size(), &text, &length);
        result = text != nullptr ? std::string(text, length) : std::string();
        KCFreeBuffer(text);
        return status;
    }

    static std::string Edited(void (*edit)(OrderedJson&)) {
        OrderedJson lease = OrderedJson::parse(std::string(kLease));
        edit(lease);
        return lease.dump();
    }

    KC_KH* rootPrivate = nullptr;
};

TEST_F(LeaseDecrypt, OpensALeaseMadeByTheOtherSide) {
    std::string result;
    ASSERT_EQ(Decrypt(kLease, result), 0u);
    const OrderedJson payload = OrderedJson::parse(std::string(kLeasePayloadText));
    const std::string expected = R"({"document":{"manifest":{"leaseId":"L-7","b":1,"a":2},"compReferences":["c1"],)"
                                 R"("payload":)" +
                                 payload.dump() + "}}";
    EXPECT_EQ(result, expected);
}

// The opened lease is written out as one text: no block that the writing outgrows may keep a piece of the
// decrypted payload. The pieces span its members, so the library's per-member buffers cannot hold them.
TEST_F(LeaseDecrypt, TheOpenedLeaseLeavesNoPieceOfThePayloadInFreedMemory) {
    constexpr std::size_t kPiece = 20;
    const std::string payload = OrderedJson::parse(std::string(kLeasePayloadText)).dump();
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at + kPiece <= payload.size(); ++at)
        pieces.push_back(std::string_view(payload).substr(at, kPiece));
    const std::string lease = kLease;
    for (int round = 0; round < 3; ++round) {
        char* text = nullptr;
        std::uint64_t length = 0;
        {
            const FreedBlockWatch watch(pieces);
            ASSERT_EQ(KCPrivateKeyDecryptCL(rootPrivate, lease.data(), lease.size(), &text, &length), 0u);
            EXPECT_EQ(watch.Hits(), 0u);
        }
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string_view(text, length).find(payload), std::string_view::npos);
        KCFreeBuffer(text);
    }
}

TEST_F(LeaseDecrypt, RefusesBrokenLeasesByStage) {
    struct Case {
        const char* name;
        void (*edit)(OrderedJson&);
        KcStatus status;
    };
    const Case cases[] = {
        {"no manifest", [](OrderedJson& l) { l["document"].erase("manifest"); }, KcCode::kInvalidParameter1},
        {"payload a number", [](OrderedJson& l) { l["document"]["payload"] = 1; }, KcCode::kInvalidParameter1},
        {"keys inside the document",
         [](OrderedJson& l) {
             l["document"]["connectionLeaseKeys"] = l["connectionLeaseKeys"];
             l.erase("connectionLeaseKeys");
         },
         KcCode::kInvalidParameter2},
        {"no keys", [](OrderedJson& l) { l["connectionLeaseKeys"] = OrderedJson::array(); },
         KcCode::kInvalidParameter2},
        {"other alg", [](OrderedJson& l) { l["connectionLeaseKeys"][0]["alg"] = "RSA-OAEP-256"; },
         KcCode::kInvalidParameter2},
        {"empty kid", [](OrderedJson& l) { l["connectionLeaseKeys"][0]["kid"] = ""; }, KcCode::kInvalidParameter2},
        {"first entry for another device",
         [](OrderedJson& l) {
             OrderedJson foreign = l["connectionLeaseKeys"][0];
             foreign["key"] = std::string(342, 'A');
             l["connectionLeaseKeys"].insert(l["connectionLeaseKeys"].begin(), foreign);
         },
         KcCode::kInvalidParameter},
        {"payload of one block", [](OrderedJson& l) { l["document"]["payload"] = "AAAAAAAAAAAAAAAAAAAAAA"; },
         KcCode::kInvalidParameter},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(Decrypt(Edited(c.edit), result), c.status) << c.name;
        EXPECT_TRUE(result.empty()) << c.name;
    }
    std::string result;
    EXPECT_EQ(Decrypt("not json", result), KcCode::kInvalidParameter1);
    const KC_KH* keep = rootPrivate;
    rootPrivate = ImportPublic(kRootKey);
    EXPECT_EQ(Decrypt(kLease, result), KcCode::kInvalidParameter1);
    rootPrivate = const_cast<KC_KH*>(keep);
}

TEST_F(LeaseDecrypt, PayloadWithAnUnwrappedKeyText) {
    const OrderedJson lease = OrderedJson::parse(std::string(kLease));
    const std::string payload = lease.at("document").at("payload").get<std::string>();
    std::uint8_t* plain = nullptr;
    std::uint64_t length = 0;
    const std::string keyText = kLeaseKeyText;
    ASSERT_EQ(KCDecryptPayload(keyText.data(), keyText.size(), payload.data(), payload.size(), &plain, &length), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), length), kLeasePayloadText);
    KCFreeBuffer(plain);

    // A space before the value's quotation mark is misread as an empty value, as stored keys expect.
    const std::string spaced = R"({"k": "AQID"})";
    plain = nullptr;
    EXPECT_EQ(KCDecryptPayload(spaced.data(), spaced.size(), payload.data(), payload.size(), &plain, &length),
              KcCode::kInvalidParameter);
    KCFreeBuffer(plain);
    const std::string shortKey = R"({"k":"AQIDBAUGBwgJCgsMDQ4PEA"})";  // 16 bytes
    EXPECT_EQ(KCDecryptPayload(shortKey.data(), shortKey.size(), payload.data(), payload.size(), &plain, &length),
              KcCode::kInvalidParameter2);
}

TEST_F(LeaseDecrypt, SymKeyLocatorFindsOnlyK) {
    const char* begin = nullptr;
    const char* end = nullptr;
    const std::string text = R"({"kid":"nope","k":"value"})";
    ASSERT_EQ(KCGetSymKeyBlob(text.data(), text.size(), &begin, &end), 0u);
    EXPECT_EQ(std::string(begin, end), "value");
    const std::string cut = R"({"k":)";
    EXPECT_EQ(KCGetSymKeyBlob(cut.data(), cut.size(), &begin, &end), KcCode::kInvalidParameter);
}

TEST_F(LeaseDecrypt, EntryRewrappedForAnotherKeyOpensThere) {
    const OrderedJson lease = OrderedJson::parse(std::string(kLease));
    const std::string entry = lease.at("connectionLeaseKeys").at(0).dump();
    std::uint8_t* keyText = nullptr;
    std::uint64_t keyLength = 0;
    ASSERT_EQ(KCPrivateKeyDecryptSymKey(rootPrivate, entry.data(), entry.size(), &keyText, &keyLength), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(keyText), keyLength), kLeaseKeyText);

    KC_KH* otherPublic = ImportPublic(kOtherKey);
    char* rewrapped = nullptr;
    std::uint64_t rewrappedLength = 0;
    ASSERT_EQ(
        KCPublicKeyEncryptSymKey(otherPublic, keyText, keyLength, &rewrapped, &rewrappedLength, "Gate\"way", "gw-1"),
        0u);
    const OrderedJson parsed = OrderedJson::parse(std::string(rewrapped, rewrappedLength));
    EXPECT_EQ(parsed.at("encryptedForEntity"), "Gate\"way");
    EXPECT_EQ(parsed.begin().key(), "encryptedForEntity");
    KC_KH* otherPrivate = ImportPrivate(kOtherKey);
    std::uint8_t* again = nullptr;
    std::uint64_t againLength = 0;
    ASSERT_EQ(KCPrivateKeyDecryptSymKey(otherPrivate, rewrapped, rewrappedLength, &again, &againLength), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), againLength), kLeaseKeyText);

    EXPECT_EQ(KCPrivateKeyDecryptSymKey(otherPublic, rewrapped, rewrappedLength, &again, &againLength),
              KcCode::kInvalidParameter1);
    EXPECT_EQ(KCPublicKeyEncryptSymKey(otherPrivate, keyText, keyLength, &rewrapped, &rewrappedLength, "a", "b"),
              KcCode::kInvalidParameter1);
    const std::string longerAlg = R"({"alg":"RSA-OAEPX","encryptedForEntity":"a","kid":"b","key":"AAAA"})";
    EXPECT_EQ(KCPrivateKeyDecryptSymKey(rootPrivate, longerAlg.data(), longerAlg.size(), &again, &againLength),
              KcCode::kInvalidParameter2);
    const std::string numberAlg = R"({"alg":1})";
    EXPECT_EQ(KCPrivateKeyDecryptSymKey(rootPrivate, numberAlg.data(), numberAlg.size(), &again, &againLength),
              KcCode::kUnsuccessful);
    KCFreeBuffer(keyText);
    KCFreeBuffer(rewrapped);
    KCFreeBuffer(again);
}

}  // namespace
}  // namespace lease_test
