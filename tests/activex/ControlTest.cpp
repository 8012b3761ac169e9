// The control as a page sees it: created through the registered qdqel.ocx, its typed properties set and read by
// DISPID through IDispatch, the property bag, the error convention and the zone gate.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cwchar>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/EventAdvice.h"
#include "activex/PageBag.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "imports/vlmmui.h"

namespace {

// A property-change sink that refuses edits of one DISPID and counts the changes it hears of.
class NotifySink final : public IPropertyNotifySink {
public:
    // Edits of `refused` are turned down from the first call on. Both suites of sink tests below
    // pass 0x40A, the DISPID that put_ConnectionEntry asks about.
    explicit NotifySink(DISPID refused) : refused_(refused) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyNotifySink)) {
            *out = static_cast<IPropertyNotifySink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is real but never deletes the object, because the sink lives on a test's stack. It
    // starts at 1 for the test itself, so whatever is above 1 is held by others, and a test can
    // compare two readings to find a reference that was not given back.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP OnChanged(DISPID id) override {
        changed.push_back(id);
        return S_OK;
    }
    // S_FALSE is how IPropertyNotifySink refuses an edit. It is a success code, so a control that
    // tested only for failure would go on and store the value.
    STDMETHODIMP OnRequestEdit(DISPID id) override { return id == refused_ ? S_FALSE : S_OK; }

    std::vector<DISPID> changed;
    ULONG References() const { return refs_; }

private:
    DISPID refused_;
    ULONG refs_ = 1;
};

