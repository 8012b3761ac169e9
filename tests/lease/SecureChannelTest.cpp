/*
 * Runs two parties through an ECDH exchange, derives an AES key on each side and passes sealed
 * records from one to the other. The fixture's helpers form a chain: MakeSide exports a public
 * point, Derive imports the other side's point and combines it with a private key and a 64-byte
 * seed, and Seal and Open turn text into a record and back. The tests then change single bytes,
 * lengths and key records and check the status that comes back.
 */
#include <gtest/gtest.h>

#include "KeyLibFixture.h"

namespace lease_test {
namespace {

using namespace lease;

class SecureChannel : public KeyLib {
protected:
    struct Side {
        KC_KH* priv = nullptr;
        KC_KH* pub = nullptr;
        std::uint8_t x[48] = {};
        std::uint8_t y[48] = {};
    };

    // Returns void because gtest's ASSERT macros leave the function with a bare return. A failed
    // one ends this helper only, and the calling test goes on.
    void MakeSide(Side& side) {
        ASSERT_EQ(KCGenerateEcdhKeyPair(&side.priv, &side.pub), 0u);
        std::uint32_t size = 48;
        ASSERT_EQ(KCExportEcdhPublicKey(side.pub, side.x, side.y, &size), 0u);
    }

    // Combines the private key of one side with the public point of the other, so Derive(a, b) and
    // Derive(b, a) reach the same secret when given the same seed.
    KC_KH* Derive(const Side& mine, const Side& theirs, const std::uint8_t* seed) {
        KC_KH* peer = nullptr;
        EXPECT_EQ(KCImportEcdhPublicKey(theirs.x, theirs.y, 48, &peer), 0u);
        KC_KH* key = nullptr;
        EXPECT_EQ(KCDeriveSecureChannelKey(seed, 64, mine.priv, peer, &key), 0u);
        return key;
    }

    // With a null buffer KCEncryptRecord only reports the record's size. That first call uses up
    // no nonce, which the counter check in the first test depends on.
    std::vector<std::uint8_t> Seal(KC_KH* key, const std::string& text) {
        std::uint64_t size = 0;
        EXPECT_EQ(KCEncryptRecord(key, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr, &size),
                  0u);
        std::vector<std::uint8_t> record(size);
        EXPECT_EQ(
            KCEncryptRecord(key, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), record.data(), &size),
            0u);
        return record;
    }

