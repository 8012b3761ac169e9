// The control as containers embed it, through the registered qdqel.ocx: Wine's own AtlAxWin container hosts,
// connects, resizes and closes it; its properties travel through a property bag, a stream and a storage; a stream
// from an allowed host is a launch file; it draws itself for a view and as a metafile; and it answers the
// questions a container asks before it activates a control.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "activex/AllowedHost.h"
#include "activex/ControlCalls.h"
#include "activex/EventAdvice.h"
#include "activex/PageBag.h"
#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "imports/JCMSDK.h"

namespace {

// EventSink records bare DISPIDs, so these four must stay equal to the numbers with which the
// control fires its events.
constexpr DISPID kOnConnect = 3;
constexpr DISPID kOnDisconnect = 7;
constexpr DISPID kOnQelFile = 10;
constexpr DISPID kOnQelFileFailed = 11;
// The last error that a failed stream load must leave; a load that succeeds leaves 0.
constexpr LONG kLoadPending = 86;
// Checked in two places, GetMiscStatus and the answer of QuickActivate, which must agree.
constexpr DWORD kRegisteredMiscStatus = 131473;
constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\n";

// A COM object of the test whose lifetime the test owns; only the listed interfaces are answered.
template <typename... Interfaces>
class TestObject : public Interfaces... {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // Several interfaces would each bring an IUnknown of their own, so the cast goes through
        // the first one. That avoids an ambiguous conversion and gives the same IUnknown pointer
        // on every query, as COM identity requires.
        if (IsEqualIID(iid, IID_IUnknown)) *out = static_cast<IUnknown*>(static_cast<First*>(this));
        ((IsEqualIID(iid, __uuidof(Interfaces)) ? void(*out = static_cast<Interfaces*>(this)) : void()), ...);
        // The reference is counted only for an interface that was found; a refused query must
        // leave the count as it was.
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Reaching 0 deletes nothing, because the object is a local variable of a test and must
    // outlive every reference the control holds.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    // The test's own initial reference is left out, so 0 means that the control has let go of the
    // object completely.
    ULONG References() const { return refs_ - 1; }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    ULONG refs_ = 1;
};

// Records the events' DISPIDs in order.
class EventSink final : public TestObject<IDispatch> {
public:
    // A source looks for its sink under the identifier of the event interface. That is a
    // dispinterface, called through plain IDispatch, so the query is answered with that pointer;
    // the base class alone would refuse it.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, DIID__IQELClientEvents)) return TestObject::QueryInterface(IID_IDispatch, out);
        return TestObject::QueryInterface(iid, out);
    }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Arguments are ignored and S_OK is returned for any event, so tests can check which events
    // came and in what order, but not what they carried.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        events.push_back(id);
        return S_OK;
    }
    bool Heard(DISPID id) const { return std::find(events.begin(), events.end(), id) != events.end(); }
    std::vector<DISPID> events;
};

class PropertySink final : public TestObject<IPropertyNotifySink> {
public:
    STDMETHODIMP OnChanged(DISPID id) override {
        changed.push_back(id);
        return S_OK;
    }
    // Every edit is allowed, so a change missing from `changed` was not lost to a refusal.
    STDMETHODIMP OnRequestEdit(DISPID) override { return S_OK; }
    std::vector<DISPID> changed;
};

class AdviseSink final : public TestObject<IAdviseSink> {
public:
    STDMETHODIMP_(void) OnDataChange(FORMATETC*, STGMEDIUM*) override { ++dataChanges; }
    STDMETHODIMP_(void) OnViewChange(DWORD, LONG) override { ++viewChanges; }
    STDMETHODIMP_(void) OnRename(IMoniker*) override {}
    STDMETHODIMP_(void) OnSave() override {}
    STDMETHODIMP_(void) OnClose() override {}
    int dataChanges = 0;
    int viewChanges = 0;
};

