#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "runtime/services/HostWindow.h"
#include "support/window/WindowProgram.h"
#include "support/BesideProgram.h"

namespace {

// The window host program running under a given file name, with the handle of its child window.
class HostProgram {
public:
    explicit HostProgram(const std::string& name) {
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "qdqel-host-" + std::to_string(::GetCurrentProcessId());
        ::CreateDirectoryA(folder_.c_str(), nullptr);
        path_ = folder_ + "\\" + name;
        if (!::CopyFileA(BesideProgram("hostwindow.exe").c_str(), path_.c_str(), FALSE)) return;
        program_ = std::make_unique<WindowProgram>(path_);
    }
    ~HostProgram() {
        program_.reset();  // the program ends before its file goes
        ::DeleteFileA(path_.c_str());
        ::RemoveDirectoryA(folder_.c_str());
    }
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;
    HWND Child() const { return program_ != nullptr ? program_->Window() : nullptr; }

private:
    std::string folder_;
    std::string path_;
    std::unique_ptr<WindowProgram> program_;
};

TEST(HostWindow, TheDesktopViewerIsKnownByItsProgramName) {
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
