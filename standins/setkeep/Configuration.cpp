#include "setkeep/Configuration.h"

#include <windows.h>

#include <array>
#include <cstring>
#include <mutex>

#include "qelfile/SecretKeys.h"
#include "qelfile/SecretText.h"
#include "qelfile/SerialForm.h"
#include "runtime/Owners.h"

namespace setkeep {
namespace {

using qelfile::EqualsIgnoringCase;

constexpr std::uint32_t kConfigurationMagic = 0x46434B53;  // "SKCF"
constexpr std::uint32_t kConfigurationFormVersion = 1;
constexpr std::size_t kSectionNameChars = 512;
constexpr std::wstring_view kServerAlias = L"Server";
constexpr std::wstring_view kLauncherEvidence = L"Launcher";
constexpr std::array<std::string_view, 3> kIniFileNames = {"APPSRV.INI", "QDCLIENT.INI", "MODULE.INI"};

// The INI folders are process-wide; readers on several threads share them with the rare writer. A slim lock,
// because the run-time's shared mutex fails when several threads take it for the first time at once.
SRWLOCK g_foldersLock = SRWLOCK_INIT;
std::string g_configurationFolder;
std::string g_iniFolder;

std::string AsFolder(std::string folder) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder.push_back('\\');
    return folder;
}

// The INI files in the order of lookup.
std::vector<std::string> IniFilePaths() {
    const SrwSharedHold hold(g_foldersLock);
    std::vector<std::string> paths;
    for (const std::string* folder : {&g_iniFolder, &g_configurationFolder}) {
        if (folder->empty()) continue;
        for (const std::string_view name : kIniFileNames) paths.push_back(*folder + std::string(name));
    }
    return paths;
}

class LaunchFileOwner {
public:
    explicit LaunchFileOwner(QelFileHandle file) : file_(file) {}
    ~LaunchFileOwner() {
        if (file_ != nullptr) QELFile_destroy(file_);
    }
    LaunchFileOwner(const LaunchFileOwner&) = delete;
    LaunchFileOwner& operator=(const LaunchFileOwner&) = delete;
    QelFileHandle Get() const { return file_; }

private:
    QelFileHandle file_;
};

std::optional<std::wstring> ReadFrom(QelFileHandle file, std::wstring_view section, std::wstring_view key) {
    const wchar_t* value = file != nullptr
                               ? QELFile_ReadParameter(file, std::wstring(section).c_str(), std::wstring(key).c_str())
                               : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::wstring(value);
}

void PutNarrow(qelfile::SerialWriter& writer, std::string_view text) {
    writer.PutWord(static_cast<std::uint32_t>(text.size()));
    writer.PutBytes(text.data(), text.size());
}

std::optional<std::string> ReadNarrow(ByteReader& reader) {
    std::uint32_t count = 0;
    if (!reader.Read(count) || count > qelfile::kMaxSerialText) return std::nullopt;
    const auto bytes = reader.Take(count);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int count = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
    if (count > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), count);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int count = ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
    if (count > 0) ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), count, nullptr, nullptr);
    return narrow;
}

void SetFolders(const char* configurationFolder, const wchar_t* iniFolder) {
    const SrwExclusiveHold hold(g_foldersLock);
    if (configurationFolder != nullptr) g_configurationFolder = AsFolder(configurationFolder);
    if (iniFolder != nullptr) g_iniFolder = AsFolder(Narrow(iniFolder));
}

Configuration::~Configuration() { Clear(); }

void Configuration::Clear() {
    for (SetValue& set : setValues_) qelfile::FreeSecret(qelfile::kLinkedStore, set.value);
    setValues_.clear();
    evidence_.clear();
    if (launchFile_ != nullptr) QELFile_destroy(launchFile_);
    launchFile_ = nullptr;
}

std::uint32_t Configuration::CopyLaunchFile(QelFileHandle launchFile) {
    if (launchFile_ != nullptr) QELFile_destroy(launchFile_);
    launchFile_ = nullptr;
    if (launchFile == nullptr) return SetKeepCode::kOk;
    void* form = nullptr;
    std::uint32_t length = 0;
    std::uint32_t status = QELFile_Serialize(launchFile, &form, &length);
    if (status == QelFileCode::kOk) {
        status = QELFile_Deserialize(&launchFile_, form, length);
        QELFile_FreeSerializeData(form, length);
    }
    return status;
}

std::wstring Configuration::ServerSection() const {
    std::array<wchar_t, kSectionNameChars> name{};
    const std::uint32_t count =
        launchFile_ != nullptr ? QELFile_GetServerSectionNameW(launchFile_, name.data(), name.size()) : 0;
    return count != kQelFileBadSectionArguments ? std::wstring(name.data(), count) : std::wstring();
}

std::wstring Configuration::Resolve(std::wstring_view section, std::wstring_view server) const {
    return EqualsIgnoringCase(section, kServerAlias) && !server.empty() ? std::wstring(server) : std::wstring(section);
}

std::optional<std::wstring> Configuration::Lookup(std::string_view section, std::string_view key,
                                                  std::uint32_t& source) const {
    const std::wstring server = ServerSection();
    const std::wstring wideSection = Resolve(Widen(section), server);
    const std::wstring wideKey = Widen(key);

    for (const SetValue& set : setValues_) {
        if (!EqualsIgnoringCase(Resolve(set.section, server), wideSection) || !EqualsIgnoringCase(set.key, wideKey)) {
            continue;
        }
        std::wstring value;
        if (!qelfile::RevealText(qelfile::kLinkedStore, set.value, value)) break;
        source = SetKeepSource::kSetValue;
        return value;
    }
    if (std::optional<std::wstring> value = ReadFrom(launchFile_, wideSection, wideKey)) {
        source = SetKeepSource::kLaunchFile;
        return value;
    }
    for (const std::string& path : IniFilePaths()) {
        QelFileHandle file = nullptr;
        if (QELFile_load(&file, path.c_str()) != QelFileCode::kOk) continue;
        const LaunchFileOwner owner(file);
        if (std::optional<std::wstring> value = ReadFrom(file, wideSection, wideKey)) {
            source = SetKeepSource::kIniFile;
            return value;
        }
    }
    source = SetKeepSource::kDefault;
    return std::nullopt;
}

