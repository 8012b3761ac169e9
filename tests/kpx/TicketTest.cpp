/*
 * Exercises the process-wide ticket store through its two ways out: Kpx_CheckOutTicket copies raw
 * bytes into a caller's record and marks the ticket as out, while Kpx_GetTicket reads it as
 * terminated text. Tickets come in through Kpx_CheckInTicket, directly or by way of
 * _Kpx_UpdateTicketInformation, and through _Kpx_SeedTicket. The tests share the store, so the
 * fixture empties it and clears the mark before each one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Ticket.h"

namespace {

// Each test starts from an empty store that is not checked out.
class KpxTickets : public ::testing::Test {
protected:
    void SetUp() override {
        _Kpx_DeleteTicket();
        Kpx_CheckInTicket(nullptr);
    }
    static void Store(const char* text) {
        // The length leaves out the terminator, so "ticket-1" is stored as 8 bytes. The cast drops
        // const because the record's data pointer is not const.
        const KpxSecurityTicket ticket{5, static_cast<std::uint16_t>(std::strlen(text)),
                                       reinterpret_cast<std::uint8_t*>(const_cast<char*>(text))};
        Kpx_CheckInTicket(&ticket);
    }
};

TEST_F(KpxTickets, CheckOutWithoutARecordOnlyMarksTheTicket) {
    EXPECT_EQ(Kpx_CheckOutTicket(nullptr), 1u);
    EXPECT_EQ(Kpx_CheckOutTicket(nullptr), 1u);
}

TEST_F(KpxTickets, CheckOutCopiesIntoABufferThatFitsExactly) {
    Store("ticket-1");
    struct Case {
        std::uint16_t capacity;
        bool checkedOutBefore;
        std::uint32_t result;
        std::uint16_t length;
    };
    // The result and the length say different things. A ticket that is already out gives result 0
    // but is still copied, with length 8; a buffer of 7 bytes gives result 0 and length 0.
    for (const Case& c : {Case{8, false, 1, 8}, Case{8, true, 0, 8}, Case{7, false, 0, 0}}) {
        // Clears the mark left by the previous round and keeps the stored bytes.
        Kpx_CheckInTicket(nullptr);
        if (c.checkedOutBefore) Kpx_CheckOutTicket(nullptr);
        std::uint8_t buffer[16];
        std::memset(buffer, 'x', sizeof(buffer));
        KpxSecurityTicket out{0, c.capacity, buffer};
        EXPECT_EQ(Kpx_CheckOutTicket(&out), c.result) << c.capacity << c.checkedOutBefore;
        EXPECT_EQ(out.length, c.length);
        const std::string copied(reinterpret_cast<char*>(buffer), c.capacity);
        // A buffer that is too small comes back zeroed up to its capacity, not with part of the
        // ticket or the old 'x' bytes.
        EXPECT_EQ(copied, c.length != 0 ? std::string("ticket-1") : std::string(c.capacity, '\0'));
    }
    KpxSecurityTicket noBuffer{0, 64, nullptr};
    EXPECT_EQ(Kpx_CheckOutTicket(&noBuffer), 0u);
    EXPECT_EQ(noBuffer.length, 0u);
}

TEST_F(KpxTickets, CheckInReplacesOrKeepsAndDeleteEmpties) {
    Store("first");
    const KpxSecurityTicket empty{1, 0, nullptr};
    Kpx_CheckInTicket(&empty);  // gives the ticket back, keeps it
    char text[32];
    std::uint16_t size = sizeof(text);
    ASSERT_EQ(Kpx_GetTicket(&size, text), 1u);
    EXPECT_STREQ(text, "first");

    Store("second-ticket");
    size = 13;  // room for the bytes but not their terminator
    EXPECT_EQ(Kpx_GetTicket(&size, text), 0u);
    EXPECT_EQ(size, 0u);
    // The failed read has set size to 0, so it must be set again. The 13 bytes and their
    // terminator need 14, and a successful read then reports 13.
    size = 14;
    ASSERT_EQ(Kpx_GetTicket(&size, text), 1u);
    EXPECT_STREQ(text, "second-ticket");
    EXPECT_EQ(size, 13u);

    _Kpx_DeleteTicket();
    size = sizeof(text);
    EXPECT_EQ(Kpx_GetTicket(&size, text), 0u);
    std::uint8_t buffer[32];
    KpxSecurityTicket out{0, sizeof(buffer), buffer};
    EXPECT_EQ(Kpx_CheckOutTicket(&out), 0u);
    EXPECT_EQ(out.length, 0u);
}

TEST_F(KpxTickets, ACheckInOfTheStoredBytesThemselvesKeepsThem) {
    Store("same-bytes");
    // The engine may hand back the very record it was given: copy first, free after.
    KpxSecurityTicket out{0, 32, nullptr};
    std::uint8_t buffer[32];
    out.data = buffer;
    ASSERT_EQ(Kpx_CheckOutTicket(&out), 1u);
    Store("same-bytes");
    char text[32];
    std::uint16_t size = sizeof(text);
    ASSERT_EQ(Kpx_GetTicket(&size, text), 1u);
    EXPECT_STREQ(text, "same-bytes");
}

TEST_F(KpxTickets, ACheckInWithoutBytesStoresNoneInsteadOfGarbage) {
    // Claims 12 bytes but has no data pointer, so a copy that went by the length would read
    // through null.
    const KpxSecurityTicket noData{3, 12, nullptr};
    Kpx_CheckInTicket(&noData);
    char text[32];
    std::uint16_t size = sizeof(text);
    EXPECT_EQ(Kpx_GetTicket(&size, text), 0u);
    std::uint8_t buffer[32];
    KpxSecurityTicket out{0, sizeof(buffer), buffer};
    EXPECT_EQ(Kpx_CheckOutTicket(&out), 0u);  // the store counts as empty
}

TEST_F(KpxTickets, ADetachedStoreReportsEmptyWhileTheRecordKeepsItsBytes) {
    _Kpx_SeedTicket("configured");
    _Kpx_DetachTicket();
    std::uint8_t buffer[32];
    KpxSecurityTicket out{0, sizeof(buffer), buffer};
    EXPECT_EQ(Kpx_CheckOutTicket(&out), 0u);
    char text[32];
    std::uint16_t size = sizeof(text);
    ASSERT_EQ(Kpx_GetTicket(&size, text), 1u);
    EXPECT_STREQ(text, "configured");
}

TEST_F(KpxTickets, UpdateCopiesTheParametersAndChecksTheTicketIn) {
    KpxSock record{};
    std::uint8_t params[kKpxReliabilityParamsSize];
    // With every byte set, the field checked below reads 0xAB wherever it lies in the block.
    std::memset(params, 0xAB, sizeof(params));
    const KpxSecurityTicket ticket{0, 3, reinterpret_cast<std::uint8_t*>(const_cast<char*>("abc"))};
    _Kpx_UpdateTicketInformation(&record, &ticket, params);
    EXPECT_EQ(record.reliabilityParams.ubZntDirectVersion, 0xAB);
    char text[8];
    std::uint16_t size = sizeof(text);
    ASSERT_EQ(Kpx_GetTicket(&size, text), 1u);
    EXPECT_STREQ(text, "abc");
    _Kpx_UpdateTicketInformation(&record, nullptr, nullptr);
    EXPECT_EQ(record.reliabilityParams.ubZntDirectVersion, 0);
    // The first read left 3 in size, too little for "abc" and its terminator.
    size = sizeof(text);
    EXPECT_EQ(Kpx_GetTicket(&size, text), 1u);  // no replacement: the stored ticket stays
}

}  // namespace
