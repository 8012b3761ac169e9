// The SDK's functions: the process-wide instance, launches, and the per-session calls that go to the engines.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "JCMSDK/EventChannel.h"
#include "JCMSDK/Headless.h"
#include "JCMSDK/JcmStandIn.h"
#include "JCMSDK/Registry.h"
#include "JCMSDK/Wire.h"
#include "runtime/ByteReader.h"
#include "runtime/Format.h"

namespace {

using jcm::Op;
using jcm::Reply;
using jcm::Request;

constexpr DWORD kEngineStartTimeoutMs = 15000;
constexpr char kEngineFileName[] = "qdqel32.exe";
constexpr std::size_t kTextsPerRecord = 3;  // of a session record: server, user and domain, each with its terminator

// Everything of this process's SDK instance. The lock is never held across a call to an engine or a callback.
struct Instance {
    CriticalSection lock;
    std::shared_ptr<jcm::EventChannel> events;  // null while not initialised
    std::optional<std::string> launchScript;
    std::map<std::string, std::uint32_t> failures;
    jcm::SessionRegistry registry;
};

Instance& TheInstance() {
    static Instance* instance = new Instance;  // lives to the end of the process: engine threads may outlive unload
    return *instance;
}

std::uint32_t MyConnection() { return ::GetCurrentProcessId(); }

std::shared_ptr<jcm::EventChannel> Events() {
    Instance& instance = TheInstance();
    const CriticalSectionLock lock(instance.lock);
    return instance.events;
}

std::uint32_t ScriptedFailure(const char* function) {
    Instance& instance = TheInstance();
    const CriticalSectionLock lock(instance.lock);
    const auto found = instance.failures.find(function);
    return found != instance.failures.end() ? found->second : 0;
}

#define RETURN_SCRIPTED_FAILURE()                                                    \
    do {                                                                             \
        if (const std::uint32_t failure = ScriptedFailure(__func__)) return failure; \
    } while (false)

// Sends a request to the engine of a session. Checks what every per-session call checks first.
std::uint32_t Forward(std::uint32_t session, Request request, Reply* reply = nullptr) {
    if (!Events()) return JcmResult::kNotInitialised;
    if (session == kJcmNoSession || session == 0) return JcmResult::kNoSuchSession;
    if (!TheInstance().registry.Find(session)) return JcmResult::kNoSuchSession;
    request.connection = MyConnection();
    const auto answer = jcm::Call(session, request);
    if (!answer) return JcmResult::kEngineUnreachable;
    if (reply != nullptr) *reply = *answer;
    return answer->result;
}

Request Make(Op op, std::uint64_t a0 = 0, std::uint64_t a1 = 0, std::uint64_t a2 = 0, std::uint64_t a3 = 0) {
    Request request;
    request.op = op;
    request.arg[0] = a0;
    request.arg[1] = a1;
    request.arg[2] = a2;
    request.arg[3] = a3;
    return request;
}

std::uint32_t ForwardValue(std::uint32_t session, Request request, std::uint32_t* out) {
    if (out == nullptr) return JcmResult::kBadArgument;
    Reply reply;
    const std::uint32_t result = Forward(session, std::move(request), &reply);
    if (result == JcmResult::kOk) *out = static_cast<std::uint32_t>(reply.value[0]);
    return result;
}

bool ValidChannelName(const char* name) {
    return name != nullptr && name[0] != 0 && std::strlen(name) <= jcm::kMaxChannelName;
}

Request ChannelRequest(Op op, const char* name, std::uint64_t a0 = 0) {
    Request request = Make(op, a0);
    request.text1 = name;
    return request;
}

char* CopyText(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::uint32_t ForwardText(std::uint32_t session, Request request, char** out) {
    if (out == nullptr) return JcmResult::kBadArgument;
    *out = nullptr;
    Reply reply;
    const std::uint32_t result = Forward(session, std::move(request), &reply);
    if (result != JcmResult::kOk) return result;
    *out = CopyText(reply.data);
    return *out != nullptr ? JcmResult::kOk : JcmResult::kNoMemory;
}

// The folder of this module, where its engine lies beside it.
std::string EnginePath() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&EnginePath), &module);
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
    std::string folder(path, length);
    folder.erase(folder.find_last_of("\\/") + 1);
    return folder + kEngineFileName;
}

