// One-time set-ups at their first use in a process of their own: each must complete, or give way to a later
// attempt, even when the caller's allocations fail; a set-up left pending keeps every later caller waiting.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "runtime/SecMem.h"
#include "runtime/SessionInfo.h"
#include "support/FailingAllocations.h"

namespace {

DWORD WINAPI RunCall(void* call) {
    (*static_cast<std::function<void()>*>(call))();
    return 0;
}

// Runs the call on a thread of its own and says whether it came back within the bound; a caller that still
// waits is left behind, and the end of the program ends it.
bool ReturnsFromAnotherThread(std::function<void()>& call) {
    HANDLE thread = ::CreateThread(nullptr, 0, RunCall, &call, 0, nullptr);
    if (thread == nullptr) return false;
    const bool returned = ::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(thread);
    return returned;
}

TEST(FirstUse, TheProtectedStoreSetsItselfUpWithoutAllocating) {
    void* first = nullptr;
    const FailedAllocationRun run = RunWithFailingAllocations(
        [&](const FailingAllocations&) { first = SecMem_Alloc(16, kSecMemModeProtectMemory); });
    EXPECT_FALSE(run.threw);
    EXPECT_NE(first, nullptr);  // the store lives in pages of its own

    void* second = nullptr;
    std::function<void()> call = [&] { second = SecMem_Alloc(16, kSecMemModeProtectMemory); };
    ASSERT_TRUE(ReturnsFromAnotherThread(call)) << "the store's set-up was left pending";
    EXPECT_NE(second, nullptr);
    SecMem_Free(nullptr);
}

TEST(FirstUse, ASessionProviderThatRanOutOfMemoryLoadsAtTheNextCall) {
    bool loaded = true;
    const FailedAllocationRun run = RunWithFailingAllocations(
        [&](const FailingAllocations&) { loaded = SessInfo_LoadProvider(kSessInfoProviderTerminalServices); });
    EXPECT_FALSE(run.threw);
    EXPECT_TRUE(run.refused);
    EXPECT_FALSE(loaded);

    std::function<void()> call = [&] { loaded = SessInfo_LoadProvider(kSessInfoProviderTerminalServices); };
    ASSERT_TRUE(ReturnsFromAnotherThread(call)) << "the provider's set-up was left pending";
    EXPECT_TRUE(loaded);
}

}  // namespace
