#include <gtest/gtest.h>

#include "JCMSDK/JcmStandIn.h"
#include "qco/platform/EngineSdkLink.h"

namespace {

// The SDK's own verdict on whether this process has initialised it: a second initialisation is refused.
bool SdkInitialised() {
    const std::uint32_t result = JCMInitialize("probe");
    if (result == JcmResult::kAlreadyInitialised) return true;
    if (result == 0) JCMUninitialize();
    return false;
}

class EngineSdkLink : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitEngineSdkLink(), QcoCode::kOk);
        ASSERT_EQ(InitLaunchLock(), QcoCode::kOk);
    }
    void TearDown() override {
        for (const char* function : kFunctions) JcmStandIn_SetFailure(function, 0);
        TermLaunchLock();
        TermEngineSdkLink();
    }

    static constexpr const char* kFunctions[] = {"JCMInitialize", "JCMSubscribeVirtualChannelEvents",
                                                 "JCMUninitialize"};
};

TEST_F(EngineSdkLink, ComesUpForTheFirstControlAndGoesDownAfterTheLast) {
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    EXPECT_EQ(EngineSdk_IsReady(), 1u);
    EXPECT_TRUE(SdkInitialised());
    EXPECT_EQ(AcquireEngineSdk(), QcoCode::kOk);  // a second control finds it up

    ReleaseEngineSdk();
    EXPECT_EQ(EngineSdk_IsReady(), 1u);
    ReleaseEngineSdk();
    EXPECT_EQ(EngineSdk_IsReady(), 0u);
    EXPECT_FALSE(SdkInitialised());
    ReleaseEngineSdk();  // below zero nothing happens

    // A later first control brings it up again, with fresh stop events.
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    EXPECT_TRUE(SdkInitialised());
    ReleaseEngineSdk();
    EXPECT_FALSE(SdkInitialised());
}

TEST_F(EngineSdkLink, AFailingSubscriptionIsUndoneAndReported) {
    JcmStandIn_SetFailure("JCMSubscribeVirtualChannelEvents", 5);
    EXPECT_EQ(AcquireEngineSdk(), QcoCode::kEngineLinkFailed);
    EXPECT_EQ(EngineSdk_IsReady(), 0u);
    EXPECT_FALSE(SdkInitialised());
    ReleaseEngineSdk();

    // A refused initialisation fails the same way; a later control may still bring the link up.
    JcmStandIn_SetFailure("JCMSubscribeVirtualChannelEvents", 0);
    JcmStandIn_SetFailure("JCMInitialize", 7);
    EXPECT_EQ(AcquireEngineSdk(), QcoCode::kEngineLinkFailed);
    ReleaseEngineSdk();
    JcmStandIn_SetFailure("JCMInitialize", 0);
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    EXPECT_EQ(EngineSdk_IsReady(), 1u);
    ReleaseEngineSdk();
    EXPECT_EQ(EngineSdk_IsReady(), 0u);
}

TEST_F(EngineSdkLink, AnAlreadyInitialisedSdkCountsAsUpWithoutSubscriptions) {
    ASSERT_EQ(JCMInitialize("host"), 0u);
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    EXPECT_EQ(EngineSdk_IsReady(), 1u);
    // The stop still takes the SDK down; its failures are only traced.
    ReleaseEngineSdk();
    EXPECT_EQ(EngineSdk_IsReady(), 0u);
    EXPECT_FALSE(SdkInitialised());
}

TEST_F(EngineSdkLink, StopFailuresDoNotKeepTheLinkUp) {
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    JcmStandIn_SetFailure("JCMUninitialize", 9);
    ReleaseEngineSdk();
    EXPECT_EQ(EngineSdk_IsReady(), 0u);
    EXPECT_TRUE(SdkInitialised());  // the refused uninitialisation is traced, not retried
    JcmStandIn_SetFailure("JCMUninitialize", 0);
    EXPECT_EQ(JCMUninitialize(), 0u);
}

}  // namespace