// A stream of launch text whose reads can be made to fail, or that never ends before `endless` bytes.
class LaunchStream final : public TestObject<IStream> {
public:
    // `failingRead` counts from 1, and 0 means that no read fails, since the counter is raised
    // before it is compared. An `endless` other than 0 replaces the text by that many filler
    // bytes.
    LaunchStream(std::string text, int failingRead, ULONGLONG endless = 0)
        : text_(std::move(text)), failingRead_(failingRead), endless_(endless) {}
    STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override {
        *read = 0;
        // The count of bytes read was set to 0 before this, so a failing read reports nothing
        // delivered.
        if (++reads_ == failingRead_) return STG_E_READFAULT;
        if (endless_ != 0) {
            // With `endless` at 1000 and reads of 600 bytes, the stream gives 600, then 400, then
            // 0. All of them return S_OK, so a reader has to notice the count of 0 to find the
            // end.
            const ULONG give = static_cast<ULONG>(std::min<ULONGLONG>(size, endless_ - offset_));
            std::fill_n(static_cast<char*>(buffer), give, 'x');
            offset_ += give;
            *read = give;
            return S_OK;
        }
        const ULONG give = static_cast<ULONG>(std::min<size_t>(size, text_.size() - offset_));
        std::copy_n(text_.data() + offset_, give, static_cast<char*>(buffer));
        offset_ += give;
        *read = give;
        // A short read tells the end by S_FALSE. A text whose length equals the size asked for
        // gives S_OK first, and the end shows only on the next read, with 0 bytes.
        return give < size ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    // Only a seek from the start moves the position. Other origins are accepted without effect,
    // and the new position is not reported back.
    STDMETHODIMP Seek(LARGE_INTEGER to, DWORD origin, ULARGE_INTEGER*) override {
        if (origin == STREAM_SEEK_SET) offset_ = static_cast<ULONGLONG>(to.QuadPart);
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::string text_;
    int failingRead_;
    ULONGLONG endless_;
    ULONGLONG offset_ = 0;
    int reads_ = 0;
};

// The caller releases the result. A refused query records a failure but does not stop the test,
// and the pointer is then null.
template <typename I>
I* Query(IUnknown* object) {
    I* result = nullptr;
    EXPECT_EQ(S_OK, object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&result)));
    return result;
}

// Ends a connection of which the test holds only the cookie, as QuickActivate hands them out. The
// cookie is valid only at the connection point for the same interface.
void Unadvise(IUnknown* control, REFIID iid, DWORD cookie) {
    IConnectionPointContainer* container = Query<IConnectionPointContainer>(control);
    IConnectionPoint* point = nullptr;
    container->FindConnectionPoint(iid, &point);
    point->Unadvise(cookie);
    point->Release();
    container->Release();
}

class Embedding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::OleInitialize(nullptr);
        ASSERT_TRUE(RegisterControl());
        // Kept loaded, so that the tests can ask the control whether it may be unloaded.
        module_ = ::LoadLibraryW(ControlPath().c_str());
        ASSERT_NE(nullptr, module_);
    }
    static void TearDownTestSuite() {
        ::FreeLibrary(module_);
        ::OleUninitialize();
    }
    // AllowThisHost(true) would otherwise carry over to the next test and change how its streams
    // are read.
    void TearDown() override { AllowThisHost(false); }

    // Asks the DLL that SetUpTestSuite keeps loaded. S_OK means that no object or lock of the
    // control is left; the test's own LoadLibrary does not count against it.
    static HRESULT CanUnloadNow() {
        auto* canUnload =
            reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(::GetProcAddress(module_, "DllCanUnloadNow")));
        return canUnload();
    }

    static HMODULE module_;
};

HMODULE Embedding::module_ = nullptr;

// STATIC is a class that the system registers, so the frame needs no window class or procedure of
// its own.
HWND MakeFrame(int width, int height) {
    return ::CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width, height, nullptr,
                             nullptr, nullptr, nullptr);
}

// The one session that the engine runs for this process, or kJcmNoSession.
std::uint32_t TheOnlySession() {
    std::uint32_t count = 0;
    JcmSession* sessions = nullptr;
    if (JCMEnumerateSessions(&count, &sessions) != 0) return kJcmNoSession;
    // Zero sessions and several are answered alike, so a test never takes a session that it cannot
    // tell apart from another. The identifier is copied out before the list that holds it is
    // freed.
    const std::uint32_t session = count == 1 ? sessions[0].sessionId : kJcmNoSession;
    JCMFreeQELSession(count, sessions);
    return session;
}

}  // namespace

