// The exported functions of the launch-file library over LaunchFile. No exception leaves them.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imports/qelfile.h"
#include "qelfile/LaunchFile.h"
#include "qelfile/SecretText.h"
#include "runtime/Owners.h"

using qelfile::LaunchFile;

namespace {

// Blocks given out by the serialisers carry their size in front, so that the free can wipe them whole whatever
// length the caller hands back.
struct OutBlockHeader {
    std::size_t bytes;
    std::size_t reserved;  // keeps the data 16-byte aligned
};

void* AllocOutBlock(std::size_t bytes) {
    auto* header = static_cast<OutBlockHeader*>(std::malloc(sizeof(OutBlockHeader) + bytes));
    if (header == nullptr) return nullptr;
    header->bytes = bytes;
    header->reserved = 0;
    return header + 1;
}

void FreeOutBlock(void* data) {
    if (data == nullptr) return;
    OutBlockHeader* header = static_cast<OutBlockHeader*>(data) - 1;
    WipeMemory(data, header->bytes);
    std::free(header);
}

std::wstring WideName(const char* text) {
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size - 1));
    return wide;
}

template <typename Body>
std::uint32_t Guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return QelFileCode::kNoMemory;
    } catch (...) {
        return QelFileCode::kBadArgument;
    }
}

std::uint32_t ParseInto(QelFileHandle* handle, std::string_view bytes) {
    auto file = std::make_unique<LaunchFile>();
    const std::uint32_t status = file->Parse(bytes);
    if (status != QelFileCode::kOk) return status;
    *handle = file.release()->Handle();
    return QelFileCode::kOk;
}

std::uint32_t ParseText(QelFileHandle* handle, const char* text, std::uint32_t size) {
    if (handle == nullptr) return QelFileCode::kBadArgument;
    *handle = nullptr;
    if (text == nullptr) return QelFileCode::kBadArgument;
    if (size > kQelFileMaxTextSize + 1) return QelFileCode::kTooLarge;
    return Guarded([&] { return ParseInto(handle, std::string_view(text, ::strnlen(text, size))); });
}

}  // namespace

QELFILE_API std::uint32_t QELFile_SetSecretStore(const QelFileSecretStore* store) {
    if (store == nullptr || store->size != sizeof(QelFileSecretStore) || store->protectCopy == nullptr ||
        store->unlock == nullptr || store->lock == nullptr || store->adopt == nullptr || store->free == nullptr) {
        return QelFileCode::kBadArgument;
    }
    qelfile::UseSecretStore(store);
    return QelFileCode::kOk;
}

QELFILE_API std::uint32_t QELFile_create(QelFileHandle* handle, const char* text, std::uint32_t size) {
    return ParseText(handle, text, size);
}

QELFILE_API std::uint32_t QELFile_loadEx(QelFileHandle* handle, const char* text, std::uint32_t size) {
    return ParseText(handle, text, size);
}

QELFILE_API std::uint32_t QELFile_load(QelFileHandle* handle, const char* path) {
    if (handle == nullptr) return QelFileCode::kBadArgument;
    *handle = nullptr;
    if (path == nullptr) return QelFileCode::kBadArgument;
    const UniqueFile file(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.Get(), &size)) return QelFileCode::kFileUnreadable;
    if (size.QuadPart > kQelFileMaxTextSize) return QelFileCode::kTooLarge;
    return Guarded([&] {
        WipedBuffer bytes(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        if (!bytes.Empty() &&
            (!::ReadFile(file.Get(), bytes.Data(), static_cast<DWORD>(bytes.Size()), &read, nullptr) ||
             read != bytes.Size())) {
            return QelFileCode::kFileUnreadable;
        }
        const auto* text = reinterpret_cast<const char*>(bytes.Data());
        return ParseInto(handle, std::string_view(text, ::strnlen(text, bytes.Size())));
    });
}

QELFILE_API std::uint32_t QELFile_destroy(QelFileHandle handle) {
    LaunchFile* file = LaunchFile::FromHandle(handle);
    if (file == nullptr) return QelFileCode::kBadArgument;
    delete file;
    return QelFileCode::kOk;
}

QELFILE_API std::uint32_t QELFile_SetServerSectionNameA(QelFileHandle handle, const char* section) {
    LaunchFile* file = LaunchFile::FromHandle(handle);
    if (file == nullptr || section == nullptr) return QelFileCode::kBadArgument;
    return Guarded([&] { return file->SetServerSection(WideName(section)); });
}

