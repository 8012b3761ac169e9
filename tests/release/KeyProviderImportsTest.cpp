// The control takes its BCrypt names from ncrypt.dll, because it links the key storage provider before bcrypt. On a
// Windows machine that is the system's ncrypt.dll. The build's own ncrypt.dll sits beside every test program and
// has all of those names, so a name that only it exported would pass every other test and fail at the first load
// on a real machine. This test reads both tables from the files: the control's imports from ncrypt.dll and the
// exports of the prefix's system ncrypt.dll.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/ByteReader.h"
#include "support/BesideProgram.h"

namespace {

std::vector<std::uint8_t> ReadFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The parts of a 64-bit image file that the test reads: its sections and two of its data directories.
class ImageFile {
public:
    explicit ImageFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), reader_(bytes_) {
        IMAGE_DOS_HEADER dos{};
        IMAGE_NT_HEADERS64 nt{};
        if (!reader_.ReadAt(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return;
        const auto ntAt = static_cast<std::size_t>(dos.e_lfanew);
        if (!reader_.ReadAt(ntAt, nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
            nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
            return;
        const std::size_t sectionsAt =
            ntAt + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section{};
            if (!reader_.ReadAt(sectionsAt + i * sizeof(section), section)) return;
            sections_.push_back(section);
        }
        imports_ = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        exports_ = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        valid_ = true;
    }

    bool Valid() const { return valid_; }

    // The names that the image imports from `dll` (compared without case); ordinals count as "#n".
    std::optional<std::set<std::string>> ImportsFrom(const std::string& dll) const {
        std::set<std::string> names;
        for (DWORD at = imports_.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            IMAGE_IMPORT_DESCRIPTOR descriptor{};
            if (!Read(at, descriptor)) return std::nullopt;
            if (descriptor.Name == 0) break;
            const std::optional<std::string> name = Text(descriptor.Name);
            if (!name) return std::nullopt;
            if (Lowered(*name) != Lowered(dll)) continue;
            const DWORD thunks =
                descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
            for (DWORD thunkAt = thunks;; thunkAt += sizeof(ULONGLONG)) {
                ULONGLONG thunk = 0;
                if (!Read(thunkAt, thunk)) return std::nullopt;
                if (thunk == 0) break;
                if (IMAGE_SNAP_BY_ORDINAL64(thunk)) {
                    std::string ordinal = std::to_string(IMAGE_ORDINAL64(thunk));
                    names.insert(ordinal.insert(0, 1, '#'));
                    continue;
                }
                // The hint comes first, then the name.
                const std::optional<std::string> imported = Text(static_cast<DWORD>(thunk) + sizeof(WORD));
                if (!imported) return std::nullopt;
                names.insert(*imported);
            }
        }
        return names;
    }

    // Every name in the export table, forwarded ones included.
    std::optional<std::set<std::string>> ExportedNames() const {
        IMAGE_EXPORT_DIRECTORY directory{};
        if (exports_.VirtualAddress == 0 || !Read(exports_.VirtualAddress, directory)) return std::nullopt;
        std::set<std::string> names;
        for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
            DWORD nameAt = 0;
            if (!Read(directory.AddressOfNames + i * sizeof(DWORD), nameAt)) return std::nullopt;
            const std::optional<std::string> name = Text(nameAt);
            if (!name) return std::nullopt;
            names.insert(*name);
        }
        return names;
    }

private:
    std::optional<std::size_t> FileOffset(DWORD rva) const {
        for (const IMAGE_SECTION_HEADER& section : sections_) {
            const DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size)
                return std::size_t{section.PointerToRawData} + (rva - section.VirtualAddress);
        }
        return std::nullopt;
    }

    template <typename T>
    bool Read(DWORD rva, T& value) const {
        const std::optional<std::size_t> offset = FileOffset(rva);
        return offset && reader_.ReadAt(*offset, value);
    }

    std::optional<std::string> Text(DWORD rva) const {
        const std::optional<std::size_t> offset = FileOffset(rva);
        ByteReader reader = reader_;
        if (!offset || !reader.Seek(*offset)) return std::nullopt;
        const std::optional<std::string_view> text = reader.ReadCString(MAX_PATH);
        return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
    }

    std::vector<std::uint8_t> bytes_;
    ByteReader reader_;
    std::vector<IMAGE_SECTION_HEADER> sections_;
    IMAGE_DATA_DIRECTORY imports_{};
    IMAGE_DATA_DIRECTORY exports_{};
    bool valid_ = false;
};

TEST(KeyProviderImports, EveryNameTheControlTakesFromNcryptIsExportedByTheSystemsNcrypt) {
    const ImageFile control(ReadFile(ProgramFolder() + L"qdqel.ocx"));
    ASSERT_TRUE(control.Valid());
    wchar_t system[MAX_PATH] = {};
    const std::wstring systemFolder(system, ::GetSystemDirectoryW(system, MAX_PATH));
    const ImageFile provider(ReadFile(systemFolder + L"\\ncrypt.dll"));
    ASSERT_TRUE(provider.Valid());

    const std::optional<std::set<std::string>> imported = control.ImportsFrom("ncrypt.dll");
    const std::optional<std::set<std::string>> exported = provider.ExportedNames();
    ASSERT_TRUE(imported && exported);
    // The control's BCrypt calls and its key storage calls all go there.
    EXPECT_TRUE(imported->count("BCryptOpenAlgorithmProvider") == 1 &&
                imported->count("NCryptOpenStorageProvider") == 1)
        << imported->size() << " names imported";
    for (const std::string& name : *imported) EXPECT_EQ(exported->count(name), 1u) << name;
}

}  // namespace
