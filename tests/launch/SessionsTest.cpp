#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qco/QcoFixture.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "qco/platform/PlatSess.h"

namespace {

struct Fired {
    std::uint32_t code;
    std::vector<std::uint8_t> data;
};

class Sessions : public QcoInstanceTest {
protected:
    void SetUp() override {
        callbacks_.eventData = &Sessions::OnEvent;
        QcoInstanceTest::SetUp();
        QcoNotify_Clear(instance_);
    }

    static std::uint32_t OnEvent(QcoInstance, void* owner, std::uint32_t code, const void* data, std::uint32_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        static_cast<Sessions*>(owner)->fired_.push_back({code, std::vector<std::uint8_t>(bytes, bytes + size)});
        return 0;
    }

    bool WaitFor(std::size_t count) {
        return PumpUntil([&] { return fired_.size() >= count; });
    }

    // The two session ids of a switch record.
    static std::pair<std::uint64_t, std::uint64_t> Switch(const Fired& event) {
        std::uint64_t ids[2] = {};
        EXPECT_EQ(event.data.size(), 24u);
        if (event.data.size() == 24) std::memcpy(ids, event.data.data() + 8, sizeof ids);
        return {ids[0], ids[1]};
    }

    std::vector<Fired> fired_;
};

TEST_F(Sessions, EventsOfAnotherSessionWaitUntilItBecomesCurrent) {
    const std::uint64_t first = QcoSess_NewSessionRecord(instance_, 7, kSessionEmbedded);
    const std::uint64_t second = QcoSess_NewSessionRecord(instance_, 8, kSessionEmbedded);
    ASSERT_EQ(first, 1u);
    ASSERT_EQ(second, 2u);
    ASSERT_EQ(QcoSess_SwitchTo(instance_, first), QcoCode::kOk);
    const std::uint32_t value = 0xABCD;
    ASSERT_EQ(QcoSess_RouteEvent(instance_, second, 14, &value, sizeof value), QcoCode::kOk);
    ASSERT_TRUE(WaitFor(2));
    ASSERT_EQ(QcoSess_SwitchTo(instance_, second), QcoCode::kOk);
    ASSERT_TRUE(WaitFor(4));

    ASSERT_EQ(fired_.size(), 4u);
    EXPECT_EQ(fired_[0].code, 33u);
    EXPECT_EQ(Switch(fired_[0]), std::make_pair(std::uint64_t{0}, first));
    EXPECT_EQ(fired_[1].code, 34u);  // the notice comes at once
    EXPECT_EQ(fired_[2].code, 33u);
    EXPECT_EQ(Switch(fired_[2]), std::make_pair(first, second));
    EXPECT_EQ(fired_[3].code, 14u);  // the event itself once its session is current, data unchanged
    EXPECT_EQ(fired_[3].data, std::vector<std::uint8_t>({0xCD, 0xAB, 0, 0}));

    EXPECT_EQ(QcoSess_SwitchTo(instance_, second), QcoCode::kAlreadyCurrent);
    EXPECT_EQ(QcoSess_SwitchTo(instance_, 99), QcoCode::kNoSuchSession);
    EXPECT_EQ(QcoSess_FindByEngineId(instance_, 7), first);
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), 8u);
}

TEST_F(Sessions, FirstSwitchKeepsPendingNotificationsAndLaterOnesParkThem) {
    const std::uint64_t first = QcoSess_NewSessionRecord(instance_, 7, kSessionEmbedded);
    const std::uint64_t second = QcoSess_NewSessionRecord(instance_, 8, kSessionEmbedded);
    QcoInst_FireEventData(instance_, 11, nullptr, 0);  // not yet delivered
    ASSERT_EQ(QcoSess_SwitchTo(instance_, first), QcoCode::kOk);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(fired_[0].code, 11u);
    EXPECT_EQ(fired_[1].code, 33u);

    // With a current session, what it has not yet delivered waits in its queue until it is current again.
    QcoInst_FireEventData(instance_, 12, nullptr, 0);
    ASSERT_EQ(QcoSess_SwitchTo(instance_, second), QcoCode::kOk);
    ASSERT_TRUE(WaitFor(3));
    ASSERT_EQ(QcoSess_SwitchTo(instance_, first), QcoCode::kOk);
    ASSERT_TRUE(WaitFor(5));
    EXPECT_EQ(fired_[2].code, 33u);
    EXPECT_EQ(fired_[3].code, 33u);
    EXPECT_EQ(fired_[4].code, 12u);
}