// Starts the engine of a new session and hands it the launch; the session id, or 0 when it did not start.
std::uint32_t StartEngine(std::uint32_t count, const JcmNameValuePair* pairs, std::uint32_t launchId) {
    Instance& instance = TheInstance();
    std::vector<std::pair<std::string, std::string>> launch;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (pairs[index].name == nullptr) return 0;
        launch.emplace_back(pairs[index].name, pairs[index].value != nullptr ? pairs[index].value : "");
    }
    std::optional<std::string> script;
    {
        const CriticalSectionLock lock(instance.lock);
        script = instance.launchScript;
    }

    const std::uint32_t session = instance.registry.Add(MyConnection(), launchId);
    if (session == 0) return 0;

    // The engine takes its copy of the ready event from this process; it inherits nothing, so that no pipe or
    // console of the host stays open while the session outlives it.
    const UniqueHandle ready(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const std::string engine = EnginePath();
    std::string commandLine =
        FormatString("\"%s\" %u %u %llu", engine.c_str(), session, MyConnection(),
                     static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(ready.Get())));
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!ready || !::CreateProcessA(engine.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &startup, &process)) {
        instance.registry.Remove(session);
        return 0;
    }
    const UniqueHandle processHandle(process.hProcess);
    const UniqueHandle threadHandle(process.hThread);
    instance.registry.SetEngine(session, process.dwProcessId);

    const HANDLE waits[2] = {ready.Get(), process.hProcess};
    if (::WaitForMultipleObjects(2, waits, FALSE, kEngineStartTimeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        instance.registry.Remove(session);
        return 0;
    }

    Request request = Make(Op::kLaunch, launchId, script.has_value() ? 1 : 0);
    request.connection = MyConnection();
    request.text1 = jcm::EncodePairs(launch);
    request.text2 = script.value_or("");
    const auto reply = jcm::Call(session, request);
    if (!reply || reply->result != JcmResult::kOk) {
        // The engine ends by itself after a refused launch; one that does not answer is ended here.
        if (::WaitForSingleObject(process.hProcess, kEngineStartTimeoutMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process.hProcess, 1);
        }
        instance.registry.Remove(session);
        return 0;
    }
    return session;
}

// Session records with their texts in one block, as JCMFreeQELSession gives them back.
struct SessionFacts {
    jcm::SessionSlot slot{};
    std::string server, user, domain;
    GUID guid{};
    std::uint32_t counters[jcm::Counter::kCount]{};
};

std::optional<SessionFacts> AskFacts(const jcm::SessionSlot& slot) {
    Request request = Make(Op::kInfo);
    request.connection = MyConnection();
    const auto reply = jcm::Call(slot.sessionId, request);
    if (!reply || reply->result != JcmResult::kOk) return std::nullopt;
    SessionFacts facts;
    facts.slot = slot;
    ByteReader reader(reply->data.data(), reply->data.size());
    const auto server = reader.ReadCString();
    const auto user = reader.ReadCString();
    const auto domain = reader.ReadCString();
    if (!server || !user || !domain || !reader.Read(facts.guid) || !reader.Read(facts.counters)) return std::nullopt;
    facts.server = *server;
    facts.user = *user;
    facts.domain = *domain;
    return facts;
}

JcmSession* BuildRecords(const std::vector<SessionFacts>& all) {
    std::size_t size = all.size() * sizeof(JcmSession);
    for (const auto& facts : all)
        size += facts.server.size() + facts.user.size() + facts.domain.size() + kTextsPerRecord;
    auto* block = static_cast<std::uint8_t*>(std::calloc(1, size == 0 ? 1 : size));
    if (block == nullptr) return nullptr;
    auto* records = reinterpret_cast<JcmSession*>(block);
    char* texts = reinterpret_cast<char*>(block + all.size() * sizeof(JcmSession));
    const auto place = [&texts](const std::string& text) {
        std::memcpy(texts, text.c_str(), text.size() + 1);
        const char* placed = texts;
        texts += text.size() + 1;
        return placed;
    };
    for (std::size_t index = 0; index < all.size(); ++index) {
        const SessionFacts& facts = all[index];
        JcmSession& record = records[index];
        record.sessionId = facts.slot.sessionId;
        record.connectionId = facts.slot.owner;
        record.engineProcessId = facts.slot.engineProcessId;
        record.server = place(facts.server);
        record.userName = place(facts.user);
        record.domain = place(facts.domain);
        record.incomingFrames = facts.counters[jcm::Counter::kFramesIn];
        record.outgoingFrames = facts.counters[jcm::Counter::kFramesOut];
        record.incomingBytes = facts.counters[jcm::Counter::kBytesIn];
        record.outgoingBytes = facts.counters[jcm::Counter::kBytesOut];
        record.incomingErrors = facts.counters[jcm::Counter::kErrorsIn];
        record.outgoingErrors = facts.counters[jcm::Counter::kErrorsOut];
        record.lastLatency = facts.counters[jcm::Counter::kLastLatency];
        record.averageLatency = facts.counters[jcm::Counter::kAverageLatency];
        record.latencyDeviation = facts.counters[jcm::Counter::kLatencyDeviation];
    }
    return records;
}

