// The registered control called from threads other than its own, as a host that hands a control to another
// apartment does: through a pointer marshalled with CoMarshalInterThreadInterfaceInStream, every member and the last
// release run on the thread that made the control, and the page's interfaces are called there only. Then several
// controls on threads of their own, as the pages of a browser have them, each running sessions of the stand-in
// engine side by side, some steered and let go of from another apartment: every event reaches its page on the
// control's thread, and the process ends with the handles, threads and valid heaps it began with.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>

#include <tlhelp32.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/EventAdvice.h"
#include "activex/RegisteredControl.h"
#include "activex/EventSinkBase.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "support/ProcessUsage.h"

namespace {

// A property-change sink of the page: it records the thread of every call the control makes of it, and counts its
// references so that the test sees when the control has let go of it.
class ThreadRecordingSink final : public IPropertyNotifySink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        Record();
        if (out == nullptr) return E_POINTER;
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
    const auto threadEnded = [&] { return ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; };
    const bool ended = PumpUntil(threadEnded);
    // Past the bound the thread may still be inside a call that only this thread's pumping can answer.
    if (!ended) PumpUntil(threadEnded, INFINITE);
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
        // The interfaces that a host in another apartment asks for are there through the proxy.
        for (const IID* iid : {&IID_IDispatch, &IID_IConnectionPointContainer, &IID_IObjectSafety, &IID_IObjectWithSite,
                               &IID_IPersistPropertyBag, &IID_IPersistPropertyBag2, &IID_IPersistStreamInit,
                               &IID_IOleObject, &IID_IProvideClassInfo2, &IID_ISupportErrorInfo}) {
            IUnknown* asked = nullptr;
            EXPECT_EQ(S_OK, other->QueryInterface(*iid, reinterpret_cast<void**>(&asked)));
            if (asked != nullptr) asked->Release();
        }
        // The dispatch interface reaches the same member by its number.
        VARIANT text;
        text.vt = VT_BSTR;
        text.bstrVal = ::SysAllocString(L"by its number");
        EXPECT_EQ(S_OK, PutProperty(other, 0x431, text));
        ::VariantClear(&text);
        other->Release();
    }));
    EXPECT_EQ(S_OK, put);
    EXPECT_EQ(2, sink.Requests());
    EXPECT_EQ(2, sink.Changes());
    EXPECT_EQ(std::set<DWORD>{::GetCurrentThreadId()}, sink.Threads());
    EXPECT_EQ(L"by its number", StoredText(control, L"Title"));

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

// The members of _IQELClientEvents that a session's page waits for (event code + 2).
constexpr DISPID kOnConnect = 3;
constexpr DISPID kOnDisconnect = 7;
constexpr DISPID kOnQelFile = 10;
constexpr DISPID kOnSessionSwitch = 35;
constexpr DWORD kSessionWaitMs = 30000;

constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\n";

// A page's script on one control, which hears its events and its property changes: it notes which events came, on
// which threads anything reached it, and whether the control still holds it.
class SessionScript final : public EventSinkBase, public IPropertyNotifySink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        Record();
        if (IsEqualIID(iid, IID_IPropertyNotifySink)) {
            *out = static_cast<IPropertyNotifySink*>(this);
            AddRef();
            return S_OK;
        }
        return EventSinkBase::QueryInterface(iid, out) == S_OK ? (AddRef(), S_OK) : E_NOINTERFACE;
    }
    STDMETHODIMP OnChanged(DISPID) override {
        Record();
        return S_OK;
    }
    STDMETHODIMP OnRequestEdit(DISPID) override {
        Record();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        Record();
        return static_cast<ULONG>(++references_);
    }
    STDMETHODIMP_(ULONG) Release() override {
        Record();
        return static_cast<ULONG>(--references_);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        Record();
        if (id == kOnQelFile) ++files_;
        if (id == kOnConnect) ++connects_;
        if (id == kOnSessionSwitch) ++switches_;
        if (id == kOnDisconnect) {
            ++disconnects_;
            ::SetEvent(ended_);
        }
        return S_OK;
    }

    std::set<DWORD> Threads() {
        const std::lock_guard<std::mutex> hold(lock_);
        return threads_;
    }
    bool Loaded() const { return files_ > 0; }
    bool Connected() const { return connects_ > 0 && switches_ > 0; }
    bool Ended() const { return disconnects_ > 0; }
    HANDLE EndedEvent() const { return ended_; }
    LONG References() const { return references_; }

    SessionScript() = default;
    ~SessionScript() { ::CloseHandle(ended_); }
    SessionScript(const SessionScript&) = delete;
    SessionScript& operator=(const SessionScript&) = delete;

