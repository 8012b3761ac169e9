// One configuration of the configuration library: its own copy of a launch file, the values set on it (kept
// protected), and its trust evidence. Lookups go set values, launch file, INI files, default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/qelfile.h"
#include "imports/setkeep.h"
#include "runtime/SecMem.h"

namespace setkeep {

// Process-wide folders of the INI files.
void SetFolders(const char* configurationFolder, const wchar_t* iniFolder);

class Configuration {
public:
    Configuration() = default;
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Takes a copy of the launch file (none for null); a status.
    std::uint32_t CopyLaunchFile(QelFileHandle launchFile);

    // The answer and where it came from; nullopt when only the default is left.
    std::optional<std::wstring> Lookup(std::string_view section, std::string_view key, std::uint32_t& source) const;
    // The launch file's own value, or nullopt.
    std::optional<std::wstring> LaunchFileValue(std::string_view section, std::string_view key) const;

    std::uint32_t Set(std::string_view section, std::string_view key, std::wstring_view value);
    void SetEvidence(std::wstring_view name, std::string_view value);
    bool HasLauncher() const;
    std::wstring ServerSection() const;

    std::uint32_t Serialize(std::vector<std::uint8_t>& form) const;
    std::uint32_t Deserialize(const void* data, std::size_t size);

private:
    struct SetValue {
        std::wstring section;
        std::wstring key;
        ProtectedBlob* value;  // owned, never null
    };
    struct Evidence {
        std::wstring name;
        std::string value;
    };

    std::wstring Resolve(std::wstring_view section, std::wstring_view server) const;
    void Clear();

    QelFileHandle launchFile_ = nullptr;
    std::vector<SetValue> setValues_;
    std::vector<Evidence> evidence_;
};

// Conversions between the ANSI code page and UTF-16.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace setkeep
