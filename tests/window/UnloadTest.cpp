// The control leaves nothing behind: a container embeds it, it connects to the stand-in engine and its keyboard hooks
// take typed keys; then the control is released while connected and COM unloads qdqel.ocx. Afterwards typing reaches
// this program's own window as before, the DLL is not brought back, and no thread that started in one of our
// modules is left.
//
// Only COM loads qdqel.ocx in this program (registration runs in a regsvr32 process of its own), so that its unload
// is the real one; the engine session outlives the control and is ended at the end.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
// After windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "activex/AllowedHost.h"
#include "activex/ControlCalls.h"
#include "activex/EventAdvice.h"
#include "activex/EventSinkBase.h"
#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "imports/JCMSDK.h"
#include "window/TypedKeys.h"

namespace {

constexpr DISPID kOnConnect = 3;
constexpr wchar_t kControlFile[] = L"qdqel.ocx";
constexpr wchar_t kEngineLinkFile[] = L"JCMSDK.dll";
constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\n";
constexpr char kTypingClass[] = "UnloadTestTyping";
// The thread's start address, as NtQueryInformationThread reports it.
constexpr ULONG kThreadStartAddressClass = 9;
constexpr DWORD kEngineEndMs = 20000;

std::wstring ProgramPath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

bool RunAndWait(std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    const bool ended = ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return ended && code == 0;
}

// The address range of a loaded module, kept after it is gone.
struct ModuleRange {
    std::wstring name;
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool Holds(std::uintptr_t address) const { return address >= begin && address < end; }
};

// The modules of this process that come from the program's own folder, the program itself excepted.
std::vector<ModuleRange> OurModules() {
    const std::wstring program = ProgramPath();
    const std::wstring folder = program.substr(0, program.find_last_of(L'\\') + 1);
    std::vector<ModuleRange> modules;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, ::GetCurrentProcessId());
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32FirstW(snapshot, &entry); more; more = ::Module32NextW(snapshot, &entry)) {
        const std::wstring path = entry.szExePath;
        if (_wcsnicmp(path.c_str(), folder.c_str(), folder.size()) != 0 || _wcsicmp(path.c_str(), program.c_str()) == 0)
            continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(entry.modBaseAddr);
        modules.push_back({entry.szModule, begin, begin + entry.modBaseSize});
    }
    ::CloseHandle(snapshot);
    return modules;
}

// The names of the modules whose code a live thread of this process started in.
std::vector<std::wstring> ThreadsStartedIn(const std::vector<ModuleRange>& modules) {
    using QueryThread = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    std::vector<std::wstring> found;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
        HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        void* start = nullptr;
        const bool known = query(thread, kThreadStartAddressClass, &start, sizeof start, nullptr) == 0;
        DWORD exitCode = 0;
        const bool running = ::GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE;
        ::CloseHandle(thread);
        if (!known || !running) continue;
        for (const ModuleRange& module : modules)
            if (module.Holds(reinterpret_cast<std::uintptr_t>(start))) found.push_back(module.name);
    }
    ::CloseHandle(snapshot);
    return found;
}

// Records the events' DISPIDs in order.
class EventSink final : public EventSinkBase {
public:
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        events.push_back(id);
        return S_OK;
    }
    bool Heard(DISPID id) const { return std::find(events.begin(), events.end(), id) != events.end(); }
    std::vector<DISPID> events;
};

// A window of the program that records the keys it is given.
std::vector<WPARAM> typedKeys;

LRESULT CALLBACK TypingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN) typedKeys.push_back(wParam);
    return ::DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeTypingWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = TypingProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kTypingClass;
    ::RegisterClassA(&windowClass);
    return ::CreateWindowExA(0, kTypingClass, "typing", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                             nullptr, ::GetModuleHandleA(nullptr), nullptr);
}

template <typename Function>
Function EngineLinkFunction(const char* name) {
    HMODULE link = ::GetModuleHandleW(kEngineLinkFile);
    return link != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(link, name)))
                           : nullptr;
}

