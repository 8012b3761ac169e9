// The COM layer with a tiny calculator object: reference counting and module locks, aggregation, class objects,
// dispatch through the type library, error objects and connection points.
#include <gtest/gtest.h>
#include <olectl.h>
#include <windows.h>

#include <optional>
#include <span>
#include <vector>

#include "Calculator_h.h"
#include "com/ClassFactory.h"
#include "com/ComObject.h"
#include "com/ConnectionPoint.h"
#include "com/Dispatch.h"
#include "com/ErrorInfo.h"
#include "com/Module.h"
#include "support/FailingAllocations.h"

namespace {

// The count runs for the whole process and is not reset between tests, so a test saves it first
// and checks the difference.
int g_finalReleases = 0;

// The tests make this class only through com::ComObject<CalculatorObject>::Create, directly or by
// way of the module's class object. Each change of the total goes through Changed(), so a setter
// call and an addition announce themselves to sinks in the same way.
class CalculatorObject : public com::ObjectRoot,
                         public com::Dispatch<ICalculator>,
                         public com::ConnectionPointContainer,
                         public com::SupportErrorInfo<&IID_ICalculator> {
public:
    // The table is static because callers keep only the pointer, and the pair of nulls marks its
    // end since no length is returned. An interface that is missing here is refused by
    // QueryInterface, as the IID_IStream check below shows.
    static const com::InterfaceEntry* Interfaces() {
        static const com::InterfaceEntry entries[] = {com::Entry<CalculatorObject, ICalculator>(),
                                                      com::Entry<CalculatorObject, IDispatch>(),
                                                      com::Entry<CalculatorObject, IConnectionPointContainer>(),
                                                      com::Entry<CalculatorObject, ISupportErrorInfo>(),
                                                      {nullptr, nullptr}};
        return entries;
    }

    // The connection point is built here and not in a constructor because it needs the IUnknown of
    // the complete object. A virtual call made while this class is being constructed would not
    // reach overrides in a class derived from it.
    HRESULT FinalConstruct() {
        IUnknown* identity = nullptr;
        static_cast<ICalculator*>(this)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        // The point shares the object's count; it must not keep the object alive by itself.
        identity->Release();
        events_.emplace(identity, static_cast<IConnectionPointContainer*>(this), DIID__ICalculatorEvents, true);
        return S_OK;
    }
    void FinalRelease() { ++g_finalReleases; }

    STDMETHODIMP get_Total(long* value) override {
        if (value == nullptr) return E_POINTER;
        *value = total_;
        return S_OK;
    }
    // The event is fired for each put, also when the new value equals the old one.
    STDMETHODIMP put_Total(long value) override {
        total_ = value;
        Changed();
        return S_OK;
    }
    // The sum is stored and announced before the out pointer is looked at. A null total therefore
    // yields E_POINTER from get_Total with the addition already in effect.
    STDMETHODIMP Add(long amount, long* total) override {
        total_ += amount;
        Changed();
        return get_Total(total);
    }
    // SetError hands back the code it is given, so one statement both records the description and
    // fails with E_FAIL.
    STDMETHODIMP Fail(BSTR why) override { return com::SetError(why, IID_ICalculator, L"Calculator", E_FAIL); }

protected:
    // The span owns nothing, so the pointer it covers has to sit in a member; a local would be
    // gone on return. The optional must be filled by then, which FinalConstruct has seen to.
    std::span<com::ConnectionPoint* const> ConnectionPoints() override {
        point_ = &*events_;
        return {&point_, 1};
    }

private:
    // The single argument lives on the stack for the length of the call and, being VT_I4, owns
    // nothing that needs clearing. After Add(3) on a new object a sink is invoked with ID 1 and
    // the value 3.
    void Changed() {
        VARIANT argument;
        argument.vt = VT_I4;
        argument.lVal = total_;
        DISPPARAMS params{&argument, nullptr, 1, 0};
        events_->Fire(1, &params);
    }

    long total_ = 0;
    // Empty until FinalConstruct runs; Changed() and ConnectionPoints() use it without asking.
    std::optional<com::ConnectionPoint> events_;
    com::ConnectionPoint* point_ = nullptr;
};

// The entry ties the class ID to the same Create function that other tests call directly, so a
// class object from the module makes the same kind of object.
const com::ClassEntry kClasses[] = {{&CLSID_Calculator, &com::ComObject<CalculatorObject>::Create, 100, nullptr}};

class TestModule : public com::Module {};
TestModule g_testModule;

// An outer object that counts the references its inner part passes on to it.
class Outer final : public IUnknown {
public:
    // IUnknown has to be answered here. Passing it on would return the inner object's own
    // identity, and the aggregate would then show two. Other requests need inner to be set
    // already, as it is used without a check.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, since the test keeps this object on its stack.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
    // This is the inner object's own IUnknown, which counts on the inner object and not on this
    // one. The test releases it by hand.
    IUnknown* inner = nullptr;
};

// An event sink that offers only IDispatch and records what it is told.
class Sink final : public IDispatch {
public:
    // The event interface's own ID, DIID__ICalculatorEvents, is refused too, so Advise can succeed
    // only if it settles for IDispatch.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // The ID and the first argument are kept as a pair, with -1 standing in when the number of
    // arguments is not one. The value is read as a long without a look at its type, which fits
    // what Changed() sends.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        EXPECT_EQ(DISPATCH_METHOD, flags);
        calls.push_back({id, params->cArgs == 1 ? params->rgvarg[0].lVal : -1});
        return S_OK;
    }
    ULONG refs = 1;
    std::vector<std::pair<DISPID, long>> calls;
};

class ComLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::CoInitialize(nullptr);
        // The class table given here is what GetClassObject later searches, and the type library
        // ID serves the dispatch tests. It has to happen before the first object is made.
        g_testModule.Init(kClasses, ::GetModuleHandleW(nullptr), &LIBID_ComTestLib);
    }
    static void TearDownTestSuite() {
        // Teardown mirrors the setup: the module ends while COM is still initialized on this
        // thread.
        g_testModule.Term();
        ::CoUninitialize();
    }
};

TEST_F(ComLayer, ObjectHoldsAModuleLockUntilItsLastRelease) {
    // The lock count and the release count are compared with these starting values, so the test
    // does not depend on what ran earlier.
    const LONG before = g_testModule.LockCount();
    const int releases = g_finalReleases;
    ICalculator* calculator = nullptr;
    ASSERT_EQ(S_OK, com::ComObject<CalculatorObject>::Create(nullptr, IID_ICalculator,
                                                             reinterpret_cast<void**>(&calculator)));
    EXPECT_EQ(before + 1, g_testModule.LockCount());

    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(S_OK, calculator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first)));
    ASSERT_EQ(S_OK, calculator->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
    ASSERT_EQ(S_OK, container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)));
    EXPECT_EQ(first, second);  // one identity whichever interface is asked
    // The pointer starts out as a non-null dummy, so the null found afterwards proves that the
    // failed query cleared it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, calculator->QueryInterface(IID_IStream, &none));
    EXPECT_EQ(nullptr, none);

    // These three calls pay back the three successful queries. Only the reference from Create is
    // left, so FinalRelease must not have run yet.
    first->Release();
    second->Release();
    container->Release();
    EXPECT_EQ(releases, g_finalReleases);
    // The last release returns 0, runs FinalRelease once and gives back the module lock, in that
    // one call.
    EXPECT_EQ(0u, calculator->Release());
    EXPECT_EQ(releases + 1, g_finalReleases);
    EXPECT_EQ(before, g_testModule.LockCount());
}

