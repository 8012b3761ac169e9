// Launch files by name and as text, through the registered qdqel.ocx: from a real HTTP server on loopback (its
// port in QDQEL_HTTP_PORT), from file URLs and local paths, from a port where nothing listens (QDQEL_DEAD_PORT),
// deferred by a page's "SRC" parameter, and a download that the control's release gives up.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <urlmon.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "activex/EngineSessions.h"
#include "activex/EventSinkBase.h"
#include "activex/InPlaceContainer.h"
#include "activex/LaunchFileSuite.h"
#include "activex/PageBag.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "runtime/Owners.h"

namespace {

constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n";

// A URL scheme of this process, "qdqelstall", that WinINet cannot open. Its protocol hands over the start of a
// launch file, then holds the transfer open until it is aborted; for a URL that names "oversized" it follows the
// start with more than a launch file may hold and ends the transfer well.
struct StallState {
    std::atomic<bool> taken{false};
    std::atomic<bool> aborted{false};
} g_stall;

class StallingProtocol final : public IInternetProtocol {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInternetProtocolRoot) ||
            IsEqualIID(iid, IID_IInternetProtocol)) {
            *out = static_cast<IInternetProtocol*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD, HANDLE_PTR) override {
        sink_ = sink;
        sink_->AddRef();
        bytes_ = kStart;
        available_ = bytes_.size();
        sink_->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, L"application/x-qel");
        if (std::wcsstr(url, L"oversized") == nullptr) {
            sink_->ReportData(BSCF_FIRSTDATANOTIFICATION, static_cast<ULONG>(available_), 1000000);
            return S_OK;
        }
        bytes_ = std::string(kLaunchText) + std::string(kOversized, ';');
        available_ = std::strlen(kLaunchText);
        const auto total = static_cast<ULONG>(bytes_.size());
        sink_->ReportData(BSCF_FIRSTDATANOTIFICATION, static_cast<ULONG>(available_), total);
        // The rest comes in a later turn of the binding thread, as a network would bring it.
        step_ = PROTOCOLDATA{PI_FORCE_ASYNC, 1, nullptr, 0};
        sink_->Switch(&step_);
        return S_OK;
    }
    STDMETHODIMP Continue(PROTOCOLDATA* step) override {
        if (step == nullptr || step->dwState != 1 || sink_ == nullptr) return S_OK;
        // The client may abort, and so end this protocol, inside the report.
        IInternetProtocolSink* report = sink_;
        report->AddRef();
        available_ = bytes_.size();
        const auto total = static_cast<ULONG>(bytes_.size());
        report->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, total, total);
        if (!g_stall.aborted) report->ReportResult(S_OK, 0, nullptr);
        report->Release();
        return S_OK;
    }
    // As a network protocol does, an aborted transfer reports its end.
    STDMETHODIMP Abort(HRESULT reason, DWORD) override {
        g_stall.aborted = true;
        if (sink_ != nullptr) sink_->ReportResult(reason, 0, nullptr);
        return S_OK;
    }
    STDMETHODIMP Terminate(DWORD) override {
        if (sink_ != nullptr) sink_->Release();
        sink_ = nullptr;
        return S_OK;
    }
    STDMETHODIMP Suspend() override { return E_NOTIMPL; }
    STDMETHODIMP Resume() override { return E_NOTIMPL; }
    STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override {
        const size_t count = std::min<size_t>(size, available_ - given_);
        std::memcpy(buffer, bytes_.data() + given_, count);
        given_ += count;
        if (read != nullptr) *read = static_cast<ULONG>(count);
        if (count > 0) return S_OK;
        g_stall.taken = true;
        return E_PENDING;
    }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_FAIL; }
    STDMETHODIMP LockRequest(DWORD) override { return S_OK; }
    STDMETHODIMP UnlockRequest() override { return S_OK; }

private:
    ~StallingProtocol() { Terminate(0); }
    static constexpr std::string_view kStart = "[ApplicationServers]\r\n";
    static constexpr size_t kOversized = 0x2400000;  // what the launch-file content may hold at most
    ULONG references_ = 1;
    std::string bytes_;
    size_t available_ = 0;
    PROTOCOLDATA step_{};
    IInternetProtocolSink* sink_ = nullptr;
    size_t given_ = 0;
};

class StallingProtocolFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory) ? this : nullptr;
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* protocol = new StallingProtocol();
        const HRESULT result = protocol->QueryInterface(iid, out);
        protocol->Release();
        return result;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
StallingProtocolFactory g_stallFactory;
constexpr CLSID kStallingProtocolClass = {0xa04958db, 0x6dd2, 0x4554, {0xa3, 0x65, 0xc1, 0x59, 0x7b, 0x1e, 0x23, 0x9f}};

// A launch file in the temporary folder, removed with the object.
class LocalFile {
public:
    LocalFile(const wchar_t* name, const std::string& text) {
        wchar_t folder[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, folder);
        path_ = std::wstring(folder) + name;
        std::ofstream(std::filesystem::path(path_), std::ios::binary | std::ios::trunc) << text;
    }
    ~LocalFile() { ::DeleteFileW(path_.c_str()); }
    const std::wstring& Path() const { return path_; }
    std::wstring Url() const {
        std::wstring url = L"file:///" + path_;
        for (wchar_t& c : url)
            if (c == L'\\') c = L'/';
        return url;
    }

private:
    std::wstring path_;
};

class LaunchFile : public LaunchFileSuite<Apartment::Com> {
protected:
    static void SetUpTestSuite() {
        LaunchFileSuite::SetUpTestSuite();
        ASSERT_EQ(S_OK, ::CoInternetGetSession(0, &session_, 0));
        ASSERT_EQ(S_OK,
                  session_->RegisterNameSpace(&g_stallFactory, kStallingProtocolClass, L"qdqelstall", 0, nullptr, 0));
    }
    static void TearDownTestSuite() {
        if (session_ != nullptr) {
            session_->UnregisterNameSpace(&g_stallFactory, L"qdqelstall");
            session_->Release();
        }
        LaunchFileSuite::TearDownTestSuite();
    }

    // The first launch-file event after a load, or 0 when none came.
    DISPID Outcome() { return FirstEvent(); }
    static inline IInternetSession* session_ = nullptr;
    void ReleaseWhileStalled(bool deferred);
};

TEST_F(LaunchFile, FromTheServerIsPresentAndBecomesSrc) {
    const std::wstring url = ServerUrl(L"desk.qel");
    ASSERT_EQ(S_OK, Load(url));
    EXPECT_EQ(kOnQelFile, Outcome());
    EXPECT_EQ(url, Src());
    EXPECT_EQ(0, LastError());
}

TEST_F(LaunchFile, LocalFileArrivesByFileUrlAndByPath) {
    const LocalFile file(L"qdqel-local-desk.qel", kLaunchText);
    for (const std::wstring& name : {file.Url(), file.Path()}) {
        SCOPED_TRACE(testing::Message() << std::string(name.begin(), name.end()));
        events_.heard.clear();
        ASSERT_EQ(S_OK, Load(name));
        EXPECT_EQ(kOnQelFile, Outcome());
        EXPECT_EQ(0, LastError());
    }
}

TEST_F(LaunchFile, WhatCannotBeHadFailsWithCode86) {
    const LocalFile notes(L"qdqel-local-notes.txt", "no sections here\r\n");
    const std::wstring dead = L"http://127.0.0.1:" + Port("QDQEL_DEAD_PORT") + L"/desk.qel";
    for (const std::wstring& name : {ServerUrl(L"missing.qel"), dead, ServerUrl(L"notes.txt"), notes.Url(),
                                     std::wstring(L"file:///C:/no/such.qel")}) {
        SCOPED_TRACE(testing::Message() << std::string(name.begin(), name.end()));
        events_.heard.clear();
        ASSERT_EQ(S_OK, Load(name));
        EXPECT_EQ(kOnQelFileFailed, Outcome());
        EXPECT_EQ(kLoadFailedCode, LastError());
    }
}

TEST_F(LaunchFile, AMonikerDownloadThatCannotBeKeptWholeFails) {
    g_stall.aborted = false;
    // The start alone is a good launch file; what follows it is more than the content may hold.
    ASSERT_EQ(S_OK, Load(L"qdqelstall://127.0.0.1/oversized.qel"));
    EXPECT_EQ(kOnQelFileFailed, Outcome());
    EXPECT_EQ(kLoadFailedCode, LastError());
}