// The same parameters through the second property-bag interface, which hands them over in one read.
class PageBag2 final : public IPropertyBag2 {
public:
    // No reference is counted here, since AddRef and Release answer constants and the bag must
    // simply outlive the call it is passed to.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag2)) {
            *out = static_cast<IPropertyBag2*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Each text is a fresh BSTR, so the caller owns it and has to clear the variant. Every name
    // must be one that GetPropertyInfo gave out: at() throws for an unknown name instead of
    // inserting an empty entry.
    STDMETHODIMP Read(ULONG count, PROPBAG2* infos, IErrorLog*, VARIANT* values, HRESULT* codes) override {
        for (ULONG i = 0; i < count; ++i) {
            values[i].vt = VT_BSTR;
            values[i].bstrVal = ::SysAllocString(pairs.at(infos[i].pstrName).c_str());
            codes[i] = S_OK;
        }
        return S_OK;
    }
    // Every value must be a non-null BSTR, as the union member is read without a look at vt. A
    // name written twice keeps the later text.
    STDMETHODIMP Write(ULONG count, PROPBAG2* infos, VARIANT* values) override {
        for (ULONG i = 0; i < count; ++i) pairs[infos[i].pstrName] = values[i].bstrVal;
        return S_OK;
    }
    STDMETHODIMP CountProperties(ULONG* count) override {
        *count = static_cast<ULONG>(pairs.size());
        return S_OK;
    }
    // The map is walked in key order, not in the order of insertion. With the pairs "fullscreen"
    // and "Title", a request for two from 0 yields "Title" first, because capitals sort before
    // small letters. `first` must not exceed the number of pairs, or std::next would run past the
    // end.
    STDMETHODIMP GetPropertyInfo(ULONG first, ULONG count, PROPBAG2* infos, ULONG* given) override {
        ULONG i = 0;
        for (auto it = std::next(pairs.begin(), first); it != pairs.end() && i < count; ++it, ++i) {
            infos[i] = PROPBAG2{};
            infos[i].vt = VT_BSTR;
            // The name passes to the caller, who frees it with CoTaskMemFree, so it must come from
            // the COM allocator. The extra character is the terminator: "Title" needs room for
            // six.
            infos[i].pstrName = static_cast<LPOLESTR>(::CoTaskMemAlloc((it->first.size() + 1) * sizeof(wchar_t)));
            std::wcscpy(infos[i].pstrName, it->first.c_str());
        }
        *given = i;
        return S_OK;
    }
    STDMETHODIMP LoadObject(LPCOLESTR, DWORD, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

    std::map<std::wstring, std::wstring> pairs;
};

// A bag that describes a property without a name and hands over a null text, as a careless container may; one that
// overstates also claims to have described one property more than it was asked for.
class CarelessBag2 final : public IPropertyBag2 {
public:
    // IPropertyBag2 is the only base, so one pointer serves both identifiers.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag2) ? this : nullptr;
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // The three texts line up by index with the names in GetPropertyInfo: 0 has a text but no
    // name, 1 has a name but a null BSTR, and 2 is whole. Each is reported with S_OK, so the
    // caller can only notice the gaps by looking at the pointers.
    STDMETHODIMP Read(ULONG count, PROPBAG2*, IErrorLog*, VARIANT* values, HRESULT* codes) override {
        asked = count;
        const wchar_t* texts[] = {L"unnamed", nullptr, L"Kept"};
        // The limit of 3 keeps the index within the table even when a caller believes an
        // overstated count and asks for 4.
        for (ULONG i = 0; i < count && i < 3; ++i) {
            values[i].vt = VT_BSTR;
            values[i].bstrVal = texts[i] != nullptr ? ::SysAllocString(texts[i]) : nullptr;
            codes[i] = S_OK;
        }
        return S_OK;
    }
    STDMETHODIMP Write(ULONG, PROPBAG2*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP CountProperties(ULONG* count) override {
        *count = 3;
        return S_OK;
    }
    STDMETHODIMP GetPropertyInfo(ULONG first, ULONG count, PROPBAG2* infos, ULONG* given) override {
        const wchar_t* names[] = {nullptr, L"fullscreen", L"Title"};
        ULONG i = 0;
        // From 0 with a count of 3 the loop ends with i at 3. That is what is reported normally;
        // with `overstates` set, the report is 4 although only three entries were filled.
        for (; first + i < 3 && i < count; ++i) {
            infos[i] = PROPBAG2{};
            infos[i].vt = VT_BSTR;
            if (const wchar_t* name = names[first + i]; name != nullptr) {
                infos[i].pstrName = static_cast<LPOLESTR>(::CoTaskMemAlloc((std::wcslen(name) + 1) * sizeof(wchar_t)));
                std::wcscpy(infos[i].pstrName, name);
            }
        }
        *given = overstates ? i + 1 : i;
        return S_OK;
    }
    STDMETHODIMP LoadObject(LPCOLESTR, DWORD, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

    bool overstates = false;
    ULONG asked = 0;  // the count that Read was last asked for
};

// Each test has a control of its own; registration makes the class creatable by its identifier.
class Control : public RegisteredControlSuite<> {
protected:
    // When this assertion fails, GoogleTest skips the test body but still runs TearDown, which is
    // why TearDown checks for null.
    void SetUp() override {
        control_ = NewControl();
        ASSERT_NE(nullptr, control_);
    }
    void TearDown() override {
        if (control_ != nullptr) control_->Release();
    }

    // The value stays the caller's, so whoever built it with Text must still clear it after the
    // call.
    HRESULT Put(DISPID id, VARIANT value) { return PutProperty(control_, id, value); }
    HRESULT Get(DISPID id, VARIANT* value) { return GetProperty(control_, id, value); }
    std::wstring Stored(const wchar_t* name) { return StoredText(control_, name); }
    std::wstring ErrorText(LONG code) { return ErrorMessageOf(control_, code); }

    IQELClient* control_ = nullptr;
};

// The variant owns its BSTR; the caller ends it with VariantClear.
VARIANT Text(const wchar_t* text) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocString(text);
    return v;
}
// The number is written through the widest union member whatever the type, and the narrower
// members then read its low bytes on a little-endian machine. VARIANT_TRUE is -1, so llVal is all
// ones and boolVal reads -1 again; a VT_I4 of 2 reads 2 through lVal.
VARIANT Number(VARTYPE type, LONGLONG value) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = type;
    v.llVal = value;
    return v;
}

// The mutex exists as long as a handle to it is open, so holding the handle stands for a running
// installer and closing it ends that state. The same creation is tried on both sides of the close,
// which ties the refusal to the mutex and not to a faulty registration.
TEST_F(Control, CreationIsRefusedWhileTheInstallerMutexExists) {
    HANDLE installer = ::CreateMutexA(nullptr, FALSE, "VlmPluginInstallMutex");
    ASSERT_NE(nullptr, installer);
    IUnknown* control = nullptr;
    EXPECT_EQ(E_FAIL, ::CoCreateInstance(CLSID_QELClient, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                         reinterpret_cast<void**>(&control)));
    ::CloseHandle(installer);
    ASSERT_EQ(S_OK, ::CoCreateInstance(CLSID_QELClient, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                       reinterpret_cast<void**>(&control)));
    // The control brings no marshaler of its own: another apartment reaches it through COM's proxy.
    IMarshal* marshal = nullptr;
    // The fixture's apartment is single-threaded, and a control that aggregated the free-threaded
    // marshaler would answer this query.
    EXPECT_EQ(E_NOINTERFACE, control->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)));
    if (marshal != nullptr) marshal->Release();
    control->Release();
}

