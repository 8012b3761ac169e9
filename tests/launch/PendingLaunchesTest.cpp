#include <gtest/gtest.h>

#include <cstring>

#include "qco/QcoDisplay.h"
#include "qco/QcoMem.h"
#include "qco/QcoFixture.h"
#include "qco/platform/EngineIpc.h"
#include "qco/platform/EngineResults.h"
#include "qco/platform/FileVersion.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/Utf8Convert.h"

namespace {

class PendingLaunches : public QcoInstanceTest {};

TEST_F(PendingLaunches, RecordsAreFoundAndRemovedHeadFirst) {
    QcoInstance other = nullptr;
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &other), QcoCode::kOk);
    EXPECT_EQ(WinIpc_AddPendingLaunch(instance_, 7), QcoCode::kOk);
    EXPECT_EQ(WinIpc_AddPendingLaunch(other, 7), QcoCode::kOk);
    EXPECT_EQ(WinIpc_AddPendingLaunch(instance_, kNoEngineSession), QcoCode::kBadArgument);
    EXPECT_EQ(WinIpc_AddPendingLaunch(nullptr, 8), QcoCode::kBadArgument);

    EXPECT_EQ(WinIpc_FindInstanceByEngineId(7), instance_);
    EXPECT_EQ(WinIpc_RemovePendingLaunch(9), 1u);
    EXPECT_EQ(WinIpc_GetPendingCount(), 2u);
    EXPECT_EQ(WinIpc_RemovePendingLaunch(7), QcoCode::kOk);
    EXPECT_EQ(WinIpc_FindInstanceByEngineId(7), other);
    EXPECT_EQ(WinIpc_RemovePendingLaunch(7), QcoCode::kOk);
    EXPECT_EQ(WinIpc_FindPendingByEngineId(7), nullptr);
    QcoInst_Destroy(other);
}

TEST_F(PendingLaunches, LeaseLaunchLearnsItsEngineSessionAndWindow) {
    ASSERT_EQ(WinIpc_AddPendingLeaseLaunch(instance_, 3), QcoCode::kOk);
    const PendingLaunch* record = WinIpc_FindPendingByLeaseId(3);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->engineSessionId, kNoEngineSession);
    EXPECT_EQ(WinIpc_SetEngineIdByLeaseId(41, 3), instance_);
    EXPECT_EQ(WinIpc_SetEngineIdByLeaseId(41, 4), nullptr);
    EXPECT_EQ(WinIpc_FindInstanceByEngineId(41), instance_);

    const HWND window = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(WinIpc_SetSessionWindow(41, window), QcoCode::kOk);
    EXPECT_EQ(WinIpc_SetSessionWindow(42, window), 1u);
    EXPECT_EQ(WinIpc_SetSessionWindow(kNoEngineSession, window), QcoCode::kBadArgument);
    EXPECT_EQ(WinIpc_FindControlByWindow(window), instance_);
    EXPECT_EQ(WinIpc_FindPendingByWindow(nullptr), nullptr);
    EXPECT_EQ(WinIpc_SetSessionWindow(41, nullptr), QcoCode::kOk);
    EXPECT_EQ(WinIpc_FindControlByWindow(window), nullptr);
}

TEST_F(PendingLaunches, DestroyedInstanceLeavesNoRecord) {
    QcoInstance other = nullptr;
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &other), QcoCode::kOk);
    WinIpc_AddPendingLaunch(other, 5);
    WinIpc_AddPendingLeaseLaunch(other, 6);
    WinIpc_AddPendingLaunch(instance_, 8);
    QcoInst_Destroy(other);
    EXPECT_EQ(WinIpc_FindInstanceByEngineId(5), nullptr);
    EXPECT_EQ(WinIpc_FindInstanceByLeaseId(6), nullptr);
    EXPECT_EQ(WinIpc_FindInstanceByEngineId(8), instance_);
    EXPECT_EQ(WinIpc_GetPendingCount(), 1u);
}

TEST_F(PendingLaunches, SdkResultsMapToStatusCodes) {
    const std::pair<std::uint32_t, QcoStatus> cases[] = {{0xFFF4, 70}, {0xFFF7, 81}, {0xFFF9, 66}, {0xFFFB, 10},
                                                         {0xFFFC, 2},  {0xFFFE, 13}, {0xFFF5, 98}, {1, 98}};
    for (const auto& [result, status] : cases) EXPECT_EQ(WinIpc_MapSdkResult(result), status) << result;
}

TEST_F(PendingLaunches, EngineErrorTextIsKeptOrReplaced) {
    char text[512] = "engine says no";
    EXPECT_EQ(WinIpc_SetEngineErrorText(instance_, 1030, text), QcoCode::kOk);
    EXPECT_STREQ(QcoDisp_GetEngineErrorText(instance_), "engine says no");
    // Outside every range, and in a range whose resource the library lacks: the SDK's text stays.
    WinIpc_SetEngineErrorText(instance_, 1000106, text);
    EXPECT_STREQ(text, "engine says no");
    WinIpc_SetEngineErrorText(instance_, 1000003, text);
    EXPECT_STREQ(text, "engine says no");
    // The client's own range has a text for 1048, which serves the client's errors only.
    WinIpc_SetEngineErrorText(instance_, 1048, text);
    EXPECT_STREQ(text, "engine says no");
    EXPECT_EQ(WinIpc_SetEngineErrorText(instance_, 5, nullptr), QcoCode::kOk);
}

TEST(VersionStrings, AreReadFromTheFilesVersionResource) {
    char path[MAX_PATH] = {};
    ::GetSystemDirectoryA(path, MAX_PATH);
    std::strcat(path, "\\kernel32.dll");
    char version[64] = {};
    ASSERT_EQ(WinIpc_GetFileVersionString(path, "FileVersion", version, sizeof version), QcoCode::kOk);
    EXPECT_NE(version[0], '\0');
    char tiny[2] = {};
    EXPECT_EQ(WinIpc_GetFileVersionString(path, "FileVersion", tiny, sizeof tiny), QcoCode::kBufferTooSmall);
    EXPECT_EQ(WinIpc_GetFileVersionString(path, "NoSuchValue", version, sizeof version), 89u);
    EXPECT_EQ(WinIpc_GetFileVersionString("C:\\missing.dll", "FileVersion", version, sizeof version), 89u);
}

}  // namespace

namespace {

TEST(EngineText, ConvertsBetweenTheCodePageAndUtf8) {
    char* copy = nullptr;
    ASSERT_EQ(AnsiToUtf8Alloc("Caf\xE9", &copy), 0);  // code page 1252
    EXPECT_STREQ(copy, "Caf\xC3\xA9");
    char* back = nullptr;
    ASSERT_EQ(Utf8ToAnsiAlloc(copy, &back), 0);
    EXPECT_STREQ(back, "Caf\xE9");
    QcoMem_Free(copy);
    QcoMem_Free(back);
    EXPECT_EQ(AnsiToUtf8Alloc(nullptr, &copy), E_INVALIDARG);
}

}  // namespace
