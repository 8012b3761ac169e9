#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qco/QcoFixture.h"
#include "qco/QcoMem.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "launch/GroupLogoffOfTwo.h"
#include "qco/platform/PlatSess.h"

namespace {

struct Fired {
    std::uint32_t code;
    std::vector<std::uint8_t> data;
};

// Offsets in the image of a table with no group operation and a current session with two queued events, the
// first with four bytes of data: the table header, the group part (an empty list), then the current session.
constexpr std::size_t kCurrentPart = 24 + 32;
constexpr std::size_t kListCount = kCurrentPart;
constexpr std::size_t kRecordQueue = kCurrentPart + 32 + 64;
constexpr std::size_t kQueue = kCurrentPart + 32 + 88;
constexpr std::size_t kFirstEventData = kQueue + 24 + 24;
constexpr std::size_t kFirstEventSize = kQueue + 24 + 32;

// Two controls: the first writes the table of its current session, the second reads it back into its own.
class SessionTable : public QcoInstanceTest {
protected:
    void SetUp() override {
        callbacks_.eventData = &SessionTable::OnEvent;
        QcoInstanceTest::SetUp();
        ASSERT_EQ(QcoInst_Create(this, &callbacks_, &reader_), QcoCode::kOk);
        session_ = QcoSess_NewSessionRecord(instance_, 7, kSessionEmbedded);
        ASSERT_EQ(QcoSess_SwitchTo(instance_, session_), QcoCode::kOk);
        ASSERT_EQ(QcoSess_SwitchTo(reader_, QcoSess_NewSessionRecord(reader_, 9, kSessionEmbedded)), QcoCode::kOk);
        QcoNotify_Clear(instance_);
        QcoNotify_Clear(reader_);
        fired_.clear();

        const std::uint32_t value = 0xABCD;
        ASSERT_EQ(PlatSess_QueueEvent(Plat(instance_), session_, 14, &value, sizeof value), QcoCode::kOk);
        ASSERT_EQ(PlatSess_QueueEvent(Plat(instance_), session_, 26, nullptr, 0), QcoCode::kOk);
        std::uint32_t size = 0;
        ASSERT_EQ(PlatSess_GetSerializedSize(Plat(instance_), &size), QcoCode::kOk);
        image_.assign(size, 0xEE);
        ASSERT_EQ(PlatSess_Serialize(Plat(instance_), image_.data(), size), QcoCode::kOk);
    }
    void TearDown() override {
        QcoInst_Destroy(reader_);
        QcoInstanceTest::TearDown();
    }

    static std::uint32_t OnEvent(QcoInstance instance, void* owner, std::uint32_t code, const void* data,
                                 std::uint32_t size) {
        auto* self = static_cast<SessionTable*>(owner);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (instance == self->reader_) self->fired_.push_back({code, std::vector<std::uint8_t>(bytes, bytes + size)});
        return 0;
    }

    static CQCOPlatSess* Plat(QcoInstance instance) { return QcoInst_GetSessionObject(instance)->plat; }

    // The first event of a code that reached the reader, or null.
    const Fired* FiredWith(std::uint32_t code) const {
        for (const Fired& fired : fired_)
            if (fired.code == code) return &fired;
        return nullptr;
    }

    template <typename T>
    std::vector<std::uint8_t> With(std::size_t offset, T value) const {
        std::vector<std::uint8_t> changed = image_;
        std::memcpy(changed.data() + offset, &value, sizeof value);
        return changed;
    }

