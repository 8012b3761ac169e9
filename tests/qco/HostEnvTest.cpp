/*
 * Checks what the library finds out about the system it runs on. The rules themselves are tested
 * with fixed numbers and paths, so their results do not depend on the machine. Other tests ask the
 * real system and compare the answer with the rule or with the copy kept at library start.
 */
#include <gtest/gtest.h>

#include "qco/QcoFixture.h"
#include "qco/platform/HostEnv.h"
#include "qco/platform/LaunchFile.h"

TEST(HostEnv, IntegrityBelowMediumCountsAsLow) {
    EXPECT_EQ(hostenv::IsLowIntegrityRid(0x1000), 1u);
    EXPECT_EQ(hostenv::IsLowIntegrityRid(0x2000), 0u);
    EXPECT_EQ(hostenv::IsLowIntegrityRid(0x3000), 0u);
}

TEST(HostEnv, VersionLadder) {
    struct Case {
        std::uint32_t major, minor, servicePack, level;
    };
    // Versions 6.3 and 6.2 share level 11, and 5.0 lies below the ladder and gets 0.
    for (const Case& c : {Case{10, 0, 0, 12}, Case{6, 3, 0, 11}, Case{6, 2, 0, 11}, Case{6, 1, 0, 10}, Case{6, 0, 2, 9},
                          Case{5, 1, 3, 8}, Case{5, 0, 0, 0}})
        EXPECT_EQ(hostenv::LevelFor(c.major, c.minor, c.servicePack), c.level) << c.major << "." << c.minor;
    std::uint32_t major = 0, minor = 0, level = 0;
    EXPECT_EQ(GetOsVersionLevel(&major, &minor, &level), 0u);
    // GetOsVersionLevel hands out no service pack, so the comparison is made with 0.
    EXPECT_EQ(level, hostenv::LevelFor(major, minor, 0));
}

TEST_F(QcoLibrary, TheLibraryStartKeepsTheSystemsVersion) {
    std::uint32_t major = 0, minor = 0, level = 0;
    ASSERT_EQ(GetOsVersionLevel(&major, &minor, &level), 0u);
    const CachedOsVersion cached = GetCachedOsVersion();
    EXPECT_EQ(cached.major, major);
    EXPECT_EQ(cached.minor, minor);
    EXPECT_EQ(cached.level, level);
    EXPECT_NE(cached.level, 0u);  // the system under test is one the ladder knows
}

TEST(HostEnv, OnlyTheTwoViewerImagesCount) {
    const char* install = "C:\\Program Files\\Velmora\\";
    // The path differs from the folder in case and still counts. Below, a right folder with
    // another image and a right image in another folder both fail.
    EXPECT_TRUE(hostenv::IsViewerImage("c:\\program files\\velmora\\VELMORA.PANOVEX.APP.EXE", install));
    EXPECT_TRUE(hostenv::IsViewerImage("C:\\Program Files\\Velmora\\Legacy\\Vistrell.exe", install));
    EXPECT_FALSE(hostenv::IsViewerImage("C:\\Program Files\\Velmora\\Other.exe", install));
    EXPECT_FALSE(hostenv::IsViewerImage("C:\\Elsewhere\\Vistrell.exe", install));
}

// Expects 0, so the machine that runs the test must not have the policy set.
TEST(HostEnv, LiveMonitoringNeedsThePolicyValue) { EXPECT_EQ(IsLiveMonitoringAllowed(), 0u); }
