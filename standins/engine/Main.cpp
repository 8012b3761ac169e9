// The stand-in session engine, one process per session: qdqel32.exe SESSION OWNER READY-EVENT.
//
// Threads: the window thread owns the session and its windows and handles every request; the request thread takes
// the SDK's requests from the session's pipe and hands them over; the event sender delivers reports.
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "JCMSDK/Registry.h"
#include "JCMSDK/Wire.h"
#include "engine/EventSender.h"
#include "engine/Session.h"
#include "engine/Windows.h"
#include "imports/JCMSDK.h"

namespace {

constexpr UINT kLaunchTimeoutMs = 60000;
constexpr int kArgumentCount = 4;  // the program, the session id, the owner's process id, the ready event

// Exit codes of the engine process.
constexpr int kExitSetUpFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr UINT kExitScriptedDeath = 3;

engine::Session* g_session = nullptr;  // the window thread's alone

LRESULT CALLBACK DispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case engine::kRequestMessage:
            *reinterpret_cast<jcm::Reply*>(lParam) = g_session->Handle(*reinterpret_cast<const jcm::Request*>(wParam));
            return 0;
        case WM_TIMER:
            if (wParam == engine::kCacheTimer) g_session->OnCacheTimeout();
            if (wParam == engine::kLaunchTimer) {
                ::KillTimer(window, engine::kLaunchTimer);
                if (!g_session->Launched()) ::PostQuitMessage(0);
            }
            return 0;
        case engine::kEndedMessage: ::PostQuitMessage(0); return 0;
        default: return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

struct RequestServer {
    std::uint32_t session;
    HWND dispatch;
    HANDLE firstPipe;
    UniqueHandle stop{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};

    static DWORD WINAPI Main(void* self) {
        static_cast<RequestServer*>(self)->Serve();
        return 0;
    }

    void Serve() {
        UniqueFile pipe(firstPipe);
        while (pipe && jcm::AwaitClient(pipe.Get(), stop.Get())) {
            // The next instance exists before this one closes, so a caller never finds the pipe missing.
            UniqueFile next(jcm::CreatePrivatePipe(jcm::RequestPipeName(session), false));
            const auto message = jcm::ReadMessage(pipe.Get(), stop.Get());
            const auto request = message ? jcm::DecodeRequest(*message) : std::nullopt;
            jcm::Reply reply;
            reply.result = JcmResult::kBadArgument;
            if (request) {
                reply.result = JcmResult::kNotConnected;
                ::SendMessageA(dispatch, engine::kRequestMessage, reinterpret_cast<WPARAM>(&*request),
                               reinterpret_cast<LPARAM>(&reply));
            }
            jcm::WriteMessage(pipe.Get(), jcm::Encode(reply), stop.Get());
            ::FlushFileBuffers(pipe.Get());
            ::DisconnectNamedPipe(pipe.Get());
            // A scripted death: no goodbye, no clean-up, as when the process is killed.
            if (g_session != nullptr && g_session->DieRequested())
                ::TerminateProcess(::GetCurrentProcess(), kExitScriptedDeath);
            pipe = std::move(next);
        }
    }
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (__argc != kArgumentCount) return kExitBadArguments;
    const auto session = static_cast<std::uint32_t>(std::strtoul(__argv[1], nullptr, 10));
    const auto owner = static_cast<std::uint32_t>(std::strtoul(__argv[2], nullptr, 10));
    if (session == 0 || session == kJcmNoSession) return kExitBadArguments;
    // The SDK that started this engine owns the ready event; the engine takes a copy of it from there.
    const UniqueHandle starter(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, owner));
    UniqueHandle ready;
    if (!starter ||
        !::DuplicateHandle(starter.Get(),
                           reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(__argv[3], nullptr, 10))),
                           ::GetCurrentProcess(), ready.Put(), EVENT_MODIFY_STATE, FALSE, 0)) {
        return kExitBadArguments;
    }

    const HWND dispatch = engine::CreateDispatchWindow(DispatchProc);
    if (dispatch == nullptr) return kExitSetUpFailed;
    engine::EventSender events(session, owner, dispatch, engine::kEndedMessage);
    engine::Session state(session, events, dispatch);
    g_session = &state;

    RequestServer server{session, dispatch, jcm::CreatePrivatePipe(jcm::RequestPipeName(session), true)};
    if (server.firstPipe == INVALID_HANDLE_VALUE || !events.Start()) return kExitSetUpFailed;
    const UniqueHandle serverThread(::CreateThread(nullptr, 0, RequestServer::Main, &server, 0, nullptr));
    if (!serverThread) return kExitSetUpFailed;
    ::SetEvent(ready.Get());
    ::SetTimer(dispatch, engine::kLaunchTimer, kLaunchTimeoutMs, nullptr);

    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }

    jcm::SessionRegistry registry;
    registry.Remove(session);
    ::SetEvent(server.stop.Get());
    // A request may be on its way to this thread: keep taking them until the request thread has stopped.
    const HANDLE serverHandle = serverThread.Get();
    while (::MsgWaitForMultipleObjects(1, &serverHandle, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    }
    // The sender thread may still wait for an owner that never comes back; ending the process ends it.
    ::ExitProcess(0);
}