// Every row is put and read by DISPID and then looked up by name in the store, so a case fails if
// the conversion in either direction or the name of the row is wrong.
TEST_F(Control, TypedPropertiesRoundTripByDispid) {
    struct Case {
        const char* what;
        DISPID dispid;
        VARIANT set;
        VARTYPE readType;
        LONGLONG read;              // numbers
        const wchar_t* readText;    // texts
        const wchar_t* storedName;  // the row as the bag sees it
        const wchar_t* stored;
    };
    // Traced values: the colour 0x7F112233 loses its top byte to become 0x112233, is turned round
    // to 0x332211 and is stored as decimal 3351057; reading turns it back to 0x00112233. A boolean
    // counts as true only when it equals VARIANT_TRUE (-1), so 1 is stored as FALSE. The 64-bit
    // value does not fit in 32 bits, so a truncation on the way would show.
    const Case cases[] = {
        {"text", 0x400, Text(L"198.51.100.7"), VT_BSTR, 0, L"198.51.100.7", L"Address", L"198.51.100.7"},
        {"long", 0x403, Number(VT_I4, 2), VT_I4, 2, nullptr, L"Border", L"2"},
        {"boolean true", 0x408, Number(VT_BOOL, VARIANT_TRUE), VT_BOOL, VARIANT_TRUE, nullptr, L"Compress", L"TRUE"},
        {"boolean 1 is false", 0x408, Number(VT_BOOL, 1), VT_BOOL, VARIANT_FALSE, nullptr, L"Compress", L"FALSE"},
        // Red and blue change places in the store, and the top byte is lost.
        {"colour", 0x43F, Number(VT_UI4, 0x7F112233), VT_UI4, 0x00112233, nullptr, L"BackgroundColor", L"3351057"},
        {"64-bit", 0x4AE, Number(VT_I8, 0x123456789AB), VT_I8, 0x123456789AB, nullptr, L"JcmSessionId",
         L"1250999896491"},
        {"renamed row", 0x40F, Number(VT_I4, 1024), VT_I4, 1024, nullptr, L"DesiredHRES", L"1024"},
        {"unchecked text", 0x4B0, Text(L"tx-1"), VT_BSTR, 0, L"tx-1", L"TransactionId", L"tx-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // VariantClear needs a variant it may change, and the case is const. The copy is shallow:
        // it shares the BSTR with the case, so only the copy is cleared and the case's text must
        // not be used afterwards.
        VARIANT set = c.set;
        EXPECT_EQ(S_OK, Put(c.dispid, set));
        VARIANT read;
        ::VariantInit(&read);
        ASSERT_EQ(S_OK, Get(c.dispid, &read));
        // The type is asserted before the value because it decides which union member below holds
        // meaningful bits.
        ASSERT_EQ(c.readType, read.vt);
        if (c.readType == VT_BSTR)
            EXPECT_STREQ(c.readText, read.bstrVal);
        else if (c.readType == VT_BOOL)
            EXPECT_EQ(static_cast<VARIANT_BOOL>(c.read), read.boolVal);
        else if (c.readType == VT_I4 || c.readType == VT_UI4)
            EXPECT_EQ(static_cast<LONG>(c.read), read.lVal);
        else
            EXPECT_EQ(c.read, read.llVal);
        EXPECT_EQ(c.stored, Stored(c.storedName));
        ::VariantClear(&read);
        ::VariantClear(&set);
    }
}

// Each limit is tried at the last length that fits and at the first that does not: 2083 and 2084
// characters for Address, 7 and 8 for TransportDriver. The refusal is the plain code 141 returned
// as an HRESULT. Being positive, it passes SUCCEEDED, so callers and tests have to compare the
// exact value.
TEST_F(Control, TextArgumentsAreCheckedAgainstTheRowLimit) {
    struct Case {
        const char* what;
        HRESULT (IQELClient::*put)(BSTR);
        size_t length;
        HRESULT expected;
    };
    const Case cases[] = {
        {"Address 2083", &IQELClient::put_Address, 2083, S_OK},
        {"Address 2084", &IQELClient::put_Address, 2084, static_cast<HRESULT>(141)},
        {"TransportDriver 7", &IQELClient::put_TransportDriver, 7, S_OK},
        {"TransportDriver 8", &IQELClient::put_TransportDriver, 8, static_cast<HRESULT>(141)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BSTR value = ::SysAllocString(std::wstring(c.length, L'a').c_str());
        EXPECT_EQ(c.expected, (control_->*c.put)(value));
        ::SysFreeString(value);
    }
    // The last case is a refusal, so its code is still the last error. Another accepted call after
    // it could make this check depend on whether success resets the code.
    LONG last = 0;
    EXPECT_EQ(S_OK, control_->GetLastError(&last));
    EXPECT_EQ(141, last);
    // The refused text of eight characters must leave the seven stored by the case before it,
    // neither replacing them nor being cut to fit.
    EXPECT_EQ(std::wstring(7, L'a'), Stored(L"TransportDriver"));
}

TEST_F(Control, EmptyTextFailsWithTheTextOfItsCodeAndKeepsTheValue) {
    BSTR title = ::SysAllocString(L"Desk");
    ASSERT_EQ(S_OK, control_->put_Title(title));
    BSTR empty = ::SysAllocString(L"");
    ::SetErrorInfo(0, nullptr);
    // The thread's error object was cleared just before, so a text found now comes from this call.
    // S_FALSE is a success code, and a caller that checks only for failure would miss both the
    // refusal and the error object.
    EXPECT_EQ(S_FALSE, control_->put_Title(empty));
    const std::wstring description = TakeErrorText();
    EXPECT_EQ(ErrorText(10), description);
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(L"Desk", Stored(L"Title"));
    ::SysFreeString(title);
    ::SysFreeString(empty);

    // A client asks this interface whether an error object on the thread can be trusted to belong
    // to a call. The answer is yes for the control's own interface and S_FALSE for IDispatch.
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQELClient));
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
    support->Release();
}

