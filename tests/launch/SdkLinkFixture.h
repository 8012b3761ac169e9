// A control with the SDK link up. The codes of the events it fires are kept in `fired_`; the engine sessions that a
// test notes in `engines_` are disconnected at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "qco/QcoFixture.h"
#include "qco/QcoNotify.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PendingLaunches.h"

class SdkLinkedInstanceTest : public QcoInstanceTest {
protected:
    void SetUp() override {
        InitEngineSdkLink();
        InitLaunchLock();
        callbacks_.eventData = &SdkLinkedInstanceTest::OnEvent;
        QcoInstanceTest::SetUp();
        ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
        QcoNotify_Clear(instance_);
    }
    void TearDown() override {
        for (const std::uint32_t engine : engines_) JCMDisconnectSession(engine);
        WinIpc_RemovePendingForInstance(instance_);
        ReleaseEngineSdk();
        QcoInstanceTest::TearDown();
        TermLaunchLock();
        TermEngineSdkLink();
    }

    static std::uint32_t OnEvent(QcoInstance, void* owner, std::uint32_t code, const void*, std::uint32_t) {
        static_cast<SdkLinkedInstanceTest*>(owner)->fired_.push_back(code);
        return 0;
    }

    // Starts an engine session of the launch text as the control would, noted for the end of the test; kJcmNoSession,
    // with a failure, when the engine refuses it.
    std::uint32_t LaunchEngine(const std::string& launchText) {
        std::string name = "QEL_CONTENTS";
        std::string text = launchText;
        JcmNameValuePair pairs[] = {{name.data(), text.data()}};
        std::uint32_t engine = kJcmNoSession;
        EXPECT_EQ(JCMLaunchApplication_v2(1, pairs, &engine), 0u);
        if (engine != kJcmNoSession) engines_.push_back(engine);
        return engine;
    }

    // Pumps until the event `code` has been fired; false when it does not come.
    bool Fired(std::uint32_t code) {
        return PumpUntil([&] {
            for (const std::uint32_t fired : fired_)
                if (fired == code) return true;
            return false;
        });
    }

    std::vector<std::uint32_t> engines_;
    std::vector<std::uint32_t> fired_;
};