std::optional<SessionFacts> FactsOf(std::uint32_t session) {
    const auto slot = TheInstance().registry.Find(session);
    if (!slot) return std::nullopt;
    return AskFacts(*slot);
}

template <typename Callback>
std::uint32_t Subscribe(Callback callback, void* context, Callback jcm::Callbacks::*slot,
                        void* jcm::Callbacks::*contextSlot) {
    const auto events = Events();
    if (!events) return JcmResult::kNotInitialised;
    events->Subscribe([&](jcm::Callbacks& callbacks) {
        const bool takesAway = callbacks.*slot != nullptr && callbacks.*slot != callback;
        callbacks.*slot = callback;
        callbacks.*contextSlot = callback != nullptr ? context : nullptr;
        return takesAway;
    });
    return JcmResult::kOk;
}

}  // namespace

JCMSDK_API std::uint32_t JCMInitialize(const char* clientName) {
    RETURN_SCRIPTED_FAILURE();
    (void)clientName;
    Instance& instance = TheInstance();
    {
        const CriticalSectionLock lock(instance.lock);
        if (instance.events) return JcmResult::kAlreadyInitialised;
        if (!instance.registry.Open()) return JcmResult::kNoMemory;
        auto events = std::make_shared<jcm::EventChannel>(MyConnection());
        if (!events->Start()) return JcmResult::kNoMemory;
        instance.events = std::move(events);
    }
    // Engines of this process's sessions that lost their way to an earlier instance find this one.
    for (const auto& slot : instance.registry.List()) {
        if (slot.owner != MyConnection() || slot.engineProcessId == 0) continue;
        Request request = Make(Op::kReconnectEvents);
        request.connection = MyConnection();
        jcm::Call(slot.sessionId, request);
    }
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMUninitialize() {
    RETURN_SCRIPTED_FAILURE();
    std::shared_ptr<jcm::EventChannel> events;
    {
        Instance& instance = TheInstance();
        const CriticalSectionLock lock(instance.lock);
        events.swap(instance.events);
    }
    if (!events) return JcmResult::kNotInitialised;
    events->Stop();
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMSubscribeSessionStateEvents(JcmSessionStateCallback callback, void* context) {
    RETURN_SCRIPTED_FAILURE();
    return Subscribe(callback, context, &jcm::Callbacks::state, &jcm::Callbacks::stateContext);
}

JCMSDK_API std::uint32_t JCMSubscribeSessionSharingEvents(JcmSessionSharingCallback callback, void* context) {
    RETURN_SCRIPTED_FAILURE();
    return Subscribe(callback, context, &jcm::Callbacks::sharing, &jcm::Callbacks::sharingContext);
}

JCMSDK_API std::uint32_t JCMSubscribeSessionErrorEvents(JcmSessionErrorCallback callback, void* context) {
    RETURN_SCRIPTED_FAILURE();
    return Subscribe(callback, context, &jcm::Callbacks::error, &jcm::Callbacks::errorContext);
}

JCMSDK_API std::uint32_t JCMSubscribeVirtualChannelEvents(JcmVirtualChannelCallback callback, void* context) {
    RETURN_SCRIPTED_FAILURE();
    return Subscribe(callback, context, &jcm::Callbacks::channel, &jcm::Callbacks::channelContext);
}

JCMSDK_API std::uint32_t JCMSubscribePrivateQCOEvents(JcmPrivateEventCallback callback, void* context) {
    RETURN_SCRIPTED_FAILURE();
    return Subscribe(callback, context, &jcm::Callbacks::privateEvent, &jcm::Callbacks::privateContext);
}

JCMSDK_API std::uint32_t JCMSubscribeConnectionLeaseEvents(JcmConnectionLeaseCallback callback, void* context) {
    RETURN_SCRIPTED_FAILURE();
    return Subscribe(callback, context, &jcm::Callbacks::lease, &jcm::Callbacks::leaseContext);
}

JCMSDK_API std::uint32_t JCMLaunchApplication_v2(std::uint32_t count, const JcmNameValuePair* pairs,
                                                 std::uint32_t* sessionId) {
    RETURN_SCRIPTED_FAILURE();
    if (sessionId == nullptr || (count != 0 && pairs == nullptr)) return JcmResult::kBadArgument;
    const auto events = Events();
    if (!events) return JcmResult::kNotInitialised;
    // A launch into a running session is served by that session: the new id stands for the launch alone.
    if (*sessionId != kJcmNoSession && TheInstance().registry.Find(*sessionId)) {
        const std::uint32_t serving = *sessionId;
        const std::uint32_t launched = TheInstance().registry.Add(MyConnection(), 0);
        if (launched == 0) return JcmResult::kLaunchFailed;
        TheInstance().registry.Remove(launched);
        events->Post({jcm::EventKind::kSharing, launched, {launched, serving, 0, 0}, {}});
        *sessionId = launched;
        return JcmResult::kOk;
    }
    const std::uint32_t session = StartEngine(count, pairs, 0);
    if (session == 0) return JcmResult::kLaunchFailed;
    *sessionId = session;
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMLaunchApplicationViaConnectionLease(std::uint32_t count, const JcmNameValuePair* pairs,
                                                                std::uint32_t* launchId) {
    RETURN_SCRIPTED_FAILURE();
    if (launchId == nullptr || (count != 0 && pairs == nullptr)) return JcmResult::kBadArgument;
    if (!Events()) return JcmResult::kNotInitialised;
    const std::uint32_t lease = TheInstance().registry.NewLaunchId();
    if (lease == 0 || StartEngine(count, pairs, lease) == 0) return JcmResult::kLaunchFailed;
    *launchId = lease;
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMLaunchPublishedApplication(std::uint32_t sessionId, const char* application,
                                                       const char* parameters) {
    RETURN_SCRIPTED_FAILURE();
    if (application == nullptr || application[0] == 0) return JcmResult::kBadArgument;
    Request request = Make(Op::kLaunchApp);
    request.text1 = application;
    request.text2 = parameters != nullptr ? parameters : "";
    return Forward(sessionId, request);
}

JCMSDK_API std::uint32_t JCMDisconnectSession(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kEnd, 0));
}

JCMSDK_API std::uint32_t JCMLogoffSession(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kEnd, 1));
}

