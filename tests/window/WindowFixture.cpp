#include "WindowFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JCMSDK/JcmStandIn.h"
#include "qco/QcoNotify.h"
#include "qco/SessionObjects.h"
#include "support/BesideProgram.h"

namespace {

FakeEngine* engine = nullptr;

std::uint32_t Handle(QcoInstance instance) {
    const auto other = engine->handleOf.find(instance);
    return other != engine->handleOf.end() ? other->second : engine->handle;
}
HWND Window(QcoInstance) { return engine->window; }
QcoInstance FindControl(HWND) { return nullptr; }
std::uint32_t SetSessionWindow(std::uint32_t, HWND window) {
    engine->recordedWindows.push_back(window);
    return 0;
}
std::uint32_t AttachInput(QcoInstance, std::uint32_t attach) {
    engine->inputAttachments += attach != 0 ? 1 : -1;
    return 1;
}
QcoStatus Connect(QcoInstance) {
    ++engine->connects;
    return QcoCode::kOk;
}
std::uint32_t Post(std::uint32_t handle, std::uint32_t message, WPARAM wParam, LPARAM lParam, std::uint32_t flag) {
    const EnginePost post{handle, message, wParam, lParam, flag, ::GetCurrentThreadId()};
    {
        std::lock_guard<std::mutex> hold(engine->lock);
        engine->posts.push_back(post);
    }
    if (engine->onPost) engine->onPost(post);
    return engine->postAnswer;
}
std::uint32_t PlugIn(std::uint32_t, std::uint32_t window) {
    engine->plugIns.push_back(window);
    return 0;
}
// Like the engine, places its own window as asked.
std::uint32_t Position(std::uint32_t, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       std::uint32_t flags) {
    return ::SetWindowPos(engine->window, nullptr, x, y, width, height, flags) ? 0 : 1;
}
std::uint32_t Show(std::uint32_t, std::uint32_t show) {
    ::ShowWindow(engine->window, show != 0 ? SW_SHOW : SW_HIDE);
    return 0;
}

constexpr QcoWndEngine kTable{Handle,  Window, FindControl, SetSessionWindow, AttachInput,
                              Connect, Post,   PlugIn,      Position,         Show};

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

FakeEngine& TheEngine() { return *engine; }
const QcoWndEngine& FakeEngineTable() { return kTable; }

EngineProcess::EngineProcess() {
    const std::string program = BesideProgram("enginewindow.exe");

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr;
    ::CreatePipe(&outRead, &outWrite, &inherit, 0);
    ::CreatePipe(&inRead, &input_, &inherit, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    std::string command = "\"" + program + "\"";
    const BOOL started = ::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &process_);
    ::CloseHandle(outWrite);
    ::CloseHandle(inRead);
    char line[64] = {};
    DWORD read = 0;
    if (started) ::ReadFile(outRead, line, sizeof line - 1, &read, nullptr);
    ::CloseHandle(outRead);
    window_ = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(line, nullptr, 10)));
}

EngineProcess::~EngineProcess() {
    if (input_ != nullptr) ::CloseHandle(input_);
    if (process_.hProcess != nullptr) {
        if (::WaitForSingleObject(process_.hProcess, 5000) != WAIT_OBJECT_0) ::TerminateProcess(process_.hProcess, 1);
        ::CloseHandle(process_.hProcess);
        ::CloseHandle(process_.hThread);
    }
}

void WindowTest::SetUp() {
    engine = new FakeEngine();
    QcoWnd_SetEngine(&kTable);
    callbacks_.eventData = &WindowTest::OnEvent;
    callbacks_.click = &WindowTest::OnClick;
    ASSERT_EQ(QcoLib_Initialize(nullptr), QcoCode::kOk);
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &instance_), QcoCode::kOk);
    QcoNotify_Clear(instance_);
}

