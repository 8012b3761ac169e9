// The frame of a suite that links the control's library into the test program instead of loading qdqel.ocx: the
// module object is started for this process, as the DLL's entry point would start it, and ended after the suite.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "controls/qelclobj/activex/QdqelComModule.h"
#include "controls/qelclobj/activex/qdqel_h.h"

class LinkedModuleSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_qdqelModule.Init({}, ::GetModuleHandleW(nullptr), &LIBID_QDQELLib);
        g_qdqelModule.InitProcess();
    }
    static void TearDownTestSuite() {
        g_qdqelModule.TermProcess();
        g_qdqelModule.Term();
    }
};