JCMSDK_API std::uint32_t JCMEnumerateSessions(std::uint32_t* count, JcmSession** sessions) {
    RETURN_SCRIPTED_FAILURE();
    if (count == nullptr || sessions == nullptr) return JcmResult::kBadArgument;
    *count = 0;
    *sessions = nullptr;
    if (!Events()) return JcmResult::kNotInitialised;
    std::vector<SessionFacts> all;
    for (const auto& slot : TheInstance().registry.List()) {
        if (slot.engineProcessId == 0) continue;  // still starting
        if (auto facts = AskFacts(slot)) all.push_back(std::move(*facts));
    }
    if (all.empty()) return JcmResult::kOk;
    JcmSession* records = BuildRecords(all);
    if (records == nullptr) return JcmResult::kNoMemory;
    *count = static_cast<std::uint32_t>(all.size());
    *sessions = records;
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMGetSessionInfo(std::uint32_t sessionId, JcmSession** session) {
    RETURN_SCRIPTED_FAILURE();
    if (session == nullptr) return JcmResult::kBadArgument;
    *session = nullptr;
    if (!Events()) return JcmResult::kNotInitialised;
    const auto facts = FactsOf(sessionId);
    if (!facts) return JcmResult::kNoSuchSession;
    *session = BuildRecords({*facts});
    return *session != nullptr ? JcmResult::kOk : JcmResult::kNoMemory;
}

JCMSDK_API std::uint32_t JCMFreeQELSession(std::uint32_t count, JcmSession* sessions) {
    (void)count;  // the records and their texts are one block
    std::free(sessions);
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMGetMyConnectionID(std::uint32_t* connectionId) {
    RETURN_SCRIPTED_FAILURE();
    if (connectionId == nullptr) return JcmResult::kBadArgument;
    if (!Events()) return JcmResult::kNotInitialised;
    *connectionId = MyConnection();
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMGetSessionGUIDById(std::uint32_t sessionId, GUID* guid) {
    RETURN_SCRIPTED_FAILURE();
    if (guid == nullptr) return JcmResult::kBadArgument;
    if (!Events()) return JcmResult::kNotInitialised;
    const auto facts = FactsOf(sessionId);
    if (!facts) return JcmResult::kNoSuchSession;
    *guid = facts->guid;
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMFreeMemory(void* memory) {
    std::free(memory);
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMGetReconnectSettings(std::uint32_t sessionId, JcmReconnectSettings** settings) {
    RETURN_SCRIPTED_FAILURE();
    if (settings == nullptr) return JcmResult::kBadArgument;
    *settings = nullptr;
    Reply reply;
    const std::uint32_t result = Forward(sessionId, Make(Op::kReconnectSettings), &reply);
    if (result != JcmResult::kOk) return result;
    if (reply.data.size() != sizeof(JcmReconnectSettings)) return JcmResult::kEngineUnreachable;
    auto* copy = static_cast<JcmReconnectSettings*>(std::malloc(sizeof(JcmReconnectSettings)));
    if (copy == nullptr) return JcmResult::kNoMemory;
    std::memcpy(copy, reply.data.data(), sizeof(JcmReconnectSettings));
    *settings = copy;
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMFreeReconnectSettings(JcmReconnectSettings* settings) {
    std::free(settings);
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMPrivateSE_SetEngineData(std::uint32_t sessionId, std::uint32_t item, std::uint32_t size,
                                                    const void* data) {
    RETURN_SCRIPTED_FAILURE();
    if (item > JcmEngineItem::kMaxItem || size > JcmEngineItem::kMaxItemSize || (size != 0 && data == nullptr)) {
        return JcmResult::kBadArgument;
    }
    Request request = Make(Op::kSetData, item);
    request.text1.assign(static_cast<const char*>(data), size);
    return Forward(sessionId, request);
}

JCMSDK_API std::uint32_t JCMPrivateSE_GetEngineData(std::uint32_t sessionId, std::uint32_t item,
                                                    std::uint32_t bufferSize, void* buffer) {
    RETURN_SCRIPTED_FAILURE();
    if (item > JcmEngineItem::kMaxItem || (bufferSize != 0 && buffer == nullptr)) return JcmResult::kBadArgument;
    Reply reply;
    const std::uint32_t result = Forward(sessionId, Make(Op::kGetData, item), &reply);
    if (result != JcmResult::kOk) return result;
    if (reply.data.size() > bufferSize) return JcmResult::kBufferTooSmall;
    if (!reply.data.empty()) std::memcpy(buffer, reply.data.data(), reply.data.size());
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMPrivateSE_ReleaseEngineEvents(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    const std::uint32_t result = Forward(sessionId, Make(Op::kReleaseEvents));
    if (result == JcmResult::kOk) TheInstance().registry.SetOwner(sessionId, MyConnection());
    return result;
}

JCMSDK_API std::uint32_t JCMPrivateSE_GetSecuritySettings(std::uint32_t sessionId, std::uint32_t item,
                                                          std::uint32_t* value) {
    RETURN_SCRIPTED_FAILURE();
    return ForwardValue(sessionId, Make(Op::kGetSecurity, item), value);
}

JCMSDK_API std::uint32_t JCMPrivateSE_SetSecuritySettings(std::uint32_t sessionId, std::uint32_t item,
                                                          std::uint32_t value) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kSetSecurity, item, value));
}

JCMSDK_API std::uint32_t JCMPrivateSE_SetPlugInWindow(std::uint32_t sessionId, std::uint32_t window) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kSetPlugIn, window));
}

JCMSDK_API std::uint32_t JCMPrivateSE_PostMessage(std::uint32_t sessionId, std::uint32_t message, WPARAM wParam,
                                                  LPARAM lParam, std::uint32_t flag) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kPostMessage, message, wParam, static_cast<std::uint64_t>(lParam), flag));
}

