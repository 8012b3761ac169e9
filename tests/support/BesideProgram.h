// The files that are built beside the running test program: helper programs, test modules and the control.
#pragma once

#include <windows.h>

#include <string>

// The folder of the running program, with its closing backslash.
inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring program(path, length);
    return program.substr(0, program.find_last_of(L'\\') + 1);
}

// The full path of `file` in the folder of the running program.
inline std::string BesideProgram(const std::string& file) {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.erase(folder.find_last_of('\\') + 1) + file;
}
