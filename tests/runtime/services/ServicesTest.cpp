#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "runtime/services/LockService.h"
#include "runtime/services/MemoryService.h"
#include "runtime/services/PathService.h"
#include "runtime/services/StringCopy.h"
#include "runtime/services/SyncWrappers.h"
#include "runtime/services/VlmOs.h"

namespace {

TEST(MemoryService, AnswersOneForAMissingPoolOrFunction) {
    VlmMem_GetApi(nullptr);
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(VlmMem_Alloc(0, 8, &block), VlmMemCode::kNoPool);
    EXPECT_EQ(block, nullptr);
    VlmPool empty{};
    const auto own = reinterpret_cast<VlmPoolHandle>(&empty);
    EXPECT_EQ(VlmMem_AllocZeroed(own, 8, &block), VlmMemCode::kNoPool);
    EXPECT_EQ(VlmMem_Realloc(own, 8, &block), VlmMemCode::kNoPool);
    EXPECT_EQ(VlmMem_Free(own, nullptr), VlmMemCode::kNoPool);
}

VlmPool* g_seenPool = nullptr;
QcoStatus RememberPool(VlmPool* pool, std::uint32_t size, void** block) {
    g_seenPool = pool;
    return Pool_Malloc(pool, size, block);
}

TEST(MemoryService, PassesTheResolvedPoolToItsFunctions) {
    VlmPool own{};
    Pool_FillCrtFunctions(&own);
    own.allocate = RememberPool;
    void* block = nullptr;
    ASSERT_EQ(VlmMem_Alloc(reinterpret_cast<VlmPoolHandle>(&own), 4, &block), 0u);
    EXPECT_EQ(g_seenPool, &own);
    void* kept = block;
    ASSERT_EQ(VlmMem_Realloc(kVlmPoolLibrary, 64, &kept), 0u);
    EXPECT_EQ(VlmMem_AllocZeroed(kVlmPoolSecond, 16, &block), 0u);
    EXPECT_EQ(std::memcmp(block, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    VlmMem_Free(kVlmPoolSecond, block);
    VlmMem_Free(kVlmPoolLibrary, kept);
}

TEST(LockService, ABusyLockIsNeitherEnteredWithoutWaitingNorDestroyed) {
    VlmMem_GetApi(nullptr);
    void* lock = nullptr;
    ASSERT_EQ(VlmSnc_CreateLock(&lock), 0u);
    HANDLE held = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        VlmSnc_Enter(lock, 1);
        ::SetEvent(held);
        ::WaitForSingleObject(done, INFINITE);
        VlmSnc_Leave(lock);
    });
    ::WaitForSingleObject(held, INFINITE);
    EXPECT_EQ(VlmSnc_Enter(lock, 0), VlmSncCode::kBusy);
    EXPECT_EQ(VlmSnc_DestroyLock(lock), VlmSncCode::kBusy);
    ::SetEvent(done);
    holder.join();

    EXPECT_EQ(VlmSnc_Enter(lock, 0), 0u);  // still usable
    EXPECT_EQ(VlmSnc_Leave(lock), 0u);
    EXPECT_EQ(VlmSnc_DestroyLock(lock), 0u);
    EXPECT_EQ(VlmSnc_Enter(nullptr, 1), VlmSncCode::kNoLock);
    EXPECT_EQ(VlmSnc_Leave(nullptr), VlmSncCode::kNoLock);
    ::CloseHandle(held);
    ::CloseHandle(done);
}

std::string g_lockMessage;
LONG CALLBACK CatchLockMessage(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
    g_lockMessage = reinterpret_cast<const char*>(info->ExceptionRecord->ExceptionInformation[1]);
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(LockService, AFaultInsideEnterIsReportedInsteadOfEndingTheProcess) {
    PVOID handler = ::AddVectoredExceptionHandler(1, CatchLockMessage);
    void* broken = reinterpret_cast<void*>(0x10);
    EXPECT_EQ(VlmSnc_Enter(broken, 1), VlmSncCode::kException);
    ::RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(g_lockMessage, "Sync_enterCriticalSection: EXCEPTION -1073741819 occured!");

    void* lock = nullptr;  // and the next Enter works as before
    ASSERT_EQ(VlmSnc_CreateLock(&lock), 0u);
    EXPECT_EQ(VlmSnc_Enter(lock, 1), 0u);
    VlmSnc_Leave(lock);
    VlmSnc_DestroyLock(lock);
}

TEST(SyncWrappers, ReportTheirResultsByCode) {
    HANDLE event = Evt_Create();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Evt_Wait(nullptr, event, 0), SyncCode::kNotSignalled);
    EXPECT_EQ(Evt_Set(nullptr, event), 0u);
    EXPECT_EQ(QcoEvt_Wait(nullptr, event, 0), 0u);
    EXPECT_EQ(Evt_Wait(nullptr, event, 0), SyncCode::kNotSignalled);  // auto-reset
    EXPECT_EQ(Evt_Close(nullptr, event), 0u);
    EXPECT_EQ(Evt_Set(nullptr, nullptr), SyncCode::kHandleFailed);

    HANDLE mutex = Mtx_Create(nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(Mtx_Release(nullptr, mutex), SyncCode::kHandleFailed);  // not owned
    EXPECT_EQ(Mtx_Wait(nullptr, mutex, 0), 0u);
    EXPECT_EQ(Mtx_Release(nullptr, mutex), 0u);
    EXPECT_EQ(Mtx_Close(nullptr, mutex), 0u);

    EXPECT_EQ(MultiSz_Size("a\0bc\0"), 6u);
    EXPECT_EQ(MultiSz_Size("\0"), 2u);
}

// A wait that finds its mutex abandoned answers 4 and gives back what it took: a waiter on another thread then gets
// the mutex at once instead of running out.
TEST(SyncWrappers, AnAbandonedMutexAnswersFourAndStaysFreeForTheNextWaiter) {
    HANDLE mutex = Mtx_Create(nullptr);
    ASSERT_NE(mutex, nullptr);
    std::thread([mutex] { ::WaitForSingleObject(mutex, INFINITE); }).join();  // ends owning it
    EXPECT_EQ(Mtx_Wait(nullptr, mutex, 0), SyncCode::kNotSignalled);

    QcoStatus otherWait = SyncCode::kHandleFailed;
    std::thread([mutex, &otherWait] {
        otherWait = Mtx_Wait(nullptr, mutex, 5000);
        if (otherWait == SyncCode::kOk) Mtx_Release(nullptr, mutex);
    }).join();
    EXPECT_EQ(otherWait, SyncCode::kOk);
    EXPECT_EQ(Mtx_Release(nullptr, mutex), SyncCode::kHandleFailed);  // nothing was left owned here
    EXPECT_EQ(Mtx_Close(nullptr, mutex), 0u);
}

TEST(PathService, CopiesTakeAPathOf259CharactersAndRefuseOneOf260) {
    const std::string fits(259, 'a');
    const std::string tooLong(260, 'a');
    char out[kVlmPathSize];
    const struct {
        QcoStatus (*copy)(char*, const char*);
        QcoStatus refusal;
    } slots[] = {
        {Path_CopyChecked, 5},
        {[](char* d, const char* s) { return Path_Copy(s, d); }, 4},
        {Path_CopyInto, 6},
        {Path_CopyTo, 2},
    };
    for (const auto& slot : slots) {
        EXPECT_EQ(slot.copy(out, fits.c_str()), 0u);
        EXPECT_EQ(out, fits);
        EXPECT_EQ(slot.copy(out, tooLong.c_str()), slot.refusal);
        EXPECT_STREQ(out, "");
    }
    std::strcpy(out, "x");
    EXPECT_EQ(Path_CopyChecked(out, nullptr), 5u);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "x");
    EXPECT_EQ(Path_Copy(nullptr, out), 0u);
    EXPECT_STREQ(out, "");
}

TEST(PathService, AppendAndJoinPutOneBackslashBetween) {
    const struct {
        QcoStatus (*slot)(char*, const char*);
        const char* path;
        const char* component;
        const char* result;
    } cases[] = {
        {Path_Append, "C:\\a", "b", "C:\\a\\b"},
        {Path_Append, "C:\\a\\", "b", "C:\\a\\b"},
        {Path_Append, "", "\\b", "b"},
        {Path_Append, "C:\\a", "", "C:\\a"},
        {Path_Join, "C:\\a", "D:\\b", "C:\\a\\b"},
        {Path_Join, "", "D:\\b", "D:\\b"},
        {Path_Join, "C:\\a\\", "\\b", "C:\\a\\b"},
    };
    for (const auto& c : cases) {
        char path[kVlmPathSize];
        std::strcpy(path, c.path);
        EXPECT_EQ(c.slot(path, c.component), 0u) << c.path << " + " << c.component;
        EXPECT_STREQ(path, c.result);
    }
    char full[kVlmPathSize];
    std::strcpy(full, std::string(255, 'p').c_str());
    EXPECT_EQ(Path_Append(full, "abcd"), 1u);
    EXPECT_EQ(std::strlen(full), 255u);
}

TEST(PathService, ComponentsAreCountedTakenAndRemovedAroundTheDriveAndRoot) {
    std::uint32_t count = 99;
    EXPECT_EQ(Path_CountComponents("", &count), 0u);
    EXPECT_EQ(count, 99u);
    for (const auto& [path, expected] :
         {std::pair{"C:\\a\\b", 3u}, {"\\a\\b", 3u}, {"C:a\\b", 3u}, {"a\\b", 2u}, {"C:\\a\\b\\", 3u}}) {
        Path_CountComponents(path, &count);
        EXPECT_EQ(count, expected) << path;
    }

    char out[kVlmPathSize];
    for (const auto& [index, expected] : {std::pair{1, "x"}, {-1, "z"}, {5, "z"}, {-5, "x"}, {0, "C:\\"}, {2, "y"}}) {
        EXPECT_EQ(Path_GetComponent("C:\\x\\y\\z", index, out), 0u);
        EXPECT_STREQ(out, expected) << index;
    }
    EXPECT_EQ(Path_GetComponent("x\\y", 0, out), 7u);
    EXPECT_STREQ(out, "");

    for (const auto& [removed, expected] : {std::pair{0u, "C:\\a\\b\\c"}, {1u, "C:\\a\\b"}, {3u, "C:\\"}, {4u, ""}}) {
        char path[kVlmPathSize] = "C:\\a\\b\\c";
        Path_RemoveComponents(path, removed);
        EXPECT_STREQ(path, expected) << removed;
    }
}

TEST(PathService, ANewFileMustLieInAnExistingFolderUnderTheRoot) {
    char temp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, temp);
    const std::string base = std::string(temp) + "qdqel-path-" + std::to_string(::GetCurrentProcessId());
    const std::string root = base + "\\ab";
    const std::string sibling = base + "\\abc";
    ::CreateDirectoryA(base.c_str(), nullptr);
    ::CreateDirectoryA(root.c_str(), nullptr);
    ::CreateDirectoryA(sibling.c_str(), nullptr);
    const std::string existing = root + "\\there.txt";
    ::CloseHandle(::CreateFileA(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    EXPECT_EQ(Path_CheckNewFileUnder((root + "\\new.txt").c_str(), root.c_str()), PathCheckCode::kUnderRoot);
    EXPECT_EQ(Path_CheckNewFileUnder((root + "\\new.txt").c_str(), (root + "\\").c_str()), PathCheckCode::kUnderRoot);
    // A folder whose name only begins with the root's is outside it.
    EXPECT_EQ(Path_CheckNewFileUnder((sibling + "\\new.txt").c_str(), root.c_str()), PathCheckCode::kOutsideRoot);
    EXPECT_EQ(Path_CheckNewFileUnder(existing.c_str(), root.c_str()), PathCheckCode::kFileExists);
    EXPECT_EQ(Path_CheckNewFileUnder((root + "\\missing\\new.txt").c_str(), root.c_str()),
              PathCheckCode::kNoParentFolder);
    EXPECT_EQ(Path_CheckNewFileUnder("", root.c_str()), PathCheckCode::kMissingArgument);
    EXPECT_EQ(Path_CheckNewFileUnder(std::string(260, 'a').c_str(), root.c_str()), PathCheckCode::kTooLong);

    ::DeleteFileA(existing.c_str());
    ::RemoveDirectoryA(sibling.c_str());
    ::RemoveDirectoryA(root.c_str());
    ::RemoveDirectoryA(base.c_str());
}

TEST(StringCopy, CopiesAndAppendsWithinTheBuffer) {
    char out[6];
    EXPECT_STREQ(Str_Copy(out, sizeof(out), "abcdefgh"), "abcde");
    EXPECT_STREQ(Str_CopyN(out, sizeof(out), "abcdefgh", 2), "ab");
    EXPECT_STREQ(Str_Append(out, sizeof(out), "xyz1"), "abxyz");
    EXPECT_STREQ(Str_AppendN(out, sizeof(out), "q", 1), "abxyz");
    char full[4] = {'a', 'b', 'c', 'd'};  // no terminator: only terminated at its end
    EXPECT_STREQ(Str_Append(full, sizeof(full), "e"), "abc");
    EXPECT_EQ(Str_Copy(nullptr, 4, "a"), nullptr);
    EXPECT_EQ(Str_Printf(out, sizeof(out), "%s-%d", "ab", 1234), 5);
    EXPECT_STREQ(out, "ab-12");
}

TEST(StringCopy, NeverEndsInHalfACharacter) {
    // In Shift-JIS 0x82 0xA0 is one character; a copy that would keep only its first byte ends before it.
    char sjis[4];
    EXPECT_STREQ(Str_CopyCp(sjis, sizeof(sjis), "ab\x82\xA0", 932), "ab");
    EXPECT_STREQ(Str_CopyCp(sjis, sizeof(sjis), "a\x82\xA0", 932), "a\x82\xA0");
    char utf8[4];
    EXPECT_STREQ(Str_CopyCp(utf8, sizeof(utf8), "a\xE2\x82\xAC", CP_UTF8), "a");

    wchar_t wide[3];
    EXPECT_STREQ(Str_CopyW(wide, 3, L"a\xD83D\xDE00"), L"a");
    EXPECT_STREQ(Str_AppendW(wide, 3, L"b"), L"ab");
    wchar_t printed[3];
    EXPECT_EQ(Str_PrintfW(printed, 3, L"a%ls", L"\xD83D\xDE00"), 1);
    EXPECT_STREQ(printed, L"a");
}

TEST(VlmOs, ClassifiesVersionNumbersIntoFamilyClassAndGeneration) {
    const struct {
        DWORD platform, major, minor, build;
        std::uint32_t family, versionClass, generation;
    } cases[] = {
        {VER_PLATFORM_WIN32s, 3, 1, 0, 1, 10, 1},          {VER_PLATFORM_WIN32_NT, 3, 51, 0, 3, 30, 1},
        {VER_PLATFORM_WIN32_NT, 4, 0, 0, 3, 40, 2},        {VER_PLATFORM_WIN32_NT, 10, 0, 0, 3, 50, 2},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950, 2, 10, 2}, {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1111, 2, 12, 2},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0, 2, 20, 2},  {VER_PLATFORM_WIN32_WINDOWS, 5, 0, 0, 2, 20, 2},
        {VER_PLATFORM_WIN32_WINDOWS, 3, 0, 0, 2, 10, 2},
    };
    for (const auto& c : cases) {
        OSVERSIONINFOEXA version{};
        version.dwPlatformId = c.platform;
        version.dwMajorVersion = c.major;
        version.dwMinorVersion = c.minor;
        version.dwBuildNumber = c.build;
        VlmOsRecord record{};
        VlmOs_ClassifyVersion(&version, &record);
        EXPECT_EQ(record.platformFamily, c.family) << c.platform << " " << c.major << "." << c.minor;
        EXPECT_EQ(record.versionClass, c.versionClass) << c.platform << " " << c.major << "." << c.minor;
        EXPECT_EQ(record.generation, c.generation) << c.platform << " " << c.major << "." << c.minor;
        EXPECT_EQ(record.minorVersion, c.minor);
    }
}