TEST_F(LaunchFile, TextIsTakenAndEmptyTextChangesNothing) {
    BSTR empty = ::SysAllocString(L"");
    EXPECT_EQ(S_FALSE, control_->SendQelFileContent(empty));
    EXPECT_EQ(S_FALSE, control_->SendQelFileContent(nullptr));
    BSTR text = ::SysAllocString(L"[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n");
    EXPECT_EQ(S_OK, control_->SendQelFileContent(text));
    EXPECT_EQ(kOnQelFile, Outcome());
    // Empty text leaves the accepted file in place: the next event is still the one of a good file.
    events_.heard.clear();
    EXPECT_EQ(S_FALSE, control_->SendQelFileContent(empty));
    EXPECT_EQ(S_OK, control_->SendQelFileContent(text));
    EXPECT_EQ(kOnQelFile, Outcome());
    ::SysFreeString(text);
    ::SysFreeString(empty);
}

TEST_F(LaunchFile, PageSrcLoadsAfterThePropertyBagLoadOnTheLoader) {
    const LocalFile file(L"qdqel-deferred-desk.qel", kLaunchText);
    // A served file comes through WinINet on the loader; a file URL through a moniker that the loader pumps.
    for (const std::wstring& name : {ServerUrl(L"desk.qel"), file.Url()}) {
        SCOPED_TRACE(testing::Message() << std::string(name.begin(), name.end()));
        events_.heard.clear();
        IPersistPropertyBag2* persist = nullptr;
        ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
        OneParameterBag2 page(L"SRC", name);
        EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
        persist->Release();
        EXPECT_EQ(kOnQelFile, Outcome());
        EXPECT_EQ(0, LastError());
    }
}

// A page's SRC whose first half (zero bytes, which end any text) has come when a script loads another file: the new
// file is loaded whole and alone, with nothing of the overtaken one in front of it.
TEST_F(LaunchFile, AnOvertakenPageSrcLeavesNothingInFrontOfTheNextFile) {
    IPersistPropertyBag2* persist = nullptr;
    ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
    OneParameterBag2 page(L"SRC", ServerUrl(L"hold/zeros.bin"));
    EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
    persist->Release();
    ASSERT_TRUE(PumpUntil([] { return AskServer(L"held") == "1"; }, kEventBoundMs));
    PumpUntil([] { return false; }, 500);  // time for the first half to reach the control
    events_.heard.clear();
    ASSERT_EQ(S_OK, Load(ServerUrl(L"desk.qel")));
    EXPECT_EQ(kOnQelFile, FirstEvent());
    EXPECT_EQ(0, LastError());
    AskServer(L"go");
    EXPECT_TRUE(PumpUntil([] { return AskServer(L"held") == "0"; }, kEventBoundMs));
}

TEST_F(LaunchFile, ReleaseGivesUpARunningDownload) {
    // WinINet knows no such scheme, so the file comes through a moniker, whose transfer then stalls: started here,
    // or on the loader after a page's parameters, which then pumps for it.
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "at once");
        if (control_ == nullptr) MakeControl();
        ReleaseWhileStalled(deferred);
    }
}

void LaunchFile::ReleaseWhileStalled(bool deferred) {
    g_stall.taken = false;
    g_stall.aborted = false;
    const std::wstring url = L"qdqelstall://127.0.0.1/desk.qel";
    if (deferred) {
        IPersistPropertyBag2* persist = nullptr;
        ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
        OneParameterBag2 page(L"SRC", url);
        EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
        persist->Release();
    } else {
        ASSERT_EQ(S_OK, Load(url));
    }
    ASSERT_TRUE(PumpUntil([] { return g_stall.taken.load(); }, kEventBoundMs));
    auto* canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"qdqel.ocx"), "DllCanUnloadNow")));
    ASSERT_NE(nullptr, canUnload);
    ReleaseControl();
    // The release aborts the transfer, and nothing of the download is left holding the module.
    EXPECT_TRUE(g_stall.aborted.load());
    EXPECT_TRUE(PumpUntil([&] { return canUnload() == S_OK; }, kEventBoundMs));
    EXPECT_TRUE(events_.heard.empty());
}

