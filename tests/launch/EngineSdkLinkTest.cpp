#include <gtest/gtest.h>

#include "JCMSDK/JcmStandIn.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/SdkEvents.h"
#include "runtime/Owners.h"

namespace {

// The SDK's own verdict on whether this process has initialised it: a second initialisation is refused.
bool SdkInitialised() {
    const std::uint32_t result = JCMInitialize("probe");
    if (result == JcmResult::kAlreadyInitialised) return true;
    if (result == 0) JCMUninitialize();
    return false;
}

// The state reports on their way to the link's own callback, through one that tells when a report has come.
UniqueHandle g_reportCame{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};

void ForwardStateReport(void* context, std::uint32_t session, std::uint32_t state) {
    ::SetEvent(g_reportCame.Get());
    SdkEvt_OnSessionStateEvent(context, session, state);
}

std::uint32_t LaunchReporting(const char* script) {
    EXPECT_EQ(JcmStandIn_SetLaunchScript(script), 0u);
    char name[] = "QEL_CONTENTS";
    char text[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\n";
    const JcmNameValuePair pair{name, text};
    std::uint32_t session = kJcmNoSession;
    EXPECT_EQ(JCMLaunchApplication_v2(1, &pair, &session), 0u);
    JcmStandIn_SetLaunchScript(nullptr);
    return session;
}

// Ends a session of this process once the link is down.
void EndSession(std::uint32_t session) {
    if (JCMInitialize("cleanup") != 0) return;
    JCMDisconnectSession(session);
    JCMUninitialize();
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

// The last control goes while a report is still being handled: the release stops waiting after its time, and the
// module's end then comes, but the launch lock stays for the report; once it is done the link goes down.
TEST_F(EngineSdkLink, TheLaunchLockOutlivesAReportThatOutlastsTheRelease) {
    constexpr DWORD kPatienceMs = 20000;
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    ASSERT_EQ(JCMSubscribeSessionStateEvents(ForwardStateReport, nullptr), 0u);
    ::ResetEvent(g_reportCame.Get());
    std::uint32_t session = kJcmNoSession;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        session = LaunchReporting("state 10");
        ASSERT_NE(session, kJcmNoSession);
        ASSERT_EQ(::WaitForSingleObject(g_reportCame.Get(), kPatienceMs), WAIT_OBJECT_0);
        ReleaseEngineSdk();
        EXPECT_EQ(EngineSdk_IsReady(), 1u);  // the unsubscription waits for the report
        TermLaunchLock();
        TermEngineSdkLink();
        EXPECT_TRUE(EngineLaunchLockMade());
    }
    const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
    while (EngineSdk_IsReady() != 0 && ::GetTickCount64() < deadline) ::Sleep(10);
    EXPECT_EQ(EngineSdk_IsReady(), 0u);
    EXPECT_FALSE(SdkInitialised());
    EndSession(session);
}

// A first control that comes while the last one's stop still runs (a report holds it past the release's wait) waits
// for that stop and brings up a link of its own, instead of counting the stopping one as up.
TEST_F(EngineSdkLink, AFirstControlDuringASlowStopWaitsForItAndComesUp) {
    constexpr DWORD kPatienceMs = 20000;
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    ASSERT_EQ(JCMSubscribeSessionStateEvents(ForwardStateReport, nullptr), 0u);
    ::ResetEvent(g_reportCame.Get());
    std::uint32_t session = kJcmNoSession;
    struct Acquirer {
        QcoStatus status = QcoCode::kNoInstance;
        UniqueHandle done{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    } next;
    UniqueHandle acquiring;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        session = LaunchReporting("state 10");
        ASSERT_NE(session, kJcmNoSession);
        ASSERT_EQ(::WaitForSingleObject(g_reportCame.Get(), kPatienceMs), WAIT_OBJECT_0);
        ReleaseEngineSdk();
        ASSERT_EQ(EngineSdk_IsReady(), 1u);  // still stopping
        acquiring.Reset(::CreateThread(
            nullptr, 0,
            [](void* argument) -> DWORD {
                auto* self = static_cast<Acquirer*>(argument);
                self->status = AcquireEngineSdk();
                ::SetEvent(self->done.Get());
                return 0;
            },
            &next, 0, nullptr));
        ASSERT_TRUE(acquiring);
        EXPECT_EQ(::WaitForSingleObject(next.done.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the new control took the stopping link for its own";
    }
    ASSERT_EQ(::WaitForSingleObject(acquiring.Get(), kPatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(next.status, QcoCode::kOk);
    EXPECT_EQ(EngineSdk_IsReady(), 1u);
    EXPECT_TRUE(SdkInitialised());
    ReleaseEngineSdk();
    EXPECT_EQ(EngineSdk_IsReady(), 0u);
    EndSession(session);
}

// A first control whose wait a slow stop outlasts fails without counting itself, so that its release stops nothing
// more; the next first control waits for that same stop and comes up.
TEST_F(EngineSdkLink, AFirstControlThatAStopOutwaitsFailsAndTheNextWaitsForTheSameStop) {
    constexpr DWORD kPatienceMs = 20000;
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    ASSERT_EQ(JCMSubscribeSessionStateEvents(ForwardStateReport, nullptr), 0u);
    ::ResetEvent(g_reportCame.Get());
    std::uint32_t session = kJcmNoSession;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        session = LaunchReporting("state 10");
        ASSERT_NE(session, kJcmNoSession);
        ASSERT_EQ(::WaitForSingleObject(g_reportCame.Get(), kPatienceMs), WAIT_OBJECT_0);
        ReleaseEngineSdk();
        ASSERT_EQ(EngineSdk_IsReady(), 1u);  // still stopping: the report holds the unsubscription
        g_engineSdkStartWaitMs = 200;
        EXPECT_EQ(AcquireEngineSdk(), QcoCode::kEngineLinkFailed);
        ReleaseEngineSdk();  // the failed control's release, as the module makes it
        EXPECT_EQ(EngineSdk_IsReady(), 1u);
        g_engineSdkStartWaitMs = kPatienceMs;
    }
    EXPECT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    g_engineSdkStartWaitMs = kEngineSdkStartTimeoutMs;
    EXPECT_EQ(EngineSdk_IsReady(), 1u);
    EXPECT_TRUE(SdkInitialised());
    ReleaseEngineSdk();
    EXPECT_EQ(EngineSdk_IsReady(), 0u);
    EndSession(session);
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
