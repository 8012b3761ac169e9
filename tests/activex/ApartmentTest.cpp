// The registered control called from threads other than its own, as a host that hands a control to another
// apartment does: through a pointer marshalled with CoMarshalInterThreadInterfaceInStream, every member and the last
// release run on the thread that made the control, and the page's interfaces are called there only.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/EventAdvice.h"
#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

// A property-change sink of the page: it records the thread of every call the control makes of it, and counts its
// references so that the test sees when the control has let go of it.
class ThreadRecordingSink final : public IPropertyNotifySink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        Record();
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyNotifySink)) {
            *out = static_cast<IPropertyNotifySink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        Record();
        return static_cast<ULONG>(++references_);
    }
    STDMETHODIMP_(ULONG) Release() override {
        Record();
        return static_cast<ULONG>(--references_);
    }
    STDMETHODIMP OnChanged(DISPID) override {
        Record();
        ++changes_;
        return S_OK;
    }
    STDMETHODIMP OnRequestEdit(DISPID) override {
        Record();
        ++requests_;
        return S_OK;
    }

    std::set<DWORD> Threads() {
        const std::lock_guard<std::mutex> hold(lock_);
        return threads_;
    }
    LONG References() const { return references_; }
    LONG Changes() const { return changes_; }
    LONG Requests() const { return requests_; }

private:
    void Record() {
        const std::lock_guard<std::mutex> hold(lock_);
        threads_.insert(::GetCurrentThreadId());
    }

    std::mutex lock_;
    std::set<DWORD> threads_;
    std::atomic<LONG> references_{0};
    std::atomic<LONG> changes_{0};
    std::atomic<LONG> requests_{0};
};

// Runs `work` on a thread of the process's multithreaded apartment with the control that `marshalled` carries, while
// this thread pumps; false when the thread did not end within the bound.
bool RunOnOtherApartment(IStream* marshalled, const std::function<void(IQELClient*)>& work) {
    struct Job {
        IStream* stream;
        const std::function<void(IQELClient*)>* work;
        HRESULT unmarshalled = E_PENDING;
    } job{marshalled, &work};
    const auto run = [](void* context) -> DWORD {
        auto* job = static_cast<Job*>(context);
        ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IQELClient* control = nullptr;
        job->unmarshalled =
            ::CoGetInterfaceAndReleaseStream(job->stream, IID_IQELClient, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(job->unmarshalled)) (*job->work)(control);
        ::CoUninitialize();
        return 0;
    };
    HANDLE thread = ::CreateThread(nullptr, 0, run, &job, 0, nullptr);
    if (thread == nullptr) return false;
    const bool ended = PumpUntil([&] { return ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; });
    if (!ended) ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    EXPECT_EQ(S_OK, job.unmarshalled);
    return ended;
}

IStream* Marshal(IQELClient* control) {
    IStream* stream = nullptr;
    EXPECT_EQ(S_OK, ::CoMarshalInterThreadInterfaceInStream(IID_IQELClient, control, &stream));
    return stream;
}

class Apartments : public RegisteredControlSuite<> {};

TEST_F(Apartments, AMemberCalledFromAnotherApartmentRunsOnTheControlsThread) {
    IQELClient* control = NewControl();
    ASSERT_NE(nullptr, control);
    ThreadRecordingSink sink;
    EventAdvice advice;
    ASSERT_EQ(S_OK, advice.Advise(control, &sink, IID_IPropertyNotifySink));

    IStream* stream = Marshal(control);
    ASSERT_NE(nullptr, stream);
    HRESULT put = E_PENDING;
    ASSERT_TRUE(RunOnOtherApartment(stream, [&](IQELClient* other) {
        const Bstr title(L"from another apartment");
        put = other->put_Title(title);
        other->Release();
    }));
    EXPECT_EQ(S_OK, put);
    EXPECT_EQ(1, sink.Requests());
    EXPECT_EQ(1, sink.Changes());
    EXPECT_EQ(std::set<DWORD>{::GetCurrentThreadId()}, sink.Threads());
    EXPECT_EQ(L"from another apartment", StoredText(control, L"Title"));

    advice.Unadvise();
    control->Release();
}

TEST_F(Apartments, TheLastReleaseFromAnotherApartmentEndsTheControlOnItsThread) {
    IQELClient* control = NewControl();
    ASSERT_NE(nullptr, control);
    ThreadRecordingSink sink;
    // The advice is left to the control, which gives the sink back as it ends: the test keeps no connection point,
    // which would keep the control.
    IConnectionPointContainer* points = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)));
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(S_OK, points->FindConnectionPoint(IID_IPropertyNotifySink, &point));
    points->Release();
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
    point->Release();
    IStream* stream = Marshal(control);
    ASSERT_NE(nullptr, stream);
    control->Release();
    ASSERT_GT(sink.References(), 0);

    ASSERT_TRUE(RunOnOtherApartment(stream, [](IQELClient* other) {
        LONG count = -1;
        EXPECT_EQ(S_OK, other->GetPropCount(&count));
        other->Release();
    }));
    EXPECT_TRUE(PumpUntil([&] { return sink.References() == 0; }, 10000));
    EXPECT_EQ(std::set<DWORD>{::GetCurrentThreadId()}, sink.Threads());
}

}  // namespace