// The order follows a page: the sink is connected, the launch text loaded and Start set while the
// control has no window; attaching it to the container then lets it connect. Connecting the sink
// later could miss the event that the test waits for.
TEST_F(Embedding, WinesAtlAxWinEmbedsConnectsResizesAndClosesTheControl) {
    HMODULE atl = ::LoadLibraryW(L"atl.dll");
    ASSERT_NE(nullptr, atl);
    using Init = BOOL(WINAPI*)();
    using AttachControl = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
    using GetControl = HRESULT(WINAPI*)(HWND, IUnknown**);
    // The entry points are looked up by name at run time, so the test program needs no import
    // library for atl.dll.
    auto init = reinterpret_cast<Init>(reinterpret_cast<void*>(::GetProcAddress(atl, "AtlAxWinInit")));
    auto attach = reinterpret_cast<AttachControl>(reinterpret_cast<void*>(::GetProcAddress(atl, "AtlAxAttachControl")));
    auto get = reinterpret_cast<GetControl>(reinterpret_cast<void*>(::GetProcAddress(atl, "AtlAxGetControl")));
    ASSERT_TRUE(init != nullptr && attach != nullptr && get != nullptr);
    ASSERT_TRUE(init());

    // An allowed host hands the control a launch file as its stream; told to start, the control connects once
    // the container has given it its window.
    AllowThisHost(true);
    IQELClient* made = NewControl();
    EventSink events;
    EventAdvice advice;
    ASSERT_EQ(S_OK, advice.Advise(made, &events));
    ASSERT_EQ(S_OK, LoadLaunchText(made, kLaunchText));
    SetStored(made, L"Start", L"true");

    HWND frame = MakeFrame(500, 400);
    HWND box = ::CreateWindowExW(0, L"AtlAxWin", L"", WS_CHILD | WS_VISIBLE, 10, 10, 400, 300, frame, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(nullptr, box);
    IUnknown* container = nullptr;
    ASSERT_EQ(S_OK, attach(made, box, &container));
    // The container holds its own reference from here on, and the test gets the control back from
    // it below, which also proves that the attachment took.
    made->Release();

    IUnknown* control = nullptr;
    ASSERT_EQ(S_OK, get(box, &control));
    IOleWindow* window = Query<IOleWindow>(control);
    HWND controlWindow = nullptr;
    ASSERT_EQ(S_OK, window->GetWindow(&controlWindow));
    EXPECT_EQ(box, ::GetParent(controlWindow));
    // Two levels of windows are expected inside the box: the control's own window as its child,
    // and the client object's window inside that.
    const HWND objectWindow = ::FindWindowExA(controlWindow, nullptr, "QCOWndClass", nullptr);
    EXPECT_NE(nullptr, objectWindow);
    // The connection completes through messages to this thread, so waiting has to pump them; a
    // plain sleep would never see the event.
    EXPECT_TRUE(PumpUntil([&] { return events.Heard(kOnConnect); })) << ::testing::PrintToString(events.events);
    const std::uint32_t session = TheOnlySession();
    EXPECT_NE(kJcmNoSession, session);

    ::MoveWindow(box, 10, 10, 320, 200, TRUE);
    RECT client{};
    // The box has no border, so its client area and the control filling it are both 320 by 200.
    // The size is polled because it may arrive only after further messages.
    EXPECT_TRUE(PumpUntil([&] {
        ::GetClientRect(controlWindow, &client);
        return client.right == 320 && client.bottom == 200;
    })) << client.right
        << "x" << client.bottom;
    // The client object's window follows its host window, inside the host's border of one pixel.
    RECT inner{};
    // One pixel of border on each side is taken off twice: 320 - 2 = 318 and 200 - 2 = 198.
    EXPECT_TRUE(PumpUntil([&] {
        ::GetWindowRect(objectWindow, &inner);
        return inner.right - inner.left == 318 && inner.bottom - inner.top == 198;
    })) << inner.right - inner.left
        << "x" << inner.bottom - inner.top;

    // The page disconnects before the container closes the control.
    IQELClient* page = Query<IQELClient>(control);
    EXPECT_EQ(S_OK, page->Disconnect());
    page->Release();
    EXPECT_TRUE(PumpUntil([&] { return events.Heard(kOnDisconnect); })) << ::testing::PrintToString(events.events);
    // The sink is disconnected while the control is still alive, since the last references are
    // dropped next.
    advice.Unadvise();
    window->Release();
    control->Release();
    container->Release();
    ::DestroyWindow(box);
    // Destroying the box must take the control's window with it; a window left behind would still
    // run code of the DLL.
    EXPECT_FALSE(::IsWindow(controlWindow));
    ::DestroyWindow(frame);
    // The last objects may be released only while messages are handled, so the answer is polled.
    // S_OK here shows that the embedding leaked no reference to the control.
    EXPECT_TRUE(PumpUntil([&] { return CanUnloadNow() == S_OK; }, 5000));
    ::FreeLibrary(atl);
}

namespace {

enum class Medium { kBag, kStream, kStorage };

struct Saved {
    IStream* stream = nullptr;
    ILockBytes* bytes = nullptr;
    IStorage* storage = nullptr;
    PageBag bag;
    // The storage is built on the byte array, so it is released first. Members that a medium did
    // not use are still null.
    ~Saved() {
        if (stream != nullptr) stream->Release();
        if (storage != nullptr) storage->Release();
        if (bytes != nullptr) bytes->Release();
    }
};

// The caller's `saved` receives what is written, and its destructor releases it. Each branch takes
// the persistence interface for its medium and releases it again, whatever the result of the save.
HRESULT SaveTo(IQELClient* control, Medium medium, Saved& saved) {
    switch (medium) {
        case Medium::kBag: {
            IPersistPropertyBag* bag = Query<IPersistPropertyBag>(control);
            const HRESULT result = bag->Save(&saved.bag, TRUE, TRUE);
            bag->Release();
            return result;
        }
        case Medium::kStream: {
            ::CreateStreamOnHGlobal(nullptr, TRUE, &saved.stream);
            IPersistStreamInit* persist = Query<IPersistStreamInit>(control);
            const HRESULT result = persist->Save(saved.stream, TRUE);
            persist->Release();
            return result;
        }
        case Medium::kStorage: {
            ::CreateILockBytesOnHGlobal(nullptr, TRUE, &saved.bytes);
            ::StgCreateDocfileOnILockBytes(saved.bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           &saved.storage);
            IPersistStorage* persist = Query<IPersistStorage>(control);
            HRESULT result = persist->Save(saved.storage, TRUE);
            // After Save, a control must not touch the storage until SaveCompleted ends that
            // state. Null means that it goes on with the storage it has.
            if (SUCCEEDED(result)) result = persist->SaveCompleted(nullptr);
            persist->Release();
            return result;
        }
    }
    return E_UNEXPECTED;
}

// The counterpart of SaveTo: `saved` must already have been filled through the same medium, since
// the stream and the storage are null otherwise.
HRESULT LoadFrom(IQELClient* control, Medium medium, Saved& saved) {
    switch (medium) {
        case Medium::kBag: {
            IPersistPropertyBag* bag = Query<IPersistPropertyBag>(control);
            const HRESULT result = bag->Load(&saved.bag, nullptr);
            bag->Release();
            return result;
        }
        case Medium::kStream: {
            const LARGE_INTEGER start{};
            // Saving left the position behind the last byte, and Load reads from wherever the
            // stream stands.
            saved.stream->Seek(start, STREAM_SEEK_SET, nullptr);
            IPersistStreamInit* persist = Query<IPersistStreamInit>(control);
            const HRESULT result = persist->Load(saved.stream);
            persist->Release();
            return result;
        }
        case Medium::kStorage: {
            IPersistStorage* persist = Query<IPersistStorage>(control);
            const HRESULT result = persist->Load(saved.storage);
            persist->Release();
            return result;
        }
    }
    return E_UNEXPECTED;
}

}  // namespace

// One source is saved and released before the copy is made, so whatever the copy knows must have
// come through the medium. A new medium needs a case here and a branch in both SaveTo and
// LoadFrom.
TEST_F(Embedding, PropertiesTravelThroughABagAStreamAndAStorage) {
    struct Case {
        const char* what;
        Medium medium;
        // A bag holds only the named rows; the size and the tab stop travel in the stream and the
        // storage.
        bool carriesExtentAndTabStop;
    };
    const Case cases[] = {
        {"bag", Medium::kBag, false},
        {"stream", Medium::kStream, true},
        {"storage", Medium::kStorage, true},
    };
    for (const Case& c : cases) {
        IQELClient* source = NewControl();
        SetStored(source, L"Address", L"host.example");
        // The accented letter shows whether a medium keeps text beyond ASCII.
        SetStored(source, L"Username", L"\u00e9milie");
        SetStored(source, L"Password", L"secret");
        ASSERT_EQ(S_OK, source->put_TabStop(VARIANT_FALSE));
        IOleObject* object = Query<IOleObject>(source);
        SIZEL extent{3000, 2000};
        // Extents are in hundredths of a millimetre, so this is 30 by 20 mm. It differs from the
        // default width, and a lost extent is therefore noticed.
        ASSERT_EQ(S_OK, object->SetExtent(DVASPECT_CONTENT, &extent));
        IPersistStreamInit* dirty = Query<IPersistStreamInit>(source);
        EXPECT_EQ(S_OK, dirty->IsDirty()) << c.what;

        Saved saved;
        ASSERT_EQ(S_OK, SaveTo(source, c.medium, saved)) << c.what;
        // Asked through the stream interface for every medium: a save through any of them must
        // clear the one dirty mark that they share.
        EXPECT_EQ(S_FALSE, dirty->IsDirty()) << c.what;
        dirty->Release();
        object->Release();
        source->Release();

        IQELClient* copy = NewControl();
        ASSERT_EQ(S_OK, LoadFrom(copy, c.medium, saved)) << c.what;
        EXPECT_EQ(L"host.example", StoredText(copy, L"Address")) << c.what;
        EXPECT_EQ(L"\u00e9milie", StoredText(copy, L"Username")) << c.what;
        const std::vector<std::wstring> names = StoredNames(copy);
        // The names are listed instead of the value being read, so even an empty Password row
        // would be found.
        EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), L"Password")) << c.what;

        // Starts at the opposite of what a stream or storage must deliver, so the expected
        // VARIANT_FALSE has to be written by the getter.
        VARIANT_BOOL tabStop = VARIANT_TRUE;
        copy->get_TabStop(&tabStop);
        IOleObject* copied = Query<IOleObject>(copy);
        SIZEL size{};
        copied->GetExtent(DVASPECT_CONTENT, &size);
        if (c.carriesExtentAndTabStop) {
            EXPECT_EQ(VARIANT_FALSE, tabStop) << c.what;
            EXPECT_EQ(3000, size.cx) << c.what;
            EXPECT_EQ(2000, size.cy) << c.what;
        } else {
            EXPECT_EQ(VARIANT_TRUE, tabStop) << c.what;
            // The default width of a new control: 5080 hundredths of a millimetre are 2 inches, at
            // 2540 to the inch.
            EXPECT_EQ(5080, size.cx) << c.what;
        }
        copied->Release();
        copy->Release();
    }
}

