#include "qco/QcoMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(QcoAllocator, CountsEveryAllocationAndRelease) {
    QcoMem_ResetCounters();
    char* copy = QcoMem_StrDup(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    void* block = QcoMem_Calloc(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, std::string(16, '\0').data(), 16), 0);
    QcoMem_Free(copy);
    QcoMem_Free(block);
    QcoMem_Free(nullptr);
    EXPECT_EQ(QcoMem_GetAllocCount(), 2u);
    EXPECT_EQ(QcoMem_GetFreeCount(), 3u);
}
