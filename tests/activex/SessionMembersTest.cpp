// A session of the stand-in engine, started and steered through the registered qdqel.ocx as a page would: the
// events in their order with their argument types, channel data in its three forms through the engine's echo, and a
// page that the zone rules distrust hearing only the events that any page may hear.
#include <gtest/gtest.h>
#include <windows.h>
#include <exdisp.h>
#include <objbase.h>
#include <objsafe.h>
#include <oleauto.h>
#include <shlguid.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "activex/BrowserSite.h"
#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/EngineSessions.h"
#include "activex/EventAdvice.h"
#include "activex/EventSinkBase.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "imports/vlmmui.h"

namespace {

struct Heard {
    DISPID id;
    std::vector<VARTYPE> types;
    std::wstring text;  // the first text argument
};

// The page's script: it hears each event with its arguments, as IDispatch::Invoke hands them over.
class ScriptSink final : public EventSinkBase {
public:
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        Heard call{id, {}, {}};
        for (UINT i = params->cArgs; i-- > 0;) {
            call.types.push_back(params->rgvarg[i].vt);
            if (params->rgvarg[i].vt == VT_BSTR && call.text.empty()) call.text = params->rgvarg[i].bstrVal;
        }
        heard.push_back(call);
        return S_OK;
    }
    bool HasHeard(DISPID id) const {
        for (const Heard& call : heard)
            if (call.id == id) return true;
        return false;
    }
    std::vector<DISPID> Ids() const {
        std::vector<DISPID> ids;
        for (const Heard& call : heard) ids.push_back(call.id);
        return ids;
    }

    std::vector<Heard> heard;
};

// The members of _IQELClientEvents that this test listens for (event code + 2).
constexpr DISPID kOnConnect = 3;
constexpr DISPID kOnConnectFail = 4;
constexpr DISPID kOnLogon = 5;
constexpr DISPID kOnDisconnect = 7;
constexpr DISPID kOnConnecting = 13;
constexpr DISPID kOnChannelDataReceived = 17;

constexpr wchar_t kLaunchText[] =
    L"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\n";

class SessionMembers : public RegisteredControlSuite<> {
protected:
    void SetUp() override {
        control_ = NewControl();
        ASSERT_NE(nullptr, control_);
        ASSERT_EQ(S_OK, advice_.Advise(control_, &script_));
    }
    void TearDown() override {
        if (control_ != nullptr) {
            VARIANT_BOOL connected = VARIANT_FALSE;
            if (control_->IsConnected(&connected) == S_OK && connected == VARIANT_TRUE) {
                control_->Disconnect();
                PumpUntil([&] { return script_.HasHeard(kOnDisconnect); });
            }
        }
        advice_.Unadvise();
        if (control_ != nullptr) control_->Release();
    }

    void Set(const wchar_t* name, const wchar_t* value) { SetStored(control_, name, value); }
    // A stand-alone session of the launch text, with the channels the page declared.
    void ConnectAndLogOn() {
        Set(L"Launch", L"true");
        Bstr channels(L"ECHO1,ECHO2");
        LONG code = -1;
        ASSERT_EQ(S_OK, control_->CreateChannels(channels, &code));
        Bstr text(kLaunchText);
        ASSERT_EQ(S_OK, control_->SendQelFileContent(text));
        ASSERT_EQ(S_OK, control_->Connect());
        ASSERT_TRUE(PumpUntil([&] { return script_.HasHeard(kOnLogon); })) << ::testing::PrintToString(script_.Ids());
    }
    LONG LastError() { return LastErrorOf(control_); }

    IQELClient* control_ = nullptr;
    EventAdvice advice_;
    ScriptSink script_;
};

TEST_F(SessionMembers, EventsReachTheScriptInOrderWithTheirArgumentTypes) {
    ConnectAndLogOn();
    // Connecting, connected, logged on: in that order, none with arguments.
    std::vector<DISPID> order;
    for (const Heard& call : script_.heard)
        if (call.id == kOnConnecting || call.id == kOnConnect || call.id == kOnLogon) order.push_back(call.id);
    EXPECT_EQ((std::vector<DISPID>{kOnConnecting, kOnConnect, kOnLogon}), order);
    for (const Heard& call : script_.heard) {
        if (call.id == kOnConnect || call.id == kOnLogon) {
            EXPECT_TRUE(call.types.empty()) << call.id;
        }
    }

    VARIANT_BOOL connected = VARIANT_FALSE;
    EXPECT_EQ(S_OK, control_->IsConnected(&connected));
    EXPECT_EQ(VARIANT_TRUE, connected);
    BSTR server = nullptr;
    EXPECT_EQ(S_OK, control_->GetSessionString(SessionServer, &server));
    EXPECT_NE(nullptr, server);
    ::SysFreeString(server);
    RECONNECT_SETTING_DATA settings{};
    EXPECT_EQ(S_OK, control_->GetReconnectSettings(&settings));
    EXPECT_EQ(180, settings.kpx_ttl);
    EXPECT_EQ(60, settings.usACREstimatedTCPTimeout);
    LONG width = 0;
    EXPECT_EQ(S_OK, control_->GetSessionWidth(&width));
    EXPECT_GT(width, 0);

    ASSERT_EQ(S_OK, control_->Disconnect());
    ASSERT_TRUE(PumpUntil([&] { return script_.HasHeard(kOnDisconnect); }));
    // The disconnect has no arguments either, and nothing failed on the way.
    for (const Heard& call : script_.heard) {
        EXPECT_NE(kOnConnectFail, call.id);
        if (call.id == kOnDisconnect) {
            EXPECT_TRUE(call.types.empty());
        }
    }
}

