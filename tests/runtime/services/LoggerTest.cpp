#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/services/ClientLog.h"
#include "runtime/services/LogSink.h"
#include "runtime/services/RecordLogger.h"
#include "runtime/services/VlmLog.h"

namespace {

std::string ScratchFile(const char* name) {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "qdqel-log-" + std::to_string(::GetCurrentProcessId()) + "-" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LogOptions Options(const std::string& file, std::uint32_t classMask, std::uint32_t levelMask,
                   std::uint32_t options = 0) {
    LogOptions log{};
    log.options = options;
    log.classMask = classMask;
    log.levelMask = levelMask;
    std::strcpy(log.fileName, file.c_str());
    return log;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// What reaches the debugger output, caught the way a debugger would see it.
std::vector<std::string> g_debugOutput;
LONG CALLBACK CatchDebugOutput(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
    g_debugOutput.emplace_back(reinterpret_cast<const char*>(info->ExceptionRecord->ExceptionInformation[1]));
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(RecordLogger, WritesPrefixedLinesThatPassTheFilter) {
    const std::string file = ScratchFile("record.log");
    LogOptions log = Options(file, 0x2, 0x1, kLogOptionFlush);
    ASSERT_EQ(LogFile_Open(&log), 0u);
    LogFile_Printf(&log, 0x2, 0x1, "shown %d", 1);
    LogFile_Printf(&log, 0x4, 0x1, "other class");
    LogFile_Printf(&log, 0x2, 0x2, "other level");
    LogFile_Printf(&log, kLogClassAlways, 0, "always %s", "written");
    LogFile_Assert(&log, "x != 0", "file.cpp", 12, 7);
    LogFile_Close(&log);

    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_EQ(lines.size(), 3u);
    const std::regex prefix(R"(\d\d:\d\d:\d{3} T\([0-9A-F]{8}\) (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, prefix)) << lines[0];
    EXPECT_EQ(match[1], "shown 1");
    ASSERT_TRUE(std::regex_match(lines[1], match, prefix));
    EXPECT_EQ(match[1], "always written");
    ASSERT_TRUE(std::regex_match(lines[2], match, prefix));
    EXPECT_EQ(match[1], "Assert: file.cpp(12), x != 0, 7");
    ::DeleteFileA(file.c_str());
}

TEST(RecordLogger, CutsALongMessageSoThatTheLineEndStillFits) {
    const std::string file = ScratchFile("long.log");
    LogOptions log = Options(file, 1, 1);
    ASSERT_EQ(LogFile_Open(&log), 0u);
    LogFile_Printf(&log, 1, 1, "%s", std::string(3000, 'x').c_str());
    LogFile_Close(&log);
    const std::string text = ReadFile(file);
    // 1023 characters with the line end; the file is written in text mode, so the end is CR LF on disk.
    EXPECT_EQ(text.size(), 1024u);
    EXPECT_EQ(text.substr(text.size() - 3), "x\r\n");
    ::DeleteFileA(file.c_str());
}

TEST(RecordLogger, HexDumpsSixteenBytesALineAndPadsTheLast) {
    const std::string file = ScratchFile("hex.log");
    LogOptions log = Options(file, 1, 1);
    ASSERT_EQ(LogFile_Open(&log), 0u);
    const std::uint8_t data[20] = {'A', 'b', '%', 0x00, 0x7F, 0x80, ' ', '~', 0xFF, '0',
                                   '1', '2', '3', '4',  '5',  '6',  'w', 'x', 'y',  'z'};
    LogFile_HexDump(&log, 1, 1, data, sizeof(data));
    LogFile_HexDump(&log, kLogClassAlways, 2, data, sizeof(data));  // dumps know no always-class
    LogFile_HexDump(&log, 1, 1, data, 0);
    LogFile_Close(&log);
    EXPECT_EQ(ReadFile(file),
              "41 62 25 00 7F 80 20 7E FF 30 31 32 33 34 35 36   Ab..\x7F. ~.0123456\r\n"
              "77 78 79 7A " +
                  std::string(12 * 3, ' ') + "  wxyz\r\n");
    ::DeleteFileA(file.c_str());
}

TEST(RecordLogger, OpensNoFileForNulAndADeviceWithoutItsColon) {
    LogOptions none = Options("nul", 1, 1);
    EXPECT_EQ(LogFile_Open(&none), 0u);
    EXPECT_EQ(none.stream, nullptr);

    LogOptions device = Options("NUL:", 1, 1);
    EXPECT_EQ(LogFile_Open(&device), 0u);
    EXPECT_STREQ(device.fileName, "NUL");
    EXPECT_NE(device.stream, nullptr);
    LogFile_Close(&device);

    LogOptions missing = Options(ScratchFile("no-such-folder\\x.log"), 1, 1);
    EXPECT_EQ(LogFile_Open(&missing), LogCode::kOpenFailed);
}

TEST(RecordLogger, AppendsOnlyWhenAsked) {
    const std::string file = ScratchFile("append.log");
    for (std::uint32_t options : {0u, 0u, kLogOptionAppend}) {
        LogOptions log = Options(file, 1, 1, options);
        ASSERT_EQ(LogFile_Open(&log), 0u);
        LogFile_Printf(&log, 1, 1, "line");
        LogFile_Close(&log);
    }
    EXPECT_EQ(Lines(ReadFile(file)).size(), 2u);
    ::DeleteFileA(file.c_str());
}

class VlmLogger : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = VlmLog_GetApi();
        handler_ = ::AddVectoredExceptionHandler(1, CatchDebugOutput);
        g_debugOutput.clear();
    }
    void TearDown() override {
        api_->Close();
        ::RemoveVectoredExceptionHandler(handler_);
    }
    const VlmLogApi* api_ = nullptr;
    PVOID handler_ = nullptr;
};

TEST_F(VlmLogger, WritesDatedLinesAndDropsQuietOnes) {
    const std::string file = ScratchFile("vlm.log");
    LogOptions options = Options(file, 0x1, 0x1F, kLogOptionFlush);
    ASSERT_EQ(api_->Open(&options), 0u);
    api_->Printf(0x1, 0x1, "first %u", 1u);
    api_->Printf(0xC0000000, 0x4, "quiet");  // written whatever the masks, but then dropped
    api_->Printf(kLogClassAlways, 0x1, "always");
    api_->Printf(0x2, 0x1, "filtered");
    api_->HexDump(0x1, 0x1, "abc", 3);
    api_->Close();

    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_EQ(lines.size(), 3u);
    const std::regex prefix(R"(\d\d-\d\d-\d{4}  \d\d:\d\d:\d\d:\d{3} (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, prefix)) << lines[0];
    EXPECT_EQ(match[1], "first 1");
    ASSERT_TRUE(std::regex_match(lines[1], match, prefix));
    EXPECT_EQ(match[1], "always");
    EXPECT_EQ(lines[2], "61 62 63 " + std::string(13 * 3, ' ') + "  abc");

    // Every printed line went to the debugger output too, followed by a line end.
    ASSERT_EQ(g_debugOutput.size(), 4u);
    EXPECT_TRUE(std::regex_match(g_debugOutput[0], match, prefix));
    EXPECT_EQ(match[1], "first 1");
    EXPECT_EQ(g_debugOutput[1], "\n");
    ::DeleteFileA(file.c_str());
}

TEST_F(VlmLogger, WithoutAMaskOpensNoFileButStillReachesTheDebugger) {
    const std::string file = ScratchFile("nomask.log");
    LogOptions options = Options(file, 0, 1);
    EXPECT_EQ(api_->Open(&options), 0u);
    api_->Printf(kLogClassAlways, 1, "only the debugger");
    EXPECT_EQ(::GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(g_debugOutput.size(), 2u);
    EXPECT_NE(g_debugOutput[0].find("only the debugger"), std::string::npos);
}

TEST_F(VlmLogger, CutsALongMessageToTheLineSize) {
    const std::string file = ScratchFile("vlmlong.log");
    LogOptions options = Options(file, 1, 1);
    ASSERT_EQ(api_->Open(&options), 0u);
    api_->Printf(1, 1, "%s", std::string(10000, 'y').c_str());
    api_->Close();
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.size(), 8191u);
    EXPECT_EQ(text.back(), '\n');
    ::DeleteFileA(file.c_str());
}

TEST_F(VlmLogger, AppendKeepsWhatTheFileHeld) {
    const std::string file = ScratchFile("vlmappend.log");
    for (std::uint32_t mode : {0u, kLogOptionAppend}) {
        LogOptions options = Options(file, 1, 1, mode);
        ASSERT_EQ(api_->Open(&options), 0u);
        api_->Printf(1, 1, "line");
        api_->Close();
    }
    EXPECT_EQ(Lines(ReadFile(file)).size(), 2u);
    ::DeleteFileA(file.c_str());
}

// A debug viewer window in this process: it reads each line from the named mapping whose handle comes with it.
struct ViewerLine {
    WPARAM length;
    std::string text;
};
std::vector<ViewerLine> g_viewerLines;
LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_USER + 100) return ::DefWindowProcA(window, message, wParam, lParam);
    void* view = ::MapViewOfFile(reinterpret_cast<HANDLE>(lParam), FILE_MAP_READ, 0, 0, 0);
    if (view != nullptr) {
        g_viewerLines.push_back({wParam, static_cast<const char*>(view)});
        ::UnmapViewOfFile(view);
    }
    return 0;
}

TEST_F(VlmLogger, ARunningDebugViewerGetsTheLineThroughTheNamedMapping) {
    WNDCLASSA viewerClass{};
    viewerClass.lpfnWndProc = ViewerProc;
    viewerClass.hInstance = ::GetModuleHandleA(nullptr);
    viewerClass.lpszClassName = "QuandrelClientLogger";
    ASSERT_NE(::RegisterClassA(&viewerClass), 0);
    HWND viewer = ::CreateWindowA("QuandrelClientLogger", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  viewerClass.hInstance, nullptr);
    ASSERT_NE(viewer, nullptr);

    g_viewerLines.clear();
    LogOptions options = Options("", 1, 1);
    api_->Open(&options);
    api_->Printf(1, 1, "to the viewer");
    ::DestroyWindow(viewer);
    ::UnregisterClassA("QuandrelClientLogger", viewerClass.hInstance);

    ASSERT_EQ(g_viewerLines.size(), 1u);
    EXPECT_EQ(g_viewerLines[0].length, g_viewerLines[0].text.size());
    EXPECT_TRUE(
        std::regex_match(g_viewerLines[0].text, std::regex(R"(\d\d-\d\d-\d{4}  \d\d:\d\d:\d\d:\d{3} to the viewer)")));
    EXPECT_TRUE(g_debugOutput.empty());
}

// The client object's log hook, seen through the linker.
struct HookLine {
    QcoInstanceRecord* instance;
    std::uint32_t logClass;
    std::uint32_t level;
    std::string text;
};
std::vector<HookLine> g_hookLines;

}  // namespace

extern "C" std::uint32_t __wrap__Z20WinIpc_TraceHookStubP17QcoInstanceRecordjjPKc(QcoInstanceRecord* instance,
                                                                                  std::uint32_t logClass,
                                                                                  std::uint32_t level,
                                                                                  const char* text) {
    g_hookLines.push_back({instance, logClass, level, text});
    return 0;
}

// The engine folder and the connection file, seen through the linker too.
std::string g_engineFolder;
std::vector<std::string> g_fileCalls;

extern "C" QcoStatus __wrap__Z16FindEngineFolderPcj(char* buffer, std::uint32_t size) {
    if (g_engineFolder.size() + 1 > size) return 10;
    std::memcpy(buffer, g_engineFolder.c_str(), g_engineFolder.size() + 1);
    return 0;
}
extern "C" QcoStatus __wrap__Z25QcoLaunchFile_CreateEmptyP17QcoInstanceRecordPKc(QcoInstanceRecord*, const char* name) {
    g_fileCalls.push_back(std::string("create ") + name);
    return 0;
}
extern "C" QcoStatus __wrap__Z26QcoLaunchFile_AppendToFileP17QcoInstanceRecordPKcPKvjPj(
    QcoInstanceRecord*, const char* name, const void* data, std::uint32_t length, std::uint32_t* written) {
    g_fileCalls.push_back(std::string("append ") + name + " " + std::string(static_cast<const char*>(data), length));
    *written = length;
    return 0;
}

namespace {

TEST(ClientLog, HandsEachFormattedLineToTheHook) {
    g_hookLines.clear();
    auto* instance = reinterpret_cast<QcoInstanceRecord*>(0x1234);
    QcoLog_Printf(instance, 2, 3, "value %d of %s", 5, "six");
    QcoLog_PrintfGlobal(4, 5, "%s", std::string(2000, 'z').c_str());
    QcoLog_HexDump(instance, 1, 1, "0123456789abcdefXY", 18);
    QcoLog_MultiString(instance, nullptr, 1, 1, "one\0two\0");
    QcoLog_MultiString(instance, nullptr, 1, 1, "\0");

    ASSERT_EQ(g_hookLines.size(), 6u);
    EXPECT_EQ(g_hookLines[0].instance, instance);
    EXPECT_EQ(g_hookLines[0].logClass, 2u);
    EXPECT_EQ(g_hookLines[0].level, 3u);
    EXPECT_EQ(g_hookLines[0].text, "value 5 of six");
    EXPECT_EQ(g_hookLines[1].instance, nullptr);
    EXPECT_EQ(g_hookLines[1].text, std::string(1023, 'z'));
    EXPECT_EQ(g_hookLines[2].text, "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66   0123456789abcdef");
    EXPECT_EQ(g_hookLines[3].text, "58 59 " + std::string(14 * 3, ' ') + "  XY");
    EXPECT_EQ(g_hookLines[4].text, "one");
    EXPECT_EQ(g_hookLines[5].text, "two");
}

TEST(ClientLog, AMultistringWithAFileNameIsJoinedIntoTheEngineFolder) {
    g_hookLines.clear();
    g_fileCalls.clear();
    g_engineFolder = "C:\\Engine";
    QcoLog_MultiString(nullptr, "strings.txt", 1, 2, "one\0two\0");
    ASSERT_EQ(g_hookLines.size(), 1u);
    EXPECT_EQ(g_hookLines[0].text, "Multistring logged to C:\\Engine\\strings.txt");
    ASSERT_EQ(g_fileCalls.size(), 2u);
    EXPECT_EQ(g_fileCalls[0], "create C:\\Engine\\strings.txt");
    EXPECT_EQ(g_fileCalls[1], "append C:\\Engine\\strings.txt one\r\ntwo\r\n");

    // A path that would reach 260 characters is not used.
    g_hookLines.clear();
    g_fileCalls.clear();
    g_engineFolder = "C:\\" + std::string(250, 'e') + "\\";
    QcoLog_MultiString(nullptr, "strings.txt", 1, 2, "one\0");
    EXPECT_TRUE(g_hookLines.empty());
    EXPECT_TRUE(g_fileCalls.empty());
}

// Answers the next message box titled "ASSERT" with OK, after noting the texts of its static controls.
struct SeenBox {
    bool seen = false;
    std::string text;
};
BOOL CALLBACK CollectText(HWND child, LPARAM context) {
    char className[32] = {};
    ::GetClassNameA(child, className, sizeof(className));
    if (_stricmp(className, "Static") != 0) return TRUE;
    char text[512] = {};
    ::GetWindowTextA(child, text, sizeof(text));
    if (text[0] != '\0') reinterpret_cast<SeenBox*>(context)->text += text;
    return TRUE;
}
// Test programs run side by side, so the box must be this process's own: another program's box answered here
// would leave ours waiting for ever.
HWND FindOwnAssertBox() {
    HWND box = nullptr;
    while ((box = ::FindWindowExA(nullptr, box, nullptr, "ASSERT")) != nullptr) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(box, &process);
        if (process == ::GetCurrentProcessId()) return box;
    }
    return nullptr;
}

SeenBox AnswerAssertBox() {
    SeenBox seen;
    // The box is shown by the thread under test; it is answered whenever it comes, however slow the machine.
    while (!seen.seen) {
        HWND box = FindOwnAssertBox();
        if (box == nullptr) {
            ::Sleep(10);
            continue;
        }
        ::EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&seen));
        seen.seen = true;
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
    return seen;
}

