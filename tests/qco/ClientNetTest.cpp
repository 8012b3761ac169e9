#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstring>

#include "qco/platform/ClientNet.h"

TEST(ClientNet, TheClientsNameAndAddressesComeFromItsHostName) {
    ClientNetRecord record{};
    ASSERT_EQ(ClientNetInit(&record), 0u);
    char name[256] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(GetClientNetworkName(&record, name, sizeof name, &length), 0u);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(GetClientNetworkName(&record, name, 1, &length), 41u);
    EXPECT_EQ(length, std::strlen(name) + 1);

    std::uint32_t count = 0;
    ASSERT_EQ(ResolveClientAddresses(&record, &count), 0u);
    char address[65] = {};
    EXPECT_EQ(GetClientAddressByIndex(&record, count, address, sizeof address, &length), 10u);
    if (count > 0) {
        ASSERT_EQ(GetClientAddressByIndex(&record, 0, address, sizeof address, &length), 0u);
        EXPECT_EQ(length, std::strlen(address));
    }
    EXPECT_EQ(ClientNetTerm(&record), 0u);
    EXPECT_EQ(record.count, 0u);
}

// How many starts of Winsock the process holds: each clean-up that succeeds gives one back, and they are started
// again as many times.
int WinsockStarts() {
    int starts = 0;
    while (starts < 1000 && ::WSACleanup() == 0) ++starts;
    for (int index = 0; index < starts; ++index) {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    return starts;
}

TEST(ClientNet, ARecordWhoseStartFailedLeavesTheProcesssOtherStartsAlone) {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const int starts = WinsockStarts();
    ClientNetRecord record{};  // as ClientNetInit leaves it when Winsock does not start
    EXPECT_EQ(ClientNetTerm(&record), 0u);
    EXPECT_EQ(WinsockStarts(), starts);
    ::WSACleanup();
}
