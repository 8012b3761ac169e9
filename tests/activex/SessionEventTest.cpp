// The control's session events, driven through the callback that the client object calls: which member of
// _IQELClientEvents each code reaches, with which argument types, in which order and on which sinks.
#include <gtest/gtest.h>
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/qelclobj/activex/QELClient.h"
#include "activex/EventSinkBase.h"
#include "activex/LinkedModuleSuite.h"
#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "qco/QcoInstance.h"
#include "support/ProcessUsage.h"

namespace {

struct Call {
    DISPID id;
    std::vector<VARTYPE> types;
    std::vector<LONGLONG> values;  // numbers; a text argument gives its length
    std::wstring text;
};

// An event sink that records each call, arguments in declaration order; it can be told to fail every call.
class RecordingSink final : public EventSinkBase {
public:
    explicit RecordingSink(bool fails) : fails_(fails) {}
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        Call call{id, {}, {}, {}};
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& argument = params->rgvarg[i];
            call.types.push_back(argument.vt);
            if (argument.vt == VT_BSTR) {
                call.text = argument.bstrVal;
                call.values.push_back(static_cast<LONGLONG>(call.text.size()));
            } else if (argument.vt == VT_I4) {
                call.values.push_back(argument.lVal);
            } else if (argument.vt == VT_UI4) {
                call.values.push_back(argument.ulVal);
            } else {
                call.values.push_back(argument.llVal);
            }
        }
        calls.push_back(call);
        return fails_ ? E_FAIL : S_OK;
    }

    std::vector<Call> calls;

private:
    bool fails_;
};

class SessionEvents : public LinkedModuleSuite {
protected:
    void SetUp() override {
        ::CoInitialize(nullptr);
        ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown_)));
        control_ = static_cast<CQELClient*>(unknown_);
        ASSERT_NE(nullptr, control_->Instance());
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(S_OK, unknown_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IQELClientEvents, &point_));
        container->Release();
        ASSERT_EQ(S_OK, point_->Advise(&failing_, &cookies_[0]));
        ASSERT_EQ(S_OK, point_->Advise(&second_, &cookies_[1]));
    }
    void TearDown() override {
        if (point_ != nullptr) {
            point_->Unadvise(cookies_[0]);
            point_->Unadvise(cookies_[1]);
            point_->Release();
        }
        if (unknown_ != nullptr) unknown_->Release();
        ::CoUninitialize();
    }

    std::uint32_t Deliver(std::uint32_t code, const std::vector<std::uint8_t>& data = {}) {
        return CQELClient::OnQcoEvent(control_->Instance(), control_, code, data.empty() ? nullptr : data.data(),
                                      static_cast<std::uint32_t>(data.size()));
    }
    std::vector<DISPID> Heard() const {
        std::vector<DISPID> ids;
        for (const Call& call : second_.calls) ids.push_back(call.id);
        return ids;
    }

    IQELClient* unknown_ = nullptr;
    CQELClient* control_ = nullptr;
    IConnectionPoint* point_ = nullptr;
    RecordingSink failing_{true};
    RecordingSink second_{false};
    DWORD cookies_[2] = {};
};

template <typename T>
void Place(std::vector<std::uint8_t>& record, size_t offset, T value) {
    std::memcpy(record.data() + offset, &value, sizeof value);
}

TEST_F(SessionEvents, EveryAdvisedSinkHearsTheEventInAdviseOrderDespiteAFailingOne) {
    EXPECT_EQ(0u, Deliver(1));
    ASSERT_EQ(1u, failing_.calls.size());
    EXPECT_EQ(3, failing_.calls[0].id);  // OnConnect
    EXPECT_EQ(std::vector<DISPID>{3}, Heard());
    EXPECT_EQ(0u, Deliver(49));  // out of range: nothing
    EXPECT_EQ(std::vector<DISPID>{3}, Heard());
}