// The bytes of the process's working set.
std::uint64_t WorkingSetBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}

// A server that sends without end while the page's thread is busy and takes no message: the transfer ends as a
// failure at the content limit on its own, the process grows by little more than that limit, and once the page's
// thread pumps again the failure reaches it at once. The same answer read on the page's thread fails as quickly.
TEST_F(LaunchFile, AnEndlessAnswerFailsAtTheContentLimitWhileThePageIsBusy) {
    constexpr std::uint64_t kGrowthBound = 128 * 1024 * 1024;  // the limit is 36 MB; the server sends 256 MB
    const std::wstring url = ServerUrl(L"endless/desk.qel");
    for (const bool deferred : {true, false}) {
        SCOPED_TRACE(deferred ? "page SRC on the loader" : "on the page's thread");
        events_.heard.clear();
        const std::uint64_t before = WorkingSetBytes();
        if (deferred) {
            IPersistPropertyBag2* persist = nullptr;
            ASSERT_EQ(S_OK, control_->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
            OneParameterBag2 page(L"SRC", url);
            EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
            persist->Release();
            // The load starts once the page's thread has let the property-bag load end.
            ASSERT_TRUE(PumpUntil([] { return AskServer(L"endless") == "sending"; }, kEventBoundMs));
            // A long script: the page's thread takes no message until the server's answer has ended.
            const ULONGLONG end = ::GetTickCount64() + kEventBoundMs;
            std::string how = AskServer(L"endless");
            while (how == "sending" && ::GetTickCount64() < end) {
                ::Sleep(100);
                how = AskServer(L"endless");
            }
            EXPECT_EQ("closed", how);
        } else {
            EXPECT_EQ(S_OK, Load(url));
            // The server hears of the close at its next write, which may come after the load has returned.
            EXPECT_TRUE(PumpUntil([] { return AskServer(L"endless") != "sending"; }, kEventBoundMs));
            EXPECT_EQ("closed", AskServer(L"endless"));
        }
        const std::uint64_t grown = WorkingSetBytes() - std::min(before, WorkingSetBytes());
        EXPECT_LT(grown, kGrowthBound) << grown / (1024 * 1024) << " MB";
        EXPECT_EQ(kOnQelFileFailed, FirstEvent());
        EXPECT_EQ(kLoadFailedCode, LastError());
    }
}

// Every event a control fires, by DISPID, for a thread other than its own to read.
class EveryEvent final : public EventSinkBase {
public:
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        const std::lock_guard<std::mutex> hold(lock_);
        ++heard_[id & 63];
        return S_OK;
    }
    int Count(DISPID id) {
        const std::lock_guard<std::mutex> hold(lock_);
        return heard_[id & 63];
    }

private:
    std::mutex lock_;
    int heard_[64] = {};
};

constexpr DISPID kOnLogon = 5;
constexpr DISPID kOnDisconnect = 7;

// Joins a thread that signals `ended` as it ends, within a bound; false, with the thread left alone, when it has not
// ended by then.
bool JoinWithin(std::thread& thread, HANDLE ended, DWORD boundMs) {
    const bool done = ::WaitForSingleObject(ended, boundMs) == WAIT_OBJECT_0;
    if (done)
        thread.join();
    else
        thread.detach();
    return done;
}

