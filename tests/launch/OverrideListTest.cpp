#include <gtest/gtest.h>

#include "qco/platform/OverrideList.h"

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
