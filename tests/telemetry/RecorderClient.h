// Reads what the recording analytics library has seen, through its test-only exports; points the install folder of
// the registry at a folder of recording libraries; and finds a second whose sampling draw keeps or drops an event.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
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

// The analytics events ("V2 ..." lines) among what the library at `module` recorded since the last call; its other
// calls, such as those of earlier tests, are passed over.
inline std::vector<std::string> TakeRecordedEvents(HMODULE module) {
    std::vector<std::string> events;
    for (std::string& line : TakeRecorded(module)) {
        if (line.starts_with("V2 ")) events.push_back(std::move(line));
    }
    return events;
}

// The install folder value of the current user while the object lives.
class InstallFolderValue {
public:
    explicit InstallFolderValue(const std::string& folder) {
        RegSetKeyValueA(HKEY_CURRENT_USER, kKey, "InstallFolder", REG_SZ, folder.c_str(),
                        static_cast<DWORD>(folder.size() + 1));
    }
    ~InstallFolderValue() { RegDeleteKeyValueA(HKEY_CURRENT_USER, kKey, "InstallFolder"); }
    InstallFolderValue(const InstallFolderValue&) = delete;
    InstallFolderValue& operator=(const InstallFolderValue&) = delete;

private:
    static constexpr char kKey[] = "Software\\Velmora\\Install\\QEL Client";
};

// A second in which the one-in-ten sampling of the platform-service sink keeps an event (`keep`), or drops it.
inline std::time_t SamplingSecond(bool keep) {
    for (std::time_t t = 1;; ++t) {
        std::srand(static_cast<unsigned>(t));
        if ((std::rand() % 10 == 0) == keep) return t;
    }
}
