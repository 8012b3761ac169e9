// A started client-object library and one instance, on a thread that pumps window messages.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "qco/QcoInstance.h"

class QcoLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QcoLib_Initialize(nullptr), QcoCode::kOk); }
    void TearDown() override { QcoGlobalTerm(); }
};

class QcoInstanceTest : public QcoLibrary {
protected:
    void SetUp() override {
        QcoLibrary::SetUp();
        ASSERT_EQ(QcoInst_Create(this, &callbacks_, &instance_), QcoCode::kOk);
    }
    void TearDown() override {
        if (instance_ != nullptr) QcoInst_Destroy(instance_);
        QcoLibrary::TearDown();
    }

    // Pumps messages until `done` holds or the limit passes; true when it held. The limit only ends a test that
    // has failed: a loaded machine may take seconds for the hundred ticks that a hundred events need.
    static bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 30000) {
        const DWORD start = ::GetTickCount();
        while (!done()) {
            if (::GetTickCount() - start > limitMs) return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            MSG message;
            while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
        }
        return true;
    }

    QcoCallbackBlock callbacks_{
        sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    QcoInstance instance_ = nullptr;
};