// A good stream is saved first and only its leading four bytes are replaced by a higher format
// number. What follows is still valid, so the number alone must stop the load.
TEST_F(Embedding, AStreamOfANewerFormatLoadsNothing) {
    IStream* stream = nullptr;
    ::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    IQELClient* source = NewControl();
    SetStored(source, L"Address", L"host.example");
    IPersistStreamInit* persist = Query<IPersistStreamInit>(source);
    ASSERT_EQ(S_OK, persist->Save(stream, TRUE));
    persist->Release();
    source->Release();
    const DWORD newer = 0x0E01;
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    stream->Write(&newer, sizeof newer, nullptr);
    stream->Seek(start, STREAM_SEEK_SET, nullptr);

    IQELClient* copy = NewControl();
    persist = Query<IPersistStreamInit>(copy);
    // Load reports success even though it takes nothing, so the test must look in the store to
    // learn that the address was passed over.
    EXPECT_EQ(S_OK, persist->Load(stream));
    EXPECT_EQ(L"(not stored)", StoredText(copy, L"Address"));
    persist->Release();
    copy->Release();
    stream->Release();
}

// All cases offer the same launch file and differ only in the read that fails. A stream that
// breaks off must not be accepted with the part that had already arrived.
TEST_F(Embedding, AnAllowedHostsStreamIsALaunchFileAndACutOneFails) {
    AllowThisHost(true);
    struct Case {
        const char* what;
        int failingRead;
        ULONGLONG endless;
        bool accepted;
    };
    const Case cases[] = {
        {"whole text", 0, 0, true},
        {"first read fails", 1, 0, false},
        {"a later read fails", 2, 0, false},
    };
    for (const Case& c : cases) {
        IQELClient* control = NewControl();
        EventSink events;
        EventAdvice advice;
        // Connected before Load, because the event may be fired during the call or after it.
        EXPECT_EQ(S_OK, advice.Advise(control, &events));
        std::string text = kLaunchText;
        // A later failure needs a text longer than one read.
        if (c.failingRead == 2) text.append(2000, ';');
        LaunchStream stream(text, c.failingRead, c.endless);
        IPersistStreamInit* persist = Query<IPersistStreamInit>(control);
        const HRESULT result = persist->Load(&stream);
        LONG lastError = -1;
        control->GetLastError(&lastError);
        if (c.accepted) {
            // Any success code will do here, while the last error must be exactly 0.
            EXPECT_TRUE(SUCCEEDED(result)) << c.what;
            EXPECT_EQ(0, lastError) << c.what;
            EXPECT_TRUE(PumpUntil([&] { return events.Heard(kOnQelFile); }, 5000)) << c.what;
        } else {
            EXPECT_TRUE(FAILED(result)) << c.what;
            EXPECT_EQ(kLoadPending, lastError) << c.what;
            EXPECT_TRUE(PumpUntil([&] { return events.Heard(kOnQelFileFailed); }, 5000)) << c.what;
            // Checked after the wait for the failure event, when a wrongly sent success event
            // would have had its chance to arrive.
            EXPECT_FALSE(events.Heard(kOnQelFile)) << c.what;
        }
        persist->Release();
        advice.Unadvise();
        control->Release();
    }
}

