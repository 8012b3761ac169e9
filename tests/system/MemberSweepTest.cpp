// Every member of the control's dual interface, found in its type library and called through IDispatch with null,
// empty and over-long arguments, before a connect and while a session runs: each call must come back with an
// answer. Dialogs the control opens (its about box, a refusal) are closed as they appear.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JCMSDK/JcmStandIn.h"
#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/EngineSessions.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

// Closes every dialog box of this process until stopped.
class DialogCloser {
public:
    DialogCloser() : stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this] {
            while (::WaitForSingleObject(stop_, 50) == WAIT_TIMEOUT) ::EnumWindows(&CloseIfOurs, 0);
        });
    }
    ~DialogCloser() {
        ::SetEvent(stop_);
        thread_.join();
        ::CloseHandle(stop_);
    }

private:
    static BOOL CALLBACK CloseIfOurs(HWND window, LPARAM) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        wchar_t name[16] = {};
        ::GetClassNameW(window, name, 16);
        if (process == ::GetCurrentProcessId() && std::wstring(name) == L"#32770" && ::IsWindowVisible(window))
            ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    }
    HANDLE stop_;
    std::thread thread_;
};

enum class Kind { Null, Empty, Long };

// One argument of the given type, of the given kind; by-reference arguments point into `store`.
void MakeArgument(const TYPEDESC& type, Kind kind, VARIANT& value, VARIANT& store) {
    ::VariantInit(&value);
    ::VariantInit(&store);
    const std::wstring longText(70000, L'A');
    VARTYPE vt = type.vt;
    if (vt == VT_PTR && type.lptdesc != nullptr) {
        // An [out] argument that is not the result: a slot of its own type.
        const VARTYPE target = type.lptdesc->vt;
        store.vt = target == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : target;
        if (target == VT_VARIANT) {
            value.vt = VT_BYREF | VT_VARIANT;
            value.pvarVal = &store;
        } else {
            value.vt = static_cast<VARTYPE>(VT_BYREF | target);
            value.byref = &store.lVal;  // the union's first member holds every scalar and pointer
        }
        return;
    }
    switch (vt) {
        case VT_BSTR:
            value.vt = VT_BSTR;
            value.bstrVal =
                kind == Kind::Null ? nullptr : ::SysAllocString(kind == Kind::Empty ? L"" : longText.c_str());
            break;
        case VT_BOOL:
            value.vt = VT_BOOL;
            value.boolVal = kind == Kind::Null ? VARIANT_FALSE : kind == Kind::Empty ? VARIANT_TRUE : 5;
            break;
        case VT_VARIANT:
            if (kind == Kind::Long) {
                value.vt = VT_BSTR;
                value.bstrVal = ::SysAllocString(longText.c_str());
            } else {
                value.vt = kind == Kind::Null ? VT_NULL : VT_EMPTY;
            }
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            value.vt = vt;
            value.punkVal = nullptr;
            break;
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_HRESULT:
        case VT_USERDEFINED:  // enumerations
            value.vt = VT_I4;
            value.lVal = kind == Kind::Null ? 0 : kind == Kind::Empty ? -1 : INT_MAX;
            break;
        default: value.vt = VT_EMPTY; break;
    }
}

struct Member {
    MEMBERID id;
    INVOKEKIND kind;
    std::wstring name;
    std::vector<TYPEDESC> inputs;  // in the order of the declaration; the result is not among them
};

std::vector<Member> ReadMembers(IDispatch* control) {
    std::vector<Member> members;
    ITypeInfo* info = nullptr;
    if (control->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info) != S_OK) return members;
    TYPEATTR* attributes = nullptr;
    info->GetTypeAttr(&attributes);
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        if (info->GetFuncDesc(i, &function) != S_OK) continue;
        if ((function->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN)) == 0) {
            Member member{function->memid, function->invkind, L"", {}};
            BSTR name = nullptr;
            info->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr);
            member.name = name != nullptr ? name : L"";
            ::SysFreeString(name);
            for (SHORT p = 0; p < function->cParams; ++p) {
                const ELEMDESC& parameter = function->lprgelemdescParam[p];
                if ((parameter.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) != 0) continue;
                member.inputs.push_back(parameter.tdesc);
            }
            members.push_back(member);
        }
        info->ReleaseFuncDesc(function);
    }
    info->ReleaseTypeAttr(attributes);
    info->Release();
    return members;
}

