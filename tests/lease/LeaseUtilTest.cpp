#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <regex>

#include "support/FailingAllocations.h"
#include "lease/LeaseKeyNames.h"
#include "lease/LeaseUtil.h"
#include "lease/ProtectData.h"

namespace lease {
namespace {

TEST(LeaseUtil, ElapsedBuckets) {
    const struct {
        std::int64_t seconds;
        std::uint32_t mode;
        const char* text;
    } cases[] = {
        {42, 1, "[40-45]s"},         {75, 1, "1m : [15-20]s"}, {359, 1, "5m : [55-60]s"},
        {360, 1, "More than 5 min"}, {60, 1, "1m : [0-5]s"},   {0, 1, "[0-5]s"},
        {181, 0, "More than 2 min"}, {61, 0, "1m : [0-2]s"},   {-1, 1, "More than 5 min"},
    };
    for (const auto& c : cases) EXPECT_EQ(ElapsedBucketText(1000, 1000 + c.seconds, c.mode), c.text) << c.seconds;
}

TEST(LeaseUtil, TimesGuidsAndPaths) {
    EXPECT_EQ(ParseUtcTime(L"1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseUtcTime(L"2024-03-05T09:07:02Z"), 1709629622);
    EXPECT_TRUE(std::regex_match(FormatFileTimestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)")));

    EXPECT_TRUE(ContainsGuid(L"x{6F1C2E8A-4B7D-4E93-A0D5-9C3F7B21E648}y"));
    EXPECT_FALSE(ContainsGuid(L"6F1C2E8A-4B7D-4E93-A0D5-9C3F7B21E64"));

    const std::regex shape(R"(C:\\x\\[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.qel)");
    EXPECT_TRUE(std::regex_match(MakeLaunchFilePath("C:\\x"), shape));
    EXPECT_TRUE(std::regex_match(MakeLaunchFilePath("C:\\x\\"), shape));
    const std::string underLocal = MakeLaunchFilePath("");
    EXPECT_EQ(underLocal.find('%'), std::string::npos);
    EXPECT_NE(underLocal.find("\\Velmora\\Auxperia\\TEMP\\"), std::string::npos);
    // A folder outside one code page comes through whole.
    EXPECT_EQ(MakeLaunchFilePath("C:\\caf\xC3\xA9\xE2\x82\xAC").rfind("C:\\caf\xC3\xA9\xE2\x82\xAC\\", 0), 0u);

    std::vector<std::string> list{"kept"};
    EXPECT_EQ(ListDirectory(GetTempFolder(), "no-such-entry-*.none", list), -1);
    EXPECT_EQ(list.size(), 1u);
    const std::string folder = GetTempFolder() + "lease-util-test\\inner";
    EXPECT_TRUE(UtilCreateDirectory(folder));
    EXPECT_FALSE(UtilCreateDirectory(folder));
    EXPECT_TRUE(UtilRemoveDirectory(GetTempFolder() + "lease-util-test"));
}

TEST(LeaseKeyNames, KeepTheirValues) {
    EXPECT_EQ(LeaseKeyNames::kLaunchPathSeparator, "\\");
    EXPECT_EQ(LeaseKeyNames::kLaunchInputEncodingLine, "InputEncoding=UTF8");
    EXPECT_EQ(LeaseKeyNames::kLeaseEndpointKeyPrefix, "VlmEndpointKey-");
    EXPECT_EQ(LeaseKeyNames::kLaunchSectionQDClient, "[QDClient]");
}

TEST(ProtectData, MixesProtectsAndDecodes) {
    ProtectData protector;
    std::vector<std::uint8_t> mixed{9};
    protector.MixWithTag("a", mixed);
    ASSERT_EQ(mixed.size(), 37u);
    const std::string tag = "6f1c2e8a-4b7d-4e93-a0d5-9c3f7b21e648";
    for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(mixed[i + 1], static_cast<std::uint8_t>(tag[i] ^ 'a'));
    std::vector<std::uint8_t> longer;
    protector.MixWithTag(std::string(40, 'b'), longer);
    ASSERT_EQ(longer.size(), 40u);
    EXPECT_EQ(longer[36], static_cast<std::uint8_t>(tag[0] ^ 'b'));
    std::vector<std::uint8_t> untouched{1};
    protector.MixWithTag("", untouched);
    EXPECT_EQ(untouched.size(), 1u);

    const std::string secret = "{\"key\":\"value\"}";
    std::vector<std::uint8_t> sealed;
    ASSERT_EQ(protector.Protect(std::vector<std::uint8_t>(secret.begin(), secret.end()), {}, sealed, "test"), 1u);
    // Nothing to protect is refused, whatever the thread's last error held before; 1 would read as success.
    for (const DWORD earlier : {DWORD{0}, DWORD{1}}) {
        ::SetLastError(earlier);
        std::vector<std::uint8_t> none{7};
        EXPECT_EQ(protector.Protect({}, {}, none, "test"), static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(none, std::vector<std::uint8_t>{7});
    }
    DWORD size = 0;
    ASSERT_TRUE(
        ::CryptBinaryToStringA(sealed.data(), static_cast<DWORD>(sealed.size()), CRYPT_STRING_BASE64, nullptr, &size));
    std::string text(size, '\0');
    ASSERT_TRUE(::CryptBinaryToStringA(sealed.data(), static_cast<DWORD>(sealed.size()), CRYPT_STRING_BASE64,
                                       text.data(), &size));
    std::uint8_t* clear = nullptr;
    std::uint64_t clearSize = 0;
    ASSERT_EQ(DPAPIDecode(text.c_str(), &clear, &clearSize), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(clear), clearSize), secret);
    EXPECT_EQ(clear[clearSize], 0);
    std::free(clear);

    clear = nullptr;
    EXPECT_EQ(DPAPIDecode("{\"plain\":\"json\"}", &clear, &clearSize), 1168u);
    EXPECT_EQ(clear, nullptr);
    EXPECT_NE(DPAPIDecode("AAAAAAAAAAAAAAAA", &clear, &clearSize), 0u);  // base64, but not protected
    EXPECT_EQ(DPAPIDecode("AAAA", nullptr, &clearSize), 87u);

    // Out of memory on the way is the no-memory status with no buffer, never an exception.
    clear = nullptr;
    std::uint32_t status = 0;
    const FailedAllocationRun run = RunWithFailingAllocations(
        [&](const FailingAllocations&) { status = DPAPIDecode(text.c_str(), &clear, &clearSize); });
    EXPECT_TRUE(run.refused);
    EXPECT_FALSE(run.threw);
    EXPECT_EQ(status, static_cast<std::uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(clear, nullptr);

    std::string content = "old";
    EXPECT_EQ(ReadWholeFile(GetTempFolder() + "no-such-file.txt", content), 0);
    EXPECT_TRUE(content.empty());
}

}  // namespace
}  // namespace lease