std::optional<std::wstring> Configuration::LaunchFileValue(std::string_view section, std::string_view key) const {
    return ReadFrom(launchFile_, Widen(section), Widen(key));
}

std::uint32_t Configuration::Set(std::string_view section, std::string_view key, std::wstring_view value) {
    ProtectedBlob* blob = qelfile::ProtectText(qelfile::kLinkedStore, value);
    if (blob == nullptr) return SetKeepCode::kNoMemory;
    const std::wstring server = ServerSection();
    const std::wstring wideSection = Widen(section);
    const std::wstring wideKey = Widen(key);
    for (SetValue& set : setValues_) {
        if (EqualsIgnoringCase(Resolve(set.section, server), Resolve(wideSection, server)) &&
            EqualsIgnoringCase(set.key, wideKey)) {
            qelfile::FreeSecret(qelfile::kLinkedStore, set.value);
            set.value = blob;
            return SetKeepCode::kOk;
        }
    }
    try {
        setValues_.push_back(SetValue{wideSection, wideKey, blob});
    } catch (...) {
        qelfile::FreeSecret(qelfile::kLinkedStore, blob);
        throw;
    }
    return SetKeepCode::kOk;
}

void Configuration::SetEvidence(std::wstring_view name, std::string_view value) {
    for (Evidence& evidence : evidence_) {
        if (EqualsIgnoringCase(evidence.name, name)) {
            evidence.value = value;
            return;
        }
    }
    evidence_.push_back(Evidence{std::wstring(name), std::string(value)});
}

bool Configuration::HasLauncher() const {
    for (const Evidence& evidence : evidence_) {
        if (EqualsIgnoringCase(evidence.name, kLauncherEvidence)) return !evidence.value.empty();
    }
    return false;
}

std::uint32_t Configuration::Serialize(std::vector<std::uint8_t>& form) const {
    qelfile::SerialWriter writer(kConfigurationMagic);
    writer.PutWord(kConfigurationFormVersion);
    writer.PutWord(launchFile_ != nullptr ? 1 : 0);
    if (launchFile_ != nullptr) {
        void* launchForm = nullptr;
        std::uint32_t length = 0;
        const std::uint32_t status = QELFile_Serialize(launchFile_, &launchForm, &length);
        if (status != QelFileCode::kOk) return status;
        writer.PutBytes(launchForm, length);
        QELFile_FreeSerializeData(launchForm, length);
    }
    writer.PutWord(static_cast<std::uint32_t>(setValues_.size()));
    for (const SetValue& set : setValues_) {
        writer.PutText(set.section);
        writer.PutText(set.key);
        writer.PutBytes(set.value, set.value->totalLength);
    }
    writer.PutWord(static_cast<std::uint32_t>(evidence_.size()));
    for (const Evidence& evidence : evidence_) {
        writer.PutText(evidence.name);
        PutNarrow(writer, evidence.value);
    }
    form.swap(writer.Finish());
    return SetKeepCode::kOk;
}

std::uint32_t Configuration::Deserialize(const void* data, std::size_t size) {
    Clear();
    std::optional<ByteReader> reader = qelfile::OpenSerialForm(data, size, kConfigurationMagic);
    std::uint32_t version = 0;
    std::uint32_t hasLaunchFile = 0;
    if (!reader || !reader->Read(version) || version != kConfigurationFormVersion || !reader->Read(hasLaunchFile)) {
        return SetKeepCode::kBadSerialisedData;
    }
    if (hasLaunchFile != 0) {
        // The launch file's form says its own length.
        std::uint32_t length = 0;
        const auto launchForm = reader->ReadAt(reader->Offset(), length) ? reader->Take(length) : std::nullopt;
        if (!launchForm || QELFile_Deserialize(&launchFile_, launchForm->data(), length) != QelFileCode::kOk) {
            Clear();
            return SetKeepCode::kBadSerialisedData;
        }
    }
    bool intact = true;
    std::uint32_t count = 0;
    intact = reader->Read(count);
    for (std::uint32_t i = 0; intact && i < count; ++i) {
        std::optional<std::wstring> section = qelfile::ReadSerialText(*reader);
        std::optional<std::wstring> key = section ? qelfile::ReadSerialText(*reader) : std::nullopt;
        ProtectedBlob* value = key ? qelfile::AdoptSerialBlob(qelfile::kLinkedStore, *reader) : nullptr;
        intact = value != nullptr;
        if (intact) setValues_.push_back(SetValue{std::move(*section), std::move(*key), value});
    }
    intact = intact && reader->Read(count);
    for (std::uint32_t i = 0; intact && i < count; ++i) {
        std::optional<std::wstring> name = qelfile::ReadSerialText(*reader);
        std::optional<std::string> value = name ? ReadNarrow(*reader) : std::nullopt;
        intact = value.has_value();
        if (intact) evidence_.push_back(Evidence{std::move(*name), std::move(*value)});
    }
    if (!intact || !reader->AtEnd()) {
        Clear();
        return SetKeepCode::kBadSerialisedData;
    }
    return SetKeepCode::kOk;
}

}  // namespace setkeep
