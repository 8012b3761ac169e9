#include <gtest/gtest.h>

#include <string>

#include "qco/platform/OverrideList.h"
#include "qco/platform/Stopwatch.h"

namespace {

struct ListOwner {
    OverrideList* list = nullptr;
    ~ListOwner() { OverrideList_Free(list); }
};

TEST(OverrideList, KeepsOrderRefusesDuplicatesAndStopsWhenFull) {
    ListOwner owner;
    ASSERT_EQ(OverrideList_Create(2, &owner.list), QcoCode::kOk);
    EXPECT_EQ(OverrideList_Add(owner.list, "Password", "a"), QcoCode::kOk);
    EXPECT_EQ(OverrideList_Add(owner.list, "PASSWORD", "b"), QcoCode::kOverridePresent);
    EXPECT_EQ(OverrideList_Add(owner.list, "Address", "h"), QcoCode::kOk);
    EXPECT_EQ(OverrideList_Add(owner.list, "Domain", "d"), QcoCode::kNoMemory);

    EXPECT_EQ(OverrideList_GetCount(owner.list), 2u);
    EXPECT_STREQ(OverrideList_GetName(owner.list, 1), "Address");
    EXPECT_STREQ(OverrideList_GetValueAt(owner.list, 0), "a");
    EXPECT_EQ(OverrideList_GetName(owner.list, 2), nullptr);
    EXPECT_STREQ(OverrideList_GetValue(owner.list, "address"), "h");
    EXPECT_EQ(OverrideList_Find(owner.list, "Domain"), QcoCode::kNotFound);
    EXPECT_EQ(owner.list->free, 0u);
}

TEST(OverrideList, NullArgumentsAreAnswered) {
    EXPECT_EQ(OverrideList_Create(1, nullptr), QcoCode::kNullOutput);
    EXPECT_EQ(OverrideList_GetCount(nullptr), 0u);
    EXPECT_EQ(OverrideList_Free(nullptr), QcoCode::kOk);
    EXPECT_EQ(Stopwatch_Stop(nullptr), QcoCode::kBadArgument);
    Stopwatch* watch = Stopwatch_Start("Connect");
    ASSERT_NE(watch, nullptr);
    EXPECT_STREQ(watch->name, "Connect");
    EXPECT_EQ(Stopwatch_Stop(watch), QcoCode::kOk);
}

}  // namespace

#include "qco/PropStoreApi.h"
#include "qco/QcoFixture.h"
#include "qco/QcoPropApi.h"

namespace {

class LaunchOverrides : public QcoInstanceTest {
protected:
    std::string Build() {
        ListOwner owner;
        EXPECT_EQ(OverrideList_BuildForLaunch(instance_, &owner.list), QcoCode::kOk);
        std::string pairs;
        for (std::uint32_t i = 0; i < OverrideList_GetCount(owner.list); ++i) {
            pairs +=
                std::string(OverrideList_GetName(owner.list, i)) + "=" + OverrideList_GetValueAt(owner.list, i) + ";";
        }
        return pairs;
    }
};

TEST_F(LaunchOverrides, TakeTheUserStoreFirstAndLeaveOutWhatTheEngineMustNotGet) {
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "DesiredColor", "0"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "DesiredHRES", "1024"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "ClientName", "box"), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "TransactionId", "user"), QcoCode::kOk);
    ASSERT_GE(QcoProp_SetString(QcoInst_GetRuntimeProps(instance_), "TransactionId", "runtime", 0x10000, 1), 0);
    ASSERT_GE(QcoProp_SetString(QcoInst_GetRuntimeProps(instance_), "Extra", "r", 0x10000, 1), 0);
    const std::string pairs = Build();
    EXPECT_NE(pairs.find("DesiredHRES=1024;"), std::string::npos) << pairs;
    EXPECT_NE(pairs.find("TransactionId=user;"), std::string::npos) << pairs;
    EXPECT_NE(pairs.find("Extra=r;"), std::string::npos) << pairs;
    EXPECT_EQ(pairs.find("TransactionId=runtime"), std::string::npos) << pairs;
    EXPECT_EQ(pairs.find("DesiredColor"), std::string::npos) << pairs;
    EXPECT_EQ(pairs.find("ClientName"), std::string::npos) << pairs;
    EXPECT_EQ(pairs.find("QFDCD"), std::string::npos) << pairs;

    ListOwner client;
    ASSERT_EQ(OverrideList_BuildClientName(instance_, &client.list), QcoCode::kOk);
    ASSERT_NE(client.list, nullptr);
    EXPECT_STREQ(OverrideList_GetValue(client.list, "ClientName"), QcoInst_GetClientName(instance_));
}

TEST_F(LaunchOverrides, PasswordIsUnscrambledOnlyWhenItsTypeSaysSo) {
    ASSERT_EQ(QcoPropApi_SetProp(instance_, "Password", "hunter2"), QcoCode::kOk);
    std::string pairs = Build();
    EXPECT_NE(pairs.find("Password="), std::string::npos) << pairs;
    EXPECT_EQ(pairs.find("Password=hunter2;"), std::string::npos) << pairs;

    ASSERT_EQ(QcoPropApi_SetProp(instance_, "PasswordType", "1"), QcoCode::kOk);
    pairs = Build();
    EXPECT_NE(pairs.find("Password=hunter2;"), std::string::npos) << pairs;
    EXPECT_EQ(pairs.find("PasswordType"), std::string::npos) << pairs;  // a control property
}

}  // namespace
