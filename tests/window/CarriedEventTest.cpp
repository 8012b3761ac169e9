// Session events reported on another thread travel to the window's thread as posted messages; those still on their
// way when the instance lets its windows go are freed with it.
#include <thread>

#include "WindowFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoMem.h"
#include "support/FailingAllocations.h"

namespace {

class CarriedEvents : public WindowTest {
protected:
    // Creates an instance with a floating window, has `report` run on another thread, and ends the instance
    // before its window's thread takes the posted event.
    void EndWhileReported(const std::function<void(QcoInstance)>& report) {
        QcoInstance instance = nullptr;
        ASSERT_EQ(QcoInst_Create(this, &callbacks_, &instance), QcoCode::kOk);
        ASSERT_EQ(QcoWnd_CreateWindow(instance, 0, 0, 200, 100, 1), QcoCode::kOk);
        std::thread([&] { report(instance); }).join();
        QcoInst_Destroy(instance);
        Pump(50);
    }
    static std::uint32_t Outstanding() { return QcoMem_GetAllocCount() - QcoMem_GetFreeCount(); }
};

}  // namespace

TEST_F(CarriedEvents, AnEventStillOnItsWayWhenTheInstanceEndsIsFreed) {
    EndWhileReported([](QcoInstance) {});  // whatever the first instance leaves for the process
    const std::uint32_t outstanding = Outstanding();
    const QcoWindowSizeEvent sized{sizeof sized, 1, qco::WindowTypeQELClientObject, 200, 100};
    EndWhileReported([&](QcoInstance instance) {
        QcoWnd_OnEvent(instance, qco::EventWindowSized, &sized, sizeof sized);
        QcoWnd_OnEvent(instance, qco::EventDisconnect, nullptr, 0);
    });
    EXPECT_EQ(Outstanding(), outstanding);
}

// Reported while memory runs out, an event that cannot be noted for its window is dropped and freed, and the
// reporting thread (the SDK's, in the product) gets its answer rather than an exception.
TEST_F(CarriedEvents, AnEventThatFindsNoMemoryIsDroppedAndTheReporterGetsItsAnswer) {
    constexpr int kMostReports = 100000;
    EndWhileReported([](QcoInstance) {});
    const std::uint32_t outstanding = Outstanding();
    FailedAllocationRun run;
    QcoStatus answer = QcoCode::kOk;
    EndWhileReported([&](QcoInstance instance) {
        // The events wait for a window thread that does not pump, until noting one more needs memory.
        run = RunWithFailingAllocations([&](const FailingAllocations& failing) {
            for (int report = 0; report < kMostReports && failing.Refused() == 0; ++report)
                answer |= QcoWnd_OnEvent(instance, qco::EventDisconnect, nullptr, 0);
        });
    });
    ASSERT_TRUE(run.refused);
    EXPECT_FALSE(run.threw);
    EXPECT_EQ(answer, QcoCode::kOk);
    EXPECT_EQ(Outstanding(), outstanding);
}
