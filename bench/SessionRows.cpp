#include "SessionRows.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Control.h"
#include "JCMSDK/JcmStandIn.h"
#include "Measure.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "qco/QcoInstance.h"
#include "runtime/Owners.h"

namespace bench {
namespace {

constexpr DWORD kEventWaitMs = 2000;
constexpr DWORD kSessionWaitMs = 30000;
constexpr UINT kTimerMs = 10;

using LaunchPairs = std::vector<std::pair<std::string, std::string>>;

// ---- Event delay ----

double g_timerFired = 0;

void CALLBACK OnBareTimer(HWND, UINT, UINT_PTR id, DWORD) {
    g_timerFired = Now();
    ::KillTimer(nullptr, id);
}

// Seconds from arming a one-shot thread timer to its callback.
double BareTimer() {
    g_timerFired = 0;
    const double start = Now();
    if (::SetTimer(nullptr, 0, kTimerMs, OnBareTimer) == 0) return 0;
    if (!PumpUntil([] { return g_timerFired != 0; }, kEventWaitMs)) return 0;
    return g_timerFired - start;
}

// Seconds from posting OnQELFile to the control's instance to the sink's call.
double PostedEvent(CQELClient* control, EventSink& sink) {
    sink.Clear();
    const double start = Now();
    if (QcoInst_FireEvent(control->Instance(), qco::EventQelFilePresent) != QcoCode::kOk) return 0;
    if (!PumpUntil([&] { return sink.Heard(kOnQelFile); }, kEventWaitMs)) return 0;
    return sink.HeardAt(kOnQelFile) - start;
}

// A control of the benchmark's own copy of the control's code, made as the DLL makes its controls: only there can
// an event be posted to the instance without a call of the control around it. It lives while no control of the
// registered DLL does, since both would hold the one SDK of the process.
class LinkedControl {
public:
    LinkedControl() {
        g_qdqelModule.Init({}, ::GetModuleHandleW(nullptr), &LIBID_QDQELLib);
        g_qdqelModule.InitProcess();
        if (CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown_)) != S_OK)
            unknown_ = nullptr;
    }
    ~LinkedControl() {
        if (unknown_ != nullptr) unknown_->Release();
        g_qdqelModule.TermProcess();
        g_qdqelModule.Term();
    }
    LinkedControl(const LinkedControl&) = delete;
    LinkedControl& operator=(const LinkedControl&) = delete;

    IQELClient* Interface() const { return unknown_; }
    CQELClient* Control() const { return static_cast<CQELClient*>(unknown_); }

private:
    IQELClient* unknown_ = nullptr;
};

// The mean of `count` figures; 0 when one of them is 0 (it failed).
double Mean(int count, const std::function<double()>& one) {
    double total = 0;
    for (int i = 0; i < count; ++i) {
        const double figure = one();
        if (figure <= 0) return 0;
        total += figure;
    }
    return total / count;
}

// ---- Sessions ----

// The launch pairs that the stand-in engine of a session recorded, one "name=value" a line. The launch text is the
// one value with line breaks; the engine also gives it on its own, which tells where it ends.
LaunchPairs RecordedPairs(std::uint32_t session) {
    constexpr char kContents[] = "QEL_CONTENTS=";
    std::vector<char> lines(64 * 1024);
    std::vector<char> text(64 * 1024);
    LaunchPairs pairs;
    if (JcmStandIn_Query(session, "pairs", lines.data(), static_cast<std::uint32_t>(lines.size())) != 0 ||
        JcmStandIn_Query(session, "text", text.data(), static_cast<std::uint32_t>(text.size())) != 0)
        return pairs;
    std::string rest(lines.data());
    const std::string launchText(text.data());
    if (const std::size_t at = rest.find(kContents);
        at != std::string::npos && rest.compare(at + std::strlen(kContents), launchText.size(), launchText) == 0) {
        pairs.emplace_back("QEL_CONTENTS", launchText);
        rest.erase(at, std::strlen(kContents) + launchText.size() + 1);
    }
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string::npos) end = rest.size();
        const std::string line = rest.substr(start, end - start);
        if (const std::size_t equals = line.find('='); equals != std::string::npos)
            pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        start = end + 1;
    }
    return pairs;
}

// The one session of the stand-in engine now running; kJcmNoSession when there is not exactly one.
std::uint32_t OnlySession() {
    std::uint32_t count = 0;
    JcmSession* sessions = nullptr;
    if (JCMEnumerateSessions(&count, &sessions) != 0) return kJcmNoSession;
    const std::uint32_t id = count == 1 ? sessions[0].sessionId : kJcmNoSession;
    if (sessions != nullptr) JCMFreeQELSession(count, sessions);
    return id;
}