// Calls one member with one kind of argument, and takes back what it gave.
void Call(IDispatch* control, const Member& member, Kind kind) {
    const std::size_t count = member.inputs.size();
    std::vector<VARIANT> values(count);
    std::vector<VARIANT> stores(count);
    // IDispatch takes its arguments last first.
    for (std::size_t i = 0; i < count; ++i)
        MakeArgument(member.inputs[i], kind, values[count - 1 - i], stores[count - 1 - i]);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{values.data(), nullptr, static_cast<UINT>(count), 0};
    const bool put = member.kind == INVOKE_PROPERTYPUT || member.kind == INVOKE_PROPERTYPUTREF;
    if (put) {
        parameters.rgdispidNamedArgs = &named;
        parameters.cNamedArgs = 1;
    }
    VARIANT result;
    ::VariantInit(&result);
    EXCEPINFO exception{};
    UINT badArgument = 0;
    const auto flags = static_cast<WORD>(member.kind);
    control->Invoke(member.id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, put ? nullptr : &result, &exception,
                    &badArgument);
    ::VariantClear(&result);
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    for (std::size_t i = 0; i < count; ++i) {
        if ((values[i].vt & VT_BYREF) == 0) ::VariantClear(&values[i]);
        ::VariantClear(&stores[i]);
    }
}

constexpr Kind kKinds[] = {Kind::Null, Kind::Empty, Kind::Long};

// Calls each member with each kind of argument; returns how many calls came back. `beforeEach` runs before every
// call and may hand over another control.
int Sweep(IDispatch* control, const std::vector<Member>& members,
          const std::function<IDispatch*(IDispatch*)>& beforeEach = nullptr) {
    int answered = 0;
    for (const Member& member : members) {
        if (member.name == L"Connect") continue;  // the session of the second sweep is started on purpose
        for (const Kind kind : kKinds) {
            if (beforeEach) control = beforeEach(control);
            if (control == nullptr) return answered;
            Call(control, member, kind);
            ++answered;
        }
    }
    return answered;
}

void PumpPending() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool IsConnected(IDispatch* control) {
    IQELClient* client = nullptr;
    if (control->QueryInterface(IID_IQELClient, reinterpret_cast<void**>(&client)) != S_OK) return false;
    VARIANT_BOOL connected = VARIANT_FALSE;
    const bool answer = client->IsConnected(&connected) == S_OK && connected == VARIANT_TRUE;
    client->Release();
    return answer;
}

constexpr wchar_t kLaunchText[] =
    L"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\n";

// A new control with a stand-alone session of the stand-in engine; null when the session did not come up.
IDispatch* ConnectedControl() {
    IQELClient* client = NewControl();
    if (client == nullptr) return nullptr;
    SetStored(client, L"Launch", L"true");
    client->SendQelFileContent(Bstr(kLaunchText));
    client->Connect();
    IDispatch* control = nullptr;
    client->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&control));
    client->Release();
    if (control != nullptr && !PumpUntil([&] { return IsConnected(control); })) {
        control->Release();
        return nullptr;
    }
    return control;
}

// Ends what the sweep left of a control and its engine sessions: the control's own session, then any that it
// handed to the engine's cache or started on the side.
void EndControl(IDispatch* control) {
    IQELClient* client = nullptr;
    if (control->QueryInterface(IID_IQELClient, reinterpret_cast<void**>(&client)) == S_OK) {
        if (IsConnected(control)) client->Disconnect();
        PumpUntil([&] { return !IsConnected(control); }, 5000);
        client->Release();
    }
    control->Release();
    PumpPending();
}

using MemberSweep = RegisteredControlSuite<>;

TEST_F(MemberSweep, EveryMemberAnswersOddArgumentsBeforeAConnect) {
    IDispatch* control = nullptr;
    ASSERT_EQ(S_OK, ::CoCreateInstance(CLSID_QELClient, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                       reinterpret_cast<void**>(&control)));
    const std::vector<Member> members = ReadMembers(control);
    ASSERT_GE(members.size(), 417u);  // methods and both halves of each property
    DialogCloser closer;
    EXPECT_EQ(Sweep(control, members), static_cast<int>(3 * (members.size() - 1)));
    EXPECT_EQ(control->Release(), 0u);
}

// Every call finds a session running: a member that ends it (a disconnect, a log-off, a property that the
// session cannot outlive) hands the next call to a new control with a session of its own.
TEST_F(MemberSweep, EveryMemberAnswersOddArgumentsWhileASessionRuns) {
    IDispatch* control = ConnectedControl();
    ASSERT_NE(nullptr, control) << "no session of the stand-in engine";
    const std::vector<Member> members = ReadMembers(control);
    ASSERT_GE(members.size(), 417u);
    DialogCloser closer;
    int connected = 0;
    int sessions = 1;
    const int answered = Sweep(control, members, [&](IDispatch* current) -> IDispatch* {
        PumpPending();
        if (!IsConnected(current)) {
            EndControl(current);
            current = ConnectedControl();
            ++sessions;
        }
        if (current != nullptr && IsConnected(current)) ++connected;
        control = current;
        return current;
    });
    EXPECT_EQ(answered, static_cast<int>(3 * (members.size() - 1)));
    EXPECT_EQ(connected, answered);
    if (control != nullptr) EndControl(control);
    for (const std::uint32_t id : EngineSessions()) JcmStandIn_Raise(id, "die");
    EXPECT_TRUE(PumpUntil([] { return EngineSessions().empty(); }));
    RecordProperty("sessions", sessions);
}

}  // namespace