TEST(ClientLog, AssertionsAreLoggedAndShownInABox) {
    g_hookLines.clear();
    SeenBox box;
    std::thread answer([&box] { box = AnswerAssertBox(); });
    QcoLog_Assert(nullptr, "size > 0", "Store.cpp", 42, 3);
    answer.join();
    ASSERT_EQ(g_hookLines.size(), 1u);
    EXPECT_EQ(g_hookLines[0].text, "Assert: Store.cpp(42), size > 0, 3");
    EXPECT_EQ(g_hookLines[0].logClass, kLogClassAlways);
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.text,
              "Assert: Store.cpp(42), size > 0, 3\n\n\nPress OK to continue,Cancel to fall into the debugger");

    std::thread answerAgain([&box] { box = AnswerAssertBox(); });
    EXPECT_EQ(VlmLog_Assert("p != 0", "Mod.c", 7, 9), IDOK);
    answerAgain.join();
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.text, "Assert: Mod.c(7), p != 0, 9");
}

TEST(ClientLog, TheSinkWritesThroughItsRecordUnlessNothingIsOpen) {
    const std::string file = ScratchFile("sink.log");
    LogSink_Reset();
    EXPECT_EQ(LogSink_Write(nullptr, kLogClassAlways, 1, "nowhere"), 0u);
    LogOptions* sink = LogSink_Options();
    *sink = Options(file, 1, 1);
    ASSERT_EQ(LogFile_Open(sink), 0u);
    LogSink_Write(nullptr, 1, 1, "100% kept");
    LogFile_Close(sink);
    EXPECT_NE(ReadFile(file).find(") 100% kept\r\n"), std::string::npos);
    LogSink_Reset();
    ::DeleteFileA(file.c_str());
}

}  // namespace