// One session of a new control, in its steps, from the control's creation to its release (with the object). Lives on
// one apartment thread, which pumps while the session's events are awaited.
class ControlSession {
public:
    ControlSession() : control_(NewControl()) { advised_.emplace(control_, &sink_); }
    ~ControlSession() {
        advised_.reset();
        control_->Release();
    }
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    // Hands the control the launch text and connects: the seconds that Connect took, 0 when it failed.
    double Connect() {
        const UniqueBstr text(kLaunchText);
        if (!SetProp(control_, L"Launch", L"true") || control_->SendQelFileContent(text.Get()) != S_OK) return 0;
        const double start = Now();
        connected_ = control_->Connect();
        const double took = Now() - start;
        if (connected_ != S_OK) control_->GetLastError(&lastError_);
        return connected_ == S_OK ? took : 0;
    }
    // True once the session has come up, or can no longer (Connect failed).
    bool Settled() const { return connected_ != S_OK || sink_.Heard(kOnConnect); }
    bool Up() const { return connected_ == S_OK && sink_.Heard(kOnConnect); }
    void Disconnect() { control_->Disconnect(); }
    bool Ended() const { return sink_.Heard(kOnDisconnect); }

    // Which step failed, for a session that is lost now and then. `engine`: how many sessions the stand-in engine
    // then ran, when it was asked.
    void ReportFailure(const char* engine) const {
        std::fprintf(
            stderr,
            "bench: a session failed: Connect 0x%08lx (code %ld), OnConnect %s, engine session %s, OnDisconnect %s\n",
            static_cast<unsigned long>(connected_), lastError_, Up() ? "came" : "missing", engine,
            Ended() ? "came" : "missing");
    }

private:
    IQELClient* control_;
    EventSink sink_;
    std::optional<Advised> advised_;
    HRESULT connected_ = E_PENDING;
    long lastError_ = 0;
};

// One session of a new control, from its creation to its release: the seconds that Connect took, or 0 when the session
// did not connect and end again. `pairs`, when given, receives what the engine was handed.
double TimedControlSession(LaunchPairs* pairs = nullptr) {
    ControlSession session;
    double took = session.Connect();
    const bool up = took > 0 && PumpUntil([&] { return session.Settled(); }, kSessionWaitMs) && session.Up();
    const std::uint32_t engine = pairs != nullptr || !up ? OnlySession() : kJcmNoSession;
    if (pairs != nullptr) *pairs = RecordedPairs(engine);
    session.Disconnect();
    const bool ended = PumpUntil([&] { return session.Ended(); }, kSessionWaitMs);
    if (!up || !ended) {
        took = 0;
        session.ReportFailure(up ? "not asked" : (engine != kJcmNoSession ? "one" : "none or several"));
    }
    return took;
}

// Sessions one after another, each of a new control: the number of them that did not come up and end.
int SessionsInTurn(int count) {
    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (TimedControlSession() == 0) ++failed;
    return failed;
}

// `threads` apartment threads, as pages of a browser each have, that run `each` sessions in turn; the calling thread
// pumps meanwhile. Each launch (and so each engine's start) is made inside the control's launch lock, which the SDK's
// reports and the disconnects take too; what the threads overlap is the waiting: for the reports, one per 10 ms tick,
// and for the engines' exits. The number of sessions that did not come up and end.
int SessionsSideBySide(int threads, int each) {
    struct Lane {
        int count = 0;
        int failed = 0;
    };
    std::vector<Lane> lanes(static_cast<std::size_t>(threads), Lane{each, 0});
    const auto run = [](void* context) -> DWORD {
        auto* lane = static_cast<Lane*>(context);
        if (FAILED(::CoInitialize(nullptr))) {
            lane->failed = lane->count;
            return 0;
        }
        lane->failed = SessionsInTurn(lane->count);
        ::CoUninitialize();
        return 0;
    };
    std::vector<UniqueHandle> running;
    std::vector<HANDLE> handles;
    for (Lane& lane : lanes) {
        UniqueHandle thread(::CreateThread(nullptr, 0, run, &lane, 0, nullptr));
        if (!thread) {
            lane.failed = lane.count;
            continue;
        }
        handles.push_back(thread.Get());
        running.push_back(std::move(thread));
    }
    const auto allDone = [&] {
        return handles.empty() ||
               ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, 0) == WAIT_OBJECT_0;
    };
    PumpUntil(allDone, INFINITE);
    int failed = 0;
    for (const Lane& lane : lanes) failed += lane.failed;
    return failed;
}