namespace {

// Runs `draw` on a red bitmap of 200 by 100 pixels, so a pixel that is still red was never
// painted. Returns the pixel at x, y and puts the one at 20, 20 into `inside`.
COLORREF PixelAfter(const std::function<void(HDC, const RECT&)>& draw, int x, int y, COLORREF* inside) {
    const HDC screen = ::GetDC(nullptr);
    const HDC dc = ::CreateCompatibleDC(screen);
    // Made for the screen and not for `dc`: a new memory DC holds a monochrome bitmap, and a
    // bitmap made to match it would have no colours.
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 200, 100);
    ::ReleaseDC(nullptr, screen);
    const HGDIOBJ old = ::SelectObject(dc, bitmap);
    const RECT bounds{0, 0, 200, 100};
    const HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
    ::FillRect(dc, &bounds, red);
    ::DeleteObject(red);
    draw(dc, bounds);
    // GetPixel takes logical coordinates, so a mapping mode that `draw` has set still applies. The
    // metafile case scales by 200/192 at 96 dpi, and logical 1 still falls on device pixel 1.
    const COLORREF pixel = ::GetPixel(dc, x, y);
    *inside = ::GetPixel(dc, 20, 20);
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return pixel;
}

}  // namespace

TEST_F(Embedding, TheControlDrawsItsFrameForAViewAndAsAMetafile) {
    IQELClient* control = NewControl();
    IViewObject* view = Query<IViewObject>(control);
    COLORREF inside = 0;
    const auto drawView = [&](HDC dc, const RECT& bounds) {
        const RECTL area{bounds.left, bounds.top, bounds.right, bounds.bottom};
        EXPECT_EQ(S_OK, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &area, nullptr, nullptr, 0));
    };
    // The outermost pixel stays red, the frame begins one pixel further in and is black, and the
    // inside is white. A frame drawn at the very edge would fail the first check.
    EXPECT_EQ(RGB(255, 0, 0), PixelAfter(drawView, 0, 0, &inside));
    EXPECT_EQ(RGB(0, 0, 0), PixelAfter(drawView, 1, 1, &inside));
    EXPECT_EQ(RGB(255, 255, 255), inside);

    IDataObject* data = Query<IDataObject>(control);
    FORMATETC format{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
    EXPECT_EQ(S_OK, data->QueryGetData(&format));
    STGMEDIUM medium{};
    ASSERT_EQ(S_OK, data->GetData(&format, &medium));
    ASSERT_EQ(static_cast<DWORD>(TYMED_MFPICT), medium.tymed);
    const auto* picture = static_cast<METAFILEPICT*>(::GlobalLock(medium.hMetaFilePict));
    EXPECT_EQ(5080, picture->xExt);
    const auto playPicture = [&](HDC dc, const RECT& bounds) {
        ::SetMapMode(dc, MM_ANISOTROPIC);
        const HDC screen = ::GetDC(nullptr);
        // The picture's size is in hundredths of a millimetre, 2540 to the inch. At 96 dpi the
        // width is 5080 * 96 / 2540 = 192 units, which the viewport then stretches over the 200
        // pixels of the bitmap.
        const int width = ::MulDiv(picture->xExt, ::GetDeviceCaps(screen, LOGPIXELSX), 2540);
        const int height = ::MulDiv(picture->yExt, ::GetDeviceCaps(screen, LOGPIXELSY), 2540);
        ::ReleaseDC(nullptr, screen);
        ::SetWindowExtEx(dc, width, height, nullptr);
        ::SetViewportExtEx(dc, bounds.right, bounds.bottom, nullptr);
        EXPECT_TRUE(::PlayMetaFile(dc, picture->hMF));
    };
    EXPECT_EQ(RGB(0, 0, 0), PixelAfter(playPicture, 1, 1, &inside));
    EXPECT_EQ(RGB(255, 255, 255), inside);
    ::GlobalUnlock(medium.hMetaFilePict);
    ::ReleaseStgMedium(&medium);
    FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // Only the metafile format is offered. The medium was released above and a failed GetData
    // fills nothing, so it is not released again.
    EXPECT_EQ(DV_E_FORMATETC, data->GetData(&text, &medium));

    // A changed property asks the view to redraw and tells the data's sinks.
    AdviseSink sink;
    ASSERT_EQ(S_OK, view->SetAdvise(DVASPECT_CONTENT, 0, &sink));
    DWORD connection = 0;
    // ADVF_NODATA asks to be told of a change without the data itself being rendered and sent
    // along.
    ASSERT_EQ(S_OK, data->DAdvise(&format, ADVF_NODATA, &sink, &connection));
    ASSERT_EQ(S_OK, control->put_TabStop(VARIANT_FALSE));
    // Exactly one notice each: a property put that announced its change twice would make a
    // container redraw twice.
    EXPECT_EQ(1, sink.viewChanges);
    EXPECT_EQ(1, sink.dataChanges);
    ASSERT_EQ(S_OK, data->DUnadvise(connection));
    view->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
    // Both connections are gone while the control is still alive, so the count shows that ending
    // them released the sink, not the control's destruction.
    EXPECT_EQ(0u, sink.References());

    data->Release();
    view->Release();
    control->Release();
}

