// The user-readable trace events: the self-describing blobs that name the provider and lay out the event, and a
// writer that stays quiet while no session listens.
#include <gtest/gtest.h>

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
