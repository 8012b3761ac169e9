#include "runtime/net/NetText.h"

#include <gtest/gtest.h>

namespace {

TEST(NetText, HostNameTextAllowsLettersDigitsDashAndDot) {
    EXPECT_TRUE(Net_IsHostNameText("gw-1.example.net"));
    EXPECT_TRUE(Net_IsHostNameText(""));
    EXPECT_FALSE(Net_IsHostNameText("gw_1"));
    EXPECT_FALSE(Net_IsHostNameText("host:443"));
    EXPECT_FALSE(Net_IsHostNameText("*"));
    EXPECT_FALSE(Net_IsHostNameText(nullptr));
}

TEST(NetText, BlankTextIsEmptyOrWhiteSpace) {
    EXPECT_TRUE(Net_IsBlankText(""));
    EXPECT_TRUE(Net_IsBlankText(" \t\r\n"));
    EXPECT_FALSE(Net_IsBlankText("  x "));
}

}  // namespace