JCMSDK_API std::uint32_t JCMWindowSE_GetEngineMainWindow(std::uint32_t sessionId, HWND* window) {
    RETURN_SCRIPTED_FAILURE();
    if (window == nullptr) return JcmResult::kBadArgument;
    Reply reply;
    const std::uint32_t result = Forward(sessionId, Make(Op::kGetMainWindow), &reply);
    if (result == JcmResult::kOk) *window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(reply.value[0]));
    return result;
}

JCMSDK_API std::uint32_t JCMWindowSE_SetWindowPosition(std::uint32_t sessionId, std::int32_t x, std::int32_t y,
                                                       std::int32_t width, std::int32_t height, std::uint32_t flags) {
    RETURN_SCRIPTED_FAILURE();
    Request request = Make(Op::kSetWindowPos, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                           static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    request.text1.assign(reinterpret_cast<const char*>(&flags), sizeof(flags));
    return Forward(sessionId, request);
}

JCMSDK_API std::uint32_t JCMWindowSE_ShowWindow(std::uint32_t sessionId, std::uint32_t show) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kShowWindow, show));
}

JCMSDK_API std::uint32_t JCMWindowSE_ResizeApp(std::uint32_t sessionId, std::uint32_t width, std::uint32_t height) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kResizeApp, width, height));
}