TEST_F(SessionEvents, DataRecordsBecomeTypedArgumentsInDeclarationOrder) {
    std::vector<std::uint8_t> window(32, 0);
    for (size_t offset : {8, 12, 16, 20, 24, 28})
        Place<std::uint32_t>(window, offset, static_cast<std::uint32_t>(offset));
    std::vector<std::uint8_t> shortWindow(window.begin(), window.begin() + 28);
    Deliver(18, shortWindow);
    EXPECT_TRUE(second_.calls.empty());  // too short: no OnWindowCreated

    std::vector<std::uint8_t> lease(16, 0);
    Place<std::uint32_t>(lease, 8, 0xFFFFFFF0u);
    Place<std::uint32_t>(lease, 12, 7);
    std::vector<std::uint8_t> handle(16, 0);
    Place<std::int64_t>(handle, 8, -5);
    std::vector<std::uint8_t> channel(20, 0);
    std::memcpy(channel.data() + 6, "CTXCLIP", 8);

    Deliver(18, window);
    Deliver(45, lease);
    Deliver(32, handle);
    Deliver(29, handle);
    Deliver(15, channel);
    ASSERT_EQ(5u, second_.calls.size());

    EXPECT_EQ(20, second_.calls[0].id);  // OnWindowCreated: the u32 at 12 is not passed
    EXPECT_EQ((std::vector<VARTYPE>(5, VT_I4)), second_.calls[0].types);
    EXPECT_EQ((std::vector<LONGLONG>{8, 16, 20, 24, 28}), second_.calls[0].values);

    EXPECT_EQ(47, second_.calls[1].id);  // OnLeaseLaunchEvent
    EXPECT_EQ((std::vector<VARTYPE>{VT_UI4, VT_UI4}), second_.calls[1].types);
    EXPECT_EQ((std::vector<LONGLONG>{0xFFFFFFF0ll, 7}), second_.calls[1].values);

    EXPECT_EQ(34, second_.calls[2].id);  // OnLogoffSessionsFailed carries its handle unsigned
    EXPECT_EQ(std::vector<VARTYPE>{VT_UI8}, second_.calls[2].types);
    EXPECT_EQ(31, second_.calls[3].id);  // OnDisconnectSessions carries it signed
    EXPECT_EQ(std::vector<VARTYPE>{VT_I8}, second_.calls[3].types);
    EXPECT_EQ(std::vector<LONGLONG>{-5}, second_.calls[3].values);

    EXPECT_EQ(17, second_.calls[4].id);  // OnChannelDataReceived
    EXPECT_EQ(std::vector<VARTYPE>{VT_BSTR}, second_.calls[4].types);
    EXPECT_EQ(L"CTXCLIP", second_.calls[4].text);
}

TEST_F(SessionEvents, DisconnectByBrokerIsFollowedByDisconnect) {
    Deliver(48);
    EXPECT_EQ((std::vector<DISPID>{50, 7}), Heard());
}

TEST_F(SessionEvents, HostThatAskedForSafetyBeforeItsPageWasKnownHearsNothing) {
    IObjectSafety* safety = nullptr;
    ASSERT_EQ(S_OK, unknown_->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
    ASSERT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                                      INTERFACESAFE_FOR_UNTRUSTED_DATA));
    safety->Release();
    for (std::uint32_t code : {1u, 3u, 5u, 7u, 48u}) Deliver(code);
    EXPECT_TRUE(second_.calls.empty());
}

TEST_F(SessionEvents, InternetPageMissesGatedEventsAndGatedOnesRecordTheRefusal) {
    control_->SetPageZone(3);
    control_->SetZoneKnown(true);
    QcoInst_SetLastError(control_->Instance(), 0);
    Deliver(4);  // gate of the zone only: no error recorded
    EXPECT_EQ(0u, QcoInst_GetLastError(control_->Instance()));
    EXPECT_EQ(0u, Deliver(7));
    Deliver(3);  // ungated
    EXPECT_EQ(std::vector<DISPID>{5}, Heard());
    EXPECT_EQ(133u, QcoInst_GetLastError(control_->Instance()));
}