private:
    void Record() {
        const std::lock_guard<std::mutex> hold(lock_);
        threads_.insert(::GetCurrentThreadId());
    }

    std::mutex lock_;
    std::set<DWORD> threads_;
    std::atomic<LONG> references_{0};
    std::atomic<int> files_{0};
    std::atomic<int> connects_{0};
    std::atomic<int> switches_{0};
    std::atomic<int> disconnects_{0};
    HANDLE ended_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

std::size_t ThreadsInProcess() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    ::CloseHandle(snapshot);
    return count;
}

bool HeapsAreValid() {
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i)
        if (!::HeapValidate(heaps[i], 0, nullptr)) return false;
    return true;
}

// One page's control on one apartment thread, through its sessions. A lane that hands its control over lets a thread
// of the multithreaded apartment switch the session, disconnect it and let go of the control, through a marshalled
// pointer, while its own thread pumps. A lane runs a first round, waits until the process has been counted, runs its
// rounds and waits again before its thread ends: an apartment thread that has handed out an interface leaves two
// handles of Wine's behind as it ends, which the counts are to leave out.
struct Lane {
    std::wstring launchFile;
    bool handsOver = false;
    int rounds = 0;
    HANDLE warmedUp = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = nullptr;    // the test's: counted before the rounds
    HANDLE done = nullptr;  // the test's: counted after them
    std::string failure;    // the first step that failed, empty when none did

    Lane(std::wstring file, bool handOver, int count, HANDLE goEvent, HANDLE doneEvent)
        : launchFile(std::move(file)), handsOver(handOver), rounds(count), go(goEvent), done(doneEvent) {}
    ~Lane() {
        ::CloseHandle(warmedUp);
        ::CloseHandle(finished);
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void Fail(const std::string& what, int round) {
        if (failure.empty()) failure = what + " in round " + std::to_string(round);
    }
    void Run();
    void Round(int round);
};

// Names the lane's one session, switches to it, which the connect made current (the switch answers that it is so
// already), and disconnects it: the steps that either thread of a lane may take.
constexpr LONG kAlreadyCurrent = 132;
bool SwitchAndDisconnect(IQELClient* control) {
    const Bstr title(L"switched");
    if (control->put_Title(title) != S_OK) return false;
    LONG_PTR session = 0;
    LONG count = 0;
    LONG code = -1;
    return control->GetSessionCount(&count) == S_OK && count == 1 && control->GetSessionHandle(&session) == S_OK &&
           session != 0 && control->SwitchSession(session, &code) == S_FALSE && code == kAlreadyCurrent &&
           control->Disconnect() == S_OK;
}

void Lane::Run() {
    if (FAILED(::CoInitialize(nullptr))) {
        Fail("CoInitialize", 0);
    } else {
        Round(0);
        ::SetEvent(warmedUp);
        PumpUntil([&] { return ::WaitForSingleObject(go, 0) == WAIT_OBJECT_0; }, INFINITE);
        for (int round = 1; round <= rounds && failure.empty(); ++round) Round(round);
        ::SetEvent(finished);
        PumpUntil([&] { return ::WaitForSingleObject(done, 0) == WAIT_OBJECT_0; }, INFINITE);
        ::CoUninitialize();
    }
    ::SetEvent(warmedUp);
    ::SetEvent(finished);
}

void Lane::Round(int round) {
    IQELClient* control = nullptr;
    if (::CoCreateInstance(CLSID_QELClient, nullptr, CLSCTX_INPROC_SERVER, IID_IQELClient,
                           reinterpret_cast<void**>(&control)) != S_OK)
        return Fail("CoCreateInstance", round);
    SessionScript script;
    // The advice is left to the control, which gives the script back as it ends; a connection point kept here would
    // keep the control.
    IConnectionPointContainer* points = nullptr;
    control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
    bool advised = points != nullptr;
    for (const IID* events : {&DIID__IQELClientEvents, &IID_IPropertyNotifySink}) {
        IConnectionPoint* point = nullptr;
        DWORD cookie = 0;
        if (points != nullptr) points->FindConnectionPoint(*events, &point);
        advised = advised && point != nullptr && point->Advise(static_cast<IDispatch*>(&script), &cookie) == S_OK;
        if (point != nullptr) point->Release();
    }
    if (points != nullptr) points->Release();

    const Bstr launch(L"Launch");
    const Bstr yes(L"true");
    const Bstr file(launchFile);
    bool steps = advised;
    if (!advised) Fail("Advise", round);
    if (steps && (control->SetProp(launch, yes) != S_OK || control->LoadQelFile(file) != S_OK ||
                  !PumpUntil([&] { return script.Loaded(); }, kSessionWaitMs)))
        steps = false, Fail("LoadQelFile", round);
    if (steps && (control->Connect() != S_OK || !PumpUntil([&] { return script.Connected(); }, kSessionWaitMs)))
        steps = false, Fail("Connect", round);

    if (steps && handsOver) {
        IStream* stream = nullptr;
        if (::CoMarshalInterThreadInterfaceInStream(IID_IQELClient, control, &stream) != S_OK)
            return Fail("marshal", round), void(control->Release());
        control->Release();
        struct Job {
            IStream* stream;
            HANDLE ended;
            bool done = false;
        } job{stream, script.EndedEvent()};
        const auto run = [](void* context) -> DWORD {
            auto* job = static_cast<Job*>(context);
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            IQELClient* other = nullptr;
            if (::CoGetInterfaceAndReleaseStream(job->stream, IID_IQELClient, reinterpret_cast<void**>(&other)) ==
                S_OK) {
                job->done =
                    SwitchAndDisconnect(other) && ::WaitForSingleObject(job->ended, kSessionWaitMs) == WAIT_OBJECT_0;
                other->Release();
            }
            ::CoUninitialize();
            return 0;
        };
        HANDLE thread = ::CreateThread(nullptr, 0, run, &job, 0, nullptr);
        if (thread == nullptr) return Fail("CreateThread", round);
        const auto threadEnded = [&] { return ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; };
        if (!PumpUntil(threadEnded, 2 * kSessionWaitMs)) {
            Fail("the other apartment's steps did not end", round);
            // Its calls reach the control through this thread, which goes on pumping until they are done.
            PumpUntil(threadEnded, INFINITE);
        }
        ::CloseHandle(thread);
        if (!job.done) Fail("switch and disconnect from the other apartment", round);
    } else {
        if (steps && (!SwitchAndDisconnect(control) || !PumpUntil([&] { return script.Ended(); }, kSessionWaitMs)))
            Fail("switch and disconnect", round);
        control->Release();
    }
    if (!PumpUntil([&] { return script.References() == 0; }, kSessionWaitMs)) Fail("the control kept its page", round);
    if (script.Threads() != std::set<DWORD>{::GetCurrentThreadId()})
        Fail("a call reached the page off its thread", round);
}

// Pumps until every lane has set its event of the phase.
void AwaitLanes(const std::vector<std::unique_ptr<Lane>>& lanes, HANDLE Lane::*phase) {
    std::vector<HANDLE> events;
    for (const auto& lane : lanes) events.push_back((*lane).*phase);
    PumpUntil(
        [&] {
            return ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), TRUE, 0) == WAIT_OBJECT_0;
        },
        INFINITE);
}

