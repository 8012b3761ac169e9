// A window program of the tests run as a child: it prints its window's handle on its first line, pumps its messages
// and ends when its input closes.
#pragma once

#include <windows.h>

#include <string>

#include "runtime/Owners.h"

class WindowProgram {
public:
    // Runs the program at `path`; Window() stays null when it does not start or prints no handle.
    explicit WindowProgram(const std::string& path) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE childInput = nullptr;
        HANDLE childOutput = nullptr;
        if (!::CreatePipe(&childInput, input_.Put(), &inherit, 0)) return;
        if (!::CreatePipe(output_.Put(), &childOutput, &inherit, 0)) {
            ::CloseHandle(childInput);
            return;
        }
        ::SetHandleInformation(input_.Get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output_.Get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = childOutput;
        PROCESS_INFORMATION process{};
        std::string command = "\"" + path + "\"";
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
        while (process_ && ::ReadFile(output_.Get(), &c, 1, &read, nullptr) && read == 1 && c != '\n') line += c;
        if (!line.empty()) window_ = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::stoull(line)));
    }
    ~WindowProgram() {
        input_.Reset();
        if (process_) ::WaitForSingleObject(process_.Get(), 10000);
    }
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    HWND Window() const { return window_; }

private:
    UniqueHandle input_;
    UniqueHandle output_;
    UniqueHandle process_;
    HWND window_ = nullptr;
};
