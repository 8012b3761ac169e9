#include "qelfile/LaunchFile.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "qelfile/LaunchText.h"
#include "qelfile/SecretKeys.h"
#include "qelfile/SecretText.h"
#include "qelfile/SerialForm.h"
#include "runtime/Owners.h"

namespace qelfile {
namespace {

constexpr std::uint32_t kLaunchFileMagic = 0x464C4551;  // "QELF"
constexpr std::uint32_t kLaunchFileFormVersion = 1;
constexpr std::uint32_t kValueText = 0;
constexpr std::uint32_t kValueSecret = 1;
constexpr std::wstring_view kServerAlias = L"Server";
constexpr std::wstring_view kApplicationServers = L"ApplicationServers";
// What the raw text adds around a section's name (its brackets, line end and the blank line after the section) and
// around an entry (the equals sign and the line end).
constexpr std::size_t kSectionLineExtra = 6;
constexpr std::size_t kEntryLineExtra = 3;

std::atomic<const QelFileSecretStore*> g_store{&kLinkedStore};

}  // namespace

void UseSecretStore(const QelFileSecretStore* store) { g_store.store(store); }

LaunchFile::LaunchFile() : store_(*g_store.load()) { header_.reserved[0] = this; }

LaunchFile::~LaunchFile() { Clear(); }

LaunchFile* LaunchFile::FromHandle(QelFileHandle handle) {
    return handle != nullptr ? static_cast<LaunchFile*>(handle->reserved[0]) : nullptr;
}

void LaunchFile::Clear() {
    for (LaunchSection& section : sections_) {
        for (LaunchEntry& entry : section.entries) {
            FreeSecret(store_, entry.secret);
            WipeText(entry.text);
        }
    }
    sections_.clear();
    serverSection_.clear();
    applicationServers_.clear();
    WipeText(readBuffer_);
    readBuffer_.clear();
    RebuildApplicationServers();
}

std::uint32_t LaunchFile::AddEntry(LaunchSection& section, std::wstring key, std::wstring& value) {
    LaunchEntry entry{std::move(key), {}, nullptr};
    if (IsSecretLaunchKey(entry.key)) {
        entry.secret = ProtectText(store_, value);
        WipeText(value);
        if (entry.secret == nullptr) return QelFileCode::kSecretUnavailable;
    } else {
        entry.text = std::move(value);
    }
    section.entries.push_back(std::move(entry));
    return QelFileCode::kOk;
}

std::uint32_t LaunchFile::Parse(std::string_view bytes) {
    Clear();
    LaunchEncoding encoding{};
    if (!FindDeclaredEncoding(bytes, encoding)) return QelFileCode::kUnknownEncoding;
    std::wstring text;
    std::vector<TextSection> parsed;
    const bool wellFormed = DecodeLaunchText(bytes, encoding, text) && ParseLaunchText(text, parsed);
    WipeText(text);
    std::uint32_t status = wellFormed ? QelFileCode::kOk : QelFileCode::kMalformedText;
    for (TextSection& source : parsed) {
        LaunchSection& section = sections_.emplace_back(LaunchSection{std::move(source.name), {}});
        for (TextLine& line : source.lines) {
            if (status == QelFileCode::kOk) status = AddEntry(section, std::move(line.key), line.value);
            WipeText(line.value);
        }
    }
    if (status != QelFileCode::kOk) Clear();
    RebuildApplicationServers();
    return status;
}

const LaunchSection* LaunchFile::FindSection(std::wstring_view name) const {
    if (EqualsIgnoringCase(name, kServerAlias)) {
        const std::wstring_view server = ServerSection();
        if (!server.empty()) name = server;
    }
    for (const LaunchSection& section : sections_) {
        if (EqualsIgnoringCase(section.name, name)) return &section;
    }
    return nullptr;
}

const LaunchEntry* LaunchFile::FindEntry(std::wstring_view section, std::wstring_view key) const {
    const LaunchSection* found = FindSection(section);
    if (found == nullptr) return nullptr;
    for (const LaunchEntry& entry : found->entries) {
        if (EqualsIgnoringCase(entry.key, key)) return &entry;
    }
    return nullptr;
}

std::uint32_t LaunchFile::SetServerSection(std::wstring_view name) {
    for (const LaunchSection& section : sections_) {
        if (EqualsIgnoringCase(section.name, name)) {
            serverSection_ = section.name;
            return QelFileCode::kOk;
        }
    }
    return QelFileCode::kNoSuchSection;
}

std::wstring_view LaunchFile::ServerSection() const {
    if (!serverSection_.empty()) return serverSection_;
    for (const LaunchSection& section : sections_) {
        if (EqualsIgnoringCase(section.name, kApplicationServers) && !section.entries.empty()) {
            return section.entries.front().key;
        }
    }
    return {};
}

const wchar_t* LaunchFile::Read(std::wstring_view section, std::wstring_view key) {
    WipeText(readBuffer_);
    readBuffer_.clear();
    const LaunchEntry* entry = FindEntry(section, key);
    if (entry == nullptr) return nullptr;
    if (entry->secret == nullptr) return entry->text.c_str();
    return RevealText(store_, entry->secret, readBuffer_) ? readBuffer_.c_str() : nullptr;
}

void LaunchFile::RebuildApplicationServers() {
    applicationServers_.clear();
    for (const LaunchSection& section : sections_) {
        if (!EqualsIgnoringCase(section.name, kApplicationServers)) continue;
        for (const LaunchEntry& entry : section.entries) {
            const int size = ::WideCharToMultiByte(CP_ACP, 0, entry.key.c_str(), -1, nullptr, 0, nullptr, nullptr);
            if (size <= 1) continue;
            std::string name(static_cast<std::size_t>(size), '\0');
            ::WideCharToMultiByte(CP_ACP, 0, entry.key.c_str(), -1, name.data(), size, nullptr, nullptr);
            applicationServers_.append(name);  // keeps the name's terminator
        }
    }
    applicationServers_.push_back('\0');
    header_.applicationServers = applicationServers_.c_str();
}

std::uint32_t LaunchFile::Serialize(std::vector<std::uint8_t>& form) const {
    SerialWriter writer(kLaunchFileMagic);
    writer.PutWord(kLaunchFileFormVersion);
    writer.PutText(serverSection_);
    writer.PutWord(static_cast<std::uint32_t>(sections_.size()));
    for (const LaunchSection& section : sections_) {
        writer.PutText(section.name);
        writer.PutWord(static_cast<std::uint32_t>(section.entries.size()));
        for (const LaunchEntry& entry : section.entries) {
            writer.PutText(entry.key);
            if (entry.secret != nullptr) {
                writer.PutWord(kValueSecret);
                writer.PutBytes(entry.secret, entry.secret->totalLength);
            } else {
                writer.PutWord(kValueText);
                writer.PutText(entry.text);
            }
        }
    }
    form.swap(writer.Finish());
    return QelFileCode::kOk;
}

std::uint32_t LaunchFile::Deserialize(const void* data, std::size_t size) {
    Clear();
    std::optional<ByteReader> reader = OpenSerialForm(data, size, kLaunchFileMagic);
    std::uint32_t version = 0;
    std::uint32_t sectionCount = 0;
    std::optional<std::wstring> server;
    if (!reader || !reader->Read(version) || version != kLaunchFileFormVersion || !(server = ReadSerialText(*reader)) ||
        !reader->Read(sectionCount)) {
        return QelFileCode::kBadSerialisedData;
    }
    bool intact = true;
    for (std::uint32_t s = 0; intact && s < sectionCount; ++s) {
        std::optional<std::wstring> name = ReadSerialText(*reader);
        std::uint32_t entryCount = 0;
        if (!name || !reader->Read(entryCount)) break;
        LaunchSection& section = sections_.emplace_back(LaunchSection{std::move(*name), {}});
        for (std::uint32_t e = 0; intact && e < entryCount; ++e) {
            std::optional<std::wstring> key = ReadSerialText(*reader);
            std::uint32_t kind = 0;
            intact = key && reader->Read(kind);
            if (!intact) break;
            LaunchEntry entry{std::move(*key), {}, nullptr};
            if (kind == kValueSecret) {
                entry.secret = AdoptSerialBlob(store_, *reader);
                intact = entry.secret != nullptr;
            } else if (std::optional<std::wstring> text = ReadSerialText(*reader); kind == kValueText && text) {
                entry.text = std::move(*text);
            } else {
                intact = false;
            }
            if (intact) section.entries.push_back(std::move(entry));
        }
        intact = intact && section.entries.size() == entryCount;
    }
    if (!intact || sections_.size() != sectionCount || !reader->AtEnd()) {
        Clear();
        return QelFileCode::kBadSerialisedData;
    }
    serverSection_ = std::move(*server);
    RebuildApplicationServers();
    return QelFileCode::kOk;
}

std::uint32_t LaunchFile::RawText(std::wstring& text) const {
    // Reserved whole first: a reallocation would leave clear secrets behind in the released block.
    std::size_t needed = 1;
    for (const LaunchSection& section : sections_) {
        needed += section.name.size() + kSectionLineExtra;
        for (const LaunchEntry& entry : section.entries) {
            needed += entry.key.size() + kEntryLineExtra;
            needed += entry.secret != nullptr ? entry.secret->plainSize / sizeof(wchar_t) : entry.text.size();
        }
    }
    WipeText(text);
    text.clear();
    text.reserve(needed);
    std::wstring secret;
    for (const LaunchSection& section : sections_) {
        text.append(L"[").append(section.name).append(L"]\r\n");
        for (const LaunchEntry& entry : section.entries) {
            text.append(entry.key).append(L"=");
            if (entry.secret == nullptr) {
                text.append(entry.text);
            } else if (RevealText(store_, entry.secret, secret)) {
                text.append(secret);
                WipeText(secret);
            } else {
                WipeText(text);
                return QelFileCode::kSecretUnavailable;
            }
            text.append(L"\r\n");
        }
        text.append(L"\r\n");
    }
    return QelFileCode::kOk;
}

}  // namespace qelfile