TEST(VlmOs, ClocksCountFromTheUnixEpoch) {
    SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
    FILETIME fileTime{};
    ASSERT_TRUE(::SystemTimeToFileTime(&epoch, &fileTime));
    EXPECT_EQ(VlmOs_FileTimeToUtcMs(fileTime), 0u);

    const std::uint64_t now = VlmOs_GetUtcMs();
    EXPECT_GT(now, 1700000000000ull);
    const std::uint64_t started = VlmOs_GetProcessStartMs();
    EXPECT_GT(started, 0u);
    EXPECT_LE(started, now);
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_GT(VlmOs_GetFileCreationMs(self), 0u);
    EXPECT_EQ(VlmOs_GetFileCreationMs("C:\\no\\such\\file"), 0u);
    EXPECT_NE(VlmOs_GetHighResMs(), 0u);

    VlmOsDate date{};
    EXPECT_EQ(VlmOs_GetLocalDate(&date), date.year);
    VlmOsTime time{};
    EXPECT_EQ(VlmOs_GetLocalTime(&time), time.hour);
    EXPECT_LT(time.hundredths, 100);
}

TEST(VlmOs, ReportsTheTimeZoneAndFixedAnswers) {
    EXPECT_EQ(VlmOs_GetTimeZone(nullptr), 1u);
    VlmOsTimeZone zone{};
    std::memset(&zone, 'x', sizeof(zone));
    ASSERT_EQ(VlmOs_GetTimeZone(&zone), 0u);
    EXPECT_EQ(zone.valid, 1u);
    EXPECT_TRUE(zone.zoneState == 1 || zone.zoneState == 2);
    EXPECT_LT(std::strlen(zone.standardName), sizeof(zone.standardName));
    EXPECT_LT(std::strlen(zone.daylightName), sizeof(zone.daylightName));

    std::uint32_t value = 0;
    EXPECT_EQ(VlmOs_QueryAlwaysOne(&value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(VlmOs_MouseButtonsSwapped(&value), 0u);
    EXPECT_EQ(value, ::GetSystemMetrics(SM_SWAPBUTTON) != 0 ? 1u : 0u);
}

}  // namespace