QELFILE_API std::uint32_t QELFile_GetServerSectionNameW(QelFileHandle handle, wchar_t* buffer, std::uint32_t size) {
    const LaunchFile* file = LaunchFile::FromHandle(handle);
    if (file == nullptr || buffer == nullptr || size == 0) return kQelFileBadSectionArguments;
    const std::wstring_view name = file->ServerSection();
    const std::size_t count = name.size() < size ? name.size() : size - 1;
    std::wmemcpy(buffer, name.data(), count);
    buffer[count] = L'\0';
    return static_cast<std::uint32_t>(count);
}

QELFILE_API const wchar_t* QELFile_ReadParameter(QelFileHandle handle, const wchar_t* section, const wchar_t* key) {
    LaunchFile* file = LaunchFile::FromHandle(handle);
    if (file == nullptr || section == nullptr || key == nullptr) return nullptr;
    try {
        return file->Read(section, key);
    } catch (...) {
        return nullptr;
    }
}

QELFILE_API std::uint32_t QELFile_Serialize(QelFileHandle handle, void** data, std::uint32_t* length) {
    const LaunchFile* file = LaunchFile::FromHandle(handle);
    if (file == nullptr || data == nullptr || length == nullptr) return QelFileCode::kBadArgument;
    *data = nullptr;
    *length = 0;
    return Guarded([&] {
        std::vector<std::uint8_t> form;
        const std::uint32_t status = file->Serialize(form);
        if (status != QelFileCode::kOk) return status;
        void* block = AllocOutBlock(form.size());
        if (block == nullptr) return QelFileCode::kNoMemory;
        std::memcpy(block, form.data(), form.size());
        WipeMemory(form.data(), form.size());
        *data = block;
        *length = static_cast<std::uint32_t>(form.size());
        return QelFileCode::kOk;
    });
}

QELFILE_API std::uint32_t QELFile_SerializeRawData(QelFileHandle handle, wchar_t** text, std::uint32_t* length) {
    const LaunchFile* file = LaunchFile::FromHandle(handle);
    if (file == nullptr || text == nullptr || length == nullptr) return QelFileCode::kBadArgument;
    *text = nullptr;
    *length = 0;
    return Guarded([&] {
        std::wstring raw;
        std::uint32_t status = file->RawText(raw);
        if (status == QelFileCode::kOk) {
            auto* block = static_cast<wchar_t*>(AllocOutBlock((raw.size() + 1) * sizeof(wchar_t)));
            if (block != nullptr) {
                std::wmemcpy(block, raw.c_str(), raw.size() + 1);
                *text = block;
                *length = static_cast<std::uint32_t>(raw.size());
            } else {
                status = QelFileCode::kNoMemory;
            }
        }
        qelfile::WipeText(raw);
        return status;
    });
}

QELFILE_API std::uint32_t QELFile_FreeSerializeData(void* data, std::uint32_t /*length*/) {
    if (data == nullptr) return QelFileCode::kBadArgument;
    FreeOutBlock(data);
    return QelFileCode::kOk;
}

QELFILE_API std::uint32_t QELFile_Deserialize(QelFileHandle* handle, const void* data, std::uint32_t size) {
    if (handle == nullptr || data == nullptr) return QelFileCode::kBadArgument;
    delete LaunchFile::FromHandle(*handle);
    *handle = nullptr;
    return Guarded([&] {
        auto file = std::make_unique<LaunchFile>();
        const std::uint32_t status = file->Deserialize(data, size);
        if (status != QelFileCode::kOk) return status;
        *handle = file.release()->Handle();
        return QelFileCode::kOk;
    });
}

QELFILE_API std::uint32_t QELFile_EnumerateSections(QelFileHandle handle, QelFileSectionIterator* iterator) {
    const LaunchFile* file = LaunchFile::FromHandle(handle);
    if (file == nullptr || iterator == nullptr) return 0;
    const auto& sections = file->Sections();
    if (iterator->state >= sections.size()) return 0;
    iterator->section = sections[iterator->state].name.c_str();
    ++iterator->state;
    return 1;
}

QELFILE_API std::uint32_t QELFile_EnumerateKeys(QelFileHandle handle, const wchar_t* section,
                                                QelFileKeyIterator* iterator) {
    const LaunchFile* file = LaunchFile::FromHandle(handle);
    if (file == nullptr || section == nullptr || iterator == nullptr) return 0;
    const qelfile::LaunchSection* found = file->FindSection(section);
    if (found == nullptr || iterator->state >= found->entries.size()) return 0;
    const qelfile::LaunchEntry& entry = found->entries[iterator->state];
    iterator->key = entry.key.c_str();
    iterator->value = entry.secret != nullptr ? static_cast<const void*>(entry.secret) : entry.text.c_str();
    ++iterator->state;
    return 1;
}