// Two pages, each with its control on its own apartment thread. A's session ends on the engine's side and restarts, and
// the restart loads A's launch file again from a server that holds it: B's Connect on the other thread answers all the
// same, while A's transfer is still held, and A connects once its file has come.
TEST(RestartReload, AnotherControlsConnectAnswersWhileTheRestartsLaunchFileIsHeld) {
    ASSERT_FALSE(Port("QDQEL_HTTP_PORT").empty()) << "run through run-launch-file-tests.sh";
    ::CoInitialize(nullptr);
    ASSERT_TRUE(RegisterControl());
    ::CoUninitialize();

    const UniqueHandle loggedOn(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle finish(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle aEnded(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle bEnded(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> logons{0};
    std::atomic<bool> aFailed{false};
    std::atomic<std::uint32_t> aSession{0};

    std::thread a([&] {
        ::OleInitialize(nullptr);
        IQELClient* control = NewControl();
        EveryEvent events;
        EventAdvice advice;
        InPlaceContainer container;
        IPersistPropertyBag2* persist = nullptr;
        if (control == nullptr || advice.Advise(control, &events) != S_OK ||
            container.Embed(control, RECT{0, 0, 320, 240}) != S_OK ||
            control->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)) != S_OK) {
            aFailed = true;
        } else {
            // A page that shows the control and names its launch file by "SRC", which it does not keep cached.
            SetStored(control, L"CacheQELFile", L"0");
            control->SetSessionEndAction(SessionEndRestart);
            OneParameterBag2 page(L"SRC", ServerUrl(L"desk.qel"));
            persist->Load(&page, nullptr);
            persist->Release();
            if (!PumpUntil([&] { return events.Count(kOnQelFile) == 1; }, kEventBoundMs)) aFailed = true;
            const std::vector<std::uint32_t> before = EngineSessions();
            control->Connect();
            if (!PumpUntil([&] { return events.Count(kOnLogon) == 1; }, kEventBoundMs)) aFailed = true;
            for (const std::uint32_t session : EngineSessions())
                if (std::find(before.begin(), before.end(), session) == before.end()) aSession = session;
            ::SetEvent(loggedOn.Get());
            PumpUntil([&] { return ::WaitForSingleObject(finish.Get(), 0) == WAIT_OBJECT_0; }, 2 * kEventBoundMs);
            // The restart connects again once the file has come.
            PumpUntil([&] { return events.Count(kOnLogon) == 2; }, kEventBoundMs);
            logons = events.Count(kOnLogon);
            control->SetSessionEndAction(SessionEndDefault);
            const int disconnects = events.Count(kOnDisconnect);
            if (control->Disconnect() == S_OK)
                PumpUntil([&] { return events.Count(kOnDisconnect) > disconnects; }, kEventBoundMs);
        }
        advice.Unadvise();
        container.Close();
        if (control != nullptr) control->Release();
        ::OleUninitialize();
        ::SetEvent(aEnded.Get());
    });

    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(loggedOn.Get(), 2 * kEventBoundMs));
    ASSERT_FALSE(aFailed.load());
    ASSERT_NE(0u, aSession.load());
    const std::string heldBefore = AskServer(L"held");
    EXPECT_EQ("ok", AskServer(L"holdnext"));
    // The session ends on the engine's side, and A starts it again from a fresh launch file.
    EXPECT_EQ(0u, JCMDisconnectSession(aSession.load()));
    const bool reloadHeld = PumpUntil([] { return AskServer(L"held") == "1"; }, kEventBoundMs);
    EXPECT_TRUE(reloadHeld) << "the restart did not load the launch file again (held before: " << heldBefore << ")";

    std::atomic<HRESULT> connected{E_PENDING};
    std::thread b([&] {
        ::CoInitialize(nullptr);
        IQELClient* control = NewControl();
        if (control != nullptr) {
            // No launch file yet: the gate answers at once, once it may look.
            connected = control->Connect();
            control->Release();
        }
        ::CoUninitialize();
        ::SetEvent(bEnded.Get());
    });
    const bool bAnswered = ::WaitForSingleObject(bEnded.Get(), 20000) == WAIT_OBJECT_0;
    EXPECT_TRUE(bAnswered) << "B's Connect waited for A's transfer";
    if (reloadHeld) {
        EXPECT_EQ("1", AskServer(L"held"));
    }

    AskServer(L"go");
    EXPECT_TRUE(PumpUntil([] { return AskServer(L"held") == "0"; }, kEventBoundMs));
    ::SetEvent(finish.Get());
    EXPECT_TRUE(JoinWithin(b, bEnded.Get(), kEventBoundMs));
    EXPECT_TRUE(JoinWithin(a, aEnded.Get(), 4 * kEventBoundMs));
    EXPECT_NE(E_PENDING, connected.load());
    EXPECT_EQ(2, logons.load());
}

}  // namespace