TEST_F(ComLayer, AggregatedObjectDelegatesToItsOuterObject) {
    Outer outer;
    void* refused = nullptr;
    // An outer object may ask only for IUnknown at creation, because it needs the inner object's
    // own unknown to control its lifetime. Asking for ICalculator is refused and leaves the
    // pointer null.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, com::ComObject<CalculatorObject>::Create(&outer, IID_ICalculator, &refused));
    EXPECT_EQ(nullptr, refused);

    ASSERT_EQ(S_OK,
              com::ComObject<CalculatorObject>::Create(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    ICalculator* calculator = nullptr;
    // The outer object forwards this query to the inner one, whose returned interface counts on
    // the outer: 1 from the start plus 1 makes 2.
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_ICalculator, reinterpret_cast<void**>(&calculator)));
    EXPECT_EQ(2u, outer.refs);  // the inner part counted on the outer object
    IUnknown* identity = nullptr;
    // A query on the inner interface goes back to the outer object, which answers with itself and
    // counts to 3. The two releases below bring it down to 1 again.
    ASSERT_EQ(S_OK, calculator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    calculator->Release();
    EXPECT_EQ(1u, outer.refs);

    const int releases = g_finalReleases;
    // This pointer has the inner object's own count, so one release destroys the inner part while
    // the outer count stays at 1.
    EXPECT_EQ(0u, outer.inner->Release());
    EXPECT_EQ(releases + 1, g_finalReleases);
}

TEST_F(ComLayer, ClassObjectCreatesMappedClassesAndLocksTheServer) {
    IClassFactory* factory = nullptr;
    void* none = nullptr;
    // An interface ID stands in for a class ID here; it is simply one that the class table does
    // not hold.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, g_testModule.GetClassObject(IID_IStream, IID_IClassFactory, &none));
    const LONG before = g_testModule.LockCount();
    ASSERT_EQ(S_OK,
              g_testModule.GetClassObject(CLSID_Calculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    // Holding the class object counts as one lock, and LockServer adds a second one on top until
    // it is called with FALSE.
    EXPECT_EQ(before + 1, g_testModule.LockCount());
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(before + 2, g_testModule.LockCount());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));

    ICalculator* calculator = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ICalculator, reinterpret_cast<void**>(&calculator)));
    long total = 0;
    EXPECT_EQ(S_OK, calculator->Add(5, &total));
    EXPECT_EQ(5, total);
    // The calculator and the class object each hold a lock of their own, so both have to go before
    // the count is back at its start.
    calculator->Release();
    factory->Release();
    EXPECT_EQ(before, g_testModule.LockCount());
}

TEST_F(ComLayer, DispatchCallsThroughTheTypeLibrary) {
    ICalculator* calculator = nullptr;
    ASSERT_EQ(S_OK, com::ComObject<CalculatorObject>::Create(nullptr, IID_ICalculator,
                                                             reinterpret_cast<void**>(&calculator)));
    IDispatch* dispatch = calculator;

    // The method is declared as Add; the lookup through the type library ignores case, so the
    // lower-case spelling finds ID 2.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"add")};
    DISPID id = 0;
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(2, id);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Multiply")};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id));

    VARIANT value;
    value.vt = VT_I4;
    value.lVal = 40;
    // A property put names its new value with DISPID_PROPERTYPUT, which is why the parameters hold
    // one argument and one named ID.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    EXPECT_EQ(S_OK, dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr));

    VARIANT amount;
    amount.vt = VT_BSTR;  // converted to the declared long by the type library
    amount.bstrVal = ::SysAllocString(L"2");
    DISPPARAMS call{&amount, nullptr, 1, 0};
    VARIANT result;
    ::VariantInit(&result);
    EXPECT_EQ(S_OK, dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &call, &result, nullptr, nullptr));
    EXPECT_EQ(VT_I4, result.vt);
    // The put stored 40 and the text "2" was converted to a long before Add ran, so 40 + 2 comes
    // back as the result.
    EXPECT_EQ(42, result.lVal);
    ::VariantClear(&amount);

    // The interface ID argument of Invoke is reserved and has to be IID_NULL; another one is
    // refused before the arguments, by now cleared, matter.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              dispatch->Invoke(2, IID_ICalculator, 0, DISPATCH_METHOD, &call, &result, nullptr, nullptr));
    calculator->Release();
}

