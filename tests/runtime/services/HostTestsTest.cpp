#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "runtime/Owners.h"
#include "runtime/services/HostTests.h"

namespace {

std::string ProgramFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    return folder.substr(0, folder.rfind('\\'));
}

// The window host program running under a given file name, with the handle of its child window.
class HostProgram {
public:
    explicit HostProgram(const std::string& name) {
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "qdqel-host-" + std::to_string(::GetCurrentProcessId());
        ::CreateDirectoryA(folder_.c_str(), nullptr);
        path_ = folder_ + "\\" + name;
        if (!::CopyFileA((ProgramFolder() + "\\hostwindow.exe").c_str(), path_.c_str(), FALSE)) return;

        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE childInput = nullptr;
        HANDLE childOutput = nullptr;
        ::CreatePipe(&childInput, input_.Put(), &inherit, 0);
        ::CreatePipe(output_.Put(), &childOutput, &inherit, 0);
        ::SetHandleInformation(input_.Get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output_.Get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = childOutput;
        PROCESS_INFORMATION process{};
        std::string command = "\"" + path_ + "\"";
        if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &process)) {
            process_.Reset(process.hProcess);
            ::CloseHandle(process.hThread);
        }
        ::CloseHandle(childInput);
        ::CloseHandle(childOutput);

        std::string line;
        char c = 0;
        DWORD read = 0;
        while (::ReadFile(output_.Get(), &c, 1, &read, nullptr) && read == 1 && c != '\n') line += c;
        if (!line.empty()) child_ = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::stoull(line)));
    }
    ~HostProgram() {
        input_.Reset();  // the program ends when its input closes
        if (process_) ::WaitForSingleObject(process_.Get(), 10000);
        process_.Reset();
        ::DeleteFileA(path_.c_str());
        ::RemoveDirectoryA(folder_.c_str());
    }
    HWND Child() const { return child_; }

private:
    std::string folder_;
    std::string path_;
    UniqueHandle input_;
    UniqueHandle output_;
    UniqueHandle process_;
    HWND child_ = nullptr;
};

TEST(HostTests, TheDesktopViewerIsKnownByItsProgramName) {
    for (const char* name : {"Vistrell.exe", "velmora.panovex.app.exe"}) {
        const HostProgram viewer(name);
        ASSERT_NE(viewer.Child(), nullptr) << name;
        const HWND top = ::GetParent(viewer.Child());
        EXPECT_EQ(IsHostedByPanovex(viewer.Child()), top) << name;
        EXPECT_EQ(IsHostedByPanovexFlag(top), 1u) << name;
    }
    const HostProgram other("Vistrell2.exe");
    ASSERT_NE(other.Child(), nullptr);
    EXPECT_EQ(IsHostedByPanovex(other.Child()), nullptr);
    EXPECT_EQ(IsHostedByPanovexFlag(nullptr), 0u);
}

}  // namespace