// The two properties decline in different ways. TCPBrowserAddress accepts the put with S_OK and
// shows only on the read that it is not implemented, while WorkDirectory already answers the put
// with E_NOTIMPL. The failed read is expected to hand out no text, so nothing is freed for it.
TEST_F(Control, UnimplementedAddressPropertiesStoreNothing) {
    BSTR value = ::SysAllocString(L"10.0.0.1");
    EXPECT_EQ(S_OK, control_->put_TCPBrowserAddress(value));
    BSTR read = nullptr;
    EXPECT_EQ(E_NOTIMPL, control_->get_TCPBrowserAddress(&read));
    EXPECT_EQ(E_NOTIMPL, control_->put_WorkDirectory(value));
    ::SysFreeString(value);
}

// The control asks the sink before it stores and tells it afterwards. A refusal therefore leaves
// the store without the value, and only the DISPID of Border, 0x403, appears among the changes.
TEST_F(Control, RefusedEditStoresNothingAndChangesNotify) {
    NotifySink sink(0x40A);
    EventAdvice advice;
    ASSERT_EQ(S_OK, advice.Advise(control_, &sink, IID_IPropertyNotifySink));

    BSTR entry = ::SysAllocString(L"Office");
    EXPECT_EQ(S_FALSE, control_->put_ConnectionEntry(entry));
    EXPECT_EQ(L"(not stored)", Stored(L"ConnectionEntry"));
    EXPECT_EQ(S_OK, control_->put_Border(1));
    EXPECT_EQ(std::vector<DISPID>{0x403}, sink.changed);

    // The connection ends while the sink on the stack still exists; the control would otherwise
    // keep a pointer to a dead object.
    advice.Unadvise();
    ::SysFreeString(entry);
}

