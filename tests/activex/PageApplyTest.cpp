// The property page writing its copy back into the control while memory runs short: whatever step fails, no value
// that the page read from the control is left in a freed block.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <ocidl.h>

#include "activex/ControlCalls.h"
#include "activex/LinkedModuleSuite.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/QELClientProp.h"
#include "support/FailingAllocations.h"

namespace {

constexpr char kValue[] = "page-value-that-outlives-no-block";

using PageApply = LinkedModuleSuite;

TEST_F(PageApply, ARefusedAllocationLeavesNoValueInFreedMemory) {
    ::CoInitialize(nullptr);
    ::InitCommonControls();
    IQELClient* control = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&control)));
    SetStored(control, L"Description", L"page-value-that-outlives-no-block");
    IPropertyPage* page = nullptr;
    ASSERT_EQ(S_OK, CQELClientProp::Create(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)));
    IUnknown* object = control;
    ASSERT_EQ(S_OK, page->SetObjects(1, &object));
    const HWND frame = ::CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 640, 420, nullptr, nullptr,
                                         nullptr, nullptr);
    const RECT area{0, 0, 400, 300};
    ASSERT_EQ(S_OK, page->Activate(frame, &area, FALSE));

    std::size_t hits = 0;
    bool refusedAny = false;
    bool completed = false;
    // One more allocation let through each round, until Apply runs to its end.
    for (std::size_t allowed = 0; allowed < 1000 && !completed; ++allowed) {
        static_cast<CQELClientProp*>(page)->SetDirty(true);
        const FreedBlockWatch watch(kValue);
        const FailedAllocationRun run =
            RunWithFailingAllocations(allowed, [&](const FailingAllocations&) { page->Apply(); });
        refusedAny = refusedAny || run.refused;
        completed = !run.refused;
        EXPECT_FALSE(run.threw) << allowed;
        hits += watch.Hits();
        if (hits != 0) {
            ADD_FAILURE() << "a freed block held the value after " << allowed << " allocations";
            break;
        }
    }
    EXPECT_TRUE(refusedAny);
    EXPECT_TRUE(completed);
    EXPECT_EQ(0u, hits);

    page->Deactivate();
    page->SetObjects(0, nullptr);
    page->Release();
    ::DestroyWindow(frame);
    control->Release();
    ::CoUninitialize();
}

}  // namespace