// The engine session whose main window is `window`, through the engine link that the control loaded.
std::uint32_t SessionOfWindow(HWND window) {
    using Enumerate = std::uint32_t (*)(std::uint32_t*, JcmSession**);
    using Free = std::uint32_t (*)(std::uint32_t, JcmSession*);
    using MainWindow = std::uint32_t (*)(std::uint32_t, HWND*);
    const auto enumerate = EngineLinkFunction<Enumerate>("JCMEnumerateSessions");
    const auto release = EngineLinkFunction<Free>("JCMFreeQELSession");
    const auto mainWindow = EngineLinkFunction<MainWindow>("JCMWindowSE_GetEngineMainWindow");
    if (enumerate == nullptr || release == nullptr || mainWindow == nullptr) return kJcmNoSession;
    std::uint32_t count = 0;
    JcmSession* sessions = nullptr;
    if (enumerate(&count, &sessions) != 0) return kJcmNoSession;
    std::uint32_t found = kJcmNoSession;
    for (std::uint32_t i = 0; i < count; ++i) {
        HWND main = nullptr;
        if (mainWindow(sessions[i].sessionId, &main) == 0 && main == window) found = sessions[i].sessionId;
    }
    release(count, sessions);
    return found;
}

std::string EngineMessages(std::uint32_t session) {
    using Query = std::uint32_t (*)(std::uint32_t, const char*, char*, std::uint32_t);
    const auto query = EngineLinkFunction<Query>("JcmStandIn_Query");
    char buffer[8192] = {};
    if (query != nullptr) query(session, "messages", buffer, sizeof buffer);
    return buffer;
}

class Unload : public ::testing::Test {
protected:
    void SetUp() override {
        ::OleInitialize(nullptr);
        ASSERT_TRUE(RunAndWait(L"regsvr32.exe /s \"" + ControlPath() + L"\""));
        ASSERT_EQ(nullptr, ::GetModuleHandleW(kControlFile));
        AllowThisHost(true);
        atl_ = ::LoadLibraryW(L"atl.dll");
        ASSERT_NE(nullptr, atl_);
    }

    // The engine session outlives the control: it is ended here, through an engine link of the test's own.
    void TearDown() override {
        if (engineProcess_ != nullptr) {
            HMODULE link = ::LoadLibraryW((ProgramFolder() + kEngineLinkFile).c_str());
            using Initialize = std::uint32_t (*)(const char*);
            using End = std::uint32_t (*)(std::uint32_t);
            using Uninitialize = std::uint32_t (*)();
            const auto initialize = EngineLinkFunction<Initialize>("JCMInitialize");
            const auto end = EngineLinkFunction<End>("JCMDisconnectSession");
            const auto uninitialize = EngineLinkFunction<Uninitialize>("JCMUninitialize");
            if (initialize != nullptr && end != nullptr && uninitialize != nullptr) {
                initialize("QCO Client");
                end(session_);
                if (::WaitForSingleObject(engineProcess_, kEngineEndMs) != WAIT_OBJECT_0)
                    ADD_FAILURE() << "the engine did not end its session";
                uninitialize();
            }
            // A leftover engine would hold the test run's output open.
            if (::WaitForSingleObject(engineProcess_, 0) != WAIT_OBJECT_0) ::TerminateProcess(engineProcess_, 1);
            ::CloseHandle(engineProcess_);
            if (link != nullptr) ::FreeLibrary(link);
        }
        if (typing_ != nullptr) ::DestroyWindow(typing_);
        AllowThisHost(false);
        if (atl_ != nullptr) ::FreeLibrary(atl_);
        ::OleUninitialize();
    }

    // A control made by COM, told to connect with a launch text once its container gives it a window.
    static IQELClient* NewStartingControl() {
        IQELClient* control = NewControl();
        if (control == nullptr) return nullptr;
        EXPECT_EQ(S_OK, LoadLaunchText(control, kLaunchText));
        SetStored(control, L"Start", L"true");
        return control;
    }

    HMODULE atl_ = nullptr;
    HANDLE engineProcess_ = nullptr;
    std::uint32_t session_ = kJcmNoSession;
    HWND typing_ = nullptr;
};

}  // namespace

