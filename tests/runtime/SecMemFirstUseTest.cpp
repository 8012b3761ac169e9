// The store's first use in a process of its own: its one-time set-up must complete even when the caller's
// allocations fail, or every later caller of the store waits for ever.
#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/SecMem.h"
#include "support/FailingAllocations.h"

namespace {

DWORD WINAPI AllocateOnce(void* result) {
    *static_cast<void**>(result) = SecMem_Alloc(16, kSecMemModeProtectMemory);
    return 0;
}

TEST(SecMemFirstUse, FailingAllocationsAtTheFirstUseLeaveNoCallerWaiting) {
    void* first = nullptr;
    const FailedAllocationRun run = RunWithFailingAllocations(
        [&](const FailingAllocations&) { first = SecMem_Alloc(16, kSecMemModeProtectMemory); });
    EXPECT_FALSE(run.threw);
    EXPECT_NE(first, nullptr);  // the store itself lives in pages of its own

    void* second = nullptr;
    HANDLE thread = ::CreateThread(nullptr, 0, AllocateOnce, &second, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // A caller that still waits is left behind; the end of the program ends it.
    ASSERT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << "the store's set-up was left pending";
    ::CloseHandle(thread);
    EXPECT_NE(second, nullptr);
    SecMem_Free(nullptr);
}

}  // namespace