TEST_F(SessionMembers, ChannelDataPassesInItsThreeForms) {
    ConnectAndLogOn();
    Bstr channel(L"ECHO1");
    struct Case {
        const char* what;
        std::wstring sent;
        QELVCDataType sentAs;
        QELVCDataType readAs;
        std::wstring read;  // for the text forms
    };
    const Case cases[] = {
        {"text", L"hello page", DataTypeString, DataTypeString, L"hello page"},
        {"hexadecimal digits, either case", L"0aFF10", DataTypeBinaryString, DataTypeBinaryString, L"0AFF10"},
        {"hexadecimal digits read as text", L"68690a", DataTypeBinaryString, DataTypeString, L"hi\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = script_.heard.size();
        Bstr data(c.sent);
        LONG code = -1;
        ASSERT_EQ(S_OK, control_->SendChannelData(channel, data, 0, c.sentAs, &code));
        EXPECT_EQ(0, code);
        ASSERT_TRUE(PumpUntil([&] {
            for (size_t i = mark; i < script_.heard.size(); ++i)
                if (script_.heard[i].id == kOnChannelDataReceived) return true;
            return false;
        }));
        for (size_t i = mark; i < script_.heard.size(); ++i) {
            if (script_.heard[i].id != kOnChannelDataReceived) continue;
            EXPECT_EQ(std::vector<VARTYPE>{VT_BSTR}, script_.heard[i].types);
            EXPECT_EQ(L"ECHO1", script_.heard[i].text);
        }
        LONG size = 0;
        EXPECT_EQ(S_OK, control_->GetChannelDataSize(channel, &size));
        EXPECT_GT(size, 0);
        BSTR read = nullptr;
        ASSERT_EQ(S_OK, control_->GetChannelData(channel, c.readAs, &read));
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(c.read, std::wstring(read, ::SysStringLen(read)));
        ::SysFreeString(read);
    }

    // Raw bytes, zeros included, come back byte for byte.
    const unsigned char bytes[] = {0x00, 0x01, 0xFE, 0x7F, 0x00};
    Bstr data(bytes, sizeof bytes);
    const size_t mark = script_.heard.size();
    LONG code = -1;
    ASSERT_EQ(S_OK, control_->SendChannelData(channel, data, 0, DataTypeBinary, &code));
    ASSERT_TRUE(PumpUntil([&] {
        for (size_t i = mark; i < script_.heard.size(); ++i)
            if (script_.heard[i].id == kOnChannelDataReceived) return true;
        return false;
    }));
    BSTR read = nullptr;
    ASSERT_EQ(S_OK, control_->GetChannelData(channel, DataTypeBinary, &read));
    ASSERT_NE(nullptr, read);
    ASSERT_EQ(sizeof bytes, ::SysStringByteLen(read));
    EXPECT_EQ(0, std::memcmp(bytes, read, sizeof bytes));
    ::SysFreeString(read);

    // Nothing waits now: the output is left alone.
    BSTR none = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_OK, control_->GetChannelData(channel, DataTypeString, &none));
    EXPECT_EQ(reinterpret_cast<BSTR>(1), none);
}

// The zone rules hold for a session that was started before the page was known: once the control sits on an
// Internet page, the page misses the channel's data event and hears the disconnect.
TEST_F(SessionMembers, InternetPageHearsOnlyTheEventsAnyPageMayHear) {
    const std::vector<std::uint32_t> before = EngineSessions();
    ConnectAndLogOn();
    std::uint32_t engine = 0;
    for (std::uint32_t id : EngineSessions())
        if (std::find(before.begin(), before.end(), id) == before.end()) engine = id;
    ASSERT_NE(0u, engine);

    BrowserSite site(L"http://internet-page.test/desk.html");
    IObjectWithSite* withSite = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)));
    EXPECT_EQ(S_OK, withSite->SetSite(&site));
    withSite->Release();

    const size_t mark = script_.heard.size();
    ASSERT_EQ(0u, JcmStandIn_Raise(engine, "channel ECHO1 0"));
    ASSERT_EQ(0u, JcmStandIn_Raise(engine, "state 11"));
    ASSERT_TRUE(PumpUntil([&] { return script_.HasHeard(kOnDisconnect); }));
    for (size_t i = mark; i < script_.heard.size(); ++i) EXPECT_NE(kOnChannelDataReceived, script_.heard[i].id);
    // A gated member is refused too.
    Bstr channel(L"ECHO1");
    LONG size = -1;
    EXPECT_EQ(S_FALSE, control_->GetChannelDataSize(channel, &size));
    EXPECT_EQ(-1, size);

    // The page may not disconnect, so the engine is ended here: a lingering one would outlive the test.
    ASSERT_EQ(0u, JcmStandIn_Raise(engine, "die"));
    EXPECT_TRUE(PumpUntil([&] {
        const std::vector<std::uint32_t> running = EngineSessions();
        return std::find(running.begin(), running.end(), engine) == running.end();
    }));
}

}  // namespace
