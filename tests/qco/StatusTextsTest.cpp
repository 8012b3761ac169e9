#include "qco/StatusTexts.h"

#include <gtest/gtest.h>

#include <string>

#include "qco/PropertyTable.h"

TEST(ResourceTexts, EveryCoreStatusCodeHasItsOwnText) {
    // The codes the client object returns; each must read as its own sentence.
    const std::uint32_t codes[] = {0,  2,  4,  5,  10,  11,  12,  13,  15,  16,  19,  35,  36, 37, 38,
                                   40, 41, 42, 43, 44,  46,  48,  49,  50,  51,  52,  53,  54, 56, 59,
                                   62, 63, 64, 65, 66,  70,  73,  74,  81,  84,  85,  86,  87, 88, 94,
                                   96, 97, 98, 99, 124, 125, 129, 133, 135, 137, 138, 139, 141};
    for (std::uint32_t code : codes) {
        const char* text = qco::FindResourceText(qco::kStrStatusBase + code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::string(text).size(), 10u) << code;
    }
    EXPECT_EQ(qco::FindResourceText(qco::kStrStatusBase + 144), nullptr);
}

TEST(ResourceTexts, FormatsTakeOneArgumentOfTheirKind) {
    EXPECT_NE(std::string(qco::FindResourceText(qco::kStrStatusFormat)).find("%d"), std::string::npos);
    EXPECT_NE(std::string(qco::FindResourceText(qco::kStrClientErrorFormat)).find("%d"), std::string::npos);
    EXPECT_NE(std::string(qco::FindResourceText(qco::kStrEngineMissing)).find("%s"), std::string::npos);
    for (std::uint32_t id = 19000; id <= 19004; ++id) EXPECT_NE(qco::FindResourceText(id), nullptr) << id;
}
