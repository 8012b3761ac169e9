/*
 * Checks how a text of candidate entries becomes a PathCandidateList and how that list is hashed.
 * Entries are separated by ';' and their fields (name, address, port, star) by '|'. The gateway's
 * name decides which entries are kept, and the parser fills the caller's list and returns its
 * count. The hash is computed over the parsed content, so equal lists give equal hashes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib/Client/Kpx/Kpx_PathFsm.h"

namespace {

// The values expected for one kept entry: family 0 means that no address was read, and port -1
// that no usable port was.
struct Expected {
    const char* fqdn;
    std::int32_t family;
    std::int32_t port;
    std::int32_t starred;
};

struct ParseCase {
    const char* name;
    const char* gateway;
    const char* text;
    std::vector<Expected> candidates;
};

TEST(PathCandidateList, ParsesEntriesOfTheGatewaysDomain) {
    // The domain is what follows the gateway's first dot, so "gw.example.com" keeps names in
    // example.com. Empty fields are skipped, not counted: in "pop.example.com||443" the 443 is
    // taken as the address, is none, and leaves family 0 and port -1. A port with letters after
    // its digits, such as "44x3", is dropped whole and not cut to 44.
    const ParseCase cases[] = {
        {"same domain in any case, foreign and single-label skipped",
         "gw.example.com",
         "pop1.EXAMPLE.com;pop2.other.com;single;pop3.example.com",
         {{"pop1.EXAMPLE.com", 0, -1, 0}, {"pop3.example.com", 0, -1, 0}}},
        {"a dotless gateway keeps only itself",
         "gateway",
         "GATEWAY|1.2.3.4;gateway2;gateway",
         {{"GATEWAY", AF_INET, -1, 0}, {"gateway", 0, -1, 0}}},
        {"address, port and a star field",
         "gw.example.com",
         " pop.example.com | 10.0.0.1 | 443 | * ",
         {{"pop.example.com", AF_INET, 443, 1}}},
        {"a star written after the port",
         "gw.example.com",
         "pop.example.com|10.0.0.1|443*",
         {{"pop.example.com", AF_INET, 443, 1}}},
        {"IPv6", "gw.example.com", "pop.example.com|2001:db8::1|8443", {{"pop.example.com", AF_INET6, 8443, 0}}},
        {"an empty address field lets the port slide into it",
         "gw.example.com",
         "pop.example.com||443",
         {{"pop.example.com", 0, -1, 0}}},
        {"letters after the digits",
         "gw.example.com",
         "pop.example.com|1.1.1.1|44x3",
         {{"pop.example.com", AF_INET, -1, 0}}},
        {"a negative port with a star",
         "gw.example.com",
         "pop.example.com|1.1.1.1|-5*",
         {{"pop.example.com", AF_INET, -1, 1}}},
        {"a port without digits leaves the star to the fourth field",
         "gw.example.com",
         "pop.example.com|1.1.1.1|abc|*",
         {{"pop.example.com", AF_INET, -1, 1}}},
        {"only five of seven",
         "gw.example.com",
         "a.example.com;b.example.com;c.example.com;d.example.com;e.example.com;f.example.com;g.example.com",
         {{"a.example.com", 0, -1, 0},
          {"b.example.com", 0, -1, 0},
          {"c.example.com", 0, -1, 0},
          {"d.example.com", 0, -1, 0},
          {"e.example.com", 0, -1, 0}}},
        {"no gateway name skips everything", "", "a.example.com", {}},
    };
    for (const ParseCase& c : cases) {
        PathCandidateList list{};
        // A wrong count beforehand shows that the parser sets the count and does not add to it,
        // most clearly in the row that keeps no entry.
        list.count = 99;
        EXPECT_EQ(PathFsm_ParseCandidateList(c.gateway, c.text, &list), static_cast<std::int32_t>(c.candidates.size()))
            << c.name;
        // A wrong count ends the test here, so the loop below compares only entries that were
        // really filled.
        ASSERT_EQ(list.count, static_cast<std::int32_t>(c.candidates.size())) << c.name;
        for (std::size_t i = 0; i < c.candidates.size(); ++i) {
            const PathCandidate& got = list.items[i];
            EXPECT_STREQ(got.fqdn, c.candidates[i].fqdn) << c.name;
            EXPECT_EQ(got.ipFamily, c.candidates[i].family) << c.name;
            EXPECT_EQ(got.port, c.candidates[i].port) << c.name;
            EXPECT_EQ(got.starred, c.candidates[i].starred) << c.name;
        }
    }
}

// Empty or null text leaves the list as it was, but a text whose entries are all refused resets
// it. Both return 0, so the return value alone does not tell whether the list was written.
TEST(PathCandidateList, LeavesTheOutputAloneWithoutText) {
    PathCandidateList list{};
    list.count = 3;
    EXPECT_EQ(PathFsm_ParseCandidateList("gw.example.com", "", &list), 0);
    EXPECT_EQ(PathFsm_ParseCandidateList("gw.example.com", nullptr, &list), 0);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(PathFsm_ParseCandidateList("gw.example.com", "x.other.org", &list), 0);
    EXPECT_EQ(list.count, 0);
    // The parser stores 0 for a list without entries, unlike the direct hash of an empty list,
    // which gives the FNV starting value.
    EXPECT_EQ(list.hash, 0u);
}

TEST(PathCandidateList, TheHashFollowsTheContent) {
    PathCandidateList empty{};
    // With no entries no byte is mixed in, so the 64-bit FNV offset basis comes back unchanged.
    EXPECT_EQ(PathFsm_HashCandidateList(&empty), 14695981039346656037ULL);

    const char* text = "a.example.com|10.0.0.1|443;b.example.com|2001:db8::2|80|*";
    PathCandidateList first{};
    PathCandidateList second{};
    PathCandidateList starred{};
    PathFsm_ParseCandidateList("gw.example.com", text, &first);
    PathFsm_ParseCandidateList("gw.example.com", text, &second);
    // Only the star on the first entry differs from the text above, so the hash must cover that
    // flag as well.
    PathFsm_ParseCandidateList("gw.example.com", "a.example.com|10.0.0.1|443*;b.example.com|2001:db8::2|80|*",
                               &starred);
    EXPECT_EQ(first.hash, second.hash);
    EXPECT_NE(first.hash, starred.hash);

    // FNV-1a of "a.example.com|10.0.0.1|443|;", worked out independently.
    PathCandidateList one{};
    PathFsm_ParseCandidateList("gw.example.com", "a.example.com|10.0.0.1|443", &one);
    std::uint64_t expected = 14695981039346656037ULL;
    // The hashed text has a '|' after the port even though no star follows, and each entry ends
    // with ';'.
    for (const char ch : std::string("a.example.com|10.0.0.1|443|;")) {
        // FNV-1a applies the XOR before the multiplication; the other order would give a different
        // hash. The cast keeps a negative char from spreading its sign into the upper bits.
        expected ^= static_cast<std::uint8_t>(ch);
        expected *= 1099511628211ULL;
    }
    EXPECT_EQ(one.hash, expected);
}

}  // namespace