// Two sinks refuse the same DISPID, so the control can stop asking at the first refusal while it
// still holds references taken for the others. Those must be released on that early way out too.
TEST_F(Control, ARefusalGivesBackEverySinksReferenceAndFrozenEventsAskNobody) {
    NotifySink refusing(0x40A);
    NotifySink second(0x40A);
    EventAdvice first;
    EventAdvice next;
    ASSERT_EQ(S_OK, first.Advise(control_, &refusing, IID_IPropertyNotifySink));
    ASSERT_EQ(S_OK, next.Advise(control_, &second, IID_IPropertyNotifySink));
    // The baseline is read after both connections are made, so the test need not assume how many
    // references a connection holds.
    const ULONG held = second.References();
    BSTR entry = ::SysAllocString(L"Office");
    EXPECT_EQ(S_FALSE, control_->put_ConnectionEntry(entry));
    EXPECT_EQ(held, second.References());

    IOleControl* ole = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole)));
    // While events are frozen, the sinks are neither asked nor told: the same entry that was just
    // refused is now stored, and no change is recorded.
    ASSERT_EQ(S_OK, ole->FreezeEvents(TRUE));
    EXPECT_EQ(S_OK, control_->put_ConnectionEntry(entry));
    EXPECT_EQ(L"Office", Stored(L"ConnectionEntry"));
    EXPECT_TRUE(refusing.changed.empty());
    ASSERT_EQ(S_OK, ole->FreezeEvents(FALSE));
    EXPECT_EQ(S_FALSE, control_->put_ConnectionEntry(entry));
    EXPECT_EQ(S_OK, control_->put_Border(1));
    // Border is the only change heard, although ConnectionEntry was changed while frozen. Thawing
    // must not deliver that earlier change late.
    EXPECT_EQ(std::vector<DISPID>{0x403}, refusing.changed);
    ole->Release();

    next.Unadvise();
    first.Unadvise();
    ::SysFreeString(entry);
}

// SetProp takes a name that no typed accessor knows, which lets a page keep values of its own in
// the store.
TEST_F(Control, PropertyBagReachesRowsWithoutAccessorsAndRefusesNullOutputs) {
    BSTR name = ::SysAllocString(L"PageOwnValue");
    BSTR value = ::SysAllocString(L"v1");
    EXPECT_EQ(S_OK, control_->SetProp(name, value));
    EXPECT_EQ(L"v1", Stored(L"PageOwnValue"));
    LONG count = 0;
    EXPECT_EQ(S_OK, control_->GetPropCount(&count));
    EXPECT_GE(count, 1);
    BSTR listed = nullptr;
    // Valid indexes run from 0 to count - 1, so `count` itself is the first one out of range.
    EXPECT_EQ(S_FALSE, control_->GetPropNameByIndex(count, &listed));
    LONG last = 0;
    control_->GetLastError(&last);
    EXPECT_EQ(43, last);

    // Outputs that are null get the answer of a null count, not a write through them.
    const std::wstring nullOutput = ErrorText(16);
    // One pass for each member with an output. Clearing the error object at the start of every
    // pass keeps the text of one call from satisfying the check of the next.
    for (int member = 0; member < 4; ++member) {
        SCOPED_TRACE(member);
        ::SetErrorInfo(0, nullptr);
        const HRESULT result = member == 0   ? control_->GetPropValue(name, nullptr)
                               : member == 1 ? control_->GetPropNameByIndex(0, nullptr)
                               : member == 2 ? control_->GetPropValueByIndex(0, nullptr)
                                             : control_->GetPropCount(nullptr);
        EXPECT_EQ(S_FALSE, result);
        EXPECT_EQ(nullOutput, TakeErrorText());
    }

    // Names may have up to 255 characters. 256 gives the positive code 142, which passes
    // SUCCEEDED, and 255 is accepted with the same value, so the length of the name alone decides.
    BSTR longName = ::SysAllocString(std::wstring(256, L'n').c_str());
    EXPECT_EQ(static_cast<HRESULT>(142), control_->SetProp(longName, value));
    ::SysFreeString(longName);
    longName = ::SysAllocString(std::wstring(255, L'n').c_str());
    EXPECT_EQ(S_OK, control_->SetProp(longName, value));
    ::SysFreeString(longName);

    EXPECT_EQ(S_OK, control_->ResetProps());
    ::SysFreeString(name);
    ::SysFreeString(value);
}

// Takes the place of the message box and answers as if the user had pressed OK. The context must
// be the int that was registered with it.
int CountBox(void* context, HWND, const char*, const char*, UINT) {
    ++*static_cast<int*>(context);
    return IDOK;
}