JCMSDK_API std::uint32_t JCMWindowSE_GetDesktopInfo(std::uint32_t sessionId, std::uint32_t* width,
                                                    std::uint32_t* height, std::uint32_t* colourDepth) {
    RETURN_SCRIPTED_FAILURE();
    if (width == nullptr || height == nullptr || colourDepth == nullptr) return JcmResult::kBadArgument;
    Reply reply;
    const std::uint32_t result = Forward(sessionId, Make(Op::kGetDesktop), &reply);
    if (result != JcmResult::kOk) return result;
    *width = static_cast<std::uint32_t>(reply.value[0]);
    *height = static_cast<std::uint32_t>(reply.value[1]);
    *colourDepth = static_cast<std::uint32_t>(reply.value[2]);
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMWindowSE_SetResolution(std::uint32_t sessionId, std::uint8_t flag, std::uint32_t size,
                                                   const JcmResolution* resolution) {
    RETURN_SCRIPTED_FAILURE();
    if (resolution == nullptr || size != sizeof(JcmResolution)) return JcmResult::kBadArgument;
    Request request = Make(Op::kSetResolution, flag);
    request.text1.assign(reinterpret_cast<const char*>(resolution), sizeof(JcmResolution));
    return Forward(sessionId, request);
}

JCMSDK_API std::uint32_t JCMScaleSE_ScaleDisable(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kScale, jcm::ScaleOp::kDisable));
}
JCMSDK_API std::uint32_t JCMScaleSE_ScaleEnable(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kScale, jcm::ScaleOp::kEnable));
}
JCMSDK_API std::uint32_t JCMScaleSE_ScalePercent(std::uint32_t sessionId, std::uint32_t percent) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kScale, jcm::ScaleOp::kPercent, percent));
}
JCMSDK_API std::uint32_t JCMScaleSE_ScaleSize(std::uint32_t sessionId, std::uint32_t width, std::uint32_t height) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kScale, jcm::ScaleOp::kSize, width, height));
}
JCMSDK_API std::uint32_t JCMScaleSE_ScaleUp(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kScale, jcm::ScaleOp::kUp));
}
JCMSDK_API std::uint32_t JCMScaleSE_ScaleDown(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kScale, jcm::ScaleOp::kDown));
}
JCMSDK_API std::uint32_t JCMScaleSE_ScaleDialog(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kScale, jcm::ScaleOp::kDialog));
}
JCMSDK_API std::uint32_t JCMScaleSE_ScaleToFit(std::uint32_t sessionId) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kScale, jcm::ScaleOp::kToFit));
}

JCMSDK_API std::uint32_t JCMKBSE_GetInputState(std::uint32_t sessionId, std::uint32_t* state) {
    RETURN_SCRIPTED_FAILURE();
    return ForwardValue(sessionId, Make(Op::kGetInput, 0), state);
}
JCMSDK_API std::uint32_t JCMKBSE_SetInputState(std::uint32_t sessionId, std::uint32_t state) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kSetInput, 0, state));
}
JCMSDK_API std::uint32_t JCMMouseSE_GetInputState(std::uint32_t sessionId, std::uint32_t* state) {
    RETURN_SCRIPTED_FAILURE();
    return ForwardValue(sessionId, Make(Op::kGetInput, 1), state);
}
JCMSDK_API std::uint32_t JCMMouseSE_SetInputState(std::uint32_t sessionId, std::uint32_t state) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kSetInput, 1, state));
}

JCMSDK_API std::uint32_t JCMVCSE_CreateChannelPipe(std::uint32_t sessionId, const char* channelName,
                                                   const char* pipeName, std::uint32_t* connected) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName) || pipeName == nullptr) return JcmResult::kBadArgument;
    Request request = ChannelRequest(Op::kChannelPipe, channelName);
    request.text2 = pipeName;
    return ForwardValue(sessionId, request, connected);
}

