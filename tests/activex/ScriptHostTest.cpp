// Scripts against the registered control, each in a process of its own: the example host qelhost (which hears
// events) with a test script and with the example script, and Wine's own console script host.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

constexpr DWORD kProcessBoundMs = 180000;  // only bounds a broken run

// A folder of the source tree, as the Windows side sees it.
std::wstring SourceFolder(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c != '\0'; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path + L"\\";
}
const std::wstring kExamples = SourceFolder(QDQEL_EXAMPLES_DIR);
const std::wstring kScripts = SourceFolder(QDQEL_TEST_SCRIPTS_DIR);

struct Finished {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

// Runs the command with its output in a file (an engine that it starts may keep a pipe open), to its end.
Finished RunProcess(std::wstring command) {
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    wchar_t name[MAX_PATH] = {};
    ::GetTempFileNameW(folder, L"qsh", 0, name);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    Finished run;
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (::WaitForSingleObject(process.hProcess, kProcessBoundMs) != WAIT_OBJECT_0)
            ::TerminateProcess(process.hProcess, 0xFFFFFFFF);
        ::GetExitCodeProcess(process.hProcess, &run.exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(output);
    std::ifstream file(std::filesystem::path(name), std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    file.close();
    ::DeleteFileW(name);
    return run;
}

Finished Host(const std::wstring& script, const std::wstring& argument, const std::wstring& second = L"") {
    std::wstring command =
        L"\"" + ProgramFolder() + L"qelhost.exe\" /timeout:120 \"" + script + L"\" \"" + argument + L"\"";
    if (!second.empty()) command += L" \"" + second + L"\"";
    return RunProcess(command);
}

// Runs one of the test scripts under the system's console script host, to its end.
Finished ConsoleScript(const wchar_t* script) {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return RunProcess(L"\"" + std::wstring(system) + L"\\cscript.exe\" //nologo \"" + kScripts + script + L"\"");
}

// The output's lines that contain one of the markers, in order.
std::vector<std::string> LinesWith(const std::string& output, const std::vector<std::string>& markers) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const std::string& marker : markers)
            if (line.find(marker) != std::string::npos) {
                found.push_back(line);
                break;
            }
        start = end + 1;
    }
    return found;
}

class Scripts : public RegisteredControlSuite<> {
protected:
    // The control's own text for a code, in the ANSI code page as the scripts print it through UTF-8.
    static std::string ErrorText(LONG code) {
        IQELClient* control = NewControl();
        if (control == nullptr) return "(no control)";
        BSTR text = nullptr;
        control->GetErrorMessage(code, &text);
        control->Release();
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string result(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
        if (bytes > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), bytes, nullptr, nullptr);
        ::SysFreeString(text);
        return result;
    }
};

TEST_F(Scripts, HostPrintsEachEventAndCallsTheScriptsFunctionOfItsName) {
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    const std::wstring file = std::wstring(folder) + L"qdqel-host-desk.qel";
    std::ofstream(std::filesystem::path(file), std::ios::binary | std::ios::trunc)
        << "[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n";
    const Finished run = Host(kScripts + L"events.js", file);
    ::DeleteFileW(file.c_str());

    EXPECT_EQ(7u, run.exitCode) << run.output;
    const std::vector<std::string> expected = {"arguments 1", "event OnQELFile()", "then text", "event OnQELFile()",
                                               "last error 0"};
    EXPECT_EQ(expected, LinesWith(run.output, {"arguments", "OnQELFile", "then text", "last error"})) << run.output;
}

// Each control is let go inside its own OnQELFile, as a page that navigates away does, and ends there. The host runs
// under Wine's heap checks and validates its heaps before it ends: a write into the freed control or client object
// shows as "heap damaged".
TEST_F(Scripts, HostThatLetsGoOfTheControlInsideItsEventKeepsAWholeHeap) {
    wchar_t saved[256] = {};
    const DWORD savedLength = ::GetEnvironmentVariableW(L"WINEDEBUG", saved, 256);
    ::SetEnvironmentVariableW(L"WINEDEBUG", L"warn+heap");
    const Finished run = Host(kScripts + L"release-in-event.js", L"5");
    ::SetEnvironmentVariableW(L"WINEDEBUG", savedLength > 0 && savedLength < 256 ? saved : nullptr);

    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(std::vector<std::string>{"rounds 5"}, LinesWith(run.output, {"rounds", "heap damaged"})) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("err:heap")) << run.output;
}

// A page's script hands the control its launch file as text while the page's SRC still comes slowly from the test's
// HTTP server: the text wins, nothing more is heard of the SRC, and the host's heaps stay whole.
TEST_F(Scripts, HostPageTextGivenDuringASlowSrcWins) {
    const char* port = std::getenv("QDQEL_HTTP_PORT");
    ASSERT_NE(nullptr, port) << "run through run-launch-file-tests.sh";
    const std::string src = std::string("http://127.0.0.1:") + port + "/slow/desk.qel";
    const Finished run = Host(kScripts + L"text-during-slow-src.js", std::wstring(src.begin(), src.end()), L"5000");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    const std::vector<std::string> expected = {"text given", "event OnQELFile()"};
    EXPECT_EQ(expected, LinesWith(run.output, {"text given", "OnQELFile"})) << run.output;
}

TEST_F(Scripts, ExampleReportsAMissingOrMalformedFileInTheControlsWords) {
    const std::string expected = "the launch file could not be loaded: " + ErrorText(86);
    for (const std::wstring& file : {kExamples + L"no-such-file.qel", kExamples + L"malformed.qel"}) {
        const Finished run = Host(kExamples + L"demo.js", file);
        EXPECT_EQ(1u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(expected)) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("event OnConnect(")) << run.output;
    }
}

TEST_F(Scripts, ExampleConnectsExchangesChannelDataAndDisconnects) {
    const Finished run = Host(kExamples + L"demo.js", kExamples + L"desktop.qel");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    const std::vector<std::string> expected = {"event OnQELFile()", "event OnConnect()",
                                               "channel DEMO received \"hello from the example script\"",
                                               "event OnDisconnect()"};
    EXPECT_EQ(expected, LinesWith(run.output, {"OnQELFile(", "OnConnect(", "received", "OnDisconnect("})) << run.output;
}

// The console host gives the control no container and loads no parameters, so its initial properties are never
// delivered: Connect answers 85 and Disconnect, with nothing launching, 88. The example host, a container, connects.
TEST_F(Scripts, WinesConsoleHostCreatesTheControlSetsPropertiesAndReachesConnectAndDisconnect) {
    const Finished run = ConsoleScript(L"cscript-control.js");
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> expected = {"created object",  "Address 127.0.0.1",    "Title From the console",
                                               "DesiredHRes 800", "SendQelFileContent 0", "NewWindow 0",
                                               "Connect 85",      "Disconnect 88",        "done"};
    EXPECT_EQ(expected, LinesWith(run.output, {"created", "Address", "Title", "DesiredHRes", "SendQelFileContent",
                                               "NewWindow", "Connect", "Disconnect", "done"}))
        << run.output;
}

// Without a container a script connects through a connection lease, which needs no initial properties.
TEST_F(Scripts, WinesConsoleHostConnectsThroughALeaseAndDisconnects) {
    const Finished run = ConsoleScript(L"cscript-lease.js");
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> expected = {"LaunchLease 0", "connected true", "Disconnect 0", "disconnected true",
                                               "done"};
    EXPECT_EQ(expected, LinesWith(run.output, {"LaunchLease", "connected", "Disconnect", "done"})) << run.output;
}

}  // namespace
