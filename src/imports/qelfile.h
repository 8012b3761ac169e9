// The launch-file library qelfile.dll: parses launch files (INI text whose "[Encoding]" section names its
// encoding), answers parameters, enumerates sections and keys, and serialises a parsed file.
//
// Section and key names compare without regard to case and keep the order of the text. The section name
// "Server" stands for the active server section: the one chosen with QELFile_SetServerSectionNameA, else the
// first entry of "[ApplicationServers]". Values of the secret launch keys (passwords, tickets, the address and
// domain, "QVDAuthInfo...") are kept as protected blobs of the protected memory store, also in the serialised
// form, and appear in clear only where a caller asks for the text. The blobs belong to the store that the host
// hands over with QELFile_SetSecretStore before it makes its first file (until then, to a store of the library's
// own), so that the host's store functions work on the blobs that the library enumerates.
//
// Threads: one handle belongs to one thread at a time; different handles may be used at once.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef QELFILE_BUILDING
#define QELFILE_API extern "C" __declspec(dllexport)
#else
#define QELFILE_API extern "C" __declspec(dllimport)
#endif

// The first fields of every launch-file object are public: the launch code reads the entry names of
// "[ApplicationServers]" straight from the handle.
struct QelFileHeader {
    void* reserved[4];
    const char* applicationServers;  // ANSI entry names, each ended by a zero, the list ended by an empty name
};
static_assert(offsetof(QelFileHeader, applicationServers) == 4 * sizeof(void*));

using QelFileHandle = QelFileHeader*;

struct ProtectedBlob;

// The functions of a protected memory store, as the store itself offers them.
struct QelFileSecretStore {
    std::uint32_t size;  // sizeof(QelFileSecretStore)
    ProtectedBlob* (*protectCopy)(void* data, std::uint32_t size, std::uint32_t flags);
    void* (*unlock)(ProtectedBlob* blob);
    ProtectedBlob* (*lock)(void* block);
    ProtectedBlob* (*adopt)(const ProtectedBlob* blob);
    void (*free)(void* block);  // never called with null, which would empty the whole store
};
static_assert(sizeof(QelFileSecretStore) == 6 * sizeof(void*));

// A fresh iterator is zero-filled; each call that returns nonzero fills the name (and value) fields, which stay
// valid while the file is neither changed nor destroyed.
struct QelFileSectionIterator {
    std::uintptr_t state;
    const wchar_t* section;
};

struct QelFileKeyIterator {
    std::uintptr_t state;
    const wchar_t* key;
    const void* value;  // a protected blob for a secret key, else the UTF-16 text
};

// Results of the library; 0 is success.
namespace QelFileCode {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kBadArgument = 2401;
inline constexpr std::uint32_t kNoMemory = 2402;
inline constexpr std::uint32_t kFileUnreadable = 2403;
inline constexpr std::uint32_t kUnknownEncoding = 2404;  // "InputEncoding" names no encoding the library knows
inline constexpr std::uint32_t kMalformedText = 2405;    // bytes invalid in the encoding, or a line of no known form
inline constexpr std::uint32_t kNoSuchSection = 2406;
inline constexpr std::uint32_t kBadSerialisedData = 2407;
inline constexpr std::uint32_t kTooLarge = 2408;
inline constexpr std::uint32_t kSecretUnavailable = 2409;  // the protected memory store refused a secret
}  // namespace QelFileCode

// Largest launch text the library parses, in bytes.
inline constexpr std::uint32_t kQelFileMaxTextSize = 10'240'000;

// Makes the library keep its secrets in the caller's store, so that the blobs it enumerates can be unlocked with
// that store's functions. The table must stay valid while the library is loaded. kBadArgument for a null table or
// a wrong size.
QELFILE_API std::uint32_t QELFile_SetSecretStore(const QelFileSecretStore* store);

// Parses `size` bytes of text (the text ends at the first zero byte within them). On failure *handle stays null.
QELFILE_API std::uint32_t QELFile_create(QelFileHandle* handle, const char* text, std::uint32_t size);
QELFILE_API std::uint32_t QELFile_loadEx(QelFileHandle* handle, const char* text, std::uint32_t size);
// Reads and parses the file at an ANSI path.
QELFILE_API std::uint32_t QELFile_load(QelFileHandle* handle, const char* path);
QELFILE_API std::uint32_t QELFile_destroy(QelFileHandle handle);

// Chooses the section that "Server" stands for; kNoSuchSection when the file has no such section.
QELFILE_API std::uint32_t QELFile_SetServerSectionNameA(QelFileHandle handle, const char* section);
// The name of the active server section into `buffer` (size in characters, always terminated); returns the
// characters stored, 0 when there is none, kQelFileBadSectionArguments for bad arguments. The configuration library
// uses it.
inline constexpr std::uint32_t kQelFileBadSectionArguments = 0xFFFFFFFF;
QELFILE_API std::uint32_t QELFile_GetServerSectionNameW(QelFileHandle handle, wchar_t* buffer, std::uint32_t size);

// The value as UTF-16 text, or null when the file lacks it. The text belongs to the handle: it stays valid until
// the next QELFile_ReadParameter on the handle or its destruction (a secret's clear copy is wiped then).
QELFILE_API const wchar_t* QELFile_ReadParameter(QelFileHandle handle, const wchar_t* section, const wchar_t* key);

// The whole file in a self-delimiting binary form (its first word is its length in bytes); secrets stay
// protected blobs. `*length` is in bytes.
QELFILE_API std::uint32_t QELFile_Serialize(QelFileHandle handle, void** data, std::uint32_t* length);
// The file as launch text in UTF-16, secrets in clear, terminated; `*length` is in characters without the
// terminator.
QELFILE_API std::uint32_t QELFile_SerializeRawData(QelFileHandle handle, wchar_t** text, std::uint32_t* length);
// Wipes and frees what either serialiser gave out; `length` is the one it reported.
QELFILE_API std::uint32_t QELFile_FreeSerializeData(void* data, std::uint32_t length);
// Rebuilds a file from QELFile_Serialize's form; an object already in *handle is destroyed first. Bytes after
// the form's own length are ignored.
QELFILE_API std::uint32_t QELFile_Deserialize(QelFileHandle* handle, const void* data, std::uint32_t size);

// Nonzero while an item is produced, 0 at the end or for bad arguments.
QELFILE_API std::uint32_t QELFile_EnumerateSections(QelFileHandle handle, QelFileSectionIterator* iterator);
QELFILE_API std::uint32_t QELFile_EnumerateKeys(QelFileHandle handle, const wchar_t* section,
                                                QelFileKeyIterator* iterator);