    // A refused length query returns early and leaves text as it was. The tag is not checked until
    // the second call, so after a failure there the content of text means nothing.
    KcStatus Open(KC_KH* key, const std::vector<std::uint8_t>& record, std::string& text) {
        std::uint64_t size = 0;
        KcStatus status = KCDecryptRecord(key, record.data(), record.size(), nullptr, &size);
        if (status != 0) return status;
        text.assign(size, '\0');
        status =
            KCDecryptRecord(key, record.data(), record.size(), reinterpret_cast<std::uint8_t*>(text.data()), &size);
        text.resize(size);
        return status;
    }
};

TEST_F(SecureChannel, TwoSidesDeriveOneKeyAndTamperingIsRefused) {
    Side a, b;
    MakeSide(a);
    MakeSide(b);
    std::uint8_t seed[64];
    for (int i = 0; i < 64; ++i) seed[i] = static_cast<std::uint8_t>(i);
    KC_KH* keyA = Derive(a, b, seed);
    KC_KH* keyB = Derive(b, a, seed);
    ASSERT_NE(keyA, nullptr);
    ASSERT_NE(keyB, nullptr);
    // The upper four bits of this byte have to be clear: 0x0F passes, 0x10 does not.
    EXPECT_LE(keyA->KC_KH_nonce_fixed[0], 0x0F);

    const std::vector<std::uint8_t> first = Seal(keyA, "hello over the channel");
    const std::vector<std::uint8_t> second = Seal(keyA, "x");
    // A record is 35 bytes longer than its text: 57 here, 36 for the one-character text.
    ASSERT_EQ(first.size(), 22u + 35u);
    ASSERT_EQ(second.size(), 36u);
    // The nonces differ only in the counter, by one.
    const std::size_t n1 = 3 + 22 + 2, n2 = 3 + 1 + 2;
    // The nonce follows three leading bytes, the text, a marker byte and a length byte, so it
    // starts at index 27 in first and 6 in second.
    EXPECT_TRUE(std::equal(first.begin() + n1, first.begin() + n1 + 4, second.begin() + n2));
    EXPECT_EQ(second[n2 + 4], first[n1 + 4] + 1);

    std::string text;
    EXPECT_EQ(Open(keyB, first, text), 0u);
    EXPECT_EQ(text, "hello over the channel");

    std::vector<std::uint8_t> badTag = first;
    badTag.back() ^= 1;
    EXPECT_NE(Open(keyB, badTag, text), 0u);
    std::vector<std::uint8_t> badText = first;
    // The text starts at index 3, so this is its third byte.
    badText[5] ^= 1;
    EXPECT_NE(Open(keyB, badText, text), 0u);
    std::vector<std::uint8_t> badMarker = first;
    badMarker[3 + 22] = 9;
    EXPECT_EQ(Open(keyB, badMarker, text), KcCode::kInvalidParameter);
    std::vector<std::uint8_t> badNonceLength = first;
    badNonceLength[4 + 22] = 11;
    EXPECT_EQ(Open(keyB, badNonceLength, text), KcCode::kInvalidParameter);

    std::uint64_t size = 0;
    // 35 bytes leave no room for any text, so even a length query is refused.
    EXPECT_EQ(KCDecryptRecord(keyB, first.data(), 35, nullptr, &size), KcCode::kInvalidParameter);
    // Without a buffer the length is reported even for a cut record.
    EXPECT_EQ(KCDecryptRecord(keyB, first.data(), 40, nullptr, &size), 0u);
    // The length is read from the record itself: 40 - 35 would give 5.
    EXPECT_EQ(size, 22u);

    std::uint32_t cipher = 0, length = 0;
    EXPECT_EQ(KCGetAesKeyInfo(keyA, &cipher, &length), 0u);
    EXPECT_EQ(cipher, 3u);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(KCDeleteAesKey(keyA), 0u);
}

TEST_F(SecureChannel, ArgumentsAreChecked) {
    Side a, b;
    MakeSide(a);
    MakeSide(b);
    KC_KH* peer = nullptr;
    ASSERT_EQ(KCImportEcdhPublicKey(b.x, b.y, 48, &peer), 0u);
    // One byte longer than a valid seed, so the call with length 65 still stays inside the array.
    std::uint8_t seed[65] = {};
    KC_KH* key = nullptr;
    EXPECT_EQ(KCDeriveSecureChannelKey(seed, 63, a.priv, peer, &key), KcCode::kInvalidParameter);
    EXPECT_EQ(KCDeriveSecureChannelKey(seed, 65, a.priv, peer, &key), KcCode::kInvalidParameter);
    EXPECT_EQ(KCDeriveSecureChannelKey(seed, 64, a.pub, peer, &key), KcCode::kInvalidParameter);

    std::uint8_t x[48], y[48];
    std::uint32_t size = 47;
    EXPECT_EQ(KCExportEcdhPublicKey(a.pub, x, y, &size), KcCode::kBufferTooSmall);
    EXPECT_EQ(size, 48u);

    // A point off the curve is no key.
    std::uint8_t offX[48], offY[48];
    std::copy(std::begin(b.x), std::end(b.x), offX);
    std::copy(std::begin(b.y), std::end(b.y), offY);
    // For one x the curve has at most two y values, so a flipped bit in y takes the point off it.
    offY[47] ^= 1;
    KC_KH* off = nullptr;
    EXPECT_NE(KCImportEcdhPublicKey(offX, offY, 48, &off), 0u);
    EXPECT_EQ(off, nullptr);
    EXPECT_EQ(KCImportEcdhPublicKey(b.x, b.y, 47, &off), KcCode::kInvalidParameter);

    // Swapped records are refused and left intact, so the next call can still delete them in the
    // right order.
    EXPECT_EQ(KCDeleteEcdhKeyPair(a.pub, a.priv), KcCode::kInvalidParameter);
    EXPECT_EQ(KCDeleteEcdhKeyPair(a.priv, a.pub), 0u);
    EXPECT_EQ(KCDeleteEcdhKeyPair(nullptr, peer), 0u);

    // The public record of a generated pair is not deleted alone: the pair stays whole, and goes with both records.
    Side c;
    MakeSide(c);
    EXPECT_EQ(KCDeleteEcdhKeyPair(nullptr, c.pub), KcCode::kInvalidParameter);
    size = 48;
    EXPECT_EQ(KCExportEcdhPublicKey(c.pub, x, y, &size), 0u);
    EXPECT_EQ(KCDeleteEcdhKeyPair(c.priv, c.pub), 0u);
}

// The records of two different pairs are no pair: deleting them together would destroy the other pair's key under
// its private record and leave this pair's public record on a destroyed key.
TEST_F(SecureChannel, DeletingTheRecordsOfTwoPairsIsRefused) {
    Side d, e;
    MakeSide(d);
    MakeSide(e);
    KC_KH* peer = nullptr;
    ASSERT_EQ(KCImportEcdhPublicKey(e.x, e.y, 48, &peer), 0u);
    EXPECT_EQ(KCDeleteEcdhKeyPair(d.priv, e.pub), KcCode::kInvalidParameter);
    // peer holds e's point, imported on its own, so it is no partner for d.priv either.
    EXPECT_EQ(KCDeleteEcdhKeyPair(d.priv, peer), KcCode::kInvalidParameter);

    // Both pairs still work and still go, each with its own records.
    const std::uint8_t seed[64] = {7};
    KC_KH* mine = Derive(d, e, seed);
    KC_KH* theirs = Derive(e, d, seed);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    std::string text;
    EXPECT_EQ(Open(theirs, Seal(mine, "both pairs"), text), 0u);
    EXPECT_EQ(text, "both pairs");
    EXPECT_EQ(KCDeleteEcdhKeyPair(d.priv, d.pub), 0u);
    EXPECT_EQ(KCDeleteEcdhKeyPair(e.priv, e.pub), 0u);
    EXPECT_EQ(KCDeleteEcdhKeyPair(nullptr, peer), 0u);
}

// A key imported from a JSON web key is a CBC key: records need the channel's derived key and its tag.
TEST_F(SecureChannel, RecordsRefuseAnImportedKeyAndOversizedText) {
    const std::string jwk = R"({"alg":"A256CBC","k":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA","kid":"x"})";
    KC_KH* imported = nullptr;
    ASSERT_EQ(KCImportAesKey(jwk.data(), jwk.size(), &imported), 0u);
    std::uint32_t cipher = 0, length = 0;
    EXPECT_EQ(KCGetAesKeyInfo(imported, &cipher, &length), 0u);
    // The derived key in the first test reports 3 as well, so this number does not tell the two
    // kinds of key apart.
    EXPECT_EQ(cipher, 3u);
    const std::uint8_t text[] = {1, 2, 3};
    std::uint64_t size = 100;
    std::uint8_t record[100] = {};
    // The buffer would do, with 3 + 35 = 38 of 100 bytes needed, so the refusal is about the key.
    EXPECT_EQ(KCEncryptRecord(imported, text, 3, record, &size), KcCode::kInvalidParameter);

    Side a, b;
    MakeSide(a);
    MakeSide(b);
    std::uint8_t seed[64] = {};
    KC_KH* key = Derive(a, b, seed);
    std::vector<std::uint8_t> large(65536, 7);
    size = 0;
    // 65535 bytes is the most a 16-bit length can hold; one more is refused even when just the
    // size is asked for.
    EXPECT_EQ(KCEncryptRecord(key, large.data(), large.size(), nullptr, &size), KcCode::kInvalidParameter);
    EXPECT_EQ(KCEncryptRecord(key, large.data(), 65535, nullptr, &size), 0u);
    EXPECT_EQ(size, 65535u + 35u);
    const std::string missingK = R"({"alg":"A256CBC","kid":"x"})";
    EXPECT_EQ(KCImportAesKey(missingK.data(), missingK.size(), &imported), KcCode::kUnsuccessful);
}

}  // namespace
}  // namespace lease_test
