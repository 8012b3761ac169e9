// Reads what the recording analytics library has seen, through its test-only exports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline std::filesystem::path ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// The lines the library loaded at `module` recorded since the last call.
inline std::vector<std::string> TakeRecorded(HMODULE module) {
    using Take = std::int32_t (*)(char*, std::int32_t);
    const auto take = reinterpret_cast<Take>(reinterpret_cast<void*>(GetProcAddress(module, "RecorderTake")));
    if (take == nullptr) return {"(no recorder)"};
    std::string text(static_cast<std::size_t>(take(nullptr, 0)), '\0');
    take(text.data(), static_cast<std::int32_t>(text.size()));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}
