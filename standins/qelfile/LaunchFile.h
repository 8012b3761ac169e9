// A parsed launch file: ordered sections of ordered keys, the chosen server section, and the public header that
// the handle points at. Secret values live only as blobs of the protected memory store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imports/qelfile.h"
#include "runtime/SecMem.h"

namespace qelfile {

struct LaunchEntry {
    std::wstring key;
    std::wstring text;                // plain values only
    ProtectedBlob* secret = nullptr;  // owned; set for the secret keys
};

struct LaunchSection {
    std::wstring name;
    std::vector<LaunchEntry> entries;
};

// Keeps the secrets of files made from now on in `store`.
void UseSecretStore(const QelFileSecretStore* store);

class LaunchFile {
public:
    LaunchFile();
    ~LaunchFile();
    LaunchFile(const LaunchFile&) = delete;
    LaunchFile& operator=(const LaunchFile&) = delete;

    static LaunchFile* FromHandle(QelFileHandle handle);
    QelFileHandle Handle() { return &header_; }

    // Parses launch text; a QelFileCode.
    std::uint32_t Parse(std::string_view bytes);
    std::uint32_t SetServerSection(std::wstring_view name);
    std::wstring_view ServerSection() const;

    // The value's text, or null; a secret is decrypted into the read buffer, which the next read wipes.
    const wchar_t* Read(std::wstring_view section, std::wstring_view key);

    const std::vector<LaunchSection>& Sections() const { return sections_; }
    const LaunchSection* FindSection(std::wstring_view name) const;

    // The binary form and its reverse (QelFileCode); the raw UTF-16 launch text with secrets in clear.
    std::uint32_t Serialize(std::vector<std::uint8_t>& form) const;
    std::uint32_t Deserialize(const void* data, std::size_t size);
    std::uint32_t RawText(std::wstring& text) const;

private:
    void Clear();
    const LaunchEntry* FindEntry(std::wstring_view section, std::wstring_view key) const;
    std::uint32_t AddEntry(LaunchSection& section, std::wstring key, std::wstring& value);
    void RebuildApplicationServers();

    const QelFileSecretStore& store_;  // the store of the host when the file was made; it keeps the file's blobs
    QelFileHeader header_{};
    std::vector<LaunchSection> sections_;
    std::wstring serverSection_;  // chosen by name; empty: the first entry of [ApplicationServers]
    std::string applicationServers_;
    std::wstring readBuffer_;
};

}  // namespace qelfile
