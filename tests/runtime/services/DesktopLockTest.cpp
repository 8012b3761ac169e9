#include <gtest/gtest.h>

#include "runtime/services/DesktopLock.h"

namespace {

// The installed client's answers, one per question, seen through the linker.
int g_questions = 0;

}  // namespace

extern "C" bool __wrap__Z21IsDesktopLockInEffectv() { return ++g_questions == 1; }

namespace {

TEST(DesktopLock, EachGetterAsksOnceAndKeepsItsOwnAnswer) {
    EXPECT_EQ(DesktopLock_IsInEffectCached(), 1u);
    EXPECT_EQ(DesktopLock_IsInEffectCached(), 1u);
    EXPECT_EQ(g_questions, 1);
    EXPECT_EQ(DesktopLock_IsInEffectCachedAlt(), 0u);
    EXPECT_EQ(DesktopLock_IsInEffectCachedAlt(), 0u);
    EXPECT_EQ(g_questions, 2);
    EXPECT_EQ(DesktopLock_IsInEffectCached(), 1u);
}

}  // namespace