TEST_F(Apartments, ControlsOnThreadsOfTheirOwnRunSessionsSideBySide) {
    constexpr int kLanes = 4;
    constexpr int kRounds = 6;
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"qdqel-apartments.qel";
    std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::trunc) << kLaunchText;

    // An idle control keeps the module and its engine link up, and each lane's first round sets up what later ones
    // reuse, so that the counts compare like with like.
    IQELClient* idle = NewControl();
    ASSERT_NE(nullptr, idle);
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::unique_ptr<Lane>> lanes;
    std::vector<HANDLE> threads;
    for (int i = 0; i < kLanes; ++i) {
        lanes.push_back(std::make_unique<Lane>(path, i % 2 == 1, kRounds, go, done));
        HANDLE thread = ::CreateThread(
            nullptr, 0, [](void* lane) -> DWORD { return static_cast<Lane*>(lane)->Run(), 0; }, lanes.back().get(), 0,
            nullptr);
        ASSERT_NE(nullptr, thread);
        threads.push_back(thread);
    }
    AwaitLanes(lanes, &Lane::warmedUp);
    const std::size_t handlesBefore = process_usage::HandlesInUse();
    const std::size_t threadsBefore = ThreadsInProcess();
    ::SetEvent(go);
    AwaitLanes(lanes, &Lane::finished);
    for (std::size_t i = 0; i < lanes.size(); ++i) EXPECT_EQ("", lanes[i]->failure) << "lane " << i;

    // Threads that a session's end leaves (the engine's exit, the other apartment's calls) go on their own.
    EXPECT_TRUE(PumpUntil([&] { return ThreadsInProcess() <= threadsBefore; }, 10000))
        << ThreadsInProcess() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(PumpUntil([&] { return process_usage::HandlesInUse() <= handlesBefore; }, 10000))
        << process_usage::HandlesInUse() << " handles, " << handlesBefore << " before";
    ::SetEvent(done);
    PumpUntil(
        [&] {
            return ::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 0) ==
                   WAIT_OBJECT_0;
        },
        INFINITE);
    for (HANDLE thread : threads) ::CloseHandle(thread);
    ::CloseHandle(go);
    ::CloseHandle(done);
    idle->Release();
    EXPECT_TRUE(HeapsAreValid());
    ::DeleteFileW(path.c_str());
}

}  // namespace
