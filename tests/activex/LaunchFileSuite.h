// The frame of a suite that loads launch files into the registered control and waits for what it says of them:
// each test has a control with a sink for the two launch-file events advised on it, and the HTTP server that
// run-launch-file-tests.sh starts (its port in QDQEL_HTTP_PORT).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/EventAdvice.h"
#include "activex/LaunchFileEvents.h"
#include "activex/RegisteredControl.h"

constexpr LONG kLoadFailedCode = 86;
constexpr DWORD kEventBoundMs = 60000;  // only bounds a broken run; each wait ends on its condition

// The port that the test script put in `variable`; empty when it put none.
inline std::wstring Port(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::wstring(value, value + std::strlen(value)) : L"";
}
// The address of `path` on the test's HTTP server.
inline std::wstring ServerUrl(const std::wstring& path) {
    return L"http://127.0.0.1:" + Port("QDQEL_HTTP_PORT") + L"/" + path;
}

template <Apartment kApartment>
class LaunchFileSuite : public RegisteredControlSuite<kApartment> {
protected:
    void SetUp() override {
        ASSERT_FALSE(Port("QDQEL_HTTP_PORT").empty()) << "run through run-launch-file-tests.sh";
        MakeControl();
    }
    void TearDown() override { ReleaseControl(); }

    void MakeControl() {
        control_ = NewControl();
        ASSERT_NE(nullptr, control_);
        ASSERT_EQ(S_OK, advice_.Advise(control_, &events_));
    }
    void ReleaseControl() {
        advice_.Unadvise();
        if (control_ != nullptr) control_->Release();
        control_ = nullptr;
    }

    HRESULT Load(const std::wstring& name) { return control_->LoadQelFile(Bstr(name)); }
    // The first launch-file event since the list was last cleared, or 0 when none came.
    DISPID FirstEvent() {
        EXPECT_TRUE(PumpUntil([this] { return !events_.heard.empty(); }, kEventBoundMs));
        return events_.heard.empty() ? 0 : events_.heard.front();
    }
    // The launch file's address as the control keeps it; empty when it keeps none.
    std::wstring Src() {
        BSTR value = nullptr;
        control_->GetPropValue(Bstr(L"SRC"), &value);
        std::wstring text = value != nullptr ? value : L"";
        ::SysFreeString(value);
        return text;
    }
    LONG LastError() { return LastErrorOf(control_); }

    IQELClient* control_ = nullptr;
    EventAdvice advice_;
    LaunchFileEvents events_;
};