JCMSDK_API std::uint32_t JCMVCSE_GetChannelCount(std::uint32_t sessionId, std::uint32_t* count) {
    RETURN_SCRIPTED_FAILURE();
    return ForwardValue(sessionId, Make(Op::kChannelCount), count);
}

JCMSDK_API std::uint32_t JCMVCSE_GetChannelName(std::uint32_t sessionId, std::uint32_t index, char** name) {
    RETURN_SCRIPTED_FAILURE();
    return ForwardText(sessionId, Make(Op::kChannelName, index), name);
}

JCMSDK_API std::uint32_t JCMVCSE_GetChannelNumber(std::uint32_t sessionId, const char* channelName,
                                                  std::uint32_t* number) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName)) return JcmResult::kBadArgument;
    return ForwardValue(sessionId, ChannelRequest(Op::kChannelNumber, channelName), number);
}

JCMSDK_API std::uint32_t JCMVCSE_GetChannelFlags(std::uint32_t sessionId, const char* channelName,
                                                 std::uint32_t* flags) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName)) return JcmResult::kBadArgument;
    return ForwardValue(sessionId, ChannelRequest(Op::kGetChannelFlags, channelName), flags);
}

JCMSDK_API std::uint32_t JCMVCSE_SetChannelFlags(std::uint32_t sessionId, const char* channelName,
                                                 std::uint32_t flags) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName)) return JcmResult::kBadArgument;
    return Forward(sessionId, ChannelRequest(Op::kSetChannelFlags, channelName, flags));
}

JCMSDK_API std::uint32_t JCMVCSE_GetChannelDataSize(std::uint32_t sessionId, const char* channelName,
                                                    std::uint32_t* size) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName)) return JcmResult::kBadArgument;
    return ForwardValue(sessionId, ChannelRequest(Op::kChannelDataSize, channelName), size);
}

JCMSDK_API std::uint32_t JCMVCSE_GetChannelDataType(std::uint32_t sessionId, const char* channelName,
                                                    std::uint32_t* type) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName)) return JcmResult::kBadArgument;
    return ForwardValue(sessionId, ChannelRequest(Op::kChannelDataType, channelName), type);
}

JCMSDK_API std::uint32_t JCMVCSE_GetChannelData(std::uint32_t sessionId, const char* channelName, std::uint32_t* size,
                                                void** data) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName) || size == nullptr || data == nullptr) return JcmResult::kBadArgument;
    *data = nullptr;
    Reply reply;
    const std::uint32_t result = Forward(sessionId, ChannelRequest(Op::kChannelData, channelName, *size), &reply);
    *size = static_cast<std::uint32_t>(reply.value[0]);
    if (result != JcmResult::kOk || reply.data.empty()) return result;
    auto* copy = static_cast<std::uint8_t*>(std::malloc(reply.data.size()));
    if (copy == nullptr) return JcmResult::kNoMemory;
    std::copy(reply.data.begin(), reply.data.end(), copy);  // bytes, not a text
    *data = copy;
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JCMVCSE_SendChannelData(std::uint32_t sessionId, const char* channelName, std::uint32_t size,
                                                 const void* data) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName) || (size != 0 && data == nullptr)) return JcmResult::kBadArgument;
    Request request = ChannelRequest(Op::kSendChannelData, channelName);
    request.text2.assign(static_cast<const char*>(data), size);
    return Forward(sessionId, request);
}

JCMSDK_API std::uint32_t JCMVCSE_GetGlobalChannelCount(std::uint32_t sessionId, std::uint32_t* count) {
    RETURN_SCRIPTED_FAILURE();
    return ForwardValue(sessionId, Make(Op::kChannelCount), count);
}

JCMSDK_API std::uint32_t JCMVCSE_GetGlobalChannelName(std::uint32_t sessionId, std::uint32_t index, char** name) {
    RETURN_SCRIPTED_FAILURE();
    return ForwardText(sessionId, Make(Op::kChannelName, index), name);
}

JCMSDK_API std::uint32_t JCMVCSE_GetGlobalChannelNumber(std::uint32_t sessionId, const char* channelName,
                                                        std::uint32_t* number) {
    RETURN_SCRIPTED_FAILURE();
    if (!ValidChannelName(channelName)) return JcmResult::kBadArgument;
    return ForwardValue(sessionId, ChannelRequest(Op::kChannelNumber, channelName), number);
}

