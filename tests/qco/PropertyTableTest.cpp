#include "qco/PropertyTable.h"

#include <gtest/gtest.h>

TEST(PropertyRows, SpotChecksAgainstThePublishedTable) {
    using qco::PropertyId;
    EXPECT_STREQ(qco::PropName(PropertyId::QELSOCKSProtocolVersion), "QELSOCKSProtocolVersion");
    EXPECT_EQ(qco::Row(PropertyId::QELSOCKSProtocolVersion).defaultValue.number, -1);
    EXPECT_EQ(qco::Row(PropertyId::BackgroundColor).defaultValue.number, 0xFFFFFF);
    EXPECT_EQ(qco::Row(PropertyId::Password).TypeWord(), 0x10026u);
    EXPECT_EQ(qco::Row(PropertyId::Connected).TypeWord(), 0x20009u);
    EXPECT_STREQ(qco::Row(PropertyId::SessionGroupId).defaultValue.text, "QCOGroup");
    EXPECT_STREQ(qco::kPropertyTable[127].name, "");
    EXPECT_STREQ(qco::PropName(PropertyId::TransactionId), "TransactionId");
}