TEST_F(Sessions, RemovingTheCurrentSessionMakesTheFirstOtherCurrent) {
    const std::uint64_t first = QcoSess_NewSessionRecord(instance_, 7, kSessionEmbedded);
    const std::uint64_t second = QcoSess_NewSessionRecord(instance_, 8, kSessionStandAlone);
    ASSERT_EQ(QcoSess_SwitchTo(instance_, second), QcoCode::kOk);
    ASSERT_EQ(QcoSess_RemoveSession(instance_, 0), QcoCode::kOk);
    EXPECT_EQ(QcoSess_GetCurrentId(instance_), first);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(Switch(fired_[1]), std::make_pair(second, first));
    EXPECT_EQ(QcoSess_FindByEngineId(instance_, 8), 0u);
    std::uint32_t count = 0;
    EXPECT_EQ(QcoGetSessionCount(instance_, &count), QcoCode::kOk);
    EXPECT_EQ(count, 1u);
}

TEST_F(Sessions, ConnectedStateMirrorsThePropertyAndBlocksConnect) {
    std::uint32_t value = 5;
    EXPECT_EQ(QcoSess_GetConnected(instance_, 0, &value), QcoCode::kNoSuchSession);
    const std::uint64_t session = QcoSess_NewSessionRecord(instance_, 7, kSessionEmbedded);
    ASSERT_EQ(QcoSess_SwitchTo(instance_, session), QcoCode::kOk);
    const std::uint32_t before = PlatSess_GetConnectedCount();
    ASSERT_EQ(QcoSess_SetConnected(instance_, 0, 1), QcoCode::kOk);
    EXPECT_EQ(PlatSess_GetConnectedCount(), before + 1);
    EXPECT_NE(QcoInst_GetConnectBlockers(instance_) & qco::kBlockConnected, 0u);
    char text[16] = {};
    ASSERT_EQ(QcoPropApi_GetPropValue(instance_, "Connected", text, sizeof text), QcoCode::kOk);
    EXPECT_STREQ(text, "TRUE");
    EXPECT_TRUE(QcoInst_IsSessionConnected(instance_));

    QcoSess_SetConnected(instance_, 0, 1);  // no change, no count
    EXPECT_EQ(PlatSess_GetConnectedCount(), before + 1);
    QcoSess_SetConnected(instance_, 0, 0);
    EXPECT_EQ(PlatSess_GetConnectedCount(), before);
    EXPECT_EQ(QcoInst_GetConnectBlockers(instance_) & qco::kBlockConnected, 0u);

    QcoSess_SetEngineId(instance_, 0, 0xFFFFFFFF);  // refused, still 0
    EXPECT_EQ(QcoSess_GetEngineHandle(instance_, 0), 7u);
}

TEST_F(Sessions, LeaseEventsAddTheFailureForStatusesThatMeanIt) {
    QcoSess_FireLeaseEvent(instance_, 45, 3, 9);
    QcoSess_FireLeaseEvent(instance_, 45, 4, 8);
    ASSERT_TRUE(WaitFor(3));
    EXPECT_EQ(fired_[0].code, 45u);
    EXPECT_EQ(fired_[1].code, 45u);
    EXPECT_EQ(fired_[2].code, 46u);
    ASSERT_EQ(fired_[1].data.size(), 16u);
    EXPECT_EQ(fired_[1].data[8], 4u);
}

}  // namespace