TEST_F(Embedding, AContainerLearnsTheClassPagesVerbsAndEventsBeforeItActivates) {
    IQELClient* control = NewControl();

    IProvideClassInfo2* classInfo = Query<IProvideClassInfo2>(control);
    GUID source{};
    // A container uses this identifier to find out which event interface its sink has to
    // implement.
    EXPECT_EQ(S_OK, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
    EXPECT_TRUE(IsEqualGUID(DIID__IQELClientEvents, source));
    ITypeInfo* info = nullptr;
    ASSERT_EQ(S_OK, classInfo->GetClassInfo(&info));
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
    EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
    EXPECT_TRUE(IsEqualGUID(CLSID_QELClient, attributes->guid));
    // The attributes belong to the type information and must be handed back before it is released.
    info->ReleaseTypeAttr(attributes);
    info->Release();
    classInfo->Release();

    ISpecifyPropertyPages* pages = Query<ISpecifyPropertyPages>(control);
    // The control allocates the array of identifiers and the caller frees it, as is done below.
    CAUUID ids{};
    ASSERT_EQ(S_OK, pages->GetPages(&ids));
    ASSERT_EQ(1u, ids.cElems);
    EXPECT_TRUE(IsEqualGUID(CLSID_QELClientProp, ids.pElems[0]));
    ::CoTaskMemFree(ids.pElems);
    pages->Release();

    IOleObject* object = Query<IOleObject>(control);
    DWORD status = 0;
    EXPECT_EQ(S_OK, object->GetMiscStatus(DVASPECT_CONTENT, &status));
    EXPECT_EQ(kRegisteredMiscStatus, status);
    IEnumOLEVERB* verbs = nullptr;
    ASSERT_EQ(S_OK, object->EnumVerbs(&verbs));
    OLEVERB verb{};
    // The count of fetched items may be null because only one is asked for. The verb's name is
    // allocated for the caller and freed after the check.
    ASSERT_EQ(S_OK, verbs->Next(1, &verb, nullptr));
    EXPECT_EQ(0, verb.lVerb);
    EXPECT_STREQ(L"&Properties...", verb.lpszVerbName);
    ::CoTaskMemFree(verb.lpszVerbName);
    verbs->Release();
    SIZEL extent{};
    // Two bad arguments get different codes: an aspect other than content is refused with
    // DV_E_DVASPECT, and a null size with E_POINTER.
    EXPECT_EQ(DV_E_DVASPECT, object->SetExtent(DVASPECT_ICON, &extent));
    EXPECT_EQ(E_POINTER, object->SetExtent(DVASPECT_CONTENT, nullptr));
    object->Release();

    // Quick activation connects the container's sinks in one call.
    IQuickActivate* quick = Query<IQuickActivate>(control);
    PropertySink properties;
    EventSink events;
    QACONTAINER offered{};
    // Both structures carry their own size, which must be filled in before the call.
    offered.cbSize = sizeof offered;
    offered.pPropertyNotifySink = &properties;
    offered.pUnkEventSink = &events;
    QACONTROL answered{};
    answered.cbSize = sizeof answered;
    ASSERT_EQ(S_OK, quick->QuickActivate(&offered, &answered));
    EXPECT_EQ(kRegisteredMiscStatus, answered.dwMiscStatus);
    // A cookie of 0 would mean that the sink was not connected; these two are needed below to end
    // the connections.
    EXPECT_NE(0u, answered.dwEventCookie);
    EXPECT_NE(0u, answered.dwPropNotifyCookie);
    ASSERT_EQ(S_OK, control->put_TabStop(VARIANT_FALSE));
    // The put made after activation is heard once, which proves that the property sink is really
    // connected and not merely given a cookie.
    EXPECT_EQ(std::vector<DISPID>{DISPID_TABSTOP}, properties.changed);
    quick->Release();
    Unadvise(control, DIID__IQELClientEvents, answered.dwEventCookie);
    Unadvise(control, IID_IPropertyNotifySink, answered.dwPropNotifyCookie);
    control->Release();
    // Quick activation took references to both sinks, and after the two Unadvise calls and the
    // control's release none may remain, as the sinks end with this test.
    EXPECT_EQ(0u, properties.References());
    EXPECT_EQ(0u, events.References());
}