// The gate works call by call after the second safety request: Address may still be set, Domain
// may not be set or read, and the last error may not be asked for. Each refusal is checked for
// both its result and its text.
TEST_F(Control, HostThatAsksForSafetyBeforeItsPageIsKnownMeetsTheZoneGate) {
    int boxes = 0;
    // Recording starts before any refusal can happen, because a real box would wait for a user.
    VLMMUI_RecordMessageBoxes(&CountBox, &boxes);
    IObjectSafety* safety = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
    // The expected text is fetched before the first safety request, so it does not depend on what
    // the control answers once the gate is closed.
    const std::wstring refusal = ErrorText(133);
    ASSERT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                      INTERFACESAFE_FOR_UNTRUSTED_CALLER));
    // A second request for safe calls, now that the page is not trusted, is refused.
    EXPECT_EQ(E_FAIL, safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                        INTERFACESAFE_FOR_UNTRUSTED_CALLER));
    EXPECT_EQ(1, boxes);  // and the user is told why
    // The recorder holds the address of a local variable, so it is removed before the test
    // returns.
    VLMMUI_RecordMessageBoxes(nullptr, nullptr);
    DWORD supported = 0;
    DWORD enabled = 0;
    EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
    // Only the flag for data is still reported as supported; the one for callers, just refused, is
    // gone.
    EXPECT_EQ(static_cast<DWORD>(INTERFACESAFE_FOR_UNTRUSTED_DATA), supported);
    safety->Release();

    BSTR address = ::SysAllocString(L"198.51.100.8");
    EXPECT_EQ(S_OK, control_->put_Address(address));  // any zone
    BSTR domain = ::SysAllocString(L"CORP");
    ::SetErrorInfo(0, nullptr);
    // The same refusal has two forms: the put returns code 133 itself, while the get returns
    // S_FALSE and leaves its output null. Both put the text of 133 on the thread.
    EXPECT_EQ(static_cast<HRESULT>(133), control_->put_Domain(domain));
    EXPECT_EQ(refusal, TakeErrorText());
    BSTR read = nullptr;
    EXPECT_EQ(S_FALSE, control_->get_Domain(&read));
    EXPECT_EQ(nullptr, read);
    EXPECT_EQ(refusal, TakeErrorText());
    // The starting value of -1 shows that a refused call leaves its output untouched; reading a 0
    // here would look like "no error".
    LONG last = -1;
    EXPECT_EQ(S_FALSE, control_->GetLastError(&last));
    EXPECT_EQ(-1, last);

    // The bag takes only the names that any page may set.
    BSTR height = ::SysAllocString(L"Height");
    BSTR value = ::SysAllocString(L"300");
    EXPECT_EQ(S_OK, control_->SetProp(height, value));
    BSTR addressName = ::SysAllocString(L"Address");
    ::SetErrorInfo(0, nullptr);
    // put_Address was accepted above, yet the same row is refused through the bag, which has a
    // narrower list of names. The text must also differ from that of 133, so a page can tell the
    // two refusals apart.
    EXPECT_EQ(S_FALSE, control_->SetProp(addressName, value));
    const std::wstring storeRefusal = TakeErrorText();
    EXPECT_NE(refusal, storeRefusal);
    EXPECT_FALSE(storeRefusal.empty());

    for (BSTR text : {address, domain, height, value, addressName}) ::SysFreeString(text);
}

TEST_F(Control, ErrorMessagesComeFromTheClientObjectsTexts) {
    EXPECT_NE(ErrorText(10), ErrorText(11));
    EXPECT_NE(std::wstring::npos, ErrorText(500).find(L"500"));
    BSTR identification = nullptr;
    ASSERT_EQ(S_OK, control_->GetClientIdentification(&identification));
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(0, std::wstring(identification).rfind(L"1-3-", 0));
    EXPECT_NE(std::wstring::npos, std::wstring(identification).find(L"-Velmora"));
    ::SysFreeString(identification);
}

