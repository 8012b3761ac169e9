// A launch file handed over as a stream holds passwords: the control's trace tells how much text arrived, never
// the text itself.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>

#include "activex/AllowedHost.h"
#include "activex/LinkedModuleSuite.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "runtime/Trace.h"

namespace {

// Loads a small launch file into a CQELClient through IPersistStreamInit while a trace sink
// collects each traced text in one string, then searches that string. The byte count must appear
// in it, and neither the user name nor the password may.
constexpr char kLaunchText[] =
    "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\nPassword=hunter2\r\n";

std::string g_traced;

void Record(TraceFlag, std::uint8_t, const char*, unsigned, const char* text, void*) {
    g_traced.append(text).append("\n");
}

using LaunchStream = LinkedModuleSuite;

}  // namespace

TEST_F(LaunchStream, TheTraceCarriesSizesAndNoneOfTheText) {
    ::CoInitialize(nullptr);
    AllowThisHost(true);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown)));
    IStream* stream = nullptr;
    ::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    // The count leaves out the terminating zero: 93 bytes. The write also leaves the stream
    // position at the end, so the load must not depend on where it finds it.
    stream->Write(kLaunchText, sizeof kLaunchText - 1, nullptr);
    IPersistStreamInit* persist = nullptr;
    unknown->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));

    // The sink is set for the load alone, so traces of creation and release stay out of the
    // searched text.
    Trace_SetSink(&Record, nullptr);
    EXPECT_TRUE(SUCCEEDED(persist->Load(stream)));
    Trace_SetSink(nullptr, nullptr);

    EXPECT_NE(std::string::npos, g_traced.find(std::to_string(sizeof kLaunchText - 1))) << g_traced;
    EXPECT_EQ(std::string::npos, g_traced.find("hunter2")) << g_traced;
    EXPECT_EQ(std::string::npos, g_traced.find("alice")) << g_traced;

    persist->Release();
    stream->Release();
    unknown->Release();
    AllowThisHost(false);
    ::CoUninitialize();
}