namespace {
std::uint32_t ChannelLimit(std::uint32_t session, int which, std::uint32_t* out) {
    if (out == nullptr) return JcmResult::kBadArgument;
    Reply reply;
    const std::uint32_t result = Forward(session, Make(Op::kChannelLimits), &reply);
    if (result == JcmResult::kOk) *out = static_cast<std::uint32_t>(reply.value[which]);
    return result;
}
}  // namespace

JCMSDK_API std::uint32_t JCMVCSE_GetMaxChannelCount(std::uint32_t sessionId, std::uint32_t* count) {
    RETURN_SCRIPTED_FAILURE();
    return ChannelLimit(sessionId, 0, count);
}
JCMSDK_API std::uint32_t JCMVCSE_GetMaxChannelRead(std::uint32_t sessionId, std::uint32_t* size) {
    RETURN_SCRIPTED_FAILURE();
    return ChannelLimit(sessionId, 1, size);
}
JCMSDK_API std::uint32_t JCMVCSE_GetMaxChannelWrite(std::uint32_t sessionId, std::uint32_t* size) {
    RETURN_SCRIPTED_FAILURE();
    return ChannelLimit(sessionId, 2, size);
}

JCMSDK_API std::uint32_t JCMGetUnmarshalledHeadlessInterface(std::uint32_t sessionId, const wchar_t* interfaceId,
                                                             void** object) {
    RETURN_SCRIPTED_FAILURE();
    if (interfaceId == nullptr || object == nullptr) return JcmResult::kBadArgument;
    *object = nullptr;
    IID iid{};
    if (FAILED(::IIDFromString(interfaceId, &iid))) return JcmResult::kBadArgument;
    JcmSession* record = nullptr;
    const std::uint32_t result = JCMGetSessionInfo(sessionId, &record);
    if (result != JcmResult::kOk) return result;
    JCMFreeQELSession(1, record);
    *object = jcm::MakeHeadlessSession(iid);
    return *object != nullptr ? JcmResult::kOk : JcmResult::kNoMemory;
}

JCMSDK_API std::uint32_t JCMHLSE_GetSecurityFlags(std::uint32_t sessionId, std::uint32_t* flags) {
    RETURN_SCRIPTED_FAILURE();
    return ForwardValue(sessionId, Make(Op::kGetHeadlessFlags), flags);
}

JCMSDK_API std::uint32_t JCMHLSE_SetSecurityFlags(std::uint32_t sessionId, std::uint32_t flags) {
    RETURN_SCRIPTED_FAILURE();
    return Forward(sessionId, Make(Op::kSetHeadlessFlags, flags));
}

JCMSDK_API std::uint32_t JcmStandIn_SetLaunchScript(const char* script) {
    Instance& instance = TheInstance();
    const CriticalSectionLock lock(instance.lock);
    if (script != nullptr) {
        instance.launchScript = script;
    } else {
        instance.launchScript.reset();
    }
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JcmStandIn_SetFailure(const char* function, std::uint32_t result) {
    if (function == nullptr) return JcmResult::kBadArgument;
    Instance& instance = TheInstance();
    const CriticalSectionLock lock(instance.lock);
    if (result == 0) {
        instance.failures.erase(function);
    } else {
        instance.failures[function] = result;
    }
    return JcmResult::kOk;
}

JCMSDK_API std::uint32_t JcmStandIn_Raise(std::uint32_t sessionId, const char* line) {
    if (line == nullptr) return JcmResult::kBadArgument;
    Request request = Make(Op::kRaise);
    request.text1 = line;
    return Forward(sessionId, request);
}

JCMSDK_API std::uint32_t JcmStandIn_Query(std::uint32_t sessionId, const char* what, char* buffer, std::uint32_t size) {
    if (what == nullptr || buffer == nullptr || size == 0) return JcmResult::kBadArgument;
    buffer[0] = 0;
    Request request = Make(Op::kQuery);
    request.text1 = what;
    Reply reply;
    const std::uint32_t result = Forward(sessionId, request, &reply);
    if (result != JcmResult::kOk) return result;
    if (reply.data.size() >= size) return JcmResult::kBufferTooSmall;
    std::memcpy(buffer, reply.data.c_str(), reply.data.size() + 1);
    return JcmResult::kOk;
}