// Load filters by known rows, so NoSuchRow is dropped without an error, whereas SetProp would have
// stored such a name. The password is set through SetProp after the load so that Save certainly
// has a secret to leave out.
TEST_F(Control, PropertyBagLoadsThePagesParametersAndSavesNoSecrets) {
    IPersistPropertyBag* persist = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)));
    PageBag page;
    page.values = {{L"Title", L"Desk"}, {L"Border", L"2"}, {L"Password", L"from-page"}, {L"NoSuchRow", L"x"}};
    EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
    EXPECT_EQ(L"Desk", Stored(L"Title"));
    EXPECT_EQ(L"2", Stored(L"Border"));
    EXPECT_EQ(L"(not stored)", Stored(L"NoSuchRow"));

    BSTR name = ::SysAllocString(L"Password");
    BSTR value = ::SysAllocString(L"hunter2");
    ASSERT_EQ(S_OK, control_->SetProp(name, value));
    PageBag saved;
    EXPECT_EQ(S_OK, persist->Save(&saved, TRUE, TRUE));
    EXPECT_EQ(L"Desk", saved.values[L"Title"]);
    EXPECT_EQ(L"2", saved.values[L"Border"]);
    // Names and values are both searched, so a password written under another name would fail the
    // test as well.
    for (const auto& [savedName, savedValue] : saved.values) {
        EXPECT_NE(L"Password", savedName);
        EXPECT_EQ(std::wstring::npos, savedValue.find(L"hunter2")) << savedName.c_str();
    }
    CLSID clsid{};
    EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QELClient, clsid));
    ::SysFreeString(name);
    ::SysFreeString(value);
    persist->Release();
}

TEST_F(Control, SecondPropertyBagPassesOverAPropertyWithoutANameOrAText) {
    IPersistPropertyBag2* persist = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
    CarelessBag2 page;
    EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
    // Title comes last in the bag, so finding it proves that the two incomplete entries were
    // passed over and did not end the load. A null text for fullscreen must also not trigger the
    // launch that a real text does.
    EXPECT_EQ(L"Kept", Stored(L"Title"));
    EXPECT_EQ(L"(not stored)", Stored(L"fullscreen"));
    EXPECT_EQ(L"(not stored)", Stored(L"Launch"));
    persist->Release();
}

TEST_F(Control, SecondPropertyBagReadsNoMoreThanItCounted) {
    IPersistPropertyBag2* persist = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
    CarelessBag2 page;
    page.overstates = true;
    EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
    // The bag counts 3 properties and then claims to have described 4. Asking Read for 4 would run
    // past arrays sized by the first count, so the request must stay at 3.
    EXPECT_EQ(3u, page.asked);
    EXPECT_EQ(L"Kept", Stored(L"Title"));
    persist->Release();
}

TEST_F(Control, SecondPropertyBagTurnsFullscreenIntoALaunchAndSavesPastSkippedProperties) {
    IPersistPropertyBag2* persist = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
    PageBag2 page;
    page.pairs = {{L"fullscreen", L"YES"}, {L"Title", L"Desk"}};
    EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
    // A single fullscreen parameter sets four rows: its own text as given, Launch and Start as
    // "true", and IPCLaunch as "false".
    EXPECT_EQ(L"YES", Stored(L"fullscreen"));
    EXPECT_EQ(L"true", Stored(L"Launch"));
    EXPECT_EQ(L"true", Stored(L"Start"));
    EXPECT_EQ(L"false", Stored(L"IPCLaunch"));

    // A hidden property stored before the others must not end the save.
    ASSERT_EQ(S_OK, control_->ClearProps());
    BSTR name = ::SysAllocString(L"Password");
    BSTR value = ::SysAllocString(L"hunter2");
    // The order of the two stores is the point of the case. Password goes into the emptied store
    // first, so a save that stopped at a skipped row would never reach Title.
    ASSERT_EQ(S_OK, control_->SetProp(name, value));
    ::SysFreeString(name);
    name = ::SysAllocString(L"Title");
    ::SysFreeString(value);
    value = ::SysAllocString(L"Later");
    ASSERT_EQ(S_OK, control_->SetProp(name, value));
    PageBag2 saved;
    EXPECT_EQ(S_OK, persist->Save(&saved, TRUE, TRUE));
    EXPECT_EQ(L"Later", saved.pairs[L"Title"]);
    // count() is used because operator[] would itself add the entry that must be absent.
    EXPECT_EQ(0u, saved.pairs.count(L"Password"));
    // The first TRUE given to Save asks it to clear the dirty mark, and S_FALSE means that nothing
    // is left to save.
    EXPECT_EQ(S_FALSE, persist->IsDirty());
    ::SysFreeString(name);
    ::SysFreeString(value);
    persist->Release();
}

}  // namespace