// The SDK set up by the benchmark itself, while no control holds it, with the state reports as events.
class DirectLink {
public:
    DirectLink() {
        up_ = JCMInitialize("qdqel benchmark") == JcmResult::kOk &&
              JCMSubscribeSessionStateEvents(&DirectLink::OnState, this) == JcmResult::kOk;
    }
    ~DirectLink() {
        JCMSubscribeSessionStateEvents(nullptr, nullptr);
        JCMUninitialize();
    }
    DirectLink(const DirectLink&) = delete;
    DirectLink& operator=(const DirectLink&) = delete;

    // The seconds that the launch took, or 0 when the session did not connect and end again.
    double Session(const LaunchPairs& launch) {
        if (!up_) return 0;
        std::vector<JcmNameValuePair> pairs;
        for (const auto& [name, value] : launch)
            pairs.push_back({const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str())});
        ::ResetEvent(connected_.Get());
        ::ResetEvent(ended_.Get());
        std::uint32_t id = kJcmNoSession;
        const double start = Now();
        const std::uint32_t result =
            JCMLaunchApplication_v2(static_cast<std::uint32_t>(pairs.size()), pairs.data(), &id);
        double took = Now() - start;
        if (result != JcmResult::kOk) return 0;
        if (::WaitForSingleObject(connected_.Get(), kSessionWaitMs) != WAIT_OBJECT_0) took = 0;
        JCMDisconnectSession(id);
        if (::WaitForSingleObject(ended_.Get(), kSessionWaitMs) != WAIT_OBJECT_0) took = 0;
        return took;
    }

private:
    static void OnState(void* context, std::uint32_t /*session*/, std::uint32_t state) {
        auto* link = static_cast<DirectLink*>(context);
        if (state == JcmState::kConnected) ::SetEvent(link->connected_.Get());
        if (state == JcmState::kEnded) ::SetEvent(link->ended_.Get());
    }

    UniqueHandle connected_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle ended_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool up_ = false;
};

}  // namespace

void EventDelay() {
    constexpr int kBatches = 9;
    // A timer's delay varies little: the medians of 4 events a batch are as steady across runs as those of 8.
    constexpr int kEvents = 4;
    const LinkedControl linked;
    if (linked.Interface() == nullptr || linked.Control()->Instance() == nullptr) {
        std::fprintf(stderr, "bench: the benchmark's own control cannot be made\n");
        return;
    }
    EventSink sink;
    const Advised advised(linked.Interface(), &sink);
    const Figures median = Median(kBatches, [&] {
        return Figures{Mean(kEvents, [&] { return PostedEvent(linked.Control(), sink); }), Mean(kEvents, BareTimer)};
    });
    PrintRatio("event_delay", median, 1e3, "ms", "at most 1.15");
}

void ConnectCost() {
    // Each batch starts two engines; the median of 5 is as steady across runs as that of 7.
    constexpr int kBatches = 5;
    LaunchPairs launch;
    if (TimedControlSession(&launch) == 0 || launch.empty()) {
        std::fprintf(stderr, "bench: no session of the stand-in engine came up through the control\n");
        return;
    }
    const Figures median = Median(kBatches, [&] {
        return Figures{TimedControlSession(), DirectLink().Session(launch)};
    });
    PrintRatio("connect_cost", median, 1e3, "ms", "at most 1.5");
}

void SessionLeaks() {
    constexpr int kCycles = 200;
    constexpr int kThreads = 4;
    // The last sessions run in turn on this thread: the stand-in SDK lets go of what a finished session left at the
    // next connection, so both counts are taken with the same remains of one session in turn.
    constexpr int kInTurn = 4;
    static_assert((kCycles - kInTurn) % kThreads == 0);
    // An idle control keeps the module and its engine link up, so that what a session leaves there shows too.
    IQELClient* idle = NewControl();
    // A round like the cycles sets up all that later ones reuse; a warm-up too short could only count such set-up as
    // a leak, never hide one.
    SessionsSideBySide(kThreads, 1);
    SessionsInTurn(1);
    const std::size_t handlesBefore = HandlesInUse();
    const std::size_t heapBefore = HeapBytesInUse();
    const int failed = SessionsSideBySide(kThreads, (kCycles - kInTurn) / kThreads) + SessionsInTurn(kInTurn);
    const std::size_t handlesAfter = HandlesInUse();
    const std::size_t heapAfter = HeapBytesInUse();
    if (failed != 0) std::fprintf(stderr, "bench: %d of %d sessions did not come up and end\n", failed, kCycles);
    idle->Release();
    PrintRow("leaked_handles", static_cast<double>(handlesAfter) - static_cast<double>(handlesBefore),
             static_cast<double>(handlesAfter), static_cast<double>(handlesBefore), "", "0");
    PrintRow("leaked_kib", (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / 1024.0,
             static_cast<double>(heapAfter) / 1024.0, static_cast<double>(heapBefore) / 1024.0, "KiB", "at most 16");
}

}  // namespace bench