TEST_F(ComLayer, FailureCarriesItsErrorObject) {
    ICalculator* calculator = nullptr;
    ASSERT_EQ(S_OK, com::ComObject<CalculatorObject>::Create(nullptr, IID_ICalculator,
                                                             reinterpret_cast<void**>(&calculator)));
    BSTR why = ::SysAllocString(L"Not today");
    EXPECT_EQ(E_FAIL, calculator->Fail(why));
    ::SysFreeString(why);
    // The text is read after the caller's string was freed, so the error object must hold a copy.
    // The string returned here belongs to the caller, who frees it.
    BSTR description = com::TakeErrorDescription();
    ASSERT_NE(nullptr, description);
    EXPECT_STREQ(L"Not today", description);
    ::SysFreeString(description);
    EXPECT_EQ(nullptr, com::TakeErrorDescription());  // taken once

    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(S_OK, calculator->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_ICalculator));
    // S_FALSE is a success code, so the answer "no" has to be compared exactly; a SUCCEEDED test
    // would take it for a yes.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
    support->Release();
    calculator->Release();
}

TEST_F(ComLayer, ConnectionPointReachesEverySinkInSlotOrder) {
    ICalculator* calculator = nullptr;
    ASSERT_EQ(S_OK, com::ComObject<CalculatorObject>::Create(nullptr, IID_ICalculator,
                                                             reinterpret_cast<void**>(&calculator)));
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(S_OK, calculator->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
    IConnectionPoint* point = nullptr;
    // The sinks answer to IDispatch, yet connection points are looked up by the ID of the event
    // interface alone.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, &point));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__ICalculatorEvents, &point));

    Sink first;
    Sink second;
    Sink third;
    DWORD cookies[3] = {};
    ASSERT_EQ(S_OK, point->Advise(&first, &cookies[0]));
    ASSERT_EQ(S_OK, point->Advise(&second, &cookies[1]));
    EXPECT_EQ(2u, first.refs);  // held while advised
    long total = 0;
    calculator->Add(3, &total);
    EXPECT_EQ((std::vector<std::pair<DISPID, long>>{{1, 3}}), first.calls);
    EXPECT_EQ((std::vector<std::pair<DISPID, long>>{{1, 3}}), second.calls);

    // An emptied slot is reused, and a cookie works once.
    EXPECT_EQ(S_OK, point->Unadvise(cookies[0]));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookies[0]));
    EXPECT_EQ(1u, first.refs);
    ASSERT_EQ(S_OK, point->Advise(&third, &cookies[2]));
    // The third sink takes the slot that the first one left, and the cookie follows the slot, so
    // the same number comes out again.
    EXPECT_EQ(cookies[0], cookies[2]);
    calculator->Add(1, &total);
    // The first sink has left and stays at one call, the second has heard both additions, and the
    // third hears only the new total, 3 + 1 = 4.
    EXPECT_EQ(1u, first.calls.size());
    EXPECT_EQ(2u, second.calls.size());
    EXPECT_EQ((std::vector<std::pair<DISPID, long>>{{1, 4}}), third.calls);

    IEnumConnections* connections = nullptr;
    ASSERT_EQ(S_OK, point->EnumConnections(&connections));
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Three entries are asked for and two sinks are advised, so the enumerator fills two and
    // reports the shortfall with S_FALSE.
    EXPECT_EQ(S_FALSE, connections->Next(3, data, &fetched));
    EXPECT_EQ(2u, fetched);
    // Each entry carries a reference of its own that the caller has to release; otherwise the sink
    // counts at the end would not be 1.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
    connections->Release();

    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(S_OK, point->GetConnectionPointContainer(&back));
    EXPECT_EQ(container, back);
    back->Release();
    point->Release();
    container->Release();
    calculator->Release();  // the object lets go of the sinks that are still advised
    EXPECT_EQ(1u, second.refs);
    EXPECT_EQ(1u, third.refs);
}