void WindowTest::TearDown() {
    if (instance_ != nullptr) QcoInst_Destroy(instance_);
    for (HWND host : hosts_)
        if (::IsWindow(host)) ::DestroyWindow(host);
    QcoGlobalTerm();
    QcoWnd_SetEngine(nullptr);
    delete engine;
    engine = nullptr;
}

void WindowTest::Pump(DWORD ms) {
    const DWORD start = ::GetTickCount();
    PumpUntil([&] { return ::GetTickCount() - start >= ms; }, ms + 1000);
}

bool WindowTest::PumpUntil(const std::function<bool()>& done, DWORD limitMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        if (done()) return true;
        if (::GetTickCount() - start > limitMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

HWND WindowTest::MakeHost(int width, int height) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "WindowTestHost";
    windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    ::RegisterClassA(&windowClass);
    RECT frame{0, 0, width, height};
    ::AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND host = ::CreateWindowExA(0, "WindowTestHost", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                  ::GetModuleHandleA(nullptr), nullptr);
    hosts_.push_back(host);
    return host;
}

void WindowTest::ConnectEngine(HWND window) {
    engine->handle = FakeEngine::kHandle;
    engine->window = window;
    QcoInst_SetEngineLinkReady(instance_, 1);
}

std::uint32_t WindowTest::OnEvent(QcoInstance, void* owner, std::uint32_t code, const void* data, std::uint32_t size) {
    auto* test = static_cast<WindowTest*>(owner);
    const auto* bytes = static_cast<const unsigned char*>(data);
    test->events_.push_back(
        {code, bytes != nullptr ? std::vector<unsigned char>(bytes, bytes + size) : std::vector<unsigned char>()});
    return 0;
}

std::uint32_t WindowTest::OnClick(QcoInstance, void* owner, std::uint16_t button, std::uint16_t x, std::uint16_t y,
                                  std::uint32_t) {
    static_cast<WindowTest*>(owner)->clicks_.push_back({button, x, y});
    return 0;
}

std::vector<std::uint32_t> WindowTest::Codes() const {
    std::vector<std::uint32_t> codes;
    for (const Event& event : events_) codes.push_back(event.code);
    return codes;
}

std::vector<unsigned char> WindowTest::LastData(std::uint32_t code) const {
    for (auto event = events_.rbegin(); event != events_.rend(); ++event)
        if (event->code == code) return event->data;
    return {};
}

bool WindowTest::WaitForEvent(std::uint32_t code) {
    return PumpUntil([&] {
        for (const Event& event : events_)
            if (event.code == code) return true;
        return false;
    });
}

void StandInEngineTest::LaunchSession(const char* launchText, std::uint32_t sessionKind) {
    QcoWnd_SetEngine(nullptr);
    ASSERT_EQ(JCMInitialize("QCO Client"), 0u);
    std::string name = "QEL_CONTENTS", text = launchText;
    JcmNameValuePair pair{name.data(), text.data()};
    ASSERT_EQ(JCMLaunchApplication_v2(1, &pair, &engineId_), 0u);
    ASSERT_TRUE(PumpUntil(
        [&] { return JCMWindowSE_GetEngineMainWindow(engineId_, &engineWindow_) == 0 && ::IsWindow(engineWindow_); },
        20000));
    const std::uint64_t session = QcoSess_NewSessionRecord(instance_, engineId_, sessionKind);
    ASSERT_NE(session, 0u);
    QcoSess_SwitchTo(instance_, session);
    ASSERT_EQ(QcoSess_SetEngineWindow(instance_, session, reinterpret_cast<UINT_PTR>(engineWindow_)), QcoCode::kOk);
    QcoInst_SetEngineLinkReady(instance_, 1);
}

void StandInEngineTest::TearDown() {
    if (engineId_ != kJcmNoSession) JCMDisconnectSession(engineId_);
    JCMUninitialize();
    WindowTest::TearDown();
}

std::string StandInEngineTest::Query(const char* what) const {
    char buffer[8192] = {};
    JcmStandIn_Query(engineId_, what, buffer, sizeof buffer);
    return buffer;
}