// A launch-file URL in a trusted zone may vouch for a page of unknown zone, never for an Internet page.
TEST_F(SessionEvents, LaunchFileZoneNeverOverridesAnInternetPage) {
    wchar_t program[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    std::wstring list = std::wstring(program) + L'\0' + L'\0';
    HKEY client = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\QEL Client", 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &client, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(client, L"NonIEAppsWithSson", 0, REG_MULTI_SZ,
                                              reinterpret_cast<const BYTE*>(list.data()),
                                              static_cast<DWORD>(list.size() * sizeof(wchar_t))));
    HKEY domain = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExW(HKEY_CURRENT_USER,
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\"
                                L"trusted-launch.test",
                                0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &domain, nullptr));
    const DWORD trusted = 2;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegSetValueExW(domain, L"http", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&trusted), sizeof trusted));
    ASSERT_EQ(0u, QcoInst_SetLaunchFileUrl(control_->Instance(), "http://trusted-launch.test/desk.qel"));

    control_->SetPageZone(3);
    control_->SetZoneKnown(true);
    EXPECT_EQ(0u, CQELClient::OnQcoCheckZone(control_));
    EXPECT_EQ(3u, control_->PageZone());

    // A container that gave no site, or a browser whose page could not be mapped, leaves the page restricted by
    // default: that stays so too.
    IOleObject* ole = nullptr;
    ASSERT_EQ(S_OK, unknown_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)));
    control_->SetPageZone(0);
    control_->SetZoneKnown(false);
    ASSERT_EQ(S_OK, ole->SetClientSite(nullptr));
    ole->Release();
    ASSERT_EQ(4u, control_->PageZone());
    EXPECT_EQ(0u, CQELClient::OnQcoCheckZone(control_));
    EXPECT_EQ(4u, control_->PageZone());

    control_->SetPageZone(0);
    control_->SetZoneKnown(false);
    EXPECT_EQ(1u, CQELClient::OnQcoCheckZone(control_));
    EXPECT_EQ(2u, control_->PageZone());

    ::RegDeleteValueW(client, L"NonIEAppsWithSson");
    ::RegCloseKey(client);
    ::RegCloseKey(domain);
    ::RegDeleteKeyW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\"
                    L"trusted-launch.test");
}

// A sink that lets go of the control's last reference inside the event it hears, as a page that navigates away
// in OnConnect does.
class ReleasingSink final : public EventSinkBase {
public:
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == kOnQelFile && control != nullptr) {
            IUnknown* last = control;
            control = nullptr;
            last->Release();
            ++released;
        }
        return S_OK;
    }
    static constexpr DISPID kOnQelFile = 10;
    IQELClient* control = nullptr;
    int released = 0;
};

class ReleaseInsideAnEvent : public LinkedModuleSuite {
protected:
    void SetUp() override { ::CoInitialize(nullptr); }
    void TearDown() override { ::CoUninitialize(); }

    // One control, its only reference given to the sink, which drops it inside the control's own event.
    void Cycle() {
        IQELClient* control = nullptr;
        ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&control)));
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(S_OK, control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
        IConnectionPoint* point = nullptr;
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IQELClientEvents, &point));
        container->Release();
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, point->Advise(&sink_, &cookie));
        point->Release();
        sink_.control = control;
        const int before = sink_.released;
        BSTR text = ::SysAllocString(L"[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n");
        EXPECT_EQ(S_OK, control->SendQelFileContent(text));
        ::SysFreeString(text);
        ASSERT_TRUE(PumpUntil([&] { return sink_.released == before + 1; }));
        // The ticks that the dispatcher might still have set must find nothing of the control.
        PumpUntil([] { return false; }, 60);
    }

    static bool HeapsAreWhole() {
        HANDLE heaps[64];
        const DWORD count = ::GetProcessHeaps(64, heaps);
        for (DWORD i = 0; i < count && i < 64; ++i)
            if (!::HeapValidate(heaps[i], 0, nullptr)) return false;
        return true;
    }

    ReleasingSink sink_;
};

TEST_F(ReleaseInsideAnEvent, TheControlEndsAndGivesEverythingBack) {
    // A second control keeps the shared machinery started, so that only the released controls come and go.
    IQELClient* keeper = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&keeper)));
    for (int i = 0; i < 3; ++i) Cycle();
    const std::size_t handles = process_usage::HandlesInUse();
    const std::size_t bytes = process_usage::HeapBytesInUse();
    constexpr int kCycles = 20;
    for (int i = 0; i < kCycles; ++i) Cycle();
    EXPECT_EQ(sink_.released, kCycles + 3);
    EXPECT_EQ(handles, process_usage::HandlesInUse());
    EXPECT_EQ(bytes, process_usage::HeapBytesInUse());
    keeper->Release();
}

// Run under Wine's heap checks (CMake runs it so), a write of the dispatcher into the freed control or instance
// leaves a freed block overwritten, which the validation finds.
TEST_F(ReleaseInsideAnEvent, NothingWritesIntoTheFreedControlOrInstance) {
    IQELClient* keeper = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&keeper)));
    for (int i = 0; i < 20; ++i) Cycle();
    keeper->Release();
    EXPECT_TRUE(HeapsAreWhole());
}

}  // namespace