// Out of memory in a connection point's members and its enumerators is answered with E_OUTOFMEMORY, and every
// reference that they took on the way is given back; an event that cannot copy its list of sinks reaches none.
TEST_F(ComLayer, ConnectionPointsAnswerOutOfMemoryAndKeepTheirCounts) {
    ICalculator* calculator = nullptr;
    ASSERT_EQ(S_OK, com::ComObject<CalculatorObject>::Create(nullptr, IID_ICalculator,
                                                             reinterpret_cast<void**>(&calculator)));
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(S_OK, calculator->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__ICalculatorEvents, &point));
    Sink sink;
    sink.calls.reserve(64);  // the sink itself allocates nothing while the test refuses allocations
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(S_OK, point->EnumConnections(&connections));
    ASSERT_EQ(3u, sink.refs);  // the test's, the point's and the enumerator's

    // Each call is let through a growing number of allocations, so that each of its allocations fails once.
    for (std::size_t allowed = 0; allowed < 4; ++allowed) {
        SCOPED_TRACE(allowed);
        IEnumConnections* listed = nullptr;
        IEnumConnectionPoints* points = nullptr;
        IEnumConnections* copy = nullptr;
        // E_PENDING marks a call that has not been made. It is neither of the two accepted
        // results, so a skipped call would fail the check below.
        HRESULT results[3] = {E_PENDING, E_PENDING, E_PENDING};
        long total = 0;
        // Each call has a run to itself and so starts with the full allowance; in a shared run the
        // first one would use up allocations meant for the rest.
        for (int call = 0; call < 4; ++call) {
            const FailedAllocationRun run = RunWithFailingAllocations(allowed, [&](const FailingAllocations&) {
                if (call == 0) results[0] = point->EnumConnections(&listed);
                if (call == 1) results[1] = container->EnumConnectionPoints(&points);
                if (call == 2) results[2] = connections->Clone(&copy);
                if (call == 3) calculator->Add(1, &total);
            });
            // An exception must not cross a COM method, so running out of memory may show only in
            // the returned code, or for Add in an event that is not delivered.
            EXPECT_FALSE(run.threw) << "call " << call;
        }
        for (const HRESULT result : results) EXPECT_TRUE(result == S_OK || result == E_OUTOFMEMORY) << result;
        // The out pointer and the result have to agree: set on success, null on failure.
        EXPECT_EQ(results[0] == S_OK, listed != nullptr);
        EXPECT_EQ(results[1] == S_OK, points != nullptr);
        EXPECT_EQ(results[2] == S_OK, copy != nullptr);
        for (IUnknown* made : std::initializer_list<IUnknown*>{listed, points, copy})
            if (made != nullptr) made->Release();
        // New enumerators hold the sink while they live. Back at 3 after their release, the count
        // shows that neither a success nor a failure halfway left a reference behind.
        EXPECT_EQ(3u, sink.refs);
    }
    // The count falls from 3 to 2 with the enumerator and to 1 with Unadvise, which leaves the
    // test's own.
    connections->Release();
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
    EXPECT_EQ(1u, sink.refs);
    point->Release();
    container->Release();
    EXPECT_EQ(0u, calculator->Release());
}

TEST_F(ComLayer, ModuleRunsEachClassScriptWithItsOwnPath) {
    ASSERT_EQ(S_OK, g_testModule.RegisterClasses());
    wchar_t where[MAX_PATH] = {};
    // RegGetValueW takes the size in bytes, not in characters, hence sizeof on the whole array.
    DWORD size = sizeof where;
    ASSERT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\QdqelComTest", L"Where", RRF_RT_REG_SZ,
                                            nullptr, where, &size));
    // The value that registration wrote has to equal the module's own path.
    EXPECT_EQ(g_testModule.Path(), where);
    ASSERT_EQ(S_OK, g_testModule.UnregisterClasses());
    HKEY key = nullptr;
    // Unregistering has to remove the key itself and not just its value, so opening it must fail
    // as not found.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QdqelComTest", 0, KEY_READ, &key));
}

}  // namespace
