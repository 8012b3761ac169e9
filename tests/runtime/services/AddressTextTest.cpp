#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/services/SocketWrappers.h"

namespace {

struct Groups {
    std::uint16_t values[8];
};

std::string Ipv6Text(const Groups& groups, std::size_t size = 64) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups.values[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups.values[i]);
    }
    char text[64] = {};
    const char* result = Sock_InetNtop(AF_INET6, bytes, text, size);
    return result != nullptr ? std::string(result) : std::string("(null)");
}

TEST(AddressText, Ipv6TextFollowsTheSystemsOwnRules) {
    const struct {
        Groups groups;
        const char* text;
    } cases[] = {
        {{{0, 0, 0, 0, 0, 0xFFFF, 0xC000, 0x0201}}, "::FFFF:192.0.2.1"},
        {{{0, 0, 0, 0, 0, 0, 0, 1}}, "::1"},
        {{{0, 0, 0, 0, 0, 0, 0, 0}}, "::"},
        {{{0, 0, 0, 0, 0, 0, 0x0A00, 0x0001}}, "::10.0.0.1"},
        {{{0, 1, 2, 3, 4, 5, 6, 7}}, "::1:2:3:4:5:6:7"},
        {{{1, 0, 2, 3, 4, 5, 6, 7}}, "1:0:2:3:4:5:6:7"},
        {{{1, 0, 0, 2, 0, 0, 3, 4}}, "1::2:0:0:3:4"},
        {{{1, 2, 0, 0, 0, 3, 0, 0}}, "1:2::3:0:0"},
        {{{0x2001, 0xDB8, 0, 0, 0, 0, 0, 0}}, "2001:db8::"},
        {{{0xFE80, 0, 0, 0, 0xABCD, 0x12, 0x3400, 0xFFFF}}, "fe80::abcd:12:3400:ffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ipv6Text(c.groups), c.text);
}

TEST(AddressText, TextThatDoesNotFitGivesNull) {
    EXPECT_EQ(Ipv6Text({{0, 0, 0, 0, 0, 0, 0, 1}}, 4), "::1");
    EXPECT_EQ(Ipv6Text({{0, 0, 0, 0, 0, 0, 0, 1}}, 3), "(null)");
    const std::uint8_t v4[4] = {192, 0, 2, 255};
    char text[16];
    EXPECT_STREQ(Sock_InetNtop(AF_INET, v4, text, sizeof(text)), "192.0.2.255");
    EXPECT_EQ(Sock_InetNtop(AF_INET, v4, text, 11), nullptr);
}

TEST(AddressText, BadArgumentsSetTheSocketError) {
    const std::uint8_t v4[4] = {};
    char text[64];
    std::uint8_t out[16];
    Sock_WSASetLastError(0);
    EXPECT_EQ(Sock_InetNtop(AF_INET, nullptr, text, sizeof(text)), nullptr);
    EXPECT_EQ(Sock_WSAGetLastError(), 87);
    EXPECT_EQ(Sock_InetNtop(7, v4, text, sizeof(text)), nullptr);
    EXPECT_EQ(Sock_WSAGetLastError(), 10047);
    EXPECT_EQ(Sock_InetPton(AF_INET, nullptr, out), -1);
    EXPECT_EQ(Sock_WSAGetLastError(), 10014);
    EXPECT_EQ(Sock_InetPton(7, "1.2.3.4", out), -1);
    EXPECT_EQ(Sock_WSAGetLastError(), 10047);
}

TEST(AddressText, Ipv4TextNeedsFourPartsOfAtMost255) {
    const struct {
        const char* text;
        int result;
        std::uint8_t bytes[4];
    } cases[] = {
        {"1.2.3.4", 1, {1, 2, 3, 4}},
        {"01.002.3.4", 1, {1, 2, 3, 4}},
        {"255.255.255.255", 1, {255, 255, 255, 255}},
        {"1.2.3", 0, {}},
        {"1.2.3.4.5", 0, {}},
        {"256.1.1.1", 0, {}},
        {"1.2.3.4.", 0, {}},
        {".1.2.3", 0, {}},
        {"1..2.3", 0, {}},
        {"1.2.3.a", 0, {}},
        {"", 0, {}},
        {" 1.2.3.4", 0, {}},
    };
    for (const auto& c : cases) {
        std::uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(Sock_InetPton(AF_INET, c.text, out), c.result) << c.text;
        if (c.result == 1)
            EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.text;
        else
            EXPECT_EQ(out[0], 9) << c.text;  // nothing written
    }
}

TEST(AddressText, Ipv6TextReadsGroupsGapsAndATrailingIpv4) {
    const struct {
        const char* text;
        int result;
        Groups groups;
    } cases[] = {
        {"::ffff:10.0.0.1", 1, {{0, 0, 0, 0, 0, 0xFFFF, 0x0A00, 0x0001}}},
        {"1:2:3:4:5:6:7:8", 1, {{1, 2, 3, 4, 5, 6, 7, 8}}},
        {"1:2:3:4:5:6:7:8:", 1, {{1, 2, 3, 4, 5, 6, 7, 8}}},
        {"::", 1, {{0, 0, 0, 0, 0, 0, 0, 0}}},
        {"::1", 1, {{0, 0, 0, 0, 0, 0, 0, 1}}},
        {"1::", 1, {{1, 0, 0, 0, 0, 0, 0, 0}}},
        {"FE80::aBcD", 1, {{0xFE80, 0, 0, 0, 0, 0, 0, 0xABCD}}},
        {"1:2:3:4:5:6:1.2.3.4", 1, {{1, 2, 3, 4, 5, 6, 0x0102, 0x0304}}},
        {":1::2", 0, {}},
        {"1::2::3", 0, {}},
        {"1:2:3:4:5:6:7", 0, {}},
        {"1:2:3:4::5:6:7:8", 0, {}},  // a gap that stands for no group
        {"12345::", 0, {}},
        {"1:2:3:4:5:6:7:1.2.3.4", 0, {}},
        {"::g", 0, {}},
    };
    for (const auto& c : cases) {
        std::uint8_t out[16] = {};
        EXPECT_EQ(Sock_InetPton(AF_INET6, c.text, out), c.result) << c.text;
        if (c.result != 1) continue;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(out[2 * i] << 8 | out[2 * i + 1], c.groups.values[i]) << c.text << " group " << i;
    }
}

}  // namespace
