/*
 * Exercises the display record of an instance: its defaults, its message, its window operations
 * and its fixed-size image. The fixture registers a callback with the instance, so a message can
 * be checked twice, as the record stores it and as the host hears it. Whether a text gets in
 * depends on the UI-active state, which tests switch before they store. The image is written from
 * one instance and restored into a second, so that values found there must have come from the
 * image.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QcoFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoPropApi.h"

namespace {

// Collects in messages_ what the library hands to the host, in order of arrival.
class Display : public QcoInstanceTest {
protected:
    // The callback is entered before the base SetUp runs, and the list is emptied after it, so a
    // test starts without the messages of the set-up.
    void SetUp() override {
        callbacks_.message = &Display::OnMessage;
        QcoInstanceTest::SetUp();
        messages_.clear();
    }

    // The owner pointer is cast back to the fixture, so it must be the address of a Display
    // object.
    static std::uint32_t OnMessage(QcoInstance, void* owner, const char* text) {
        static_cast<Display*>(owner)->messages_.emplace_back(text);
        return 0;
    }

    std::string Message() {
        char* text = nullptr;
        return QcoDisp_GetMessage(instance_, &text) == QcoCode::kOk ? text : "<none>";
    }

    std::vector<std::string> messages_;
};

}  // namespace

TEST_F(Display, ANewRecordHasItsDefaults) {
    EXPECT_EQ(QcoDisp_IsDocked(instance_), 1u);
    EXPECT_EQ(QcoDisp_GetScrollbars(instance_), 1u);
    EXPECT_EQ(QcoDisp_IsTitleBarShown(instance_), 1u);
    EXPECT_EQ(QcoDisp_IsSizingBorderEnabled(instance_), 1u);
    EXPECT_EQ(QcoDisp_IsObjectWindowShown(instance_), 1u);
    EXPECT_EQ(QcoDisp_IsControlWindowShown(instance_), 1u);
    EXPECT_EQ(QcoDisp_IsClientWindowShown(instance_), 1u);
    EXPECT_EQ(QcoDisp_GetBorderWidth(instance_), 1);
    EXPECT_EQ(QcoDisp_GetBackgroundColor(instance_), 0xFFFFFFu);
    EXPECT_STREQ(QcoDisp_GetTitle(instance_), "Server");
    EXPECT_EQ(instance_->display->header, 0x10560u);
}

TEST_F(Display, ABorderThatFillsTheDisplayFallsBackToOnePixel) {
    QcoDisp_SetWidth(instance_, 100);
    QcoDisp_SetHeight(instance_, 80);
    // Two borders of 40 use up all 80 pixels of the height, so the width falls back to 1. Two of
    // 39 take 78 and leave 2, so 39 stays.
    QcoDisp_SetBorderWidth(instance_, 40);
    EXPECT_EQ(QcoDisp_GetBorderWidth(instance_), 1);
    QcoDisp_SetBorderWidth(instance_, 39);
    EXPECT_EQ(QcoDisp_GetBorderWidth(instance_), 39);
}

TEST_F(Display, MessagesUpTo255CharactersAreStoredAndHandedToTheHost) {
    const std::string longest(255, 'm');
    EXPECT_EQ(QcoDisp_StoreMessage(instance_, longest.c_str()), QcoCode::kOk);
    EXPECT_EQ(Message(), longest);
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back(), longest);
    // One character over the limit is refused as a whole, not cut: the 255 characters stored
    // before are still there.
    EXPECT_EQ(QcoDisp_StoreMessage(instance_, std::string(256, 'm').c_str()), QcoCode::kMessageTooLong);
    EXPECT_EQ(Message(), longest);
    EXPECT_EQ(QcoDisp_StoreMessage(instance_, nullptr), QcoCode::kBadArgument);
}

TEST_F(Display, WhileActiveTheMessageStaysAndOnlyACustomMessageReplacesIt) {
    QcoDisp_StoreMessage(instance_, "first");
    QcoDisp_SetUIActive(instance_, 1);
    // Drops what was heard so far, so that the single entry counted below comes from the refused
    // call. That call hands the host the standing text "first", not "second".
    messages_.clear();
    EXPECT_EQ(QcoDisp_ShowMessage(instance_, "second"), QcoCode::kMessageNotStored);
    EXPECT_EQ(Message(), "first");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "first");
    EXPECT_EQ(QcoDisp_SetCustomMessage(instance_, "custom"), QcoCode::kOk);
    EXPECT_EQ(Message(), "custom");
    // A custom message needs the active state; once that is off, the same call is refused.
    QcoDisp_SetUIActive(instance_, 0);
    EXPECT_EQ(QcoDisp_SetCustomMessage(instance_, "ignored"), QcoCode::kMessageNotStored);

    // The UIActive property shows a stored CustomMessage as it becomes active.
    QcoPropApi_SetProp(instance_, "CustomMessage", "Welcome");
    QcoPropApi_SetProp(instance_, "UIActive", "TRUE");
    EXPECT_EQ(Message(), "Welcome");
}

TEST_F(Display, EventsShowTheirMessagesBeforeTheWindowSeesThem) {
    QcoDisp_OnEvent(instance_, 10, nullptr, 0);
    EXPECT_EQ(Message(), "Initializing the connection...");
    QcoDisp_OnEvent(instance_, 11, nullptr, 0);
    EXPECT_EQ(Message(), "Connecting to the server...");
    QcoDisp_OnEvent(instance_, 1, nullptr, 0);
    EXPECT_EQ(Message(), "Connected.");
}

TEST_F(Display, WindowOperationsRecordTheirResultAndChangeNothingWhenTheyFail) {
    // 65536 is one past the greatest width. It is refused for its size although there is no
    // control window either, so the size is checked first; 65535 passes that check and meets the
    // missing window.
    EXPECT_EQ(QcoDisp_SetWindowSize(instance_, 0, 65536, 10, 0), QcoCode::kWindowTooLarge);
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kWindowTooLarge);
    // Without a control window the window core answers 63, and the shown flags stay.
    EXPECT_EQ(QcoDisp_SetWindowSize(instance_, 0, 65535, 10, 0), QcoCode::kNoControlWindow);
    EXPECT_EQ(QcoDisp_HideWindow(instance_, 1), QcoCode::kNoControlWindow);
    EXPECT_EQ(QcoDisp_IsControlWindowShown(instance_), 1u);
    EXPECT_EQ(QcoDisp_HideTitleBar(nullptr), QcoCode::kNoInstance);
    EXPECT_EQ(QcoDisp_CreateControlWindow(instance_, nullptr, 70000, 10), QcoCode::kWindowTooLarge);
}

TEST_F(Display, TheImageIs1440BytesAndRestoresIntoAnotherRecord) {
    QcoDisp_SetTitle(instance_, "Payroll");
    QcoDisp_SetTextColor(instance_, 0x00FF00);
    QcoDisp_SetEngineErrorText(instance_, "engine says no");
    std::vector<std::uint8_t> image(1440);
    std::uint32_t written = 0;
    EXPECT_EQ(QcoDisp_WriteSnapshot(instance_, image.data(), 1439, &written), QcoCode::kBufferTooSmall);
    ASSERT_EQ(QcoDisp_WriteSnapshot(instance_, image.data(), 1440, &written), QcoCode::kOk);
    EXPECT_EQ(written, 1440u);

    QcoInstance other = nullptr;
    ASSERT_EQ(QcoInst_Create(nullptr, nullptr, &other), QcoCode::kOk);
    EXPECT_EQ(QcoDisp_RestoreSnapshot(other, image.data(), 1375), QcoCode::kBadArgument);
    // Bytes 88 to 344 are filled with 'x', which leaves no terminating zero in that stretch. The
    // image has its full length, so the refusal comes from its contents, and the title still being
    // "Server" shows that it was not taken over.
    std::vector<std::uint8_t> broken = image;
    for (std::size_t i = 88; i < 88 + 257; ++i) broken[i] = 'x';
    EXPECT_EQ(QcoDisp_RestoreSnapshot(other, broken.data(), 1440), QcoCode::kBadArgument);
    EXPECT_STREQ(QcoDisp_GetTitle(other), "Server");
    ASSERT_EQ(QcoDisp_RestoreSnapshot(other, image.data(), 1440), QcoCode::kOk);
    EXPECT_STREQ(QcoDisp_GetTitle(other), "Payroll");
    EXPECT_EQ(QcoDisp_GetTextColor(other), 0x00FF00u);
    EXPECT_STREQ(QcoDisp_GetEngineErrorText(other), "engine says no");
    QcoInst_Destroy(other);
}
