// The readers of plain profile text.
#include <gtest/gtest.h>

#include <string>

#include "runtime/settings/Profile.h"

namespace {

// Lines as a section read returns them: each ended by a NUL, the list by an empty line.
const char kSection[] =
    " \tMode\t = fast \0"
    "NoEquals\0"
    "Empty=\0"
    "Port=0x1F\0"
    "Count=1Fh\0"
    "Flag=Yes\0"
    "Mode=second\0";

TEST(Profile, FindsValuesWithoutBlanksOrCase) {
    char value[16] = {};
    EXPECT_EQ(Profile_FindValue(kSection, "mode", "dflt", value, sizeof(value)), 4u);
    EXPECT_STREQ(value, "fast");
    EXPECT_EQ(Profile_FindValue(kSection, "Empty", "dflt", value, sizeof(value)), 4u);  // empty counts as missing
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(Profile_FindValue(kSection, "NoEquals", "", value, sizeof(value)), 0u);
    EXPECT_EQ(Profile_FindValue(kSection, "Mode", "", value, 3), 2u);
    EXPECT_STREQ(value, "fa");
}

TEST(Profile, ReadsBooleansAndNumbers) {
    EXPECT_TRUE(Profile_GetBool(kSection, "flag", FALSE));
    EXPECT_FALSE(Profile_GetBool(kSection, "Mode", TRUE));
    EXPECT_TRUE(Profile_GetBool(kSection, "Missing", TRUE));
    EXPECT_EQ(Profile_GetUInt(kSection, "Port", 0), 31u);
    EXPECT_EQ(Profile_GetUInt(kSection, "Count", 0), 31u);
    EXPECT_EQ(Profile_GetUInt(kSection, "Missing", 4000), 4000u);
    EXPECT_EQ(Profile_GetUIntU(kSection, "Missing", 12), 12u);

    const struct {
        const char* text;
        std::int32_t value;
    } numbers[] = {{"0x1F", 31}, {"1Fh", 31}, {"12", 12}, {"-5", -5}, {"x0X10", 16}, {"", 0}};
    for (const auto& number : numbers) {
        std::string text = number.text;
        EXPECT_EQ(Profile_ParseNumber(text.data()), number.value) << number.text;
    }
    char suffixed[] = "ABh";
    EXPECT_EQ(Profile_ParseNumber(suffixed), 0xAB);
    EXPECT_STREQ(suffixed, "AB");  // cut at the suffix
}

TEST(Profile, MeasuresASection) {
    EXPECT_EQ(Profile_SectionSize(kSection), sizeof(kSection));
    EXPECT_EQ(Profile_SectionSize(""), 1u);
}

}  // namespace
