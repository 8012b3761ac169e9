#include <gtest/gtest.h>

#include <system_error>

#include "lease/keylib/Base64Url.h"

namespace lease {
namespace {

std::string Encode(const std::string& bytes) {
    std::string text;
    Base64UrlEncode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), text);
    return text;
}

std::string Decode(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    Base64UrlDecode(text, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// RFC 4648 section 10, in the URL-safe alphabet and without the padding.
TEST(Base64Url, Rfc4648VectorsBothWays) {
    const std::pair<const char*, const char*> vectors[] = {
        {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Encode(plain), encoded);
        EXPECT_EQ(Decode(encoded), plain);
    }
    EXPECT_EQ(Encode(std::string("\xFB\xFF\xBF", 3)), "-_-_");
    EXPECT_EQ(Decode("-_-_"), std::string("\xFB\xFF\xBF", 3));
    EXPECT_EQ(Encode(std::string(1, '\0')), "AA");
    EXPECT_EQ(Encode(std::string(2, '\0')), "AAA");
}

TEST(Base64Url, DecoderIsLenientOnPurpose) {
    EXPECT_EQ(Decode("QQ=="), std::string("A\0\0", 3));  // "=" is no padding
    EXPECT_EQ(Decode("Q+/Z"), Decode("QAAZ"));           // bytes outside the alphabet read as "A"
}

TEST(Base64Url, LengthsAndBuffers) {
    std::size_t size = 0;
    EXPECT_EQ(OrnvGetDecodedBase64UrlSize("AAAAA", 5, &size), KcCode::kInvalidParameter2);
    EXPECT_EQ(OrnvGetDecodedBase64UrlSize("AAAAAA", 6, &size), KcCode::kOk);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(OrnvGetDecodedBase64UrlSize("AAAAAAA", 7, &size), KcCode::kOk);
    EXPECT_EQ(size, 5u);

    const std::uint8_t data[] = {1, 2, 3, 4};
    char text[8] = {};
    size = 6;  // the six characters need a seventh byte for the terminating zero
    EXPECT_EQ(OrnvEncodeBase64Url(data, 4, text, &size), KcCode::kBufferTooSmall);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(OrnvEncodeBase64Url(data, 4, text, &size), KcCode::kOk);
    EXPECT_STREQ(text, "AQIDBA");

    std::uint8_t out[4] = {};
    size = 3;
    EXPECT_EQ(OrnvDecodeBase64Url("AQIDBA", 6, out, &size), KcCode::kBufferTooSmall);
    EXPECT_EQ(size, 4u);

    EXPECT_EQ(OrnvDecodeBase64Url(nullptr, 4, out, &size), KcCode::kInvalidParameter1);
    EXPECT_EQ(OrnvDecodeBase64Url("AAAA", 4, nullptr, &size), KcCode::kInvalidParameter3);
    EXPECT_EQ(OrnvDecodeBase64Url("AAAA", 4, out, nullptr), KcCode::kInvalidParameter4);
}

TEST(Base64Url, EmptyInputsThrowTheirStatus) {
    try {
        Encode("");
        FAIL() << "no exception";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), 87);
    }
    try {
        Decode("");
        FAIL() << "no exception";
    } catch (const std::system_error& error) {
        EXPECT_EQ(static_cast<std::uint32_t>(error.code().value()), KcCode::kInvalidParameter);
    }
}

}  // namespace
}  // namespace lease
