// A folder of the test's own under the temporary folder, with the files a test writes into it; all of it is
// removed when the test ends.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ScratchFolder {
public:
    explicit ScratchFolder(const char* name) {
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + name + "-" + std::to_string(::GetCurrentProcessId()) + "\\";
        ::CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ScratchFolder() {
        for (auto file = files_.rbegin(); file != files_.rend(); ++file) ::DeleteFileA(file->c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) ::RemoveDirectoryA(folder->c_str());
        ::RemoveDirectoryA(path_.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder's path, ending in a backslash.
    const std::string& Path() const { return path_; }

    void AddFolder(const std::string& name) {
        folders_.push_back(path_ + name);
        ::CreateDirectoryA(folders_.back().c_str(), nullptr);
    }

    // Writes `text` as the file's whole content; returns its path.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = path_ + name;
        files_.push_back(path);
        HANDLE out =
            ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(out, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::CloseHandle(out);
        return path;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
};
