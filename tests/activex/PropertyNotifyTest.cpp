// The page's property-change sinks as the control asks them before an edit and tells them after it, when memory is
// too short to hold the list of sinks for the call: nothing is thrown, and an edit that could not ask is refused.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>

#include "activex/LinkedModuleSuite.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "support/FailingAllocations.h"

namespace {

constexpr DISPID kTitle = 0x431;

class EditSink final : public IPropertyNotifySink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IPropertyNotifySink)) return E_NOINTERFACE;
        *out = static_cast<IPropertyNotifySink*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnChanged(DISPID) override {
        ++changes;
        return S_OK;
    }
    STDMETHODIMP OnRequestEdit(DISPID) override {
        ++requests;
        return S_OK;
    }

    ULONG refs = 1;
    int requests = 0;
    int changes = 0;
};

using PropertyNotify = LinkedModuleSuite;

TEST_F(PropertyNotify, AnEditWhoseSinksCannotBeAskedIsRefused) {
    ::CoInitialize(nullptr);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown)));
    auto* control = static_cast<CQELClient*>(reinterpret_cast<IQELClient*>(unknown));
    IConnectionPointContainer* points = nullptr;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)));
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(S_OK, points->FindConnectionPoint(IID_IPropertyNotifySink, &point));
    points->Release();
    EditSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));

    EXPECT_EQ(S_OK, control->FireOnRequestEdit(kTitle));
    EXPECT_EQ(1, sink.requests);

    HRESULT answer = E_PENDING;
    FailedAllocationRun run =
        RunWithFailingAllocations([&](const FailingAllocations&) { answer = control->FireOnRequestEdit(kTitle); });
    EXPECT_TRUE(run.refused);
    EXPECT_FALSE(run.threw);
    EXPECT_EQ(S_FALSE, answer);
    run = RunWithFailingAllocations([&](const FailingAllocations&) { control->FireOnChanged(kTitle); });
    EXPECT_FALSE(run.threw);
    EXPECT_EQ(1, sink.requests);
    EXPECT_EQ(2u, sink.refs);  // the test's and the point's: nothing taken on the way was kept

    EXPECT_EQ(S_OK, point->Unadvise(cookie));
    point->Release();
    unknown->Release();
    EXPECT_EQ(1u, sink.refs);
    ::CoUninitialize();
}

}  // namespace