    QcoInstance reader_ = nullptr;
    std::uint64_t session_ = 0;
    std::vector<std::uint8_t> image_;
    std::vector<Fired> fired_;
};

TEST_F(SessionTable, QueuedEventsReachTheReadingControlsCurrentSessionInOrder) {
    ASSERT_EQ(PlatSess_Deserialize(Plat(reader_), image_.data(), static_cast<std::uint32_t>(image_.size())),
              QcoCode::kOk);
    ASSERT_TRUE(PumpUntil([&] { return fired_.size() >= 2; }));
    ASSERT_EQ(fired_.size(), 2u);
    EXPECT_EQ(fired_[0].code, 14u);
    EXPECT_EQ(fired_[0].data, std::vector<std::uint8_t>({0xCD, 0xAB, 0, 0}));
    EXPECT_EQ(fired_[1].code, 26u);
    EXPECT_TRUE(fired_[1].data.empty());
}

TEST_F(SessionTable, AGroupOperationTravelsWithItsSessionsAndEndsOrTimesOutAtTheReader) {
    GroupLogoffOfTwo running(instance_, 77);
    PlatSessList* groups = Plat(instance_)->groups;
    *groups = {1, &running.operation, &running.operation, instance_};
    std::uint32_t size = 0;
    ASSERT_EQ(PlatSess_GetSerializedSize(Plat(instance_), &size), QcoCode::kOk);
    std::vector<std::uint8_t> image(size);
    ASSERT_EQ(PlatSess_Serialize(Plat(instance_), image.data(), size), QcoCode::kOk);
    *groups = {0, nullptr, nullptr, instance_};

    ASSERT_EQ(PlatSess_Deserialize(Plat(reader_), image.data(), size), QcoCode::kOk);
    PlatSessList* rebuilt = Plat(reader_)->groups;
    ASSERT_EQ(rebuilt->count, 1u);
    auto* record = static_cast<PlatSessGroupOperation*>(rebuilt->first);
    EXPECT_EQ(record->instance, reader_);
    EXPECT_NE(record->timerId, 0u);  // a timer of the reader's own, not the writer's
    EXPECT_NE(record->timerId, 77u);
    EXPECT_EQ(record->requestId, 5u);
    EXPECT_EQ(record->operation, kGroupLogoff);
    EXPECT_STREQ(record->groupName, "Team");
    ASSERT_EQ(record->sessions->count, 2u);
    auto* listed = static_cast<PlatSessRecord*>(record->sessions->first);
    EXPECT_EQ(listed->engineSessionId, 41u);
    EXPECT_EQ(listed->next->engineSessionId, 42u);
    EXPECT_EQ(listed->instance, reader_);
    EXPECT_EQ(PlatSess_IsGroupOperationPending("TEAM"), 1u);
    // While it runs here, a second copy of the same group is not taken over.
    ASSERT_EQ(PlatSess_Deserialize(Plat(reader_), image.data(), size), QcoCode::kOk);
    EXPECT_EQ(rebuilt->count, 1u);

    // The reader's sessions end: the operation completes there, with the writer's request id.
    EXPECT_EQ(PlatSess_OnGroupSessionEnded(41), QcoCode::kOk);
    EXPECT_EQ(PlatSess_OnGroupSessionEnded(42), QcoCode::kOk);
    const Fired* done = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (done = FiredWith(qco::kEventGroupLoggedOff)) != nullptr; }));
    ASSERT_EQ(done->data.size(), 16u);
    EXPECT_EQ(done->data[8], 5u);
    EXPECT_EQ(rebuilt->count, 0u);
    EXPECT_EQ(PlatSess_IsGroupOperationPending("Team"), 0u);

    // Taken over again, and its sessions never end: the reader's own time-out reports it.
    fired_.clear();
    ASSERT_EQ(QcoPropApi_SetProp(reader_, "SessionExitTimeout", "1"), QcoCode::kOk);
    ASSERT_EQ(PlatSess_Deserialize(Plat(reader_), image.data(), size), QcoCode::kOk);
    ASSERT_TRUE(PumpUntil([&] { return FiredWith(qco::kEventGroupLogoffFailed) != nullptr; }));
    EXPECT_EQ(FiredWith(qco::kEventGroupLoggedOff), nullptr);
    EXPECT_EQ(QcoInst_GetLastError(reader_), QcoCode::kGroupOperationTimedOut);
    EXPECT_EQ(rebuilt->count, 0u);
    EXPECT_EQ(PlatSess_IsGroupOperationPending("Team"), 0u);
}

TEST_F(SessionTable, ABufferOneByteShortIsRefused) {
    std::vector<std::uint8_t> buffer(image_.size() - 1);
    EXPECT_EQ(PlatSess_Serialize(Plat(instance_), buffer.data(), static_cast<std::uint32_t>(buffer.size())),
              QcoCode::kBufferTooSmall);
}

TEST_F(SessionTable, AnImageThatLeavesItsBoundsChangesNothing) {
    std::vector<std::vector<std::uint8_t>> bad = {
        With(0, std::uint32_t{25}),                             // not a table header
        With(16, std::uint64_t{1} << 40),                       // current part far outside
        With(kListCount, std::uint32_t{0x7FFFFFFF}),            // more records than bytes
        With(kRecordQueue, std::uint64_t{0xFFFFFFFFFFFFFFF0}),  // queue offset that wraps
        With(kQueue, std::uint32_t{1000000}),                   // more events than bytes
        With(kFirstEventData, std::uint64_t{1} << 40),          // event data outside
        With(kFirstEventSize, std::uint32_t{0x00FFFFFF}),       // event data longer than the image
    };
    for (std::size_t length = 0; length < image_.size(); ++length)
        bad.emplace_back(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(length));
    for (const std::vector<std::uint8_t>& image : bad) {
        SCOPED_TRACE(image.size());
        EXPECT_EQ(PlatSess_Deserialize(Plat(reader_), image.data(), static_cast<std::uint32_t>(image.size())),
                  QcoCode::kBadArgument);
    }
    // Notifications arrive in order: once a marker has come, nothing was queued before it.
    QcoInst_FireEventData(reader_, 40, nullptr, 0);
    ASSERT_TRUE(PumpUntil([&] { return !fired_.empty(); }));
    ASSERT_EQ(fired_.size(), 1u);
    EXPECT_EQ(fired_[0].code, 40u);
}

}  // namespace
