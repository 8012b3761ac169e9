#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "launch/SdkLinkFixture.h"
#include "qco/QcoNotify.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/SdkEvents.h"
#include "runtime/Format.h"

namespace {

constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\n";

// One control with the SDK link up and one engine session that reports nothing until a test raises its lines.
class SdkEvents : public SdkLinkedInstanceTest {
protected:
    void SetUp() override {
        SdkLinkedInstanceTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(JcmStandIn_SetLaunchScript(""), 0u);
        engine_ = Launch();
        session_ = QcoSess_NewSessionRecord(instance_, engine_, kSessionEmbedded);
        ASSERT_NE(session_, 0u);
    }
    void TearDown() override {
        JcmStandIn_SetLaunchScript(nullptr);
        SdkLinkedInstanceTest::TearDown();
    }

    // A silent engine session, entered in the pending launches of the control.
    std::uint32_t Launch() {
        const std::uint32_t engine = LaunchEngine(kLaunchText);
        EXPECT_EQ(WinIpc_AddPendingLaunch(instance_, engine), QcoCode::kOk);
        return engine;
    }

    void Raise(const char* line) { ASSERT_EQ(JcmStandIn_Raise(engine_, line), 0u) << line; }

    // The codes fired up to and including `last`, once it has come.
    std::vector<std::uint32_t> FiredUntil(std::uint32_t last) {
        EXPECT_TRUE(Fired(last)) << "event " << last;
        return fired_;
    }

    std::uint32_t engine_ = kJcmNoSession;
    std::uint64_t session_ = 0;
};

TEST_F(SdkEvents, ALaunchAndItsEndReachTheHostInOrder) {
    for (const char* line : {"state 6", "private 0", "state 7", "state 8", "state 24", "state 11"}) Raise(line);
    const std::vector<std::uint32_t> fired = FiredUntil(5);
    EXPECT_EQ(fired, (std::vector<std::uint32_t>{11, 33, 1, 3, 6, 5}));  // 33: the session became current
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine_), nullptr);
}

TEST_F(SdkEvents, EachStateReachesTheHostAsItsEventCode) {
    Raise("state 6");
    FiredUntil(33);
    fired_.clear();
    // States that mean nothing to the host are interleaved; they must not fire or disturb the order.
    for (const char* line :
         {"state 16", "state 5", "state 17", "state 18", "state 12", "state 19", "state 20", "state 13", "state 25",
          "state 26", "state 27", "state 30", "state 1", "state 32", "private 7", "channel ECHO1 1", "state 29"}) {
        Raise(line);
    }
    EXPECT_EQ(FiredUntil(47), (std::vector<std::uint32_t>{37, 38, 39, 39, 40, 7, 43, 47}));
}

TEST_F(SdkEvents, AReconnectKeepsTheSessionUntilItFails) {
    for (const char* line : {"state 6", "state 7"}) Raise(line);
    FiredUntil(1);
    fired_.clear();
    // The end report during a reconnect ends nothing; a failed reconnect ends the session once.
    for (const char* line : {"state 21", "state 11", "state 22", "state 21", "state 23"}) Raise(line);
    EXPECT_EQ(FiredUntil(5), (std::vector<std::uint32_t>{44, 41, 44, 42, 5}));
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine_), nullptr);
    EXPECT_EQ(SdkEvt_GetRegisteredInstance(engine_), nullptr);
}

TEST_F(SdkEvents, AChannelReportAndAnEngineErrorReachTheHost) {
    for (const char* line : {"state 6", "state 7", "channel ECHO1 0", "error 5 1 ignored", "error 5 0 refused"}) {
        Raise(line);
    }
    EXPECT_EQ(FiredUntil(5), (std::vector<std::uint32_t>{11, 33, 1, 15, 5}));
    EXPECT_EQ(WinIpc_FindPendingByEngineId(engine_), nullptr);
    EXPECT_EQ(QcoInst_GetLastClientError(instance_), 5u);
}

TEST_F(SdkEvents, ALeaseReportFiresItsEventAndFollowUp) {
    Raise("state 6");
    FiredUntil(33);
    fired_.clear();
    Raise("lease 0");
    EXPECT_EQ(FiredUntil(46), (std::vector<std::uint32_t>{45, 46}));
}

TEST_F(SdkEvents, ALaunchServedByAnotherSessionOfTheControlFallsBackToIt) {
    Raise("state 6");
    FiredUntil(33);
    const std::uint32_t second = Launch();
    const std::uint64_t secondSession = QcoSess_NewSessionRecord(instance_, second, kSessionEmbedded);
    ASSERT_NE(secondSession, 0u);
    ASSERT_EQ(QcoSess_SwitchTo(instance_, secondSession), QcoCode::kOk);

    Raise(FormatString("sharing %u %u 0", second, engine_).c_str());  // through the first engine: ordered with it
    Raise("state 29");
    FiredUntil(47);
    EXPECT_EQ(QcoSess_FindByEngineId(instance_, second), 0u);
    EXPECT_EQ(QcoSess_GetCurrentId(instance_), session_);
    EXPECT_EQ(WinIpc_FindPendingByEngineId(second), nullptr);
    EXPECT_EQ(QcoInst_GetLastError(instance_), 0u);
}

TEST_F(SdkEvents, AFailedApplicationLeavesItsErrorsForTheHostToRead) {
    for (const char* line : {"state 6", "state 25"}) Raise(line);
    FiredUntil(7);
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kApplicationFailed);
    EXPECT_EQ(QcoInst_GetLastClientError(instance_), 1108u);
    Raise("state 24");
    FiredUntil(6);
    EXPECT_EQ(QcoInst_GetLastError(instance_), 0u);
    EXPECT_EQ(QcoInst_GetLastClientError(instance_), 0u);
}

}  // namespace
