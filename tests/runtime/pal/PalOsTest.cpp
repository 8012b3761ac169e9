#include "Pal/Win32/Pal_Win32_Os.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Pal/Win32/Pal_Win32_SessInfo.h"
#include "runtime/Owners.h"

namespace {

TEST(PalOsVersion, AtLeastComparesMajorThenMinor) {
    struct Case {
        DWORD requiredMajor;
        DWORD requiredMinor;
        bool expected;
    };
    const Case cases[] = {{6, 2, true}, {6, 3, false}, {5, 9, true}, {7, 0, false}, {6, 0, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(Pal_Os_VersionAtLeast(6, 2, c.requiredMajor, c.requiredMinor), c.expected)
            << c.requiredMajor << '.' << c.requiredMinor;
    }
    EXPECT_EQ(_Pal_Os_IsAtLeastWindowsVersion(5, 0), 1u);
    EXPECT_EQ(_Pal_Os_IsAtLeastWindowsVersion(99, 0), 0u);
}

TEST(PalOsVersion, VersionCode) {
    EXPECT_EQ(Pal_Os_VersionCodeFor(0x1DB10106, VER_NT_WORKSTATION, 0), 0x04000000u);  // 6.1
    EXPECT_EQ(Pal_Os_VersionCodeFor(0x0A280105, VER_NT_WORKSTATION, VER_SUITE_PERSONAL), 0x02010000u);
    EXPECT_EQ(Pal_Os_VersionCodeFor(0x0A280105, VER_NT_WORKSTATION, 0), 0x03000000u);
    EXPECT_EQ(Pal_Os_VersionCodeFor(0xC0000A04, 0, 0), 0xFF000000u);  // not NT
}

TEST(PalOsFacts, InitRecordsTheNtFacts) {
    EXPECT_EQ(Pal_Os_GetPlatformClass() == 1 || Pal_Os_GetPlatformClass() == 2, true);
    EXPECT_NE(Pal_Os_Init(), 0u);
    EXPECT_EQ(Pal_Os_GetPlatformKind(), 3u);
    EXPECT_EQ(Pal_Os_GetPlatformClass(), 2u);
    EXPECT_EQ(Pal_Os_GetVersionClass(), 50u);
    EXPECT_EQ(Pal_Os_GetCapabilityWord(), 0x10000u);
    // No server product is installed here, so this is no server session.
    EXPECT_EQ(Pal_Os_InQelServerSession(), 0u);
    EXPECT_EQ(Pal_Os_GetHelperSerialNumber(), 0u);
    std::uint32_t answer = 0;
    EXPECT_EQ(Pal_Os_QueryYes(&answer), 0u);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(Pal_Os_QueryNo(), 0u);
    answer = 5;
    EXPECT_EQ(Pal_Os_GetMouseButtonsSwapped(&answer), 0u);
    EXPECT_LE(answer, 1u);
}

TEST(PalShell, QuotesAreDroppedAndEmptyTextsNeverReachTheShell) {
    EXPECT_EQ(Pal_Os_StripQuotes("\"C:\\doc.txt\""), "C:\\doc.txt");
    EXPECT_EQ(Pal_Os_StripQuotes("\"a"), "a");
    EXPECT_EQ(Pal_Os_StripQuotes("\"\"\"x\"\""), "\"\"x\"");  // one of each only
    EXPECT_EQ(Pal_ShellExecuteOpen("\"\""), 0u);
    EXPECT_EQ(Pal_ShellExecuteOpen(""), 0u);
    EXPECT_EQ(Pal_ShellExecuteOpen(nullptr), 0u);
}

TEST(PalSerial, ClientNameHashShiftsUpperCaseSignedBytes) {
    EXPECT_EQ(Pal_Os_HashClientName("ab"), 0x41u + (0x42u << 8));
    EXPECT_EQ(Pal_Os_HashClientName("AB"), Pal_Os_HashClientName("ab"));
    EXPECT_EQ(Pal_Os_HashClientName("\xE9"), 0xFFFFFFE9u);
    EXPECT_EQ(Pal_Os_HashClientName("a\xE9"), 0x41u + (0xFFFFFFE9u << 8));
    EXPECT_EQ(Pal_Os_HashClientName("abcde"), 0x41u + (0x42u << 8) + (0x43u << 16) + (0x44u << 24) + 0x45u);
    EXPECT_EQ(Pal_Os_HashClientName(""), 0u);
    EXPECT_EQ(Pal_Os_SerialFromVolume(0x12345678, true, "ab"), 0x12345678u ^ 0x4241u);
    EXPECT_EQ(Pal_Os_SerialFromVolume(0x12345678, true, ""), 0x12345678u);
    EXPECT_EQ(Pal_Os_SerialFromVolume(0x12345678, false, "ab"), 0x12345678u);
}

TEST(PalSerial, MacCrcIsTheRegisterBeforeTheFinalInversion) {
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Pal_Os_Crc32NoFinal(check, sizeof(check)), ~0xCBF43926u);  // the standard check value, inverted
}

TEST(PalSerial, MacAddressValidity) {
    const std::uint8_t zeros[6] = {};
    const std::uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::uint8_t one[6] = {0, 0, 0, 0, 0, 1};
    const std::uint8_t mixed[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(Pal_Net_IsValidMac(zeros), 0u);
    EXPECT_EQ(Pal_Net_IsValidMac(ones), 0u);
    EXPECT_EQ(Pal_Net_IsValidMac(one), 1u);
    EXPECT_EQ(Pal_Net_IsValidMac(mixed), 1u);
}

TEST(PalSerial, PreferredLanasComeFirst) {
    const std::uint8_t listed[] = {3, 5, 0, 9, 7};
    std::uint8_t order[8] = {};
    ASSERT_EQ(Pal_Net_LanaOrder(listed, std::size(listed), order), 5u);
    const std::uint8_t expected[] = {0, 7, 5, 3, 9};
    EXPECT_EQ(std::memcmp(order, expected, sizeof(expected)), 0);

    std::uint8_t mac[6] = {};
    const std::int32_t lana = Pal_Net_GetMacAddress(mac);
    if (lana >= 0) {
        EXPECT_EQ(Pal_Net_IsValidMac(mac), 1u);
    }
}

TEST(PalIdentity, IdentifiersAddUpByteByByte) {
    std::uint8_t identity[kPalMachineIdentityBytes] = {};
    EXPECT_EQ(Pal_Os_AddToIdentity(identity, "\x80\x01"), 2u);
    EXPECT_EQ(Pal_Os_AddToIdentity(identity, "\x90\x02z"), 3u);
    EXPECT_EQ(identity[0], 0x10);  // 0x80 + 0x90, modulo 256
    EXPECT_EQ(identity[1], 0x03);
    EXPECT_EQ(identity[2], 'z');
    EXPECT_EQ(Pal_Os_AddToIdentity(identity, std::string(50, 'a')), kPalMachineIdentityBytes);

    std::uint8_t* block = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t length = -1;
    const std::uint32_t made = Pal_Os_GetMachineIdentity(&block, &length);
    if (made == 1) {
        ASSERT_NE(block, nullptr);
        EXPECT_GT(length, 0);
        EXPECT_LE(length, static_cast<std::int32_t>(kPalMachineIdentityBytes));
    } else {
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(length, 0);
    }
    std::free(block);
}

// Asks for the domain name on a fresh thread, with or without COM set up by the caller first, and reports
// whether COM is left as it was: setting it up afterwards must be new (S_OK), not a second reference (S_FALSE).
struct DomainNameRun {
    bool comFirst;
    std::uint32_t result = 2;
    DWORD size = 99;
    HRESULT afterwards = E_FAIL;
};

DWORD WINAPI AskDomainName(void* argument) {
    auto* run = static_cast<DomainNameRun*>(argument);
    const bool ownCom = run->comFirst && ::CoInitialize(nullptr) == S_OK;
    wchar_t name[64] = {L'x'};
    run->size = 64;
    run->result = Pal_Os_GetDomainName(name, &run->size);
    if (ownCom) ::CoUninitialize();
    run->afterwards = ::CoInitialize(nullptr);
    if (SUCCEEDED(run->afterwards)) ::CoUninitialize();
    return 0;
}

TEST(PalDomainName, LeavesTheThreadsComAsItWas) {
    for (const bool comFirst : {false, true}) {
        DomainNameRun run{comFirst};
        const UniqueHandle thread(::CreateThread(nullptr, 0, AskDomainName, &run, 0, nullptr));
        ASSERT_TRUE(thread);
        ASSERT_EQ(::WaitForSingleObject(thread.Get(), 60000), WAIT_OBJECT_0);
        EXPECT_EQ(run.afterwards, S_OK) << "COM set up first: " << comFirst;
        if (comFirst) {
            EXPECT_EQ(run.result, 0u);  // no answer where COM was set up already
            EXPECT_EQ(run.size, 0u);
        }
    }
}

TEST(PalSessInfo, SessionIdKeepsAllFourBytes) {
    const std::uint8_t answer[] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Pal_SessInfo_SessionIdFromAnswer(answer, 4), 0x01020304u);
    EXPECT_EQ(Pal_SessInfo_SessionIdFromAnswer(answer, 2), 0x0304u);
    EXPECT_EQ(Pal_SessInfo_SessionIdFromAnswer(nullptr, 4), 0u);
}

TEST(PalSessInfo, WithoutProvidersNoRemoteSessionIsSeen) {
    // Neither the session API nor a remote session exists on this machine.
    EXPECT_EQ(Pal_SessInfo_GetProvider(PalSessProvider::kQdApi), nullptr);
    EXPECT_FALSE(Pal_SessInfo_ServerProductInstalled());
    EXPECT_EQ(Pal_SessInfo_ServerProductMatches(3), 0u);
    std::uint32_t sessionId = 0;
    EXPECT_FALSE(Pal_SessInfo_GetSessionId(&sessionId));
    EXPECT_EQ(sessionId, 1u);
    EXPECT_EQ(Pal_SessInfo_GetSessionIdByte(), 1u);
    EXPECT_EQ(Pal_SessInfo_GetSessionIdViaQdApi(), 0u);
    EXPECT_EQ(Pal_PassThru_ProbeChannel(), 0u);
    EXPECT_EQ(Pal_PassThru_ProbeVirtualChannel(), 0u);  // not a remote desktop session
    char name[16] = "kept";
    DWORD size = sizeof(name);
    EXPECT_FALSE(Pal_SessInfo_QueryClientNameA(name, &size));
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(Pal_SessInfo_IsRdpSession(), 0u);
}

}  // namespace
