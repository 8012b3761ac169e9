// The user-readable trace events: the self-describing blobs that name the provider and lay out the event, and a
// writer that stays quiet while no session listens.
#include <gtest/gtest.h>

#include "runtime/Trace.h"

#include <string>

#include "controls/qelclobj/activex/SupportTrace.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SupportTrace, BlobsNameTheProviderAndTheTwoFields) {
    // Size, then the name: "Wrenlog_ZntCommon" is 17 characters and a terminator.
    EXPECT_EQ(Bytes(std::string("\x14\x00Wrenlog_ZntCommon\0", 20)), SupportTrace_ProviderTraits());
    // Size, no tags, the event name, then each field's name and type (7 a 32-bit integer, 2 an ANSI text).
    EXPECT_EQ(Bytes(std::string("\x25\x00\x00WNL Support trace\0Class\0\x07Message\0\x02", 37)),
              SupportTrace_EventMetadata());
}

TEST(SupportTrace, NothingIsWrittenWhileNoSessionListens) {
    EXPECT_FALSE(SupportTrace_IsEnabled());
    SupportTrace_Write(SupportTraceClass::kSuccess, "%s %d", "quiet", 1);
}

}  // namespace

// A session that enables the provider reaches error trace points through bit 0 and all others through bit 1,
// whatever kind of message they carry.
TEST(TraceFlags, ErrorPointsTestBitZeroAndAllOthersBitOne) {
    struct Case {
        std::uint64_t enabled;
        std::uint8_t level;
        TraceFlag flag;
        bool passes;
    };
    const Case cases[] = {
        {0x1, 9, TraceFlag::Error, true},      {0x1, 9, TraceFlag::Warning, false},
        {0x2, 9, TraceFlag::Warning, true},    {0x2, 9, TraceFlag::EntryExit, true},
        {0x2, 9, TraceFlag::Error, false},     {0x40, 9, TraceFlag::Warning, false},
        {0x8, 9, TraceFlag::EntryExit, false}, {0x3, 8, TraceFlag::Error, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.passes, Trace_FlagsEnable(c.enabled, c.level, c.flag, kTraceLevelDefault))
            << c.enabled << " " << static_cast<unsigned>(c.flag);
}