TEST_F(Unload, AReleasedConnectedControlLeavesNoHookAndNoThreadOnceItsDllIsGone) {
    using Init = BOOL(WINAPI*)();
    using AttachControl = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
    const auto init = reinterpret_cast<Init>(reinterpret_cast<void*>(::GetProcAddress(atl_, "AtlAxWinInit")));
    const auto attach =
        reinterpret_cast<AttachControl>(reinterpret_cast<void*>(::GetProcAddress(atl_, "AtlAxAttachControl")));
    ASSERT_TRUE(init != nullptr && attach != nullptr);
    ASSERT_TRUE(init());

    IQELClient* control = NewStartingControl();
    ASSERT_NE(nullptr, control);
    EventSink events;
    EventAdvice advice;
    ASSERT_EQ(S_OK, advice.Advise(control, &events));
    HWND frame = ::CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400, nullptr,
                                   nullptr, nullptr, nullptr);
    HWND box = ::CreateWindowExW(0, L"AtlAxWin", L"", WS_CHILD | WS_VISIBLE, 10, 10, 400, 300, frame, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(nullptr, box);
    IUnknown* container = nullptr;
    ASSERT_EQ(S_OK, attach(control, box, &container));
    ASSERT_TRUE(PumpUntil([&] { return events.Heard(kOnConnect); })) << ::testing::PrintToString(events.events);

    // The session's window sits in the client object's window, and its engine runs in a process of its own.
    HWND controlWindow = ::GetWindow(box, GW_CHILD);
    HWND objectWindow = ::FindWindowExA(controlWindow, nullptr, "QCOWndClass", nullptr);
    ASSERT_NE(nullptr, objectWindow);
    HWND engineWindow = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (engineWindow = ::GetWindow(objectWindow, GW_CHILD)) != nullptr; }));
    DWORD engineId = 0;
    ::GetWindowThreadProcessId(engineWindow, &engineId);
    ASSERT_NE(engineId, ::GetCurrentProcessId());
    engineProcess_ = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, engineId);
    ASSERT_NE(nullptr, engineProcess_);
    session_ = SessionOfWindow(engineWindow);
    ASSERT_NE(kJcmNoSession, session_);

    // Connected, the hooks hand typed keys to the engine themselves (their posts carry 0 as the last value).
    ::SetForegroundWindow(frame);
    ::SetFocus(objectWindow);
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == objectWindow; }));
    TypeKeys({'A'});
    ASSERT_TRUE(PumpUntil([&] { return EngineMessages(session_).find("100 41 ") != std::string::npos; }))
        << EngineMessages(session_);
    const std::string messages = EngineMessages(session_);
    const std::size_t down = messages.find("100 41 ");
    EXPECT_EQ(messages.substr(down, messages.find('\n', down) - down).back(), '0') << messages;

    // While the control lives, threads of ours run, and the check below sees them.
    const std::vector<ModuleRange> ours = OurModules();
    ASSERT_TRUE(std::any_of(ours.begin(), ours.end(), [](const ModuleRange& m) { return m.name == kControlFile; }));
    EXPECT_FALSE(ThreadsStartedIn(ours).empty());

    // Released while connected: the container lets go, then the window goes, and COM unloads the DLL.
    advice.Unadvise();
    control->Release();
    container->Release();
    ::DestroyWindow(box);
    ::DestroyWindow(frame);
    EXPECT_TRUE(PumpUntil([] {
        ::CoFreeUnusedLibrariesEx(0, 0);
        return ::GetModuleHandleW(kControlFile) == nullptr;
    })) << "qdqel.ocx is still loaded";

    // Typing now reaches this program's own window, in order, and brings back no hook of the DLL.
    typing_ = MakeTypingWindow();
    ::SetForegroundWindow(typing_);
    ::SetFocus(typing_);
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == typing_; }));
    TypeKeys({'X', 'Y', 'Z'});
    EXPECT_TRUE(PumpUntil([] { return typedKeys.size() >= 3; }));
    EXPECT_EQ(typedKeys, (std::vector<WPARAM>{'X', 'Y', 'Z'}));
    EXPECT_EQ(nullptr, ::GetModuleHandleW(kControlFile));
    EXPECT_EQ(ThreadsStartedIn(ours), std::vector<std::wstring>());
}
